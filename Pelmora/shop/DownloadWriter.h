#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <condition_variable>
#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>

// Writes a download to its open file in a thread of its own, so that the main thread only
// copies what arrives into one of two buffers that are allocated once. The buffers are
// written in the order they were handed over; a write that fails stops the writer, and the
// file then holds exactly the bytes counted. Another thread hashes the file as it grows,
// reading it back through the same open file, kept bytes first: the digest is that of the
// file's own bytes, and a slow hash never holds a buffer back from the network.
class DownloadWriter
{
public:
    // Two: one filling while the other is written. Jitter waits in Qt's own buffer, which
    // costs memory only while it holds something.
    static constexpr int bufferCount = 2;

    // `kept` bytes are already in the file. With `hash`, `fd` must be open for reading too.
    // The file descriptor stays the caller's.
    DownloadWriter(int fd, qint64 kept, bool hash, qint64 bufferSize);
    ~DownloadWriter();
    DownloadWriter(const DownloadWriter &) = delete;
    DownloadWriter &operator=(const DownloadWriter &) = delete;

    // The free part of the buffer being filled, or nullptr when every buffer is with the writer.
    char *room(qint64 &size);
    // `count` bytes were copied into room(); a full buffer goes to the writer.
    void filled(qint64 count);
    // Hands over what the buffer being filled holds.
    void flush();
    // Stops writing what is still queued.
    void abandon();

    // One buffer the writer is done with.
    struct Written {
        qint64 bytes = 0;
        bool full = false;
    };
    // Takes back the buffers the writer is done with, in order, and calls `done` for each.
    template<typename F>
    void reclaim(F &&done)
    {
        Written written;
        while (reclaimOne(written))
            done(written);
    }

    // Resumes once a buffer came back, or, when none is out, once the hash caught up with
    // the file; from the main thread's event loop.
    struct Returned {
        DownloadWriter *writer;
        bool await_ready() const noexcept;
        bool await_suspend(std::coroutine_handle<> handle) const noexcept;
        void await_resume() const noexcept {}
    };
    Returned returned() { return Returned{this}; }
    // True when nothing is left with the writer.
    bool idle() const;

    // errno of the write that failed, 0 while none did.
    int error() const;
    // Bytes the file took from this writer.
    qint64 written() const;

    // The SHA-256 of the kept bytes and everything written, once idle, when it could be taken.
    std::optional<QByteArray> digest();

private:
    enum class State { free, queued, done };
    struct Slot {
        std::unique_ptr<char[]> data;
        qint64 length = 0;
        qint64 written = 0;
        State state = State::free;
    };

    bool reclaimOne(Written &written);
    bool ready() const; // with m_mutex held
    void handOver();
    void write();
    void hash();

    const int m_fd;
    const qint64 m_bufferSize;
    std::vector<Slot> m_slots;
    int m_fill = 0;   // the slot the main thread fills
    int m_reclaim = 0; // the oldest slot handed over
    int m_outstanding = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_hashWake;
    int m_next = 0; // the slot the writer takes next
    bool m_stop = false;
    bool m_abandoned = false;
    int m_error = 0;
    qint64 m_written = 0;
    qint64 m_end = 0;    // bytes in the file
    qint64 m_hashed = 0; // bytes of it hashed
    bool m_hashFailed = false;
    std::coroutine_handle<> m_waiter;
    struct Hash;
    std::unique_ptr<Hash> m_hash;
    std::thread m_writer;
    std::thread m_hasher;
};
