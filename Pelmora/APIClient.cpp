/*
 * Talks to the shop's JSON service: builds requests over one base URL, sends them on a network
 * session and turns the replies into records. An endpoint builds its request, waits for send(),
 * which throws a Failure for a status outside 200 to 299, and decodes the body, where a
 * DecodingError becomes invalidReply. pollToken() and library() go to the session themselves,
 * because there some other statuses are ordinary answers. The decoders here take members in
 * whatever order they come, skip keys they don't know and refuse a record that lacks a required
 * one.
 */
#include "Pelmora/APIClient.h"

#include "Pelmora/JSONCoding.h"
#include "Pelmora/URLReference.h"
#include "Platform/BuildSettings.h"

using Platform::HTTPRequest;

// MARK: Failure

APIClient::Failure::Failure(Kind kind, int code, std::optional<QString> message)
    : m_kind(kind), m_code(code), m_message(std::move(message)), m_what(description().toUtf8())
{
}

APIClient::Failure APIClient::Failure::status(int code, std::optional<QString> message)
{
    return Failure(Kind::status, code, std::move(message));
}

// The constructor calls this to fill m_what, so the kind, code and message members must be
// initialised ahead of that one.
QString APIClient::Failure::description() const
{
    switch (m_kind) {
    case Kind::status:
        // The message goes in last, so a "%1" inside the server's text stays as it is. Code 503
        // with "closed" gives "The shop replied 503 (closed)."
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

// MARK: Reply records

namespace {

QUrl readURL(JSONDecoder &decoder)
{
    const QString text = decoder.readString();
    // Text that fails the reference check leaves the URL empty and therefore invalid, so both
    // kinds of bad text end in the one failure below.
    QUrl url;
    if (URLReference::isValid(text))
        url.setUrl(text, QUrl::StrictMode);
    if (!url.isValid())
        decoder.fail(DecodingError::Kind::dataCorrupted, QStringLiteral("Invalid URL string: ") + text);
    return url;
}

// Bit n of `seen` stands for the nth key of the list, so the masks set in a decoder must follow
// the order of the keys it passes here. For a device code with seen = 1 + 2 + 8 = 11, bit 4 is
// clear and "verification_uri" is reported.
void requireAll(const JSONDecoder &decoder, unsigned seen, std::initializer_list<const char *> keys)
{
    unsigned bit = 1;
    for (const char *key : keys) {
        if (!(seen & bit))
            decoder.failMissingKey(key);
        bit <<= 1;
    }
}

// Its callers treat a DecodingError differently: DeviceCode::fromJson() lets it out, decodeReply()
// turns it into invalidReply and errorText() gives up the text. It must therefore pass through
// here untouched.
template<typename Record>
Record decodeDocument(QByteArrayView json, Record (*decode)(JSONDecoder &))
{
    JSONDecoder decoder(json);
    Record record = decode(decoder);
    decoder.finish();
    return record;
}

APIClient::DeviceCode decodeDeviceCode(JSONDecoder &decoder)
{
    APIClient::DeviceCode code;
    decoder.beginObject();
    unsigned seen = 0;
    QByteArrayView key;
    while (decoder.nextMember(key)) {
        if (key == "device_code") {
            code.deviceCode = decoder.readString();
            seen |= 1;
        } else if (key == "user_code") {
            code.userCode = decoder.readString();
            seen |= 2;
        } else if (key == "verification_uri") {
            code.verificationURI = readURL(decoder);
            seen |= 4;
        } else if (key == "expires_in") {
            code.expiresIn = decoder.readInteger();
            seen |= 8;
        } else if (key == "verification_uri_complete") {
            // An optional key may be absent or null, and both leave the field without a value. The
            // reset matters when a key comes twice: a later null clears what the earlier one set.
            if (decoder.readNullIf())
                code.verificationURIComplete.reset();
            else
                code.verificationURIComplete = readURL(decoder);
        } else if (key == "interval") {
            if (decoder.readNullIf())
                code.interval.reset();
            else
                code.interval = decoder.readInteger();
        } else {
            // The value has to be consumed even when the key is unknown, or the decoder would not
            // stand at the next member. This also lets the service add fields without breaking the
            // app.
            decoder.skipValue();
        }
    }
    requireAll(decoder, seen, {"device_code", "user_code", "verification_uri", "expires_in"});
    return code;
}

APIClient::Link decodeLink(JSONDecoder &decoder)
{
    APIClient::Link link;
    decoder.beginObject();
    unsigned seen = 0;
    QByteArrayView key;
    while (decoder.nextMember(key)) {
        if (key == "pack") {
            link.pack = decoder.readString();
            seen |= 1;
        } else if (key == "id") {
            link.id = decoder.readString();
            seen |= 2;
        } else if (key == "url") {
            link.url = readURL(decoder);
            seen |= 4;
        } else if (key == "expiresAt") {
            if (decoder.readNullIf())
                link.expiresAt.reset();
            else
                link.expiresAt = decodeISO8601Date(decoder);
        } else {
            decoder.skipValue();
        }
    }
    // expiresAt is left out of the list because a link may come without it. One link that lacks a
    // required key fails the whole reply, not just that link.
    requireAll(decoder, seen, {"pack", "id", "url"});
    return link;
}

QList<APIClient::Link> decodeLinks(JSONDecoder &decoder)
{
    QList<APIClient::Link> links;
    decoder.beginObject();
    bool seen = false;
    QByteArrayView key;
    while (decoder.nextMember(key)) {
        if (key == "links") {
            // If "links" comes twice, the last array wins instead of being added to the first. An
            // empty array is a valid answer; a missing key is not.
            links.clear();
            decoder.beginArray();
            while (decoder.nextElement())
                links.append(decodeLink(decoder));
            seen = true;
        } else {
            decoder.skipValue();
        }
    }
    if (!seen)
        decoder.failMissingKey("links");
    return links;
}

QString decodeAccessToken(JSONDecoder &decoder)
{
    std::optional<QString> token;
    decoder.beginObject();
    QByteArrayView key;
    while (decoder.nextMember(key)) {
        if (key == "access_token")
            token = decoder.readString();
        else
            decoder.skipValue();
    }
    // Relies on failMissingKey() not returning, since the next line reads the token.
    if (!token)
        decoder.failMissingKey("access_token");
    return *token;
}

// Unlike the other decoders, this one takes a missing key as an answer: an object without "error"
// gives no text.
std::optional<QString> decodeErrorText(JSONDecoder &decoder)
{
    std::optional<QString> text;
    decoder.beginObject();
    QByteArrayView key;
    while (decoder.nextMember(key)) {
        if (key == "error")
            text = decoder.readString();
        else
            decoder.skipValue();
    }
    return text;
}

// A success body as the record, or invalidReply whatever the decoder's complaint.
template<typename Record>
Record decodeReply(const QByteArray &body, Record (*decode)(JSONDecoder &))
{
    try {
        return decodeDocument(body, decode);
    } catch (const DecodingError &) {
        throw APIClient::Failure::invalidReply();
    }
}

// Writes a flat object of strings in the order given. The names are views, so their bytes must
// outlive the call, as the literals passed here do.
QByteArray jsonBody(const std::initializer_list<std::pair<QByteArrayView, QString>> &members)
{
    JSONEncoder encoder;
    encoder.beginObject();
    for (const auto &[name, value] : members) {
        encoder.key(name);
        encoder.writeString(value);
    }
    encoder.endObject();
    return encoder.take();
}

} // namespace

APIClient::DeviceCode APIClient::DeviceCode::fromJson(QByteArrayView json)
{
    return decodeDocument(json, &decodeDeviceCode);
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

// Compares the scheme and the host, not the port or the path. Both hosts are taken fully encoded,
// so an international name matches however it was written.
bool APIClient::isShopPage(const QUrl &url) const
{
    return url.scheme() == QLatin1String("https") && url.host(QUrl::FullyEncoded) == m_base.host(QUrl::FullyEncoded);
}

HTTPRequest APIClient::requestURL(const QString &path, const std::optional<QString> &token) const
{
    HTTPRequest request;
    request.url = m_base;
    // The slash is added only where the base lacks it: a base path of "/v1" or "/v1/" with
    // "library" gives "/v1/library". The path must come without a leading slash, or the result
    // would hold two.
    QString joined = m_base.path();
    if (!joined.endsWith(QLatin1Char('/')))
        joined += QLatin1Char('/');
    request.url.setPath(joined + path);
    // Redirects stay on the service's own origin; one carrying a token is never followed.
    request.redirects = Platform::RedirectRule::sameOrigin;
    request.setHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    if (token)
        request.setHeader(QByteArrayLiteral("Authorization"), "Bearer " + token->toUtf8());
    return request;
}

HTTPRequest APIClient::postRequest(const QString &path, const std::optional<QString> &token, QByteArray body) const
{
    HTTPRequest request = requestURL(path, token);
    request.method = QByteArrayLiteral("POST");
    request.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    request.body = std::move(body);
    return request;
}

HTTPRequest APIClient::signOutRequest(const QString &token) const
{
    // postRequest() declares a JSON body, so a request with nothing to say still sends an empty
    // object.
    return postRequest(QStringLiteral("sign-out"), token, QByteArrayLiteral("{}"));
}

// An error page that isn't JSON must not hide the status it came with, so a body that can't be
// read counts as having no text.
std::optional<QString> APIClient::errorText(const QByteArray &body)
{
    try {
        return decodeDocument(body, &decodeErrorText);
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

// 429 and 401 have kinds of their own and are picked out before the general case, which alone
// reads the body. A 404 with {"error":"gone"} becomes status 404 with the message "gone". A 304
// would throw here too, which is why library() looks for it first.
void APIClient::checkStatus(const Platform::HTTPResponse &response, const QByteArray &body)
{
    const int status = response.status;
    if (status >= 200 && status <= 299)
        return;
    if (status == 429)
        throw Failure::slowDown();
    if (status == 401)
        throw Failure::signedOut();
    throw Failure::status(status, errorText(body));
}

// The words are the error codes of the OAuth device flow. No text at all equals none of them, so a
// missing or unknown error ends as failed.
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
    // The session is copied into the coroutine, so it lives until the reply is in even if this
    // client goes. What checkStatus() throws reaches the caller at its co_await. The headers are
    // dropped here, so an endpoint that needs them can't use this method.
    const auto session = m_session;
    auto sending = session->send(std::move(request), std::move(cancellation));
    const Platform::HTTPReply reply = co_await sending;
    checkStatus(reply.response, reply.body);
    co_return reply.body;
}

// MARK: Endpoints
// The requests are built outside the coroutines (GCC 12 mishandles brace-built temporaries
// in them), and each coroutine copies the client before its first wait, so a client may go
// away meanwhile.

namespace {

// One pair ("a", "b") gives {"files":[{"pack":"a","id":"b"}]}; an empty list still writes the key,
// with an empty array.
QByteArray downloadsBody(const QList<std::pair<QString, QString>> &files)
{
    JSONEncoder encoder;
    encoder.beginObject();
    encoder.key("files");
    encoder.beginArray();
    for (const auto &[pack, id] : files) {
        encoder.beginObject();
        encoder.key("pack");
        encoder.writeString(pack);
        encoder.key("id");
        encoder.writeString(id);
        encoder.endObject();
    }
    encoder.endArray();
    encoder.endObject();
    return encoder.take();
}

} // namespace

HTTPRequest APIClient::deviceCodeRequest(const QString &device) const
{
    // No token goes along, as this request begins the sign-in that yields one.
    return postRequest(QStringLiteral("device/code"), std::nullopt,
                       jsonBody({{"client_id", QString::fromLatin1(clientID)}, {"device", device}}));
}

HTTPRequest APIClient::tokenRequest(const QString &deviceCode) const
{
    return postRequest(QStringLiteral("device/token"), std::nullopt,
                       jsonBody({{"grant_type", QStringLiteral("urn:ietf:params:oauth:grant-type:device_code")},
                                 {"device_code", deviceCode},
                                 {"client_id", QString::fromLatin1(clientID)}}));
}

HTTPRequest APIClient::libraryRequest(const QString &token, const std::optional<QString> &etag) const
{
    HTTPRequest request = requestURL(QStringLiteral("library"), token);
    // toLatin1() undoes the fromLatin1() in library(), so the service gets back the very bytes of
    // the tag it sent.
    if (etag)
        request.setHeader(QByteArrayLiteral("If-None-Match"), etag->toLatin1());
    return request;
}

HTTPRequest APIClient::downloadsRequest(const QString &token, const QList<std::pair<QString, QString>> &files) const
{
    return postRequest(QStringLiteral("downloads"), token, downloadsBody(files));
}

// The arguments are taken by value here and in the other endpoints: a reference could dangle once
// the coroutine is suspended.
QCoro::Task<APIClient::DeviceCode> APIClient::requestDeviceCode(QString device, Platform::Cancellation cancellation) const
{
    const APIClient client = *this;
    auto sending = client.send(client.deviceCodeRequest(device), std::move(cancellation));
    const QByteArray body = co_await sending;
    DeviceCode code = decodeReply(body, &decodeDeviceCode);
    co_return code;
}

// Refusals are the normal course while the user has yet to approve, so this skips checkStatus()
// and reads them as outcomes: a 400 with "authorization_pending" gives pending. A 429 means
// slowDown whatever its body says. It still throws invalidReply when a 200 carries no readable
// token.
QCoro::Task<APIClient::Poll> APIClient::pollToken(QString deviceCode, Platform::Cancellation cancellation) const
{
    const APIClient client = *this;
    auto sending = client.m_session->send(client.tokenRequest(deviceCode), std::move(cancellation));
    const Platform::HTTPReply reply = co_await sending;
    Poll poll;
    if (reply.response.status == 200)
        poll = Poll::withToken(decodeReply(reply.body, &decodeAccessToken));
    else if (reply.response.status == 429)
        poll = Poll::of(Poll::Kind::slowDown);
    else
        poll = pollOutcome(errorText(reply.body));
    co_return poll;
}

QCoro::Task<> APIClient::signOut(QString token, Platform::Cancellation cancellation) const
{
    const APIClient client = *this;
    auto sending = client.send(client.signOutRequest(token), std::move(cancellation));
    // The body of the reply is ignored; a refusal still throws, so returning normally means the
    // service accepted the sign-out.
    co_await sending;
}

QCoro::Task<CatalogueReply> APIClient::catalogue(Platform::Cancellation cancellation) const
{
    const APIClient client = *this;
    auto sending = client.send(client.requestURL(QStringLiteral("catalogue")), std::move(cancellation));
    const QByteArray body = co_await sending;
    CatalogueReply reply = decodeReply(body, &CatalogueReply::decode);
    co_return reply;
}

QCoro::Task<std::optional<APIClient::Library>> APIClient::library(QString token, std::optional<QString> etag,
                                                                  Platform::Cancellation cancellation) const
{
    const APIClient client = *this;
    auto sending = client.m_session->send(client.libraryRequest(token, etag), std::move(cancellation));
    const Platform::HTTPReply reply = co_await sending;
    std::optional<Library> library;
    // An empty result means the caller's copy, named by its etag, is still current. This must come
    // before checkStatus(), which takes 304 for a failure.
    if (reply.response.status == 304)
        co_return library;
    checkStatus(reply.response, reply.body);
    library.emplace();
    library->reply = decodeReply(reply.body, &LibraryReply::decode);
    // The tag is kept with the reply it belongs to, so that it can be sent with the next request.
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
    // Links keep the order of the reply, which need not be that of `files`; pack and id tell which
    // link is whose.
    QList<Link> links = decodeReply(body, &decodeLinks);
    co_return links;
}
