#include "Pelmora/shop/APIClient.h"
#include "support/LocalShop.h"
#include "support/TestEnvironment.h"

#include "support/ClientTestSupport.h"
#include "support/RefusingPort.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;
using Failure = APIClient::Failure;
using Poll = APIClient::Poll;
using Platform::NetworkError;

namespace {

QString pollName(Poll::Kind kind)
{
    switch (kind) {
    case Poll::Kind::token:
        return u"token"_s;
    case Poll::Kind::pending:
        return u"pending"_s;
    case Poll::Kind::slowDown:
        return u"slowDown"_s;
    case Poll::Kind::denied:
        return u"denied"_s;
    case Poll::Kind::expired:
        return u"expired"_s;
    case Poll::Kind::failed:
        break;
    }
    return u"failed"_s;
}

// One outcome as text: "ok", "none", "poll <kind>", "network <description>" or the
// failure's sentence.
template<typename T>
QString describe(const Outcome<T> &outcome)
{
    if (!outcome.finished)
        return u"unfinished"_s;
    if (auto failure = outcome.template errorAs<Failure>())
        return failure->description();
    if (auto network = outcome.template errorAs<NetworkError>())
        return u"network "_s + network->description();
    if (outcome.error)
        return u"other "_s + outcome.errorText();
    if constexpr (std::is_same_v<T, Poll>)
        return u"poll "_s + pollName(outcome.value->kind);
    else if constexpr (std::is_same_v<T, std::optional<APIClient::Library>>)
        return outcome.value->has_value() ? u"ok"_s : u"none"_s;
    else
        return u"ok"_s;
}

QString text(const char *utf8) { return QString::fromUtf8(utf8); }

const QByteArray deviceCodeBody = "{\"device_code\":\"dc\",\"user_code\":\"ABCD-EFGH\","
                                  "\"verification_uri\":\"https://127.0.0.1/device\",\"expires_in\":600}";

} // namespace

class APIClientTest : public QObject
{
    Q_OBJECT

    LocalShop shop;
    QString token;

    APIClient client() const { return APIClient(shop.baseURL(), APIClient::makeSession()); }
    // A client whose base has nothing listening.
    APIClient unreachableClient() const
    {
        return APIClient(QUrl(u"https://127.0.0.1:%1/api/app/v1"_s.arg(refusingPort())), APIClient::makeSession());
    }
    // The one request the shop received at the endpoint.
    QJsonObject onlyRequest(const QString &endpoint)
    {
        const QJsonArray received = shop.requests(u"/api/app/v1/"_s + endpoint);
        return received.size() == 1 ? received.at(0).toObject() : QJsonObject();
    }
    QString runOperation(const QString &operation, const APIClient &api)
    {
        if (operation == u"device/code")
            return describe(awaitTask(api.requestDeviceCode(u"Test Machine"_s)));
        if (operation == u"sign-out")
            return describe(awaitTask(api.signOut(token)));
        if (operation == u"catalogue")
            return describe(awaitTask(api.catalogue()));
        if (operation == u"downloads")
            return describe(awaitTask(api.downloads(token, {})));
        if (operation == u"device/token")
            return describe(awaitTask(api.pollToken(u"dc"_s)));
        return describe(awaitTask(api.library(token, std::nullopt)));
    }

private slots:
    void initTestCase() { QVERIFY(shop.start()); }
    void init()
    {
        QVERIFY(shop.reset());
        token = shop.issueToken();
        QVERIFY(!token.isEmpty());
    }
    void cleanup() { drainEvents(); }

    // MARK: Values

