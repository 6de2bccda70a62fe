/*
 * Runs an HTTP request through libcurl on its own thread and lets another thread read the answer
 * from a ring buffer. The thread loops in run(), and libcurl calls back from there: header lines
 * build the response, body bytes go into the ring, and a full ring blocks the callback until
 * read() makes room or stop() is called. One mutex guards the ring and the state flags, while an
 * atomic flag records whether the owner wants to hear of arriving bytes. Transfers may hold the
 * same share object, whose own locks let their threads use common TLS sessions and DNS results.
 */
#include "Platform/network/CurlTransfer.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

namespace Platform {

namespace {

void initialiseOnce()
{
    // curl_global_init has to finish before other libcurl calls, so both constructors come through
    // here; call_once makes a second thread wait for the first.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The session's extra certificates join the system's in the store of each connection.
CURLcode addCertificates(CURL *, void *context, void *self)
{
    const QByteArray &pem = static_cast<CurlShare *>(self)->extraCertificates();
    // The BIO reads the PEM bytes in place, without a copy, so they must stay unchanged until it
    // is freed.
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    if (!bio)
        return CURLE_OUT_OF_MEMORY;
    X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(context));
    // A null ends the loop, at the end of the text or at a block that can't be parsed. The store
    // takes its own reference, so ours is dropped at once.
    while (X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
    }
    // Running out of PEM blocks leaves an error in this thread's OpenSSL queue, which a later TLS
    // call could take for its own failure.
    ERR_clear_error();
    BIO_free(bio);
    return CURLE_OK;
}

NetworkError::Kind errorKind(CURLcode code)
{
    using K = NetworkError::Kind;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return K::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return K::cannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        return K::timedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return K::secureConnectionFailed;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
        return K::connectionLost;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return K::unsupportedURL;
    case CURLE_ABORTED_BY_CALLBACK:
        return K::cancelled;
    default:
        return K::other;
    }
}

// The result is a view into the caller's bytes and lives only as long as they do.
QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.chop(1);
    return text;
}

// Bytes libcurl hands over at a time; TLS records are smaller, so this is an upper bound.
constexpr long receiveBufferSize = 256 * 1024;
// The owner is woken once this much waits, or this long after the last wake-up.
constexpr qint64 wakeThreshold = 256 * 1024;
constexpr auto wakeInterval = std::chrono::milliseconds(20);

} // namespace

// MARK: Share

CurlShare::CurlShare(QByteArray extraCertificates) : m_extra(std::move(extraCertificates))
{
    initialiseOnce();
    m_share = curl_share_init();
    // Transfers on several threads use this handle at once, so libcurl needs lock callbacks. They
    // receive `this`, whose address must therefore not change.
    curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &CurlShare::lock);
    curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
    curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

// libcurl refuses to clean up a share still in use; each transfer holds a shared_ptr to this
// object until its easy handle is gone.
CurlShare::~CurlShare() { curl_share_cleanup(m_share); }

void CurlShare::lock(void *, int data, int, void *self)
{
    // Each kind of shared data has its own mutex, and shared access locks as fully as exclusive
    // access. The clamp keeps the index inside the array (9 would use lock 7), and unlock() must
    // choose the same way.
    static_cast<CurlShare *>(self)->m_locks[std::clamp(data, 0, 7)].lock();
}

void CurlShare::unlock(void *, int data, void *self)
{
    static_cast<CurlShare *>(self)->m_locks[std::clamp(data, 0, 7)].unlock();
}

// MARK: Transfer

CurlTransfer::CurlTransfer(Request request, std::shared_ptr<CurlShare> share, qint64 spoolSize,
                           std::function<void()> notify)
    : m_request(std::move(request)), m_share(std::move(share)), m_notify(std::move(notify)), m_capacity(spoolSize)
{
    initialiseOnce();
    m_multi = curl_multi_init();
    // Started last, because run() uses the multi handle and the other members straight away.
    m_thread = std::thread([this] { run(); });
}

CurlTransfer::~CurlTransfer()
{
    // stop() ends any wait, join() lets run() finish, and only then may the multi handle go. run()
    // still calls m_notify on its way out, and that callback must not destroy the transfer, since
    // a thread can't join itself.
    stop();
    m_thread.join();
    curl_multi_cleanup(m_multi);
}

bool CurlTransfer::hasHead() const
{
    std::lock_guard lock(m_mutex);
    return m_headDone;
}

bool CurlTransfer::finished() const
{
    std::lock_guard lock(m_mutex);
    return m_finished;
}

std::optional<NetworkError> CurlTransfer::failure() const
{
    std::lock_guard lock(m_mutex);
    if (!m_finished || m_result == CURLE_OK)
        return std::nullopt;
    return NetworkError(errorKind(CURLcode(m_result)));
}

