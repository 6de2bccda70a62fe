/*
 * Moves bytes through a ring of buffers shared by the caller's thread, a writer thread and an
 * optional hashing thread. A buffer handed over is queued, written, marked done and then
 * reclaimed, which frees it for filling. The mutex is released around file reads and writes, so a
 * slow disk doesn't hold up the caller. Hashing follows the count of bytes in the file, not the
 * buffers, so a buffer can be reused before its bytes are hashed.
 */
#include "Pelmora/shop/DownloadWriter.h"

#include "Platform/Async.h"

#include <openssl/evp.h>

#include <cerrno>
#include <unistd.h>

struct DownloadWriter::Hash {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    bool valid = false;
    std::optional<QByteArray> digest;

    Hash() { valid = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1; }
    void update(const char *data, qint64 size)
    {
        if (valid && size > 0)
            valid = EVP_DigestUpdate(context.get(), data, size_t(size)) == 1;
    }
    void final()
    {
        unsigned char bytes[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (valid && EVP_DigestFinal_ex(context.get(), bytes, &length) == 1)
            digest = QByteArray(reinterpret_cast<const char *>(bytes), int(length));
        // Cleared on success too: a finished context takes no more input, and a second digest()
        // then returns the stored bytes.
        valid = false;
    }
};

DownloadWriter::DownloadWriter(int fd, qint64 kept, bool hash, qint64 bufferSize)
    : m_fd(fd), m_bufferSize(bufferSize), m_slots(bufferCount), m_end(kept)
{
    for (Slot &slot : m_slots)
        slot.data.reset(new char[size_t(bufferSize)]);
    m_writer = std::thread([this] { write(); });
    if (hash) {
        // Must exist before the thread starts, since hash() uses it without a check.
        m_hash = std::make_unique<Hash>();
        m_hasher = std::thread([this] { this->hash(); });
    }
}

DownloadWriter::~DownloadWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        // Drops the suspended coroutine's handle, so neither thread schedules a resume while
        // winding down.
        m_waiter = {};
    }
    m_wake.notify_one();
    m_hashWake.notify_one();
    m_writer.join();
    if (m_hasher.joinable())
        m_hasher.join();
}

char *DownloadWriter::room(qint64 &size)
{
    Slot &slot = m_slots[size_t(m_fill)];
    {
        std::lock_guard lock(m_mutex);
        // A done slot still counts as taken until reclaimOne() frees it.
        if (slot.state != State::free) {
            size = 0;
            return nullptr;
        }
    }
    size = m_bufferSize - slot.length;
    return slot.data.get() + slot.length;
}

void DownloadWriter::filled(qint64 count)
{
    Slot &slot = m_slots[size_t(m_fill)];
    slot.length += count;
    if (slot.length == m_bufferSize)
        handOver();
}

void DownloadWriter::flush()
{
    if (m_slots[size_t(m_fill)].length > 0)
        handOver();
}

void DownloadWriter::handOver()
{
    {
        std::lock_guard lock(m_mutex);
        m_slots[size_t(m_fill)].state = State::queued;
    }
    m_wake.notify_one();
    m_fill = (m_fill + 1) % bufferCount;
    ++m_outstanding;
}

// Queued slots still come back as done, with no bytes written, so the caller can reclaim until
// idle. A write already under way runs to its end.
void DownloadWriter::abandon()
{
    {
        std::lock_guard lock(m_mutex);
        m_abandoned = true;
    }
    m_wake.notify_one();
}

bool DownloadWriter::reclaimOne(Written &written)
{
    if (m_outstanding == 0)
        return false;
    Slot &slot = m_slots[size_t(m_reclaim)];
    {
        std::lock_guard lock(m_mutex);
        if (slot.state != State::done)
            return false;
        // The writer acts only on queued slots, so the rest of this one can be read and reset
        // without the lock.
        slot.state = State::free;
    }
    written.bytes = slot.written;
    written.full = slot.length == m_bufferSize;
    slot.length = 0;
    slot.written = 0;
    m_reclaim = (m_reclaim + 1) % bufferCount;
    --m_outstanding;
    return true;
}