    void failureSentences_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<std::optional<QString>>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("status") << int(Failure::Kind::status) << 503 << std::optional<QString>()
                                << "The shop replied 503.";
        QTest::newRow("status with message") << int(Failure::Kind::status) << 404 << std::optional(u"no such pack"_s)
                                             << "The shop replied 404 (no such pack).";
        QTest::newRow("message with %1") << int(Failure::Kind::status) << 400 << std::optional(u"bad %1 %2"_s)
                                         << "The shop replied 400 (bad %1 %2).";
        QTest::newRow("signed out") << int(Failure::Kind::signedOut) << 0 << std::optional<QString>()
                                    << "You've been signed out.";
        QTest::newRow("slow down") << int(Failure::Kind::slowDown) << 0 << std::optional<QString>()
                                   << "The shop is busy. Try again in a minute.";
        QTest::newRow("invalid reply") << int(Failure::Kind::invalidReply) << 0 << std::optional<QString>()
                                       << "The shop sent something the app didn't understand.";
    }
    void failureSentences()
    {
        QFETCH(int, kind);
        QFETCH(int, code);
        QFETCH(std::optional<QString>, message);
        QFETCH(QString, text);
        Failure failure = Failure::invalidReply();
        switch (Failure::Kind(kind)) {
        case Failure::Kind::status:
            failure = Failure::status(code, message);
            break;
        case Failure::Kind::signedOut:
            failure = Failure::signedOut();
            break;
        case Failure::Kind::slowDown:
            failure = Failure::slowDown();
            break;
        case Failure::Kind::invalidReply:
            break;
        }
        QCOMPARE(failure.description(), text);
        QCOMPARE(QString::fromUtf8(failure.what()), text);
    }

    void failuresCompareWithTheirMessages()
    {
        QVERIFY(Failure::status(404) == Failure::status(404));
        QVERIFY(!(Failure::status(404) == Failure::status(404, u"x"_s)));
        QVERIFY(!(Failure::status(404, u""_s) == Failure::status(404)));
        QVERIFY(Failure::status(404, u"x"_s) == Failure::status(404, u"x"_s));
        QVERIFY(!(Failure::status(404) == Failure::status(500)));
        QVERIFY(Failure::slowDown() == Failure::slowDown());
        QVERIFY(!(Failure::slowDown() == Failure::signedOut()));
    }

    void pollOutcomes_data()
    {
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<int>("kind");
        QTest::newRow("pending") << std::optional(u"authorization_pending"_s) << int(Poll::Kind::pending);
        QTest::newRow("slow down") << std::optional(u"slow_down"_s) << int(Poll::Kind::slowDown);
        QTest::newRow("denied") << std::optional(u"access_denied"_s) << int(Poll::Kind::denied);
        QTest::newRow("expired") << std::optional(u"expired_token"_s) << int(Poll::Kind::expired);
        QTest::newRow("invalid grant") << std::optional(u"invalid_grant"_s) << int(Poll::Kind::failed);
        QTest::newRow("other case") << std::optional(u"Slow_Down"_s) << int(Poll::Kind::failed);
        QTest::newRow("none") << std::optional<QString>() << int(Poll::Kind::failed);
    }
    void pollOutcomes()
    {
        QFETCH(std::optional<QString>, error);
        QFETCH(int, kind);
        QCOMPARE(int(APIClient::pollOutcome(error).kind), kind);
    }

    void shopPages_data()
    {
        QTest::addColumn<QUrl>("page");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("any path") << QUrl(u"https://shop.example.com/device?code=A"_s) << true;
        QTest::newRow("with a port") << QUrl(u"https://shop.example.com:8443/device"_s) << true;
        QTest::newRow("with user information") << QUrl(u"https://me@shop.example.com/x"_s) << true;
        // QUrl folds a host's letter case when it parses it; the names are the same host.
        QTest::newRow("other letter case") << QUrl(u"https://SHOP.example.com/x"_s) << true;
        QTest::newRow("plain http") << QUrl(u"http://shop.example.com/device"_s) << false;
        QTest::newRow("another host") << QUrl(u"https://example.com/device"_s) << false;
        QTest::newRow("a subdomain") << QUrl(u"https://evil.shop.example.com/device"_s) << false;
        QTest::newRow("a longer host") << QUrl(u"https://shop.example.com.evil.net/device"_s) << false;
        QTest::newRow("no host") << QUrl(u"https:///device"_s) << false;
    }
    void shopPages()
    {
        QFETCH(QUrl, page);
        QFETCH(bool, accepted);
        const APIClient api(QUrl(u"https://shop.example.com/api/app/v1"_s), nullptr);
        QCOMPARE(api.isShopPage(page), accepted);
    }

    void requestsAppendTheirPathToTheBase_data()
    {
        QTest::addColumn<QString>("base");
        QTest::newRow("plain") << "https://shop.example.com/api/app/v1";
        QTest::newRow("trailing slash") << "https://shop.example.com/api/app/v1/";
    }
    void requestsAppendTheirPathToTheBase()
    {
        QFETCH(QString, base);
        const APIClient api{QUrl(base), nullptr};
        const auto plain = api.requestURL(u"device/code"_s);
        QCOMPARE(plain.url, QUrl(u"https://shop.example.com/api/app/v1/device/code"_s));
        QCOMPARE(plain.method, QByteArray("GET"));
        QCOMPARE(plain.header("Accept"), QByteArray("application/json"));
        QCOMPARE(plain.header("Authorization"), std::nullopt);
        QVERIFY(!plain.body);
        QCOMPARE(api.requestURL(u"library"_s, u"t0k"_s).header("Authorization"), QByteArray("Bearer t0k"));
    }

    void deviceCodeDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("required only") << deviceCodeBody << true;
        QTest::newRow("optional null")
            << QByteArray("{\"device_code\":\"d\",\"user_code\":\"u\",\"verification_uri\":\"https://h/d\","
                          "\"verification_uri_complete\":null,\"interval\":null,\"expires_in\":5}")
            << true;
        QTest::newRow("no expires_in")
            << QByteArray("{\"device_code\":\"d\",\"user_code\":\"u\",\"verification_uri\":\"https://h/d\"}") << false;
        QTest::newRow("fractional expires_in")
            << QByteArray("{\"device_code\":\"d\",\"user_code\":\"u\",\"verification_uri\":\"https://h/d\",\"expires_in\":5.5}")
            << false;
        QTest::newRow("uri that is no URL")
            << QByteArray("{\"device_code\":\"d\",\"user_code\":\"u\",\"verification_uri\":\"not a url\",\"expires_in\":5}")
            << false;
        QTest::newRow("number for text")
            << QByteArray("{\"device_code\":1,\"user_code\":\"u\",\"verification_uri\":\"https://h/d\",\"expires_in\":5}")
            << false;
    }
    void deviceCodeDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        bool decoded = false;
        try {
            const auto code = APIClient::DeviceCode::fromJson(json);
            decoded = true;
            QVERIFY(!code.verificationURIComplete);
            QVERIFY(!code.interval);
        } catch (const DecodingError &) {
        }
        QCOMPARE(decoded, decodes);
    }

    void errorReplies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<QString>>("text");
        QTest::newRow("error member") << QByteArray("{\"error\":\"no such pack\",\"x\":1}") << std::optional(u"no such pack"_s);
        QTest::newRow("no error member") << QByteArray("{\"message\":\"x\"}") << std::optional<QString>();
        QTest::newRow("error that is no text") << QByteArray("{\"error\":404}") << std::optional<QString>();
        QTest::newRow("error null") << QByteArray("{\"error\":null}") << std::optional<QString>();
        QTest::newRow("an array") << QByteArray("[\"error\"]") << std::optional<QString>();
        QTest::newRow("HTML") << QByteArray("<html><body>Oops</body></html>") << std::optional<QString>();
        QTest::newRow("empty") << QByteArray() << std::optional<QString>();
    }
    void errorReplies()
    {
        QFETCH(QByteArray, body);
        QFETCH(std::optional<QString>, text);
        QCOMPARE(APIClient::errorText(body), text);
    }

    // MARK: Over HTTPS

    // Every row of the failure table, for each group of operations. Scripted answers
    // replace the shop's own; "accepted" rows get the shop's real answer.
    void failureTable_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("code"); // 0: the shop's own answer, -1: nothing listening
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");

        const QString refused = u"network Couldn't connect to the server."_s;
        const QString busy = u"The shop is busy. Try again in a minute."_s;
        const QString out = u"You've been signed out."_s;
        const QString invalid = u"The shop sent something the app didn't understand."_s;
        const QString html = u"<html><body>Internal error</body></html>"_s;
        const QString pending = text("{\"error\":\"authorization_pending\"}");

        for (const QString &op : {u"device/code"_s, u"sign-out"_s, u"catalogue"_s, u"downloads"_s}) {
            const QByteArray name = op.toUtf8();
            QTest::addRow("%s: transport failure", name.constData()) << op << -1 << "" << refused;
            QTest::addRow("%s: accepted", name.constData()) << op << 0 << "" << "ok";
            QTest::addRow("%s: 304", name.constData()) << op << 304 << "" << "The shop replied 304.";
            QTest::addRow("%s: 401", name.constData()) << op << 401 << pending << out;
            QTest::addRow("%s: 429", name.constData()) << op << 429 << text("{\"error\":\"x\"}") << busy;
            QTest::addRow("%s: 404 with a message", name.constData())
                << op << 404 << text("{\"error\":\"no such pack\"}") << "The shop replied 404 (no such pack).";
            QTest::addRow("%s: 500 in HTML", name.constData()) << op << 500 << html << "The shop replied 500.";
            QTest::addRow("%s: 302 not followed", name.constData()) << op << 302 << "" << "The shop replied 302.";
            QTest::addRow("%s: undecodable", name.constData())
                << op << 200 << text("{\"unexpected\":true}") << (op == u"sign-out" ? u"ok"_s : invalid);
            QTest::addRow("%s: 204 empty", name.constData())
                << op << 204 << "" << (op == u"sign-out" ? u"ok"_s : invalid);
        }

        const QString poll = u"device/token"_s;
        QTest::newRow("token: transport failure") << poll << -1 << "" << refused;
        QTest::newRow("token: 200") << poll << 200 << text("{\"access_token\":\"t\",\"token_type\":\"Bearer\"}") << "poll token";
        QTest::newRow("token: 200 without a token") << poll << 200 << text("{\"token_type\":\"Bearer\"}") << invalid;
        QTest::newRow("token: 201 without error") << poll << 201 << text("{\"access_token\":\"t\"}") << "poll failed";
        QTest::newRow("token: 201 pending") << poll << 201 << pending << "poll pending";
        QTest::newRow("token: 304") << poll << 304 << "" << "poll failed";
        QTest::newRow("token: 401") << poll << 401 << text("{\"error\":\"invalid_client\"}") << "poll failed";
        QTest::newRow("token: 401 pending") << poll << 401 << pending << "poll pending";
        QTest::newRow("token: 429") << poll << 429 << pending << "poll slowDown";
        QTest::newRow("token: 400 pending") << poll << 400 << pending << "poll pending";
        QTest::newRow("token: 400 slow down") << poll << 400 << text("{\"error\":\"slow_down\"}") << "poll slowDown";
        QTest::newRow("token: 400 denied") << poll << 400 << text("{\"error\":\"access_denied\"}") << "poll denied";
        QTest::newRow("token: 400 expired") << poll << 400 << text("{\"error\":\"expired_token\"}") << "poll expired";
        QTest::newRow("token: 400 invalid grant") << poll << 400 << text("{\"error\":\"invalid_grant\"}") << "poll failed";
        QTest::newRow("token: 500 in HTML") << poll << 500 << html << "poll failed";

        const QString library = u"library"_s;
        QTest::newRow("library: transport failure") << library << -1 << "" << refused;
        QTest::newRow("library: accepted") << library << 0 << "" << "ok";
        QTest::newRow("library: 304") << library << 304 << "" << "none";
        QTest::newRow("library: 401") << library << 401 << "" << out;
        QTest::newRow("library: 429") << library << 429 << "" << busy;
        QTest::newRow("library: 404 with a message")
            << library << 404 << text("{\"error\":\"gone\"}") << "The shop replied 404 (gone).";
        QTest::newRow("library: 500 in HTML") << library << 500 << html << "The shop replied 500.";
        QTest::newRow("library: undecodable") << library << 200 << text("{\"packs\":[]}") << invalid;
        QTest::newRow("library: 204 empty") << library << 204 << "" << invalid;
    }
    void failureTable()
    {
        QFETCH(QString, operation);
        QFETCH(int, code);
        QFETCH(QString, body);
        QFETCH(QString, expected);
        if (code > 0) {
            QJsonObject fault{{"match", operation}, {"kind", code == 302 ? "redirect" : "status"}, {"code", code}};
            if (code == 302)
                fault.insert(u"to"_s, u"other-host"_s);
            if (!body.isEmpty())
                fault.insert(u"body"_s, body);
            QVERIFY(shop.addFault(fault));
        }
        const APIClient api = code < 0 ? unreachableClient() : client();
        QCOMPARE(runOperation(operation, api), expected);
    }

    void requestsCarryTheirMethodHeadersAndBody()
    {
        const APIClient api = client();
        (void)awaitTask(api.requestDeviceCode(u"Test Machine"_s));
        (void)awaitTask(api.pollToken(u"dc-1"_s));
        (void)awaitTask(api.catalogue());
        (void)awaitTask(api.library(token, std::nullopt));
        (void)awaitTask(api.downloads(token, {{u"pack-b"_s, u"f_222222222222"_s}, {u"pack-a"_s, u"f_111111111111"_s}}));
        (void)awaitTask(api.signOut(token));

        struct Expected {
            const char *endpoint;
            const char *method;
            bool bearer;
            QJsonValue body;
        };
        const QList<Expected> expected{
            {"device/code", "POST", false, QJsonObject{{"client_id", "mac-app"}, {"device", "Test Machine"}}},
            {"device/token", "POST", false,
             QJsonObject{{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                         {"device_code", "dc-1"},
                         {"client_id", "mac-app"}}},
            {"catalogue", "GET", false, QJsonValue()},
            {"library", "GET", true, QJsonValue()},
            {"downloads", "POST", true,
             QJsonObject{{"files", QJsonArray{QJsonObject{{"pack", "pack-b"}, {"id", "f_222222222222"}},
                                              QJsonObject{{"pack", "pack-a"}, {"id", "f_111111111111"}}}}}},
            {"sign-out", "POST", true, QJsonObject()},
        };
        for (const Expected &e : expected) {
            const QJsonObject request = onlyRequest(QString::fromLatin1(e.endpoint));
            QVERIFY2(!request.isEmpty(), e.endpoint);
            const QJsonObject headers = request["headers"].toObject();
            QCOMPARE(request["method"].toString(), QString::fromLatin1(e.method));
            QCOMPARE(headers["accept"].toString(), u"application/json"_s);
            QCOMPARE(headers["authorization"].toString(), e.bearer ? u"Bearer "_s + token : QString());
            if (e.body.isUndefined() || e.body.isNull()) {
                QVERIFY(!headers.contains(u"content-type"_s));
                QCOMPARE(request["body"].toString(), QString());
            } else {
                QCOMPARE(headers["content-type"].toString(), u"application/json"_s);
                // Compact JSON has the same length whatever the order of its members.
                const QByteArray compact = QJsonDocument(e.body.toObject()).toJson(QJsonDocument::Compact);
                QCOMPARE(headers["content-length"].toString().toInt(), int(compact.size()));
                const QString body = request["body"].toString();
                if (!body.isEmpty())
                    QCOMPARE(QJsonValue(QJsonDocument::fromJson(body.toUtf8()).object()), e.body);
            }
        }
    }

    void deviceSignInAgainstTheShop()
    {
        QVERIFY(!shop.setSettings({{"deviceInterval", 0}}).isEmpty());
        const APIClient api = client();
        const auto code = awaitTask(api.requestDeviceCode(u"Test Machine"_s));
        QVERIFY2(code.value, qPrintable(code.errorText()));
        QVERIFY(!code.value->userCode.isEmpty());
        QVERIFY(api.isShopPage(code.value->verificationURI));
        QCOMPARE(describe(awaitTask(api.pollToken(code.value->deviceCode))), u"poll pending"_s);
        QVERIFY(shop.approve(code.value->userCode));
        const auto granted = awaitTask(api.pollToken(code.value->deviceCode));
        QVERIFY(granted.value);
        QCOMPARE(granted.value->kind, Poll::Kind::token);
        const QString issued = granted.value->token;
        QCOMPARE(describe(awaitTask(api.library(issued, std::nullopt))), u"ok"_s);

        QCOMPARE(describe(awaitTask(api.signOut(issued))), u"ok"_s);
        QCOMPARE(describe(awaitTask(api.library(issued, std::nullopt))), u"You've been signed out."_s);

        const auto second = awaitTask(api.requestDeviceCode(u"Test Machine"_s));
        QVERIFY(second.value);
        QVERIFY(shop.deny(second.value->userCode));
        QCOMPARE(describe(awaitTask(api.pollToken(second.value->deviceCode))), u"poll denied"_s);
    }

    void libraryEntityTags()
    {
        const APIClient api = client();
        const auto first = awaitTask(api.library(token, std::nullopt));
        QVERIFY2(first.value && first.value->has_value(), qPrintable(first.errorText()));
        const std::optional<QString> etag = (*first.value)->etag;
        QVERIFY(etag && !etag->isEmpty());
        QVERIFY(!(*first.value)->reply.email.isEmpty());

        const auto unchanged = awaitTask(api.library(token, etag));
        QVERIFY(unchanged.value);
        QVERIFY(!unchanged.value->has_value());
        const QJsonArray received = shop.requests(u"/api/app/v1/library"_s);
        QCOMPARE(received.size(), 2);
        QVERIFY(!received.at(0)["headers"].toObject().contains(u"if-none-match"_s));
        QCOMPARE(received.at(1)["headers"]["if-none-match"].toString(), *etag);
        QCOMPARE(received.at(1)["status"].toInt(), 304);

        QVERIFY(!shop.setOwner({{"add", QJsonArray()}}).isEmpty());
        const auto changed = awaitTask(api.library(token, etag));
        QVERIFY(changed.value && changed.value->has_value());
        QVERIFY((*changed.value)->etag != etag);

        // The same library without an "ETag" header: no tag.
        const QByteArray body = QJsonDocument::fromJson((*first.value)->reply.toJson()).toJson(QJsonDocument::Compact);
        QVERIFY(shop.addFault({{"match", "library"}, {"kind", "status"}, {"code", 200}, {"body", QString::fromUtf8(body)},
                               {"contentType", "application/json"}}));
        const auto untagged = awaitTask(api.library(token, std::nullopt));
        QVERIFY(untagged.value && untagged.value->has_value());
        QCOMPARE((*untagged.value)->etag, std::nullopt);
        QCOMPARE((*untagged.value)->reply, (*first.value)->reply);
    }

    void downloadLinks_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected"); // ids and whether each has an expiry, or the failure
        QTest::newRow("in reply order") << text("{\"links\":[{\"pack\":\"p\",\"id\":\"f_2\",\"url\":\"https://h/2\",\"expiresAt\":\"2030-01-01T00:00:00Z\"},{\"pack\":\"p\",\"id\":\"f_1\",\"url\":\"https://h/1\",\"expiresAt\":\"2030-01-01T00:00:00.5+0100\"}]}")
                                        << "f_2+ f_1+";
        QTest::newRow("expiry missing or null") << text("{\"links\":[{\"pack\":\"p\",\"id\":\"f_1\",\"url\":\"https://h/1\"},{\"pack\":\"p\",\"id\":\"f_2\",\"url\":\"https://h/2\",\"expiresAt\":null}]}")
                                                << "f_1- f_2-";
        QTest::newRow("no links") << text("{\"links\":[]}") << "";
        QTest::newRow("a link without url") << text("{\"links\":[{\"pack\":\"p\",\"id\":\"f_1\"}]}")
                                            << "The shop sent something the app didn't understand.";
        QTest::newRow("an expiry that is no date")
            << text("{\"links\":[{\"pack\":\"p\",\"id\":\"f_1\",\"url\":\"https://h/1\",\"expiresAt\":\"tomorrow\"}]}")
            << "The shop sent something the app didn't understand.";
        QTest::newRow("no links member") << text("{}") << "The shop sent something the app didn't understand.";
    }
    void downloadLinks()
    {
        QFETCH(QString, body);
        QFETCH(QString, expected);
        QVERIFY(shop.addFault({{"match", "downloads"}, {"kind", "status"}, {"code", 200}, {"body", body},
                               {"contentType", "application/json"}}));
        const auto outcome = awaitTask(client().downloads(token, {{u"p"_s, u"f_1"_s}}));
        if (!outcome.value) {
            QCOMPARE(outcome.errorText(), expected);
            return;
        }
        QStringList seen;
        for (const APIClient::Link &link : *outcome.value)
            seen.append(link.id + (link.expiresAt ? u'+' : u'-'));
        QCOMPARE(seen.join(u' '), expected);
    }

    void realDownloadLinksPointAtTheFileHost()
    {
        const QJsonObject content = shop.content();
        QString pack, id;
        for (const QJsonValue p : content["packs"].toArray()) {
            if (!p["owned"].toBool() || p["colourways"].toArray().isEmpty())
                continue;
            pack = p["slug"].toString();
            id = p["colourways"][0]["files"][0]["id"].toString();
            break;
        }
        QVERIFY(!id.isEmpty());
        const auto outcome = awaitTask(client().downloads(token, {{pack, id}}));
        QVERIFY2(outcome.value, qPrintable(outcome.errorText()));
        QCOMPARE(outcome.value->size(), 1);
        const APIClient::Link link = outcome.value->first();
        QCOMPARE(link.pack, pack);
        QCOMPARE(link.id, id);
        QCOMPARE(link.url.scheme(), u"https"_s);
        QVERIFY(link.expiresAt && *link.expiresAt > QDateTime::currentDateTimeUtc());
    }

    // A request with a bearer token follows no redirect at all; one without follows only
    // redirects on the service's own origin.
    void redirectsNeverCarryTheToken_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("requests");
        QTest::newRow("catalogue, same origin") << "catalogue" << "same-host" << "ok" << 2;
        QTest::newRow("catalogue, another host") << "catalogue" << "other-host" << "The shop replied 302." << 1;
        QTest::newRow("catalogue, plain http") << "catalogue" << "plain-http" << "The shop replied 302." << 1;
        QTest::newRow("library, same origin") << "library" << "same-host" << "The shop replied 302." << 1;
        QTest::newRow("library, another host") << "library" << "other-host" << "The shop replied 302." << 1;
        QTest::newRow("downloads, same origin") << "downloads" << "same-host" << "The shop replied 302." << 1;
        QTest::newRow("sign-out, another host") << "sign-out" << "other-host" << "The shop replied 302." << 1;
    }
    void redirectsNeverCarryTheToken()
    {
        QFETCH(QString, operation);
        QFETCH(QString, to);
        QFETCH(QString, expected);
        QFETCH(int, requests);
        QVERIFY(shop.addFault({{"match", operation}, {"kind", "redirect"}, {"to", to}, {"code", 302}}));
        QCOMPARE(runOperation(operation, client()), expected);
        const QJsonArray received = shop.requests();
        QCOMPARE(received.size(), requests);
        for (const QJsonValue r : received) {
            if (r["path"].toString().startsWith(u"/moved/"_s))
                QVERIFY(!r["headers"].toObject().contains(u"authorization"_s));
        }
    }

    void tokensStayOutOfErrorsAndLogs()
    {
        LogCapture log;
        const auto outcome = awaitTask(unreachableClient().library(token, u"\"etag\""_s));
        QVERIFY(outcome.error);
        QVERIFY(!outcome.errorText().contains(token));
        const auto rejected = awaitTask(client().library(u"not-a-token"_s, std::nullopt));
        QCOMPARE(rejected.errorAs<Failure>(), Failure::signedOut());
        QVERIFY(!log.all().contains(token));
        QVERIFY(!log.all().contains(u"not-a-token"_s));
    }
};

PELMORA_TEST_MAIN_CORE(APIClientTest)
#include "tst_APIClient.moc"