qint64 CurlTransfer::available() const
{
    std::lock_guard lock(m_mutex);
    return m_used;
}

qint64 CurlTransfer::read(char *data, qint64 maxSize)
{
    qint64 copied = 0;
    {
        std::lock_guard lock(m_mutex);
        while (copied < maxSize && m_used > 0) {
            // A run ends at the ring's edge. With capacity 10, start 8 and 5 bytes used, a large
            // read copies 2 bytes from offset 8, then 3 from offset 0.
            const qint64 run = std::min({maxSize - copied, m_used, m_capacity - m_start});
            std::memcpy(data + copied, m_spool.get() + m_start, size_t(run));
            copied += run;
            m_used -= run;
            m_start = (m_start + run) % m_capacity;
        }
        if (m_used == 0)
            m_start = 0;
    }
    if (copied > 0)
        m_space.notify_one();
    return copied;
}

qint64 CurlTransfer::peakBuffered() const
{
    std::lock_guard lock(m_mutex);
    return m_peak;
}

void CurlTransfer::wantWake()
{
    // The wish is stored before the state is checked, so bytes arriving in between are seen by one
    // side or the other, and the exchange lets just one of them call m_notify. Here the callback
    // runs in the calling thread.
    m_wake.store(true);
    bool ready = false;
    {
        std::lock_guard lock(m_mutex);
        ready = m_used > 0 || m_finished;
    }
    // What arrived just before the wish was made would otherwise wake no one.
    if (ready && m_wake.exchange(false))
        m_notify();
}

void CurlTransfer::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        // Set under the mutex so that onData() can't miss it between its check and its wait.
        m_stopping = true;
    }
    m_space.notify_all();
    // Ends a curl_multi_poll in progress, or makes the next one return at once; libcurl allows
    // this call from another thread.
    curl_multi_wakeup(m_multi);
}

void CurlTransfer::notifyNow()
{
    // The head and the end are announced even if nobody asked; clearing the wish keeps the same
    // event from being announced twice.
    m_wake.store(false);
    m_lastNotify = Clock::now();
    m_notify();
}

void CurlTransfer::notifyIfWanted()
{
    if (m_wake.exchange(false)) {
        m_lastNotify = Clock::now();
        m_notify();
    }
}

// Returning less than `size` makes libcurl fail the transfer, which is how a stop gets out of
// here. The spool is allocated with the first body bytes, so an answer without a body needs none.
size_t CurlTransfer::onData(const char *data, size_t size)
{
    size_t done = 0;
    {
        std::unique_lock lock(m_mutex);
        if (!m_spool)
            m_spool = std::make_unique_for_overwrite<char[]>(size_t(m_capacity));
        while (done < size) {
            if (m_stopping)
                return 0;
            const qint64 space = m_capacity - m_used;
            if (space == 0) {
                // Not reading the socket is what holds the server back.
                m_space.wait(lock);
                continue;
            }
            // With capacity 10, start 2 and 5 bytes used, a 4-byte piece puts 3 bytes at offset 7
            // and the last one at offset 0.
            const qint64 end = (m_start + m_used) % m_capacity;
            const qint64 run = std::min({qint64(size - done), space, m_capacity - end});
            std::memcpy(m_spool.get() + end, data + done, size_t(run));
            done += size_t(run);
            m_used += run;
            m_peak = std::max(m_peak, m_used);
            // One wake-up for many pieces: TLS hands them over 16 KiB at a time. What is
            // held back is announced by the progress callback within a second at most.
            if (m_used >= wakeThreshold || m_used == m_capacity || Clock::now() - m_lastNotify >= wakeInterval) {
                // The callback may call methods that take this mutex, so it runs unlocked. A ring
                // that has just filled gets here before the wait above, so an owner who asked is
                // told to read.
                lock.unlock();
                notifyIfWanted();
                lock.lock();
            }
        }
    }
    return size;
}

