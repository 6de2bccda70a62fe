#pragma once

#include "Pelmora/shop/Replies.h"
#include "Platform/Async.h"
#include "Platform/network/NetworkSession.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

// The client of the shop's JSON web service: a base URL and a network session, nothing
// else. Callers build one whenever a flow needs it, each with a session of its own.
// Transport failures come through as the session's NetworkError; HTTP answers the
// operation doesn't accept become APIClient::Failure.
class APIClient
{
public:
    class Failure : public std::exception
    {
    public:
        enum class Kind { status, signedOut, slowDown, invalidReply };

        static Failure status(int code, std::optional<QString> message = std::nullopt);
        static Failure signedOut() { return Failure(Kind::signedOut, 0, std::nullopt); }
        static Failure slowDown() { return Failure(Kind::slowDown, 0, std::nullopt); }
        static Failure invalidReply() { return Failure(Kind::invalidReply, 0, std::nullopt); }

        Kind kind() const { return m_kind; }
        int code() const { return m_code; }
        const std::optional<QString> &message() const { return m_message; }
        QString description() const;
        const char *what() const noexcept override { return m_what.constData(); }

        bool operator==(const Failure &other) const
        {
            return m_kind == other.m_kind
                && (m_kind != Kind::status || (m_code == other.m_code && m_message == other.m_message));
        }

    private:
        Failure(Kind kind, int code, std::optional<QString> message);
        Kind m_kind;
        int m_code;
        std::optional<QString> m_message;
        QByteArray m_what;
    };

    // The reply of device/code.
    struct DeviceCode {
        QString deviceCode;
        QString userCode;
        QUrl verificationURI;
        std::optional<QUrl> verificationURIComplete;
        qint64 expiresIn = 0; // seconds
        std::optional<qint64> interval; // seconds

        bool operator==(const DeviceCode &) const = default;
        // Throws DecodingError.
        static DeviceCode fromJson(QByteArrayView json);
    };

    // One download link of the downloads reply.
    struct Link {
        QString pack;
        QString id;
        QUrl url;
        std::optional<QDateTime> expiresAt;

        bool operator==(const Link &) const = default;
    };

    // The outcome of one device/token request.
    struct Poll {
        enum class Kind { token, pending, slowDown, denied, expired, failed };
        Kind kind = Kind::failed;
        QString token; // the access token, for Kind::token only

        static Poll withToken(QString token) { return {Kind::token, std::move(token)}; }
        static Poll of(Kind kind) { return {kind, {}}; }
        bool operator==(const Poll &) const = default;
    };

    // A library that changed, with the "ETag" its answer carried.
    struct Library {
        LibraryReply reply;
        std::optional<QString> etag;

        bool operator==(const Library &) const = default;
    };

    // The public client identifier the service knows this application by.
    static constexpr char clientID[] = "mac-app";
    static constexpr std::chrono::seconds idleTimeout{30};

    APIClient(QUrl base, std::shared_ptr<Platform::NetworkSession> session);

    // The service's base URL from the build settings (or PELMORA_API_BASE).
    static QUrl defaultBase();
    // A session as every caller builds one: nothing kept between requests, 30 s idle time-out.
    static std::shared_ptr<Platform::NetworkSession> makeSession();

    const QUrl &base() const { return m_base; }
    const std::shared_ptr<Platform::NetworkSession> &session() const { return m_session; }

    // An https page on the base's host (port, path and query aside).
    bool isShopPage(const QUrl &url) const;

    // GET base/path with "Accept: application/json" and, given a token, its bearer header.
    Platform::HTTPRequest requestURL(const QString &path, const std::optional<QString> &token = std::nullopt) const;
    // Sends the request and returns the body of an accepted (2xx) answer.
    QCoro::Task<QByteArray> send(Platform::HTTPRequest request, Platform::Cancellation cancellation = {}) const;
    // Accepts 200 to 299; throws slowDown for 429, signedOut for 401, status otherwise.
    static void checkStatus(const Platform::HTTPResponse &response, const QByteArray &body);
    static Poll pollOutcome(const std::optional<QString> &error);
    // The "error" text of an error reply, if the body is such a reply.
    static std::optional<QString> errorText(const QByteArray &body);

    QCoro::Task<DeviceCode> requestDeviceCode(QString device, Platform::Cancellation cancellation = {}) const;
    QCoro::Task<Poll> pollToken(QString deviceCode, Platform::Cancellation cancellation = {}) const;
    QCoro::Task<> signOut(QString token, Platform::Cancellation cancellation = {}) const;
    QCoro::Task<CatalogueReply> catalogue(Platform::Cancellation cancellation = {}) const;
    // Nothing when the library is unchanged since `etag` (304).
    QCoro::Task<std::optional<Library>> library(QString token, std::optional<QString> etag,
                                                Platform::Cancellation cancellation = {}) const;
    // Links for (pack slug, file id) pairs, in the reply's order.
    QCoro::Task<QList<Link>> downloads(QString token, QList<std::pair<QString, QString>> files,
                                       Platform::Cancellation cancellation = {}) const;

    // The request APIClient::signOut sends, for callers that send it themselves.
    Platform::HTTPRequest signOutRequest(const QString &token) const;

private:
    Platform::HTTPRequest postRequest(const QString &path, const std::optional<QString> &token,
                                      QByteArray body) const;
    Platform::HTTPRequest deviceCodeRequest(const QString &device) const;
    Platform::HTTPRequest tokenRequest(const QString &deviceCode) const;
    Platform::HTTPRequest libraryRequest(const QString &token, const std::optional<QString> &etag) const;
    Platform::HTTPRequest downloadsRequest(const QString &token, const QList<std::pair<QString, QString>> &files) const;

    QUrl m_base;
    std::shared_ptr<Platform::NetworkSession> m_session;
};
