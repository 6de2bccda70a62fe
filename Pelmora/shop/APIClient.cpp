/*
 * Talks to the shop's web service: builds the requests, sends them through the shared network
 * session and turns the JSON replies into records. An endpoint coroutine takes a request from its
 * builder, awaits the reply, checks the status and decodes the body. Failures reach the caller as
 * APIClient::Failure, with one kind for each case the user is told about separately. Signing in
 * follows the OAuth device flow: requestDeviceCode fetches the codes, then pollToken is asked
 * repeatedly, and there a refusal is an answer and not an error. The token it yields goes into the
 * calls that need an account.
 */
#include "Pelmora/shop/APIClient.h"

#include "Pelmora/shop/JSONRecord.h"
#include "Platform/BuildSettings.h"

using Platform::HTTPRequest;

// MARK: Failure

APIClient::Failure::Failure(Kind kind, int code, std::optional<QString> message)
    : m_kind(kind), m_code(code), m_message(std::move(message)), m_what(description().toUtf8())
{
}

APIClient::Failure APIClient::Failure::status(int code, std::optional<QString> message)
{
    // Other kinds have a fixed text; this one carries the HTTP code and, where the body had one,
    // the service's own message.
    return Failure(Kind::status, code, std::move(message));
}

QString APIClient::Failure::description() const
{
    switch (m_kind) {
    case Kind::status:
        // The message goes in last, so a "%1" inside the service's text is not taken for a
        // placeholder. Code 404 with "No such pack" reads "The shop replied 404 (No such pack)."
        if (m_message)
            return QStringLiteral("The shop replied %1 (%2).").arg(m_code).arg(*m_message);
        return QStringLiteral("The shop replied %1.").arg(m_code);
    case Kind::signedOut:
        return QStringLiteral("You've been signed out.");
    case Kind::slowDown:
        return QStringLiteral("The shop is busy. Try again in a minute.");
    case Kind::invalidReply:
        break;
    }
    return QStringLiteral("The shop sent something the app didn't understand.");
}

// MARK: Records

namespace {

// The replies and request bodies of the service that only the client sees.
struct TokenReply {
    QString accessToken;
};
struct ErrorReply {
    QString error;
};
struct LinksReply {
    QList<APIClient::Link> links;
};
struct DeviceCodeBody {
    QString clientID;
    QString device;
};
struct TokenBody {
    QString grantType;
    QString deviceCode;
    QString clientID;
};
struct DownloadsBody {
    struct File {
        QString pack;
        QString id;
    };
    QList<File> files;
};

} // namespace

// The record lists below pair each JSON name with the member that holds it. They stand outside the
// unnamed namespace because a specialisation must be declared in a namespace that encloses its
// template, and they come before the first decode or encode because a specialisation has to be
// declared before it is used.
template<>
struct JSONRecord::Fields<APIClient::DeviceCode> {
    using R = APIClient::DeviceCode;
    static constexpr auto list()
    {
        // The strings are the names on the wire and must stay as the service spells them; the
        // members may be renamed freely. The two optional entries may be absent from a reply.
        return std::tuple{required("device_code", &R::deviceCode),
                          required("user_code", &R::userCode),
                          required("verification_uri", &R::verificationURI),
                          optional("verification_uri_complete", &R::verificationURIComplete),
                          required("expires_in", &R::expiresIn),
                          optional("interval", &R::interval)};
    }
};

template<>
struct JSONRecord::Fields<APIClient::Link> {
    using R = APIClient::Link;
    static constexpr auto list()
    {
        return std::tuple{required("pack", &R::pack), required("id", &R::id), required("url", &R::url),
                          optional("expiresAt", &R::expiresAt)};
    }
};

template<>
struct JSONRecord::Fields<TokenReply> {
    static constexpr auto list() { return std::tuple{required("access_token", &TokenReply::accessToken)}; }
};

template<>
struct JSONRecord::Fields<ErrorReply> {
    static constexpr auto list() { return std::tuple{required("error", &ErrorReply::error)}; }
};

