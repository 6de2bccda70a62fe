/*
 * Sends real requests through NetworkSession to a local shop and checks both what comes back and
 * what the shop received. A test usually scripts a fault first, then sends, then compares the
 * outcome with the shop's record of requests. HTTP statuses are expected as values and transport
 * failures as NetworkError. Tests of time-outs put a ManualClock in place of the shared clock, so
 * minutes pass at once, and have to give the clock back before it goes out of scope.
 */
#include "Platform/network/NetworkSession.h"
#include "support/LocalShop.h"
#include "support/TestEnvironment.h"

#include "support/ClientTestSupport.h"
#include "support/RefusingPort.h"

#include <QJsonArray>

#include <functional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Platform::HTTPReply;
using Platform::HTTPRequest;
using Platform::NetworkError;
using Platform::NetworkSession;
using Platform::RedirectRule;

namespace {

// 30 seconds is the idle time-out; the bound for the head follows from it, 4 × 30 = 120 seconds.
std::shared_ptr<NetworkSession> makeSession() { return NetworkSession::create(30s); }

// Reads a stream to its end, counting the bytes, until it ends or breaks.
QCoro::Task<qint64> drain(Platform::HTTPStream *stream, qint64 *received)
{
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (;;) {
        auto reading = stream->read(buffer.data(), buffer.size());
        // Zero bytes mean the end of the stream. A broken stream throws out of this co_await, so
        // no value is returned and the count in *received is all that tells how much came before.
        const qint64 n = co_await reading;
        if (n == 0)
            co_return *received;
        *received += n;
    }
}

} // namespace

// One shop serves all the tests. It is started once and reset before each test and each data row,
// so the request counts below start from nothing.
class NetworkSessionTest : public QObject
{
    Q_OBJECT

    LocalShop shop;
    QUrl url(const QString &path) const
    {
        QUrl u = shop.fileHostURL();
        u.setPath(path);
        return u;
    }
    // Appends to the path the base URL already has: "catalogue" becomes /api/app/v1/catalogue, the
    // path under which the shop records it.
    QUrl api(const QString &endpoint) const
    {
        QUrl u = shop.baseURL();
        u.setPath(u.path() + u'/' + endpoint);
        return u;
    }

private slots:
    void initTestCase() { QVERIFY(shop.start()); }
    void init() { QVERIFY(shop.reset()); }
    // Lets work still queued from one test finish before the next one starts.
    void cleanup() { drainEvents(); }

    void everyStatusIsAnAnswerWithItsBody_data()
    {
        QTest::addColumn<int>("code");
        for (int code : {201, 204, 304, 400, 401, 403, 404, 410, 416, 429, 500, 503})
            QTest::addRow("%d", code) << code;
    }
    void everyStatusIsAnAnswerWithItsBody()
    {
        QFETCH(int, code);
        // HTTP gives 204 and 304 no body, so none is scripted and an empty one is expected.
        const bool bodyAllowed = code != 204 && code != 304;
        QJsonObject fault{{"match", "catalogue"}, {"kind", "status"}, {"code", code}};
        if (bodyAllowed)
            fault.insert("body", QJsonObject{{"error", "scripted"}});
        QVERIFY(shop.addFault(fault));
        HTTPRequest request;
        request.url = api(u"catalogue"_s);
        // The session is a temporary, but it lasts to the end of this statement, and awaitTask
        // waits within it.
        const auto outcome = awaitTask(makeSession()->send(request));
        QVERIFY(outcome.finished);
        QVERIFY2(outcome.value, qPrintable(outcome.errorText()));
        // Even 500 and 503 arrive as a value with a status. An error would mean that no complete
        // answer came.
        QCOMPARE(outcome.value->response.status, code);
        QCOMPARE(outcome.value->body, bodyAllowed ? QByteArray("{\"error\":\"scripted\"}") : QByteArray());
    }