bool DownloadWriter::idle() const
{
    std::lock_guard lock(m_mutex);
    return m_outstanding == 0 && ready();
}

int DownloadWriter::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

qint64 DownloadWriter::written() const
{
    std::lock_guard lock(m_mutex);
    return m_written;
}

std::optional<QByteArray> DownloadWriter::digest()
{
    std::lock_guard lock(m_mutex);
    // Once m_hashed equals m_end the hashing thread is waiting and leaves the context alone, so it
    // can be finished here.
    if (!m_hash || m_hashFailed || m_outstanding > 0 || m_error != 0 || m_abandoned || m_hashed != m_end)
        return std::nullopt;
    if (m_hash->valid)
        m_hash->final();
    return m_hash->digest;
}

bool DownloadWriter::Returned::await_ready() const noexcept
{
    std::lock_guard lock(writer->m_mutex);
    return writer->ready();
}

bool DownloadWriter::Returned::await_suspend(std::coroutine_handle<> handle) const noexcept
{
    std::lock_guard lock(writer->m_mutex);
    // Checked again because a buffer may come back after await_ready(); storing the handle then
    // could miss the wake-up.
    if (writer->ready())
        return false;
    writer->m_waiter = handle;
    return true;
}

bool DownloadWriter::ready() const
{
    // An error, an abandon or a failed hash also ends the wait, as no digest will be given.
    if (m_outstanding == 0)
        return !m_hash || m_hashFailed || m_error != 0 || m_abandoned || m_hashed == m_end;
    return m_slots[size_t(m_reclaim)].state == State::done;
}

void DownloadWriter::write()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        Slot &slot = m_slots[size_t(m_next)];
        m_wake.wait(lock, [&] { return m_stop || slot.state == State::queued; });
        if (slot.state != State::queued)
            return;
        const bool skip = m_error != 0 || m_abandoned || m_stop;
        lock.unlock();

        qint64 done = 0;
        int error = 0;
        while (!skip && done < slot.length) {
            // May take fewer bytes than asked: if 6 of 10 go in, the next round writes 4 from
            // offset 6.
            const ssize_t n = ::write(m_fd, slot.data.get() + done, size_t(slot.length - done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                error = errno;
                break;
            }
            done += n;
        }

        lock.lock();
        // After an error this still counts the part that reached the file.
        slot.written = done;
        slot.state = State::done;
        m_written += done;
        m_end += done;
        if (error != 0 && m_error == 0)
            m_error = error;
        m_next = (m_next + 1) % bufferCount;
        m_hashWake.notify_one();
        if (auto waiter = std::exchange(m_waiter, {}))
            Platform::detail::resumeLater(waiter);
    }
}

void DownloadWriter::hash()
{
    std::unique_ptr<char[]> chunk(new char[size_t(m_bufferSize)]);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_hashWake.wait(lock, [&] { return m_stop || m_hashed < m_end; });
        if (m_stop)
            return;
        const qint64 offset = m_hashed;
        // With a buffer of 100, m_end at 250 and m_hashed at 200, this reads 50.
        const qint64 wanted = std::min(m_bufferSize, m_end - m_hashed);
        lock.unlock();

        // Reads at an explicit offset, which leaves the file position the writer uses unmoved.
        ssize_t got = ::pread(m_fd, chunk.get(), size_t(wanted), off_t(offset));
        while (got < 0 && errno == EINTR)
            got = ::pread(m_fd, chunk.get(), size_t(wanted), off_t(offset));
        if (got > 0)
            m_hash->update(chunk.get(), got);
        // Zero bytes means the file is shorter than counted; going on would loop forever.
        const bool over = got <= 0 || !m_hash->valid;

        lock.lock();
        m_hashed += std::max<ssize_t>(got, 0);
        m_hashFailed = over;
        if (ready()) {
            if (auto waiter = std::exchange(m_waiter, {}))
                Platform::detail::resumeLater(waiter);
        }
        if (over)
            return;
    }
}
