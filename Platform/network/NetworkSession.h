#pragma once

#include "Platform/Async.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace Platform {

// A request that got no complete HTTP answer: no connection, a time-out, cancellation, a
// broken stream. Its description is a fixed sentence; Qt's own error strings can carry
// the request's URL, signed query and all, so they are never passed on.
class NetworkError : public std::exception
{
public:
    enum class Kind {
        notConnected,
        cannotFindHost,
        cannotConnect,
        timedOut,
        cancelled,
        secureConnectionFailed,
        connectionLost,
        tooManyRedirects,
        unsupportedURL,
        other,
    };

    explicit NetworkError(Kind kind);

    Kind kind() const { return m_kind; }
    QString description() const;
    const char *what() const noexcept override { return m_what.constData(); }

    bool operator==(const NetworkError &other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
    QByteArray m_what;
};

using HTTPHeaders = QList<std::pair<QByteArray, QByteArray>>;

// Header names compare without regard to case.
std::optional<QByteArray> headerValue(const HTTPHeaders &headers, QByteArrayView name);

// Which redirects a request may follow. Whatever the rule, a request that carries an
// "Authorization" header follows none, so a bearer token never leaves with a redirect.
enum class RedirectRule {
    refuse,     // the redirect reply itself is the answer
    sameOrigin, // same scheme, host and port as the first request
    sameHost,   // same scheme and host as the first request
};

struct HTTPRequest {
    QByteArray method = QByteArrayLiteral("GET");
    QUrl url;
    HTTPHeaders headers;
    std::optional<QByteArray> body;
    RedirectRule redirects = RedirectRule::refuse;
    // A download gets the body exactly as sent: "Accept-Encoding: identity", no decoding,
    // so that sizes and byte ranges mean what they say.
    bool download = false;

    void setHeader(const QByteArray &name, const QByteArray &value);
    std::optional<QByteArray> header(QByteArrayView name) const { return headerValue(headers, name); }
};

// The head of an HTTP answer, any status.
struct HTTPResponse {
    int status = 0;
    HTTPHeaders headers;
    bool http2 = false;

    std::optional<QByteArray> header(QByteArrayView name) const { return headerValue(headers, name); }
};

struct HTTPReply {
    HTTPResponse response;
    QByteArray body;
};

// The body of one answer, read as it arrives. Destroying the stream aborts what is left.
class HTTPStream
{
public:
    struct Exchange;
    explicit HTTPStream(std::shared_ptr<Exchange> exchange);
    ~HTTPStream();
    HTTPStream(const HTTPStream &) = delete;
    HTTPStream &operator=(const HTTPStream &) = delete;

    const HTTPResponse &response() const;

    // Waits for body bytes and copies up to maxSize of them into data; 0 at the end of the
    // body. Bytes that arrived before a break are all handed out before the break throws
    // its NetworkError.
    QCoro::Task<qint64> read(char *data, qint64 maxSize);
    // The rest of the body.
    QCoro::Task<QByteArray> readAll();

    // For read loops that allocate nothing per call: copies up to maxSize of the bytes that
    // are already here, 0 when none are; never waits.
    qint64 readAvailable(char *data, qint64 maxSize);
    // True once the body is over and every byte was handed out; throws the break's
    // NetworkError when it ended with one.
    bool atEnd() const;
    // Resumes when bytes arrive or the body ends (or for no reason at all: check again).
    struct Arrival {
        Exchange *exchange;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> handle) const noexcept;
        void await_resume() const noexcept {}
    };
    Arrival arrival() const { return Arrival{d.get()}; }
    // The most bytes Qt held for this body at one time, as seen by the reads.
    qint64 peakBuffered() const;
    // Stops the transfer; a waiting or later read throws NetworkError::cancelled.
    void cancel();

private:
    std::shared_ptr<Exchange> d;
};

// The one maker of network sessions: each session owns its own QNetworkAccessManager,
// holds nothing between requests (no cookie jar, no cache, no stored credentials), and
// lets a request idle at most `idleTimeout` without a byte moving. Until the head of the
// answer is complete the bound is headTimeout() instead: Qt reports none of a head's bytes
// as they come (only connecting, encryption and the request being sent), so a slow head
// can't be told from a stalled one. Sessions and their streams belong to the main thread.
// Downloads (HTTPRequest::download) are made with libcurl in a thread of their own, whose
// answer waits in a spool of fixed size: memory stays bounded over HTTP/1.1 and HTTP/2.
//
// For the local test shop, PELMORA_TEST_CA names a PEM file whose certificates are
// trusted in addition to the system's; TLS errors are never ignored.
class NetworkSession : public std::enable_shared_from_this<NetworkSession>
{
    struct Private;

public:
    using Duration = std::chrono::milliseconds;

    static std::shared_ptr<NetworkSession> create(Duration idleTimeout);
    ~NetworkSession();

    Duration idleTimeout() const;
    // How long the head of an answer may take, counted from the last step Qt reported.
    Duration headTimeout() const;
    static constexpr int headTimeoutFactor = 4;

    // Sends the request and waits for the head of the answer. A transport failure
    // throws NetworkError; an HTTP answer of any status is returned.
    QCoro::Task<std::unique_ptr<HTTPStream>> open(HTTPRequest request, Cancellation cancellation = {});
    // Sends the request and waits for the whole answer.
    QCoro::Task<HTTPReply> send(HTTPRequest request, Cancellation cancellation = {});

    // Most redirects one request follows.
    static constexpr int maximumRedirects = 10;

private:
    explicit NetworkSession(Duration idleTimeout);
    std::unique_ptr<Private> d;
};

} // namespace Platform