    void headersAreReadWithoutRegardToCase()
    {
        HTTPRequest request;
        request.url = api(u"catalogue"_s);
        const auto outcome = awaitTask(makeSession()->send(request));
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->response.header("content-type"), outcome.value->response.header("CONTENT-TYPE"));
        // Two missing headers would also compare as equal above, so this makes sure there is one.
        QVERIFY(outcome.value->response.header("Content-Type").has_value());
    }

    void brokenStreamHandsOutWhatArrivedThenFails()
    {
        const QJsonObject file = shop.makeBigFile(2 * 1024 * 1024);
        QVERIFY(!file.isEmpty());
        // The file has 2 MiB and the connection breaks after 300000 bytes, well before the end.
        QVERIFY(shop.addFault({{"match", file.value("id")}, {"kind", "break-after"}, {"bytes", 300000}}));
        HTTPRequest request;
        request.url = QUrl(file.value("publicUrl").toString());
        // A download asks for the bytes as stored, so the number read can be compared with the
        // number sent.
        request.download = true;
        auto session = makeSession();
        auto opened = awaitTask(session->open(request));
        QVERIFY2(opened.value, qPrintable(opened.errorText()));
        // The head arrived whole, so opening succeeds; the break shows up later, while reading.
        QCOMPARE((*opened.value)->response().status, 200);
        qint64 received = 0;
        const auto drained = awaitTask(drain(opened.value->get(), &received));
        // Every byte that came before the break is handed out before the error is.
        QCOMPARE(received, qint64(300000));
        QCOMPARE(drained.errorAs<NetworkError>(), NetworkError(NetworkError::Kind::connectionLost));

        // Waiting for the whole body is a transport failure, not an answer.
        QVERIFY(shop.addFault({{"match", file.value("id")}, {"kind", "break-after"}, {"bytes", 1000}}));
        const auto whole = awaitTask(session->send(request));
        QCOMPARE(whole.errorAs<NetworkError>(), NetworkError(NetworkError::Kind::connectionLost));
    }

    void nothingListeningCannotConnect()
    {
        // A port that turns connections away; 0 means none was found.
        const quint16 port = refusingPort();
        QVERIFY(port != 0);
        HTTPRequest request;
        request.url = QUrl(u"https://127.0.0.1:%1/api/app/v1/catalogue?signature=secret"_s.arg(port));
        const auto outcome = awaitTask(makeSession()->send(request));
        QCOMPARE(outcome.errorAs<NetworkError>(), NetworkError(NetworkError::Kind::cannotConnect));
        // The whole text is compared, so neither the port nor the query of the address above can
        // have slipped into it.
        QCOMPARE(outcome.errorText(), u"Couldn't connect to the server."_s);
    }

    // TLS trusts the test CA only because the environment names it; nothing ignores errors.
    void untrustedCertificateFails()
    {
        const QByteArray ca = qgetenv("PELMORA_TEST_CA");
        // The variable is missing just while the session is made and is back before anything is
        // sent. The refusal below therefore shows that a session settles whom it trusts when it is
        // created.
        qunsetenv("PELMORA_TEST_CA");
        auto untrusting = makeSession();
        qputenv("PELMORA_TEST_CA", ca);
        HTTPRequest request;
        request.url = api(u"catalogue"_s);
        const auto refused = awaitTask(untrusting->send(request));
        QCOMPARE(refused.errorAs<NetworkError>(), NetworkError(NetworkError::Kind::secureConnectionFailed));
        // The handshake failed before any HTTP was sent, so the shop has no request on record.
        QVERIFY(shop.requests(u"/api/app/v1/catalogue"_s).isEmpty());
        // The same request from a session made with the variable set succeeds, so the certificate
        // was what made the difference.
        const auto trusted = awaitTask(makeSession()->send(request));
        QVERIFY2(trusted.value, qPrintable(trusted.errorText()));
        QCOMPARE(trusted.value->response.status, 200);
    }

    void onlyWebAddressesAreRequested_data()
    {
        QTest::addColumn<QUrl>("address");
        QTest::newRow("file") << QUrl(u"file:///etc/hostname"_s);
        QTest::newRow("data") << QUrl(u"data:text/plain,hello"_s);
        // The scheme is right, but three slashes leave the host empty.
        QTest::newRow("no host") << QUrl(u"https:///x"_s);
    }
    void onlyWebAddressesAreRequested()
    {
        QFETCH(QUrl, address);
        HTTPRequest request;
        request.url = address;
        const auto outcome = awaitTask(makeSession()->send(request));
        QCOMPARE(outcome.errorAs<NetworkError>(), NetworkError(NetworkError::Kind::unsupportedURL));
    }

    // The idle time-out runs on the shared clock. Qt reports nothing of a head until it is
    // complete, so silence before that ends the request only at the wider head bound
    // (4 × 30 s); once the head is in, 30 s of silence do.
    void silenceEndsTheRequest_data()
    {
        // Each row gives the fault, how many pieces the shop sends before it falls silent, whether
        // those complete the head, and after how many seconds the request must end.
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("piecesBeforeSilence");
        QTest::addColumn<bool>("headArrives");
        QTest::addColumn<int>("boundSeconds");
        QTest::newRow("no answer at all") << QJsonObject{{"match", "catalogue"}, {"kind", "slow"}, {"delayMs", 20000}}
                                          << 0 << false << 120;
        // Two of the head's four pieces arrive. Qt reports nothing of them, so the wider bound of
        // 120 seconds applies.
        QTest::newRow("head stops part-way")
            << QJsonObject{{"match", "catalogue"}, {"kind", "trickle"}, {"pieces", 4}, {"intervalMs", 0}, {"stallAfter", 2}}
            << 2 << false << 120;
        // All four pieces arrive and the head is complete, so the 30 seconds of idle time count
        // from then on.
        QTest::newRow("body never comes")
            << QJsonObject{{"match", "catalogue"}, {"kind", "trickle"}, {"pieces", 4}, {"intervalMs", 0}, {"stallAfter", 4}}
            << 4 << true << 30;
    }
    void silenceEndsTheRequest()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(int, piecesBeforeSilence);
        QFETCH(bool, headArrives);
        QFETCH(int, boundSeconds);
        // Time stands still for the session until advance() is called. The clock is shared before
        // the session is made, so all its timers run on it.
        Platform::ManualClock clock;
        Platform::Clock::setShared(&clock);
        QVERIFY(shop.addFault(fault));
        auto session = makeSession();
        QCOMPARE(session->headTimeout(), std::chrono::milliseconds(120s));
        HTTPRequest request;
        request.url = api(u"catalogue"_s);
        request.download = true;
        // Held by a shared pointer because the spawned task fills it in later, while this function
        // goes on.
        auto opened = std::make_shared<Outcome<std::unique_ptr<Platform::HTTPStream>>>();
        Platform::spawn(detail::collect(session->open(request), opened));
        // This waits in real time until the shop has sent its pieces. Advancing the clock sooner
        // would measure the silence from too early a point.
        QTRY_VERIFY(shop.requests(u"/api/app/v1/catalogue"_s).size() == 1
                    && shop.requests(u"/api/app/v1/catalogue"_s).at(0)["piecesSent"].toInt() == piecesBeforeSilence);

        qint64 received = 0;
        auto drained = std::make_shared<Outcome<qint64>>();
        // Without a head it is the opening that has to fail; with one, opening succeeds and the
        // reading fails. These two functions let the checks below serve both cases.
        std::function<bool()> finished = [&] { return opened->finished; };
        std::function<std::exception_ptr()> error = [&] { return opened->error; };
        if (headArrives) {
            QTRY_VERIFY(opened->finished);
            QVERIFY2(opened->value, qPrintable(opened->errorText()));
            Platform::spawn(detail::collect(drain(opened->value->get(), &received), drained));
            finished = [&] { return drained->finished; };
            error = [&] { return drained->error; };
        }
        // One second short of the bound, at 119 or 29 seconds, the request must still be open; the
        // next second ends it.
        clock.advance(std::chrono::seconds(boundSeconds) - 1s);
        QVERIFY(!finished());
        clock.advance(1s);
        QTRY_VERIFY(finished());
        Outcome<void> ended;
        // Wrapped in an Outcome again so that errorAs can unpack the exception, whichever task it
        // came from.
        ended.error = error();
        QCOMPARE(ended.errorAs<NetworkError>(), NetworkError(NetworkError::Kind::timedOut));
        QCOMPARE(received, qint64(0));
        // The stream goes first, then the shop's unfinished answer, then the queued events. The
        // clock is given back last, since it is a local variable and must not be used after this
        // returns.
        opened->value.reset();
        QVERIFY(shop.reset());
        drainEvents();
        Platform::Clock::setShared(nullptr);
    }

    // A head that keeps coming, a piece at a time, far slower than the idle time-out allows
    // between bytes of a body, still makes an answer.
    void slowHeadStillAnswers()
    {
        Platform::ManualClock clock;
        Platform::Clock::setShared(&clock);
        // The shop sends its five pieces 50 ms apart in real time, while the session's clock moves
        // just when told to.
        QVERIFY(shop.addFault({{"match", "catalogue"}, {"kind", "trickle"}, {"pieces", 5}, {"intervalMs", 50},
                               {"body", "slow but steady"}}));
        HTTPRequest request;
        request.url = api(u"catalogue"_s);
        request.download = true;
        auto outcome = std::make_shared<Outcome<HTTPReply>>();
        // The temporary session pointer is gone after this statement, while the request is still
        // running; the answer has to arrive all the same.
        Platform::spawn(detail::collect(makeSession()->send(request), outcome));
        // Each step waits for another piece and then adds 25 seconds. Four steps make 100 seconds:
        // past three idle time-outs, yet within the 120 allowed for the head.
        for (int piece = 1; piece < 5; ++piece) {
            QTRY_VERIFY(shop.requests(u"/api/app/v1/catalogue"_s).size() == 1
                        && shop.requests(u"/api/app/v1/catalogue"_s).at(0)["piecesSent"].toInt() >= piece);
            clock.advance(25s);
        }
        QTRY_VERIFY(outcome->finished);
        QVERIFY2(outcome->value, qPrintable(outcome->errorText()));
        QCOMPARE(outcome->value->response.status, 200);
        QCOMPARE(outcome->value->body, QByteArray("slow but steady"));
        // Makes sure the clock really went past 90 seconds, so that an idle time-out applied to
        // the head would have shown.
        QVERIFY(clock.now() > std::chrono::milliseconds(3 * 30s));
        drainEvents();
        Platform::Clock::setShared(nullptr);
    }

    void cancellingEndsTheRequest()
    {
        QVERIFY(shop.addFault({{"match", "catalogue"}, {"kind", "slow"}, {"delayMs", 20000}}));
        HTTPRequest request;
        request.url = api(u"catalogue"_s);
        Platform::Cancellation token;
        auto outcome = std::make_shared<Outcome<HTTPReply>>();
        Platform::spawn(detail::collect(makeSession()->send(request, token), outcome));
        // Cancelling waits until the shop has the request, so it is a request under way that gets
        // cancelled and not one that was still to be sent.
        QTRY_COMPARE(shop.requests(u"/api/app/v1/catalogue"_s).size(), 1);
        token.cancel();
        // Two seconds is far less than the shop's delay of 20, so it cannot be the answer that
        // finished this.
        QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, 2000);
        QCOMPARE(outcome->errorAs<NetworkError>(), NetworkError(NetworkError::Kind::cancelled));
        QVERIFY(shop.reset());
    }

    void redirects_data()
    {
        // The rule travels as an int, which QFETCH handles without registering the enum, and is
        // cast back in the test.
        QTest::addColumn<int>("rule");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("bearer");
        QTest::addColumn<bool>("followed");
        const int host = int(RedirectRule::sameHost), origin = int(RedirectRule::sameOrigin),
                  refuse = int(RedirectRule::refuse);
        QTest::newRow("same host, other path") << host << "same-host" << 302 << false << true;
        QTest::newRow("same host, 301") << host << "same-host" << 301 << false << true;
        QTest::newRow("same host, 307") << host << "same-host" << 307 << false << true;
        QTest::newRow("same host refuses another host") << host << "other-host" << 302 << false << false;
        // The host may be the same, but going from https to http is refused under this rule too.
        QTest::newRow("same host refuses plain http") << host << "plain-http" << 302 << false << false;
        QTest::newRow("same origin, other path") << origin << "same-host" << 302 << false << true;
        QTest::newRow("same origin refuses another host") << origin << "other-host" << 307 << false << false;
        QTest::newRow("same origin refuses plain http") << origin << "plain-http" << 301 << false << false;
        QTest::newRow("refuse") << refuse << "same-host" << 302 << false << false;
        // With a bearer token even a redirect that the rule would allow is not followed, so the
        // token is not sent on to a second address.
        QTest::newRow("bearer token, same host") << host << "same-host" << 302 << true << false;
        QTest::newRow("bearer token, same origin") << origin << "same-host" << 307 << true << false;
        QTest::newRow("bearer token, another host") << origin << "other-host" << 302 << true << false;
    }
    void redirects()
    {
        QFETCH(int, rule);
        QFETCH(QString, to);
        QFETCH(int, code);
        QFETCH(bool, bearer);
        QFETCH(bool, followed);
        QVERIFY(shop.addFault({{"match", "catalogue"}, {"kind", "redirect"}, {"to", to}, {"code", code}}));
        HTTPRequest request;
        request.url = api(u"catalogue"_s);
        request.redirects = RedirectRule(rule);
        if (bearer)
            request.setHeader("Authorization", "Bearer secret-token");
        const auto outcome = awaitTask(makeSession()->send(request));
        QVERIFY2(outcome.value, qPrintable(outcome.errorText()));
        // A redirect that is not followed is no error: the caller gets the redirect itself, with
        // its own status, as the answer.
        QCOMPARE(outcome.value->response.status, followed ? 200 : code);
        const QJsonArray received = shop.requests();
        // Counting requests shows that a refused target was not even contacted.
        QCOMPARE(received.size(), followed ? 2 : 1);
        if (followed)
            QVERIFY(received.at(1)["path"].toString().startsWith(u"/moved/"_s));
    }

    // A 303 asks for the new address to be fetched with GET; 307 and 308 require the same method
    // and body again.
    void postsBecomeGetsAfterA303Only_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("method");
        QTest::newRow("303") << 303 << "GET";
        QTest::newRow("307") << 307 << "POST";
        QTest::newRow("308") << 308 << "POST";
    }
    void postsBecomeGetsAfterA303Only()
    {
        QFETCH(int, code);
        QFETCH(QString, method);
        QVERIFY(shop.addFault({{"match", "sign-out"}, {"kind", "redirect"}, {"to", "same-host"}, {"code", code}}));
        HTTPRequest request;
        request.method = "POST";
        request.url = api(u"sign-out"_s);
        request.redirects = RedirectRule::sameOrigin;
        request.setHeader("Content-Type", "application/json");
        // The shop answers a scripted fault without reading the request's body; a fresh
        // connection keeps those bytes from spoiling the redirected request.
        request.setHeader("Connection", "close");
        request.body = "{}";
        (void)awaitTask(makeSession()->send(request));
        const QJsonArray received = shop.requests();
        QCOMPARE(received.size(), 2);
        QCOMPARE(received.at(1)["method"].toString(), method);
        const QJsonObject headers = received.at(1)["headers"].toObject();
        // The body "{}" is two bytes long. After a 303 there is no body, so the headers describing
        // one have to go as well.
        QCOMPARE(headers["content-length"].toString(), method == u"POST" ? u"2"_s : QString());
        QCOMPARE(headers.contains(u"content-type"_s), method == u"POST");
    }

    void redirectLoopsEnd()
    {
        // The fault matches every path and does not wear out, so each address redirected to
        // redirects again.
        QVERIFY(shop.addFault({{"match", "*"}, {"kind", "redirect"}, {"to", "same-host"}, {"times", -1}}));
        HTTPRequest request;
        request.url = api(u"catalogue"_s);
        request.redirects = RedirectRule::sameHost;
        const auto outcome = awaitTask(makeSession()->send(request));
        QCOMPARE(outcome.errorAs<NetworkError>(), NetworkError(NetworkError::Kind::tooManyRedirects));
        // The first request and maximumRedirects followed ones reach the shop; the redirect after
        // those ends in the error without another request.
        QCOMPARE(shop.requests().size(), NetworkSession::maximumRedirects + 1);
    }

    void downloadsAskForTheBytesAsStored()
    {
        HTTPRequest request;
        request.url = api(u"catalogue"_s);
        (void)awaitTask(makeSession()->send(request));
        // The same request again with just this flag changed, so any difference in the headers
        // comes from it.
        request.download = true;
        (void)awaitTask(makeSession()->send(request));
        const QJsonArray received = shop.requests();
        QCOMPARE(received.size(), 2);
        QVERIFY(received.at(0)["headers"]["accept-encoding"].toString().contains(u"gzip"_s));
        // With identity the server sends the file uncompressed, so its size and offsets are those
        // of the stored bytes.
        QCOMPARE(received.at(1)["headers"]["accept-encoding"].toString(), u"identity"_s);
    }

    void cookiesAreNeitherKeptNorSent()
    {
        QVERIFY(shop.addFault({{"match", "catalogue"},
                               {"kind", "status"},
                               {"code", 200},
                               {"body", QJsonObject()},
                               {"headers", QJsonObject{{"Set-Cookie", "session=abc; Path=/"}}}}));
        // Both requests share one session, since a cookie could only be kept there; with two
        // sessions the test would prove nothing.
        auto session = makeSession();
        HTTPRequest request;
        request.url = api(u"catalogue"_s);
        (void)awaitTask(session->send(request));
        (void)awaitTask(session->send(request));
        const QJsonArray received = shop.requests();
        QCOMPARE(received.size(), 2);
        QVERIFY(!received.at(1)["headers"].toObject().contains(u"cookie"_s));
    }

    void transportErrorsNeverNameTheAddress()
    {
        const QString secret = u"sig=s3cr3t-signature"_s;
        // Ten bytes of the answer and then a break, to get a transport error from an address that
        // carries the secret.
        QVERIFY(shop.addFault({{"match", "catalogue"}, {"kind", "break-after"}, {"bytes", 10}}));
        HTTPRequest request;
        request.url = api(u"catalogue"_s);
        request.url.setQuery(secret);
        request.download = true;
        // Has to exist before the request is sent, or it would miss what is logged on the way.
        LogCapture log;
        const auto outcome = awaitTask(makeSession()->send(request));
        // Without an error the text checks below would pass on an empty string.
        QVERIFY(outcome.error);
        QVERIFY(!outcome.errorText().contains(secret));
        QVERIFY(!outcome.errorText().contains(u"127.0.0.1"_s));
        // The log is searched for the query alone; the error text must not name the host either.
        QVERIFY(!log.all().contains(secret));
    }
};

PELMORA_TEST_MAIN_CORE(NetworkSessionTest)
#include "tst_NetworkSession.moc"
