#include "Platform/network/NetworkSession.h"

#include "Platform/Logging.h"
#include "Platform/network/CurlTransfer.h"

#include <QFile>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <future>

#include <openssl/x509.h>

namespace Platform {

// MARK: Errors

NetworkError::NetworkError(Kind kind) : m_kind(kind), m_what(description().toUtf8()) {}

QString NetworkError::description() const
{
    switch (m_kind) {
    case Kind::notConnected:
        return QStringLiteral("The network connection isn't available.");
    case Kind::cannotFindHost:
        return QStringLiteral("The server couldn't be found.");
    case Kind::cannotConnect:
        return QStringLiteral("Couldn't connect to the server.");
    case Kind::timedOut:
        return QStringLiteral("The request timed out.");
    case Kind::cancelled:
        return QStringLiteral("The request was cancelled.");
    case Kind::secureConnectionFailed:
        return QStringLiteral("A secure connection to the server couldn't be made.");
    case Kind::connectionLost:
        return QStringLiteral("The network connection was lost.");
    case Kind::tooManyRedirects:
        return QStringLiteral("The server redirected too many times.");
    case Kind::unsupportedURL:
        return QStringLiteral("The address isn't supported.");
    case Kind::other:
        break;
    }
    return QStringLiteral("The network request failed.");
}

namespace {

NetworkError::Kind errorKind(QNetworkReply::NetworkError code)
{
    using K = NetworkError::Kind;
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return K::cannotConnect;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return K::connectionLost;
    case QNetworkReply::HostNotFoundError:
        return K::cannotFindHost;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return K::timedOut;
    case QNetworkReply::OperationCanceledError:
        return K::cancelled;
    case QNetworkReply::SslHandshakeFailedError:
        return K::secureConnectionFailed;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return K::notConnected;
    case QNetworkReply::TooManyRedirectsError:
        return K::tooManyRedirects;
    case QNetworkReply::ProtocolUnknownError:
        return K::unsupportedURL;
    default:
        return K::other;
    }
}

// Errors of the connection itself, as opposed to the ones Qt derives from an HTTP status.
bool isTransportError(QNetworkReply::NetworkError code)
{
    return (code > QNetworkReply::NoError && code < QNetworkReply::ContentAccessDenied)
        || code == QNetworkReply::ProtocolUnknownError || code == QNetworkReply::ProtocolFailure;
}

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

class RefusingCookieJar final : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

// Qt trusts the system's CAs by looking them up as it needs them, but only while a
// configuration names no CA of its own; one that adds one must list the system's too.
// They are read from OpenSSL's own bundle (SSL_CERT_FILE, else the built-in file), the
// very list OpenSSL trusts by default; Qt's systemCaCertificates() reads every file of
// every certificate folder, several hundred, a fifth of a second of CPU. Either way the
// reading happens once, in a thread of its own, while the first request is prepared.
std::shared_future<QList<QSslCertificate>> systemCertificates()
{
    static const std::shared_future<QList<QSslCertificate>> loading =
        std::async(std::launch::async, [] {
            QString bundle = qEnvironmentVariable(X509_get_default_cert_file_env());
            if (bundle.isEmpty())
                bundle = QFile::decodeName(X509_get_default_cert_file());
            QList<QSslCertificate> certificates = QSslCertificate::fromPath(bundle, QSsl::Pem);
            return certificates.isEmpty() ? QSslConfiguration::systemCaCertificates() : certificates;
        }).share();
    return loading;
}

// The certificates that PELMORA_TEST_CA names, if any; sessions are made on the main thread only.
QList<QSslCertificate> extraCaCertificates()
{
    const QString path = qEnvironmentVariable("PELMORA_TEST_CA");
    if (path.isEmpty())
        return {};
    static QHash<QString, QList<QSslCertificate>> extraByPath;
    auto found = extraByPath.find(path);
    if (found == extraByPath.end())
        found = extraByPath.insert(path, QSslCertificate::fromPath(path, QSsl::Pem));
    if (found->isEmpty())
        qCWarning(lcPlatform, "PELMORA_TEST_CA holds no readable PEM certificate; only the system's CAs are trusted");
    else
        (void)systemCertificates();
    return *found;
}

// How much of a download may wait in memory ahead of the reader; the transfer stops
// reading the socket at this bound.
constexpr qint64 streamBufferSize = 4 * 1024 * 1024;

// The certificates PELMORA_TEST_CA names, for the transfers that libcurl makes.
QByteArray extraCertificates()
{
    const QString path = qEnvironmentVariable("PELMORA_TEST_CA");
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Read with a bound, kept at its size: each session holds a copy for its life.
    QByteArray pem = file.read(1024 * 1024);
    pem.squeeze();
    return pem;
}

} // namespace

void HTTPRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    headers.removeIf([&](const auto &pair) { return pair.first.compare(name, Qt::CaseInsensitive) == 0; });
    headers.append({name, value});
}

std::optional<QByteArray> headerValue(const HTTPHeaders &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

// MARK: Exchange

// One request and its answer, through any redirects it follows. The reply's signals wake
// the one coroutine waiting on it.
struct HTTPStream::Exchange {
    std::shared_ptr<NetworkSession> session; // keeps the manager alive while the body streams
    QPointer<QNetworkReply> reply;
    // Downloads go through libcurl instead (see NetworkSession::Private::begin).
    std::unique_ptr<CurlTransfer> transfer;
    std::unique_ptr<QObject> receiver;
    std::coroutine_handle<> waiter;
    HTTPResponse response;
    Cancellation cancellation;
    Cancellation::CallbackId cancelCallback = 0;
    Cancellation stopWatching;
    Clock::Duration lastActivity{};
    qint64 peakBuffered = 0;
    bool cancelled = false;
    bool timedOut = false;

    ~Exchange()
    {
        stopWatching.cancel();
        cancellation.removeCallback(cancelCallback);
        detach();
    }

    void attach(QNetworkReply *next)
    {
        detach();
        reply = next;
        receiver = std::make_unique<QObject>();
        Exchange *self = this;
        QObject::connect(next, &QNetworkReply::metaDataChanged, receiver.get(), [self] { self->touchAndWake(); });
        QObject::connect(next, &QIODevice::readyRead, receiver.get(), [self] { self->touchAndWake(); });
        QObject::connect(next, &QNetworkReply::finished, receiver.get(), [self] { self->wake(); });
        QObject::connect(next, &QNetworkReply::downloadProgress, receiver.get(), [self] { self->touch(); });
        QObject::connect(next, &QNetworkReply::uploadProgress, receiver.get(), [self] { self->touch(); });
        // Steps before the head that Qt does report; of the head's own bytes it reports none.
        QObject::connect(next, &QNetworkReply::socketStartedConnecting, receiver.get(), [self] { self->touch(); });
        QObject::connect(next, &QNetworkReply::encrypted, receiver.get(), [self] { self->touch(); });
        QObject::connect(next, &QNetworkReply::requestSent, receiver.get(), [self] { self->touch(); });
    }

    void attach(CurlTransfer::Request request, std::shared_ptr<CurlShare> share)
    {
        detach();
        receiver = std::make_unique<QObject>();
        QObject *context = receiver.get();
        Exchange *self = this;
        // From the transfer's thread; the transfer ends before the receiver goes.
        transfer = std::make_unique<CurlTransfer>(std::move(request), std::move(share), streamBufferSize, [context, self] {
            QMetaObject::invokeMethod(context, [self] { self->touchAndWake(); }, Qt::QueuedConnection);
        });
    }

    void detach()
    {
        transfer.reset();
        receiver.reset();
        if (QNetworkReply *old = reply.data()) {
            // Qt reports an HTTP error status as an error once the body is in; aborting
            // before that would report a second one. Such a reply ends when deleted.
            const int status = old->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (!old->isFinished() && old->error() == QNetworkReply::NoError && status < 400)
                old->abort();
            old->deleteLater();
        }
        reply = nullptr;
    }

    void touch() { lastActivity = Clock::shared().now(); }
    void touchAndWake()
    {
        touch();
        wake();
    }
    void wake()
    {
        // Nothing may touch `this` after the resumed flow returns: it may have ended the exchange.
        if (auto handle = std::exchange(waiter, {}))
            handle.resume();
    }

    bool headArrived() const
    {
        if (transfer)
            return transfer->hasHead() || transfer->finished();
        return !reply || reply->isFinished() || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    }
    bool hasStatus() const
    {
        if (transfer)
            return transfer->hasHead();
        return reply && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    }
    bool live() const { return transfer || reply; }
    bool isFinished() const { return transfer ? transfer->finished() : !reply || reply->isFinished(); }
    qint64 bytesAvailable() const
    {
        if (transfer)
            return transfer->available();
        return reply ? reply->bytesAvailable() : 0;
    }
    qint64 readSome(char *data, qint64 maxSize)
    {
        if (transfer)
            return transfer->read(data, maxSize);
        const qint64 available = reply ? reply->bytesAvailable() : 0;
        if (available <= 0)
            return 0;
        peakBuffered = std::max(peakBuffered, available);
        return std::max<qint64>(reply->read(data, std::min(available, maxSize)), 0);
    }
    qint64 peak() const { return transfer ? transfer->peakBuffered() : peakBuffered; }
    void wait(std::coroutine_handle<> handle)
    {
        waiter = handle;
        if (transfer)
            transfer->wantWake();
    }

    // The transport failure of a finished reply, if it had one.
    std::optional<NetworkError> failure() const
    {
        if (cancelled)
            return NetworkError(NetworkError::Kind::cancelled);
        if (timedOut)
            return NetworkError(NetworkError::Kind::timedOut);
        if (transfer)
            return transfer->failure();
        if (!reply)
            return NetworkError(NetworkError::Kind::other);
        const auto code = reply->error();
        if (code == QNetworkReply::NoError || (hasStatus() && !isTransportError(code)))
            return std::nullopt;
        return NetworkError(errorKind(code));
    }

    void cancel()
    {
        cancelled = true;
        // The transfer's end is announced from the event loop.
        if (transfer)
            transfer->stop();
        // Aborting from the event loop keeps the waiting flow out of the canceller's stack.
        if (QNetworkReply *current = reply.data())
            QMetaObject::invokeMethod(current, &QNetworkReply::abort, Qt::QueuedConnection);
    }

    void timeOut()
    {
        if (transfer) {
            if (!transfer->finished()) {
                timedOut = true;
                transfer->stop();
            }
            return;
        }
        if (!reply || reply->isFinished())
            return;
        timedOut = true;
        reply->abort();
    }
};

namespace {

struct ReplyEvent {
    HTTPStream::Exchange *exchange;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { exchange->wait(handle); }
    void await_resume() const noexcept {}
};

// Aborts the exchange once nothing has moved for `idle`, or, while the head is still on its
// way, for `head`: Qt tells nothing of a head's bytes until the whole head is in, so a head
// that trickles in looks just like one that stopped, and only a wider bound lets it finish.
QCoro::Task<> watchIdle(std::weak_ptr<HTTPStream::Exchange> weak, Clock::Duration idle, Clock::Duration head,
                        Cancellation stop)
{
    for (;;) {
        Clock::Duration wait{};
        if (auto exchange = weak.lock()) {
            const Clock::Duration limit = exchange->hasStatus() || !exchange->live() ? idle : head;
            wait = exchange->lastActivity + limit - Clock::shared().now();
            if (wait <= Clock::Duration::zero()) {
                exchange->timeOut();
                co_return;
            }
        } else {
            co_return;
        }
        // Never past one idle span, so that the narrower bound applies as soon as the head is in.
        auto sleeping = Platform::sleep(std::min(wait, idle), stop);
        const bool fired = co_await sleeping;
        if (!fired)
            co_return;
    }
}

bool sameHost(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host(QUrl::FullyEncoded) == b.host(QUrl::FullyEncoded);
}

int effectivePort(const QUrl &url)
{
    if (url.scheme() == QLatin1String("https"))
        return url.port(443);
    if (url.scheme() == QLatin1String("http"))
        return url.port(80);
    return url.port();
}

bool isWebURL(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

// Where a redirect answer may take the request, or nothing when it is the answer.
std::optional<QUrl> redirectTarget(const HTTPRequest &request, const QUrl &first, const HTTPResponse &response)
{
    if (request.redirects == RedirectRule::refuse || request.header("Authorization") || !isRedirect(response.status))
        return std::nullopt;
    const auto location = response.header("Location");
    if (!location)
        return std::nullopt;
    const QUrl target = request.url.resolved(QUrl::fromEncoded(*location));
    if (!isWebURL(target) || !sameHost(target, first))
        return std::nullopt;
    if (request.redirects == RedirectRule::sameOrigin && effectivePort(target) != effectivePort(first))
        return std::nullopt;
    return target;
}

} // namespace

// MARK: Stream

HTTPStream::HTTPStream(std::shared_ptr<Exchange> exchange) : d(std::move(exchange)) {}
HTTPStream::~HTTPStream() = default;

const HTTPResponse &HTTPStream::response() const { return d->response; }

QCoro::Task<qint64> HTTPStream::read(char *data, qint64 maxSize)
{
    const auto exchange = d;
    for (;;) {
        if (!exchange->live())
            throw NetworkError(NetworkError::Kind::other);
        if (exchange->bytesAvailable() > 0)
            co_return exchange->readSome(data, maxSize);
        if (exchange->isFinished()) {
            if (const auto failure = exchange->failure())
                throw *failure;
            co_return 0;
        }
        co_await ReplyEvent{exchange.get()};
    }
}

QCoro::Task<QByteArray> HTTPStream::readAll()
{
    const auto exchange = d;
    QByteArray body;
    for (;;) {
        if (!exchange->live())
            throw NetworkError(NetworkError::Kind::other);
        if (const qint64 available = exchange->bytesAvailable(); available > 0) {
            const qsizetype at = body.size();
            body.resize(at + available);
            body.truncate(at + exchange->readSome(body.data() + at, available));
        }
        // Bytes that came before the end are in by now.
        if (exchange->isFinished() && exchange->bytesAvailable() == 0) {
            if (const auto failure = exchange->failure())
                throw *failure;
            co_return body;
        }
        if (exchange->bytesAvailable() == 0)
            co_await ReplyEvent{exchange.get()};
    }
}

qint64 HTTPStream::readAvailable(char *data, qint64 maxSize)
{
    if (!d->live())
        return 0;
    const qint64 got = d->readSome(data, maxSize);
    if (got > 0 && d->transfer)
        d->touch();
    return got;
}

bool HTTPStream::atEnd() const
{
    if (!d->live())
        throw NetworkError(NetworkError::Kind::other);
    if (d->bytesAvailable() > 0 || !d->isFinished())
        return false;
    if (const auto failure = d->failure())
        throw *failure;
    return true;
}

bool HTTPStream::Arrival::await_ready() const noexcept
{
    return !exchange->live() || exchange->isFinished() || exchange->bytesAvailable() > 0;
}

void HTTPStream::Arrival::await_suspend(std::coroutine_handle<> handle) const noexcept { exchange->wait(handle); }

qint64 HTTPStream::peakBuffered() const { return d->peak(); }

void HTTPStream::cancel()
{
    d->cancelled = true;
    if (d->transfer)
        d->transfer->stop();
    if (QNetworkReply *reply = d->reply.data())
        reply->abort();
}

// MARK: Session

struct NetworkSession::Private {
    Duration idleTimeout;
    QNetworkAccessManager manager;
    QList<QSslCertificate> extraCa;
    std::optional<QSslConfiguration> ssl; // made with the first request of Qt's
    QByteArray extraCertificates;

    // Once systemCertificates() is ready, when extraCa isn't empty.
    const QSslConfiguration &sslConfiguration()
    {
        if (!ssl) {
            ssl = QSslConfiguration::defaultConfiguration();
            if (!extraCa.isEmpty())
                ssl->setCaCertificates(systemCertificates().get() + extraCa);
        }
        return *ssl;
    }
    bool waitsForSystemCertificates() const
    {
        return !ssl && !extraCa.isEmpty()
            && systemCertificates().wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    }
    std::shared_ptr<CurlShare> curl; // made with the first download

    // Downloads stream through libcurl: Qt 6.4's HTTP/2 grants the server more window as
    // frames arrive, not as they are read, and ignores the read buffer size, so a disk
    // slower than the network makes the body pile up in memory; and each piece of a body
    // crosses from Qt's thread to ours as an event of its own. libcurl stops reading the
    // socket while the spool is full, on either protocol.
    void begin(HTTPStream::Exchange &exchange, const HTTPRequest &request)
    {
        if (!request.download) {
            exchange.attach(start(request));
            return;
        }
        if (!curl)
            curl = std::make_shared<CurlShare>(extraCertificates);
        CurlTransfer::Request out{request.url, request.method, request.headers, request.body};
        out.headers.removeIf([](const auto &pair) {
            return pair.first.compare(QByteArrayLiteral("Accept-Encoding"), Qt::CaseInsensitive) == 0;
        });
        out.headers.append({QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity")});
        exchange.attach(std::move(out), curl);
    }

    QNetworkReply *start(const HTTPRequest &request)
    {
        QNetworkRequest out(request.url);
        out.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        out.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        out.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        out.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        out.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        out.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        out.setSslConfiguration(sslConfiguration());
        for (const auto &[name, value] : request.headers)
            out.setRawHeader(name, value);

        QNetworkReply *reply = nullptr;
        if (request.body)
            reply = manager.sendCustomRequest(out, request.method, *request.body);
        else if (request.method == "GET")
            reply = manager.get(out);
        else
            reply = manager.sendCustomRequest(out, request.method);
        return reply;
    }
};

NetworkSession::NetworkSession(Duration idleTimeout) : d(std::make_unique<Private>())
{
    d->idleTimeout = idleTimeout;
    d->manager.setCookieJar(new RefusingCookieJar(&d->manager));
    d->manager.setCache(nullptr);
    d->manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    d->manager.setStrictTransportSecurityEnabled(false);
    d->manager.setAutoDeleteReplies(false);
    d->extraCa = extraCaCertificates();
    d->extraCertificates = extraCertificates();
}

NetworkSession::~NetworkSession() = default;

std::shared_ptr<NetworkSession> NetworkSession::create(Duration idleTimeout)
{
    return std::shared_ptr<NetworkSession>(new NetworkSession(idleTimeout));
}

NetworkSession::Duration NetworkSession::idleTimeout() const { return d->idleTimeout; }
NetworkSession::Duration NetworkSession::headTimeout() const { return d->idleTimeout * headTimeoutFactor; }

QCoro::Task<std::unique_ptr<HTTPStream>> NetworkSession::open(HTTPRequest request, Cancellation cancellation)
{
    if (!isWebURL(request.url))
        throw NetworkError(NetworkError::Kind::unsupportedURL);

    auto exchange = std::make_shared<HTTPStream::Exchange>();
    exchange->session = shared_from_this();
    exchange->cancellation = cancellation;
    exchange->touch();
    std::weak_ptr<HTTPStream::Exchange> weak = exchange;
    exchange->cancelCallback = cancellation.onCancel([weak] {
        if (auto live = weak.lock())
            live->cancel();
    });
    spawn(watchIdle(weak, d->idleTimeout, headTimeout(), exchange->stopWatching));

    // The main thread goes on with its work while the system's CAs are read.
    if (!request.download && d->waitsForSystemCertificates()) {
        auto loading = Platform::inBackground<bool>([] { return !systemCertificates().get().isEmpty(); });
        co_await loading;
    }

    const QUrl first = request.url;
    for (int redirects = 0;; ++redirects) {
        if (exchange->cancelled)
            throw NetworkError(NetworkError::Kind::cancelled);
        d->begin(*exchange, request);
        while (!exchange->headArrived())
            co_await ReplyEvent{exchange.get()};
        if (!exchange->hasStatus()) {
            if (const auto failure = exchange->failure())
                throw *failure;
            throw NetworkError(NetworkError::Kind::other);
        }
        if (exchange->transfer) {
            exchange->response = exchange->transfer->response();
        } else {
            QNetworkReply *reply = exchange->reply.data();
            exchange->response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            exchange->response.headers = reply->rawHeaderPairs();
            exchange->response.http2 = reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
        }

        const auto target = redirectTarget(request, first, exchange->response);
        if (!target)
            break;
        if (redirects == maximumRedirects)
            throw NetworkError(NetworkError::Kind::tooManyRedirects);
        const int status = exchange->response.status;
        if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
            if (request.method != "HEAD")
                request.method = QByteArrayLiteral("GET");
            request.body.reset();
            request.headers.removeIf([](const auto &pair) {
                return pair.first.compare(QByteArrayLiteral("Content-Type"), Qt::CaseInsensitive) == 0;
            });
        }
        request.url = *target;
        exchange->response.status = 0;
        exchange->response.headers.clear();
    }
    co_return std::make_unique<HTTPStream>(exchange);
}

QCoro::Task<HTTPReply> NetworkSession::send(HTTPRequest request, Cancellation cancellation)
{
    auto opening = open(std::move(request), std::move(cancellation));
    const std::unique_ptr<HTTPStream> stream = co_await opening;
    HTTPReply reply;
    reply.response = stream->response();
    auto reading = stream->readAll();
    reply.body = co_await reading;
    co_return reply;
}

} // namespace Platform
