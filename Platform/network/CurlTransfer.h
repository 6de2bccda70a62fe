#pragma once

#include "Platform/network/NetworkSession.h"

#include <QByteArray>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <curl/curl.h>

namespace Platform {

// What libcurl transfers of one session share: TLS sessions and resolved names, never
// connections (libcurl can't share those between threads). Trusts the system's CAs plus
// the certificates of `extraCertificates` (PEM), if any.
class CurlShare
{
public:
    explicit CurlShare(QByteArray extraCertificates);
    ~CurlShare();
    CurlShare(const CurlShare &) = delete;
    CurlShare &operator=(const CurlShare &) = delete;

    CURLSH *handle() const { return m_share; }
    const QByteArray &extraCertificates() const { return m_extra; }

private:
    CURLSH *m_share = nullptr;
    QByteArray m_extra;
    std::mutex m_locks[8];
    static void lock(void *, int data, int, void *self);
    static void unlock(void *, int data, void *self);
};

// One request whose answer streams through libcurl in a thread of its own, into a spool
// of fixed size. When the spool is full the thread stops reading the socket, so the
// server's sending is held back by TCP's own flow control, over HTTP/1.1 and HTTP/2
// alike, and the process never holds more than the spool. Everything but `notify` is
// called from the owner's thread; `notify` runs in the transfer's thread whenever the
// owner asked to be woken (wantWake) or the head or the end arrived.
class CurlTransfer
{
public:
    struct Request {
        QUrl url;
        QByteArray method;
        HTTPHeaders headers;
        std::optional<QByteArray> body;
    };

    CurlTransfer(Request request, std::shared_ptr<CurlShare> share, qint64 spoolSize, std::function<void()> notify);
    // Stops the transfer and waits for its thread.
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer &) = delete;
    CurlTransfer &operator=(const CurlTransfer &) = delete;

    // The final head (not a 1xx one) is complete.
    bool hasHead() const;
    // Valid once hasHead().
    const HTTPResponse &response() const { return m_response; }
    // The transfer ended, and every byte it got is in the spool.
    bool finished() const;
    // The transport failure it ended with, if any; only once finished().
    std::optional<NetworkError> failure() const;

    qint64 available() const;
    // Copies up to maxSize bytes out of the spool; never waits.
    qint64 read(char *data, qint64 maxSize);
    // The most bytes the spool held at one time.
    qint64 peakBuffered() const;

    // The next event (bytes, head, end) calls `notify` once.
    void wantWake();
    // Ends the transfer as soon as its thread notices; finished() follows.
    void stop();

private:
    void run();
    size_t onData(const char *data, size_t size);
    size_t onHeader(const char *data, size_t size);
    void notifyNow();
    void notifyIfWanted();
    using Clock = std::chrono::steady_clock;
    void setUp(CURL *easy);

    Request m_request;
    std::shared_ptr<CurlShare> m_share;
    std::function<void()> m_notify;
    CURLM *m_multi = nullptr;

    mutable std::mutex m_mutex;
    std::condition_variable m_space;
    std::unique_ptr<char[]> m_spool;
    const qint64 m_capacity;
    qint64 m_start = 0; // first byte in the spool
    qint64 m_used = 0;
    qint64 m_peak = 0;
    bool m_stopping = false;
    bool m_headDone = false;
    bool m_finished = false;
    int m_result = 0; // CURLcode
    std::atomic<bool> m_wake{false};
    Clock::time_point m_lastNotify; // the transfer's thread only

    // Written by the transfer's thread only before m_headDone is set under m_mutex.
    HTTPResponse m_response;
    HTTPHeaders m_pending;
    int m_pendingStatus = 0;
    bool m_pendingHttp2 = false;

    std::thread m_thread;
};

} // namespace Platform