template<>
struct JSONRecord::Fields<LinksReply> {
    static constexpr auto list() { return std::tuple{required("links", &LinksReply::links)}; }
};

template<>
struct JSONRecord::Fields<DeviceCodeBody> {
    using R = DeviceCodeBody;
    static constexpr auto list() { return std::tuple{required("client_id", &R::clientID), required("device", &R::device)}; }
};

template<>
struct JSONRecord::Fields<TokenBody> {
    using R = TokenBody;
    static constexpr auto list()
    {
        return std::tuple{required("grant_type", &R::grantType), required("device_code", &R::deviceCode),
                          required("client_id", &R::clientID)};
    }
};

// The nested record needs its own list, as encoding the files array goes through it for each
// element. A body looks like {"files":[{"pack":"ocean","id":"7"}]}.
template<>
struct JSONRecord::Fields<DownloadsBody::File> {
    using R = DownloadsBody::File;
    static constexpr auto list() { return std::tuple{required("pack", &R::pack), required("id", &R::id)}; }
};

template<>
struct JSONRecord::Fields<DownloadsBody> {
    static constexpr auto list() { return std::tuple{required("files", &DownloadsBody::files)}; }
};

namespace {

// A success body decoded, or invalidReply whatever the decoder's complaint.
template<typename Decode>
auto decodeReply(Decode decode) -> decltype(decode())
{
    // Only DecodingError is translated; anything else thrown while decoding passes through
    // unchanged.
    try {
        return decode();
    } catch (const DecodingError &) {
        throw APIClient::Failure::invalidReply();
    }
}

} // namespace

APIClient::DeviceCode APIClient::DeviceCode::fromJson(QByteArrayView json)
{
    // Lets DecodingError out as it is, unlike requestDeviceCode, which turns it into invalidReply.
    return JSONRecord::decodeDocument<DeviceCode>(json);
}

// MARK: Client

APIClient::APIClient(QUrl base, std::shared_ptr<Platform::NetworkSession> session)
    : m_base(std::move(base)), m_session(std::move(session))
{
}

QUrl APIClient::defaultBase() { return Platform::BuildSettings::apiBase(); }

std::shared_ptr<Platform::NetworkSession> APIClient::makeSession()
{
    return Platform::NetworkSession::create(idleTimeout);
}

bool APIClient::isShopPage(const QUrl &url) const
{
    // Both hosts are compared in their encoded form, so an international name matches whether it
    // was written in Unicode or in ASCII. A subdomain of the shop's host does not match.
    return url.scheme() == QLatin1String("https") && url.host(QUrl::FullyEncoded) == m_base.host(QUrl::FullyEncoded);
}

HTTPRequest APIClient::requestURL(const QString &path, const std::optional<QString> &token) const
{
    HTTPRequest request;
    request.url = m_base;
    // Keeps any path the base already has and puts exactly one slash between the two when the base
    // ends in none or one: "/api" and "/api/" both give "/api/library", and an empty path gives
    // "/library". Callers therefore pass paths without a leading slash.
    QString joined = m_base.path();
    if (!joined.endsWith(QLatin1Char('/')))
        joined += QLatin1Char('/');
    request.url.setPath(joined + path);
    // Redirects stay on the service's own origin; one carrying a token is never followed.
    request.redirects = Platform::RedirectRule::sameOrigin;
    request.setHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    // Without a token the request goes out with no Authorization header, as for the catalogue and
    // both device calls.
    if (token)
        request.setHeader(QByteArrayLiteral("Authorization"), "Bearer " + token->toUtf8());
    return request;
}

HTTPRequest APIClient::postRequest(const QString &path, const std::optional<QString> &token, QByteArray body) const
{
    // Starts from requestURL, so a POST has the same redirect rule, Accept header and token
    // handling as a GET.
    HTTPRequest request = requestURL(path, token);
    request.method = QByteArrayLiteral("POST");
    request.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    request.body = std::move(body);
    return request;
}