size_t CurlTransfer::onHeader(const char *data, size_t size)
{
    const QByteArrayView line = QByteArrayView(data, qsizetype(size));
    // Read without the lock because only this thread writes it.
    if (m_headDone)
        return size; // trailers
    const QByteArrayView text = trimmed(line);
    if (line.startsWith("HTTP/")) {
        m_pending.clear();
        const qsizetype space = text.indexOf(' ');
        // "HTTP/1.1 200 OK" gives 200. Without a space the status is 0, and such a head is never
        // accepted as final.
        m_pendingStatus = space > 0 ? text.sliced(space + 1).first(std::min<qsizetype>(3, text.size() - space - 1)).toInt() : 0;
        m_pendingHttp2 = line.startsWith("HTTP/2");
        return size;
    }
    if (text.isEmpty()) {
        // A 1xx head is followed by the real one.
        if (m_pendingStatus >= 200) {
            m_response.status = m_pendingStatus;
            m_response.headers = std::move(m_pending);
            m_response.http2 = m_pendingHttp2;
            {
                // m_response is complete before the flag is set and isn't written afterwards, so
                // an owner who has seen hasHead() can read it without the lock.
                std::lock_guard lock(m_mutex);
                m_headDone = true;
            }
            notifyNow();
        }
        return size;
    }
    // A folded line continues the previous value: "a" followed by " b" becomes "a b". The raw line
    // is tested because `text` has lost its leading blank.
    if ((line.front() == ' ' || line.front() == '\t') && !m_pending.isEmpty()) {
        m_pending.last().second += ' ' + text.toByteArray();
        return size;
    }
    const qsizetype colon = text.indexOf(':');
    if (colon > 0)
        m_pending.append({trimmed(text.first(colon)).toByteArray(), trimmed(text.sliced(colon + 1)).toByteArray()});
    return size;
}

void CurlTransfer::setUp(CURL *easy)
{
    // curl_easy_setopt is variadic, so the plus sign is needed to turn each lambda into a plain
    // function pointer.
    const auto onWrite = +[](char *data, size_t size, size_t count, void *self) {
        return static_cast<CurlTransfer *>(self)->onData(data, size * count);
    };
    const auto onHeader = +[](char *data, size_t size, size_t count, void *self) {
        return static_cast<CurlTransfer *>(self)->onHeader(data, size * count);
    };
    const auto onProgress = +[](void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
        auto *transfer = static_cast<CurlTransfer *>(self);
        bool held = false;
        {
            std::lock_guard lock(transfer->m_mutex);
            if (transfer->m_stopping)
                return 1;
            held = transfer->m_used > 0;
        }
        if (held)
            transfer->notifyIfWanted();
        return 0;
    };
    // Connected (and encrypted): a step before the head that counts as activity.
    const auto onConnected = +[](void *self, char *, char *, int, int) -> int {
        static_cast<CurlTransfer *>(self)->notifyNow();
        return CURL_PREREQFUNC_OK;
    };

    curl_easy_setopt(easy, CURLOPT_URL, m_request.url.toEncoded().constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https,http");
    // Keeps libcurl from using signals for timeouts, which doesn't work in a program with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SHARE, m_share->handle());
    // As the web service's requests: no proxy from the environment, no redirects of libcurl's own.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receiveBufferSize);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Mozilla/5.0");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    // Without this libcurl never calls onProgress, which notices a stop and announces held bytes.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, onConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
    if (!m_share->extraCertificates().isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &addCertificates);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, m_share.get());
    }
    // NOBODY tells libcurl to expect no body after a HEAD; a custom method name alone would leave
    // it waiting for one.
    if (m_request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (m_request.method != "GET" || m_request.body) {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m_request.method.constData());
    }
    if (m_request.body) {
        // The size goes first, because COPYPOSTFIELDS copies that many bytes and would otherwise
        // stop at the first zero byte.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_request.body->size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, m_request.body->constData());
    }
}

void CurlTransfer::run()
{
    CURL *easy = curl_easy_init();
    curl_slist *headers = nullptr;
    CURLcode result = CURLE_OUT_OF_MEMORY;
    if (easy && m_multi) {
        setUp(easy);
        // "Expect:" alone keeps libcurl from waiting for a 100 before a body.
        headers = curl_slist_append(headers, "Expect:");
        for (const auto &[name, value] : m_request.headers) {
            // libcurl sends "Name;" as a header with an empty value, while "Name:" would remove
            // the header.
            const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
            headers = curl_slist_append(headers, line.constData());
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_multi_add_handle(m_multi, easy);
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_stopping)
                    break;
            }
            int running = 0;
            if (curl_multi_perform(m_multi, &running) != CURLM_OK)
                break;
            if (running == 0) {
                int left = 0;
                while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
                    if (message->msg == CURLMSG_DONE)
                        result = message->data.result;
                }
                break;
            }
            // The one-second limit also keeps the progress callback running when the socket is
            // silent.
            curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
        }
        curl_multi_remove_handle(m_multi, easy);
    }
    if (easy)
        curl_easy_cleanup(easy);
    // libcurl doesn't copy the list, so it is freed only after the easy handle.
    curl_slist_free_all(headers);
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        // A stop wins over any other result, even success, so failure() then reports a
        // cancellation.
        m_result = m_stopping ? CURLE_ABORTED_BY_CALLBACK : result;
    }
    notifyNow();
}

} // namespace Platform