HTTPRequest APIClient::signOutRequest(const QString &token) const
{
    // There is nothing to say beyond the token, but the request is declared as JSON, so the body
    // is an empty object and not empty text.
    return postRequest(QStringLiteral("sign-out"), token, QByteArrayLiteral("{}"));
}

std::optional<QString> APIClient::errorText(const QByteArray &body)
{
    try {
        // Error replies need not be JSON, for example when a proxy answers with a web page. Such a
        // body gives no text instead of a second failure that would hide the status.
        return JSONRecord::decodeDocument<ErrorReply>(body).error;
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

void APIClient::checkStatus(const Platform::HTTPResponse &response, const QByteArray &body)
{
    const int status = response.status;
    // 304 lies outside this range and would be thrown as a failure, so library() deals with it
    // before calling here.
    if (status >= 200 && status <= 299)
        return;
    // 429 and 401 get kinds of their own, so callers can tell them apart without looking at the
    // code; their bodies are not read.
    if (status == 429)
        throw Failure::slowDown();
    if (status == 401)
        throw Failure::signedOut();
    throw Failure::status(status, errorText(body));
}

// These are the error codes of the OAuth device flow. An empty optional equals none of them, so a
// reply without readable text ends as failed, as does any unknown code.
APIClient::Poll APIClient::pollOutcome(const std::optional<QString> &error)
{
    if (error == u"authorization_pending")
        return Poll::of(Poll::Kind::pending);
    if (error == u"slow_down")
        return Poll::of(Poll::Kind::slowDown);
    if (error == u"access_denied")
        return Poll::of(Poll::Kind::denied);
    if (error == u"expired_token")
        return Poll::of(Poll::Kind::expired);
    return Poll::of(Poll::Kind::failed);
}

QCoro::Task<QByteArray> APIClient::send(HTTPRequest request, Platform::Cancellation cancellation) const
{
    // The local copy of the pointer keeps the session alive through the wait, even if the client
    // it came from is destroyed.
    const auto session = m_session;
    auto sending = session->send(std::move(request), std::move(cancellation));
    const Platform::HTTPReply reply = co_await sending;
    // Throws for anything but a success, so callers of send() receive only bodies of 2xx replies.
    checkStatus(reply.response, reply.body);
    co_return reply.body;
}

// MARK: Endpoints
// The requests are built outside the coroutines (GCC 12 mishandles brace-built temporaries
// in them), and each coroutine copies the client before its first wait, so a client may go
// away meanwhile.

HTTPRequest APIClient::deviceCodeRequest(const QString &device) const
{
    const DeviceCodeBody body{QString::fromLatin1(clientID), device};
    return postRequest(QStringLiteral("device/code"), std::nullopt, JSONRecord::encodeDocument(body));
}

HTTPRequest APIClient::tokenRequest(const QString &deviceCode) const
{
    // The grant type is the fixed name that the device flow standard gives to this exchange, and
    // the client ID must accompany it as in deviceCodeRequest.
    const TokenBody body{QStringLiteral("urn:ietf:params:oauth:grant-type:device_code"), deviceCode,
                         QString::fromLatin1(clientID)};
    return postRequest(QStringLiteral("device/token"), std::nullopt, JSONRecord::encodeDocument(body));
}

HTTPRequest APIClient::libraryRequest(const QString &token, const std::optional<QString> &etag) const
{
    HTTPRequest request = requestURL(QStringLiteral("library"), token);
    // With a tag the service can answer 304 and leave out the body if the library hasn't changed;
    // without one it is asked for the whole library.
    if (etag)
        request.setHeader(QByteArrayLiteral("If-None-Match"), etag->toLatin1());
    return request;
}

HTTPRequest APIClient::downloadsRequest(const QString &token, const QList<std::pair<QString, QString>> &files) const
{
    DownloadsBody body;
    // Each pair is a pack followed by a file id, and the order decides which JSON field a text
    // ends up in.
    for (const auto &[pack, id] : files)
        body.files.append({pack, id});
    return postRequest(QStringLiteral("downloads"), token, JSONRecord::encodeDocument(body));
}

QCoro::Task<APIClient::DeviceCode> APIClient::requestDeviceCode(QString device, Platform::Cancellation cancellation) const
{
    const APIClient client = *this;
    auto sending = client.send(client.deviceCodeRequest(device), std::move(cancellation));
    const QByteArray body = co_await sending;
    // The lambda runs before decodeReply returns, so capturing body by reference is fine.
    DeviceCode code = decodeReply([&] { return JSONRecord::decodeDocument<DeviceCode>(body); });
    co_return code;
}

QCoro::Task<APIClient::Poll> APIClient::pollToken(QString deviceCode, Platform::Cancellation cancellation) const
{
    const APIClient client = *this;
    // Goes to the session directly and not through send(), whose status check would throw on the
    // error replies that say the user has not yet confirmed.
    auto sending = client.m_session->send(client.tokenRequest(deviceCode), std::move(cancellation));
    const Platform::HTTPReply reply = co_await sending;
    Poll poll;
    if (reply.response.status == 200) {
        const TokenReply granted = decodeReply([&] { return JSONRecord::decodeDocument<TokenReply>(reply.body); });
        poll = Poll::withToken(granted.accessToken);
    } else if (reply.response.status == 429) {
        // Taken from the status alone, so a throttled poll means slow down even when its body
        // names no error.
        poll = Poll::of(Poll::Kind::slowDown);
    } else {
        // Any other status is judged by its error text: a 400 with "authorization_pending" means
        // keep polling, while a 500 with an unreadable body gives failed.
        poll = pollOutcome(errorText(reply.body));
    }
    co_return poll;
}

QCoro::Task<> APIClient::signOut(QString token, Platform::Cancellation cancellation) const
{
    const APIClient client = *this;
    auto sending = client.send(client.signOutRequest(token), std::move(cancellation));
    // The body is of no interest, but the wait still matters: a status outside 2xx comes out here
    // as a Failure.
    co_await sending;
}

QCoro::Task<CatalogueReply> APIClient::catalogue(Platform::Cancellation cancellation) const
{
    const APIClient client = *this;
    auto sending = client.send(client.requestURL(QStringLiteral("catalogue")), std::move(cancellation));
    const QByteArray body = co_await sending;
    // The catalogue reply has its own decoder, yet its complaints become invalidReply like those
    // of the other endpoints.
    CatalogueReply reply = decodeReply([&] { return CatalogueReply::fromJson(body); });
    co_return reply;
}

QCoro::Task<std::optional<APIClient::Library>> APIClient::library(QString token, std::optional<QString> etag,
                                                                  Platform::Cancellation cancellation) const
{
    const APIClient client = *this;
    // Also bypasses send(), because 304 is an expected answer here and checkStatus would turn it
    // into a failure.
    auto sending = client.m_session->send(client.libraryRequest(token, etag), std::move(cancellation));
    const Platform::HTTPReply reply = co_await sending;
    std::optional<Library> library;
    // An empty result means that the library is unchanged and the caller's earlier copy still
    // holds; it does not mean an empty library.
    if (reply.response.status == 304)
        co_return library;
    checkStatus(reply.response, reply.body);
    library.emplace();
    library->reply = decodeReply([&] { return LibraryReply::fromJson(reply.body); });
    // The tag is kept as Latin-1 text and sent back the same way by libraryRequest, so its bytes
    // return unchanged. A reply without the header leaves etag as it was constructed.
    if (const auto header = reply.response.header("ETag"))
        library->etag = QString::fromLatin1(*header);
    co_return library;
}

QCoro::Task<QList<APIClient::Link>> APIClient::downloads(QString token, QList<std::pair<QString, QString>> files,
                                                         Platform::Cancellation cancellation) const
{
    const APIClient client = *this;
    auto sending = client.send(client.downloadsRequest(token, files), std::move(cancellation));
    const QByteArray body = co_await sending;
    // Only the list is passed on; the record around it exists just to match the shape of the
    // reply.
    QList<Link> links = decodeReply([&] { return JSONRecord::decodeDocument<LinksReply>(body).links; });
    co_return links;
}
