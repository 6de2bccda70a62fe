// The local shop's own behaviour, where a fault in it would make a client test
// pass or fail for the wrong reason: ranges, the sign-in flow, entity tags, link
// expiry, and faults firing exactly as often as asked.

#include "support/LocalShop.h"
#include "support/TestEnvironment.h"

#include <libheif/heif.h>
#include <openssl/evp.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QTimer>

namespace {

// One finished exchange, copied out of the QNetworkReply so that it outlives it. fetch() fills it,
// and a test compares the fields afterwards without touching the network again.
struct Answer
{
    // Stays 0 when no status line arrived, as after a failed connection or a timeout, so it can't
    // be mistaken for a real HTTP status.
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QHash<QByteArray, QByteArray> headers; // lower-case names

    // The name must be given in lower case, since the hash is case-sensitive and fetch() stores
    // lower-case keys. A missing header reads as empty; a test that must tell the two apart asks
    // `headers` itself.
    QByteArray header(const char *name) const { return headers.value(QByteArray(name)); }
    // A body that isn't a JSON object gives an empty object rather than a failure, so a missing
    // "error" reads as an empty string.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Lower-case hex, the form of the "sha256" strings in the shop's content and replies.
QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

} // namespace

// Runs the shop as a real HTTPS server and talks to it as a client would, while steering it
// through LocalShop: faults, settings, approvals. Expected values come mostly from
// m_shop.content() and the files on disk, not from the reply being tested. One shop serves the
// whole run; initTestCase() starts it and init() resets it, so a test may change its state freely
// but must not count on what an earlier one left.
class TestLocalShop : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests, except that largePackAndParentWatch() starts another of its own beside
    // it.
    LocalShop m_shop;
    QNetworkAccessManager m_network;
    // Trusts the shop's CA. It is put on each request rather than made the process default, which
    // is what lets servesOnlyTrustedTls() make a request without that trust.
    QSslConfiguration m_tls;

    // Sends one request and blocks in a local event loop until the reply finishes or 20 seconds
    // pass. A timeout isn't reported as such: the answer then holds whatever had arrived, with
    // status 0 if that was nothing, and the caller's comparisons fail on it.
    Answer fetch(const QUrl &url, const Headers &headers = {}, const QByteArray &method = "GET",
                 const QByteArray &body = {})
    {
        QNetworkRequest request(url);
        request.setSslConfiguration(m_tls);
        // Redirects have to come back as they are: redirects() checks the 301, 302 or 307 and its
        // Location, which Qt would otherwise be free to follow by itself.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // Setting this by hand also turns off Qt's own decompression, so the body and
        // Content-Length can be compared byte for byte with the file on disk.
        request.setRawHeader("Accept-Encoding", "identity");
        // Applied after the defaults, so a caller's header of the same name replaces the one set
        // above.
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        // Bodies sent through here are JSON. An empty object still counts as a body, because it is
        // written as "{}".
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply *reply = m_network.sendCustomRequest(request, method, body);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The loop is the timer's context object, so a timer still pending when this function
        // returns is dropped together with the loop.
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        // A quit() that comes before exec() is lost. Entering the loop with a reply that had
        // already finished would wait out the full 20 seconds.
        if (!reply->isFinished())
            loop.exec();
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.error = reply->error();
        answer.body = reply->readAll();
        // Header names are case-insensitive in HTTP; folding them here lets tests look them up in
        // one spelling.
        for (const auto &[name, value] : reply->rawHeaderPairs())
            answer.headers.insert(name.toLower(), value);
        // Ends a transfer that ran into the timeout. It comes after the fields are copied, since
        // aborting changes the reply's error.
        reply->abort();
        reply->deleteLater();
        return answer;
    }

    // Posts JSON to an endpoint below the base URL. An empty token leaves the Authorization header
    // out altogether, which is a different case from sending a wrong one; downloadLinks() tries
    // both.
    Answer api(const QString &path, const QJsonObject &body, const QString &token = {})
    {
        Headers headers;
        if (!token.isEmpty())
            headers.append({"Authorization", "Bearer " + token.toUtf8()});
        return fetch(QUrl(m_shop.baseURL().toString() + u'/' + path), headers, "POST",
                     QJsonDocument(body).toJson(QJsonDocument::Compact));
    }

    // The path has no leading slash, as one is added here. There is no token argument: a signed-in
    // request passes its Authorization header in the list.
    Answer getApi(const QString &path, const Headers &headers = {})
    {
        return fetch(QUrl(m_shop.baseURL().toString() + u'/' + path), headers);
    }

    // Looks the pack up in the shop's own account of its content, not in an API reply, so the
    // result can serve as the expected side of a comparison. An unknown slug gives an empty
    // object.
    QJsonObject pack(const QString &slug)
    {
        for (const QJsonValue &p : m_shop.content().value("packs").toArray())
            if (p.toObject().value("slug").toString() == slug)
                return p.toObject();
        return {};
    }

    // The first file of a pack's colourway with the given edition.
    QJsonObject file(const QString &packSlug, const QString &edition)
    {
        // Colourways are searched in their listed order and the first match wins. With no match
        // the empty object has an empty id and path, so the requests built from it fail visibly.
        for (const QJsonValue &c : pack(packSlug).value("colourways").toArray())
            for (const QJsonValue &f : c.toObject().value("files").toArray())
                if (f.toObject().value("edition").toString() == edition)
                    return f.toObject();
        return {};
    }

    // Works on entries from content(), which carry a local "path". A file that can't be opened
    // reads as empty, so a test comparing against it should also know that the size isn't zero, as
    // ranges() checks.
    QByteArray onDisk(const QJsonObject &entry)
    {
        QFile f(entry.value("path").toString());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Starts a sign-in and returns the whole reply: the device code is what poll() sends, the user
    // code is what gets approved or denied. signInPageApproves() looks for this device name on the
    // page.
    QJsonObject deviceCode()
    {
        const Answer a = api("device/code", {{"client_id", "mac-app"}, {"device", "Test Machine"}});
        return a.json();
    }

    // Asks once whether the sign-in is settled. The defaults make a valid request, so
    // tokenOutcomes() can spoil a single argument at a time and know which one caused the error.
    Answer poll(const QString &deviceCode, const QString &clientId = QStringLiteral("mac-app"),
                const QString &grant = QStringLiteral("urn:ietf:params:oauth:grant-type:device_code"))
    {
        return api("device/token", {{"grant_type", grant}, {"device_code", deviceCode}, {"client_id", clientId}});
    }

private slots:
    // The shop has to be running before its CA path can be read, so start() comes first; a failure
    // here makes Qt Test skip the remaining tests.
    void initTestCase()
    {
        QVERIFY(m_shop.start());
        m_tls = QSslConfiguration::defaultConfiguration();
        // This replaces the list of authorities instead of adding to it, so a certificate from a
        // public CA would be refused as well.
        m_tls.setCaCertificates(QSslCertificate::fromPath(m_shop.caPath()));
        // A proxy configured on the machine would otherwise be asked to reach the shop's loopback
        // address.
        m_network.setProxy(QNetworkProxy::NoProxy);
        // Starting the shop also puts the CA's path in the environment, for code that takes it
        // from there instead of from an object like m_tls.
        QCOMPARE(qgetenv("PELMORA_TEST_CA"), m_shop.caPath().toLocal8Bit());
    }

    // Qt Test calls this before each test function and also before each data row. That is why
    // deviceCodeReply() can expect an interval of 5 although other tests set it to 0 or 3, and why
    // leftover faults don't reach the next row.
    void init()
    {
        QVERIFY(m_shop.reset());
    }

    // Checks both directions: no trust without the CA, and with it a successful handshake under
    // the shop's second host name, which the certificate must therefore cover too.
    void servesOnlyTrustedTls()
    {
        // Without the run's CA the certificate is refused: nothing trusts it by accident.
        QNetworkAccessManager untrusting;
        untrusting.setProxy(QNetworkProxy::NoProxy);
        QNetworkRequest request(m_shop.baseURL().toString() + "/catalogue");
        QNetworkReply *reply = untrusting.get(request);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // The exact error matters: a shop that wasn't listening would fail the request as well,
        // but with a refused connection.
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        delete reply;
        QCOMPARE(fetch(m_shop.otherHostURL().toString() + "/api/app/v1/catalogue").status, 200);
    }

    // Each row gives a request and the slice of the file it must return. The bounds are relative
    // to the file's size, which is only known when the test runs.
    void ranges_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<QByteArray>("ifRange"); // "tag" for the file's current one
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("first"); // -1: from the end, for "last"
        QTest::addColumn<qint64>("last");  // inclusive; -1 for the file's last byte

        QTest::newRow("no range") << QByteArray() << QByteArray() << 200 << 0LL << -1LL;
        QTest::newRow("from 0") << QByteArray("bytes=0-") << QByteArray() << 206 << 0LL << -1LL;
        QTest::newRow("open range") << QByteArray("bytes=100-") << QByteArray() << 206 << 100LL << -1LL;
        QTest::newRow("closed range") << QByteArray("bytes=100-199") << QByteArray() << 206 << 100LL << 199LL;
        // A last byte beyond the end is no error: the range is shortened to the file's final byte
        // and still answered with 206.
        QTest::newRow("past the end is cut") << QByteArray("bytes=100-99999999") << QByteArray() << 206 << 100LL << -1LL;
        QTest::newRow("suffix") << QByteArray("bytes=-10") << QByteArray() << 206 << -10LL << -1LL;
        // A server may ignore a request for several ranges. The shop does so and sends the whole
        // file with 200, never a multipart body.
        QTest::newRow("several ranges: whole file") << QByteArray("bytes=0-1,5-6") << QByteArray() << 200 << 0LL << -1LL;
        QTest::newRow("if-range current tag") << QByteArray("bytes=100-") << QByteArray("tag") << 206 << 100LL << -1LL;
        // A tag that doesn't match means the client's partial copy is of another file, so the
        // range is dropped and the file starts again from byte 0.
        QTest::newRow("if-range old tag") << QByteArray("bytes=100-") << QByteArray("\"0000\"") << 200 << 0LL << -1LL;
        // If-Range needs a strong match, so the weak form of even the current tag must not resume
        // the download.
        QTest::newRow("if-range weak tag") << QByteArray("bytes=100-") << QByteArray("W/tag") << 200 << 0LL << -1LL;
        QTest::newRow("if-range date") << QByteArray("bytes=100-") << QByteArray("Sat, 01 Mar 2025 09:30:00 GMT") << 200
                                       << 0LL << -1LL;
    }

    // Fetches the file once for its tag, then sends the row's request and checks status, body,
    // headers and the shop's request log against the same computed slice.
    void ranges()
    {
        QFETCH(QByteArray, range);
        QFETCH(QByteArray, ifRange);
        QFETCH(int, status);
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        const QJsonObject entry = file("coast", "time-of-day");
        const QByteArray bytes = onDisk(entry);
        const qint64 size = bytes.size();
        // Rules out an unreadable file, which onDisk() returns as empty, and makes sure that bytes
        // 100 to 199 exist.
        QVERIFY(size > 1000);
        // JSON numbers arrive as doubles, which hold whole numbers exactly up to 2^53, far above
        // these sizes.
        QCOMPARE(qint64(entry.value("bytes").toDouble()), size);
        const QUrl url = m_shop.link(entry.value("id").toString());
        const QByteArray tag = fetch(url).header("etag");
        QVERIFY(!tag.isEmpty());

        Headers headers;
        if (!range.isEmpty())
            headers.append({"Range", range});
        // The word "tag" is replaced by the current tag, quotes included, so "W/tag" becomes its
        // weak form. The old tag and the date don't contain the word and go out unchanged.
        if (!ifRange.isEmpty())
            headers.append({"If-Range", QByteArray(ifRange).replace("tag", tag)});
        const Answer a = fetch(url, headers);
        QCOMPARE(a.status, status);
        // Turns the row's bounds into offsets, both inclusive. For a file of 5000 bytes the suffix
        // row's -10 and -1 become 4990 and 4999, which is 10 bytes; "100-199" stays as it is and
        // gives 100 bytes.
        const qint64 from = first < 0 ? size + first : first;
        const qint64 to = last < 0 ? size - 1 : last;
        QCOMPARE(a.body, bytes.mid(from, to - from + 1));
        QCOMPARE(a.header("content-length").toLongLong(), to - from + 1);
        QCOMPARE(a.header("etag"), tag);
        QCOMPARE(a.header("accept-ranges"), QByteArray("bytes"));
        // Content-Range belongs to the 206 answers alone. A client that saw it on a 200 couldn't
        // tell whether it had the whole file.
        if (status == 206)
            QCOMPARE(a.header("content-range"), QStringLiteral("bytes %1-%2/%3").arg(from).arg(to).arg(size).toLatin1());
        else
            QVERIFY(!a.headers.contains("content-range"));

        // The request log holds what was sent, header names in lower case.
        const QJsonArray log = m_shop.requests("/files/");
        // The plain request for the tag was logged too, so the entry to check is the last. In the
        // row without a range the missing log value reads as empty, which equals the empty
        // `range`.
        const QJsonObject logged = log.last().toObject();
        QCOMPARE(logged.value("headers").toObject().value("range").toString().toLatin1(), range);
        QCOMPARE(qint64(logged.value("bytesSent").toDouble()), to - from + 1);
        QCOMPARE(logged.value("status").toInt(), status);
    }

    // SIZE is replaced as text, so a digit after it is appended to the number: for 5000 bytes
    // "SIZE7" becomes 50007, well past the end.
    void unsatisfiableRange_data()
    {
        QTest::addColumn<QString>("range"); // SIZE: the file's size
        // Offsets count from 0, so the size itself is the first offset that doesn't exist.
        QTest::newRow("at the size") << "bytes=SIZE-";
        QTest::newRow("past the size") << "bytes=SIZE7-";
        QTest::newRow("closed past the size") << "bytes=SIZE7-SIZE9";
        // The last zero bytes are an empty range, which can't be satisfied, unlike "-10" in
        // ranges_data().
        QTest::newRow("empty suffix") << "bytes=-0";
    }

    void unsatisfiableRange()
    {
        QFETCH(QString, range);
        const QJsonObject entry = file("coast", "light");
        const qint64 size = qint64(entry.value("bytes").toDouble());
        const QByteArray header = range.replace("SIZE", QString::number(size)).toLatin1();
        const Answer a = fetch(m_shop.link(entry.value("id").toString()), {{"Range", header}});
        QCOMPARE(a.status, 416);
        QCOMPARE(a.header("content-range"), QStringLiteral("bytes */%1").arg(size).toLatin1());
        QVERIFY(a.body.isEmpty());
    }

    // `statuses` holds one entry per request, so its length also decides how many requests are
    // sent. A count of -1 never runs out, and 0 never fires.
    void faultsFireTheChosenNumberOfTimes_data()
    {
        QTest::addColumn<QJsonValue>("times");
        QTest::addColumn<QList<int>>("statuses");
        QTest::newRow("default once") << QJsonValue() << QList<int>{503, 200, 200};
        QTest::newRow("twice") << QJsonValue(2) << QList<int>{503, 503, 200};
        QTest::newRow("always") << QJsonValue(-1) << QList<int>{503, 503, 503, 503};
        QTest::newRow("never") << QJsonValue(0) << QList<int>{200};
    }

    // Sends the same request repeatedly and compares the whole sequence of statuses, which shows
    // both that the fault fires often enough and that it stops in time.
    void faultsFireTheChosenNumberOfTimes()
    {
        QFETCH(QJsonValue, times);
        QFETCH(QList<int>, statuses);
        QJsonObject fault{{"match", "catalogue"}, {"kind", "status"}, {"code", 503}};
        if (!times.isUndefined())
            fault.insert("times", times);
        QVERIFY(m_shop.addFault(fault));
        // No request here goes to the library, so this fault must keep its full count. It names no
        // "times" and so starts at 1, the value checked at the end.
        QVERIFY(m_shop.addFault({{"match", "library"}, {"kind", "status"}, {"code", 500}}));
        QList<int> seen;
        for (qsizetype i = 0; i < statuses.size(); ++i)
            seen.append(getApi("catalogue").status);
        QCOMPARE(seen, statuses);
        // A fault for another endpoint was not used up.
        QCOMPARE(m_shop.faults().last().toObject().value("remaining").toInt(), 1);
    }

    // All three faults match the same request, yet each request uses only the first one left: 500,
    // 429, 404, and then the normal 200. The match may be the full path or just a part of it.
    void faultsApplyInOrderOnePerRequest()
    {
        // A text body is sent as it stands and an object is sent as JSON; the headers given are
        // added to the answer.
        QVERIFY(m_shop.addFaults(QJsonArray{
            QJsonObject{{"match", "/api/app/v1/catalogue"}, {"kind", "status"}, {"code", 500}},
            QJsonObject{{"match", "catalogue"}, {"kind", "status"}, {"code", 429}, {"body", "busy"}},
            QJsonObject{{"match", "catalogue"}, {"kind", "status"}, {"code", 404}, {"body", QJsonObject{{"error", "gone"}}},
                        {"headers", QJsonObject{{"Retry-After", "7"}}}},
        }));
        QCOMPARE(getApi("catalogue").status, 500);
        const Answer busy = getApi("catalogue");
        QCOMPARE(busy.status, 429);
        QCOMPARE(busy.body, QByteArray("busy"));
        const Answer gone = getApi("catalogue");
        QCOMPARE(gone.status, 404);
        QCOMPARE(gone.json().value("error").toString(), QStringLiteral("gone"));
        QCOMPARE(gone.header("retry-after"), QByteArray("7"));
        QCOMPARE(getApi("catalogue").status, 200);
    }

    // The network manager keeps connections open and reuses them. If the unread body stayed in the
    // stream, the shop would take it for the start of the next request.
    void faultAnsweringAPostLeavesTheConnectionUsable()
    {
        // The fault answers before the body is read; the next request must still be served.
        QVERIFY(m_shop.addFault({{"match", "/api/app/v1/device/code"}, {"kind", "status"}, {"code", 500}}));
        const QJsonObject body{{"client_id", "mac-app"}, {"device", "Studio"}};
        QCOMPARE(api("device/code", body).status, 500);
        QCOMPARE(api("device/code", body).status, 200);
        // A request answered by a fault is logged and counted like any other.
        QCOMPARE(m_shop.requestCount(QStringLiteral("/api/app/v1/device/code")), 2);
    }

    // A mistyped fault has to be refused when it is added; otherwise a client test would pass
    // without its fault ever firing.
    void unknownFaultIsRefused()
    {
        QVERIFY(!m_shop.addFault({{"match", "catalogue"}, {"kind", "status-500"}}));
        // The kind is known here, but a status fault without a code has nothing to answer with.
        QVERIFY(!m_shop.addFault({{"match", "catalogue"}, {"kind", "status"}}));
        QCOMPARE(m_shop.faults().size(), 0);
    }

    // Resume tests need to know exactly how much of a file the client holds, so the cut is checked
    // on both sides: 1000 bytes received, and 1000 bytes in the shop's log.
    void breakAfterLeavesExactlyThatMuch()
    {
        const QJsonObject entry = file("coast", "time-of-day");
        const QString id = entry.value("id").toString();
        QVERIFY(m_shop.addFault({{"match", id}, {"kind", "break-after"}, {"bytes", 1000}}));
        const QUrl url = m_shop.link(id);
        const Answer broken = fetch(url);
        QCOMPARE(broken.status, 200);
        // The status is still 200 because the headers arrived intact; only the connection closing
        // early shows that the body is incomplete.
        QCOMPARE(broken.error, QNetworkReply::RemoteHostClosedError);
        QCOMPARE(broken.body, onDisk(entry).left(1000));
        QCOMPARE(qint64(m_shop.requests(QStringLiteral("/files/")).last().toObject().value("bytesSent").toDouble()), 1000);
        // The fault was good for one request, so the same link now gives the whole file.
        const Answer whole = fetch(url);
        QCOMPARE(whole.error, QNetworkReply::NoError);
        QCOMPARE(whole.body, onDisk(entry));
    }

    // Rows describe the body as a stretch of the real file plus some bytes after it, and the
    // Content-Range as a template. The "match" is missing because the file's id is only known at
    // run time.
    void bodyFaults_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("from");    // offset of the file where the body starts
        QTest::addColumn<qint64>("length");  // -1: to the end of the file
        QTest::addColumn<qint64>("extra");   // bytes past the file's end
        QTest::addColumn<QString>("contentRange"); // SIZE, LAST byte, TAIL: LAST - 100; "-" none

        QTest::newRow("truncate-body") << QJsonObject{{"kind", "truncate-body"}, {"bytes", 10}} << QByteArray() << 200
                                       << 0LL << 10LL << 0LL << "-";
        QTest::newRow("extra-bytes") << QJsonObject{{"kind", "extra-bytes"}, {"bytes", 5}} << QByteArray() << 200 << 0LL
                                     << -1LL << 5LL << "-";
        // The answer is consistent in itself, a plain 200 with the whole file. A client that
        // appends it to its partial copy without looking at the status corrupts the file.
        QTest::newRow("ignore-range") << QJsonObject{{"kind", "ignore-range"}} << QByteArray("bytes=100-") << 200 << 0LL
                                      << -1LL << 0LL << "-";
        // Here the status and the header contradict each other: the body starts at byte 100
        // although a 200 promises the whole file.
        QTest::newRow("status-200-for-range") << QJsonObject{{"kind", "status-200-for-range"}} << QByteArray("bytes=100-")
                                              << 200 << 100LL << -1LL << 0LL << "bytes 100-LAST/SIZE";
        // The body is right but its label is shifted by 100 bytes. For 5000 bytes it holds 100 to
        // 4999 while the header claims 0 to 4899, so the lengths agree and only the start gives it
        // away.
        QTest::newRow("wrong-content-range") << QJsonObject{{"kind", "wrong-content-range"}} << QByteArray("bytes=100-")
                                             << 206 << 100LL << -1LL << 0LL << "bytes 0-TAIL/SIZE";
        // A 206 to a request that asked for no range, with a header that correctly describes the
        // entire file.
        QTest::newRow("wrong-content-range without range")
            << QJsonObject{{"kind", "wrong-content-range"}, {"start", 0}} << QByteArray() << 206 << 0LL << -1LL << 0LL
            << "bytes 0-LAST/SIZE";
        QTest::newRow("wrong-content-range value") << QJsonObject{{"kind", "wrong-content-range"}, {"value", "junk"}}
                                                   << QByteArray("bytes=100-") << 206 << 100LL << -1LL << 0LL
                                                   << "junk";
        // A null value drops the header, while leaving "value" out, as two rows above do, lets the
        // shop compute a wrong one.
        QTest::newRow("wrong-content-range none") << QJsonObject{{"kind", "wrong-content-range"}, {"value", QJsonValue()}}
                                                  << QByteArray("bytes=100-") << 206 << 100LL << -1LL << 0LL
                                                  << "-";
    }

    // Adds the row's fault to one file, fetches it once and compares the answer with the row's
    // description.
    void bodyFaults()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(qint64, from);
        QFETCH(qint64, length);
        QFETCH(qint64, extra);
        QFETCH(QString, contentRange);
        const QJsonObject entry = file("coast", "appearance");
        const QByteArray bytes = onDisk(entry);
        const qint64 size = bytes.size();
        fault.insert("match", entry.value("id"));
        QVERIFY(m_shop.addFault(fault));
        Headers headers;
        if (!range.isEmpty())
            headers.append({"Range", range});
        const Answer a = fetch(m_shop.link(entry.value("id").toString()), headers);
        // Content-Length is adjusted to the altered body, so the transfer looks complete to the
        // network layer. A client can notice only by checking the size, the headers or the
        // checksum.
        QCOMPARE(a.error, QNetworkReply::NoError);
        QCOMPARE(a.status, status);
        // The number of genuine file bytes in the body: 10 for the truncated row, otherwise
        // everything from `from` to the end.
        const qint64 real = length < 0 ? size - from : length;
        QCOMPARE(a.body.size(), real + extra);
        // Only the genuine part is compared. The extra bytes are counted above, but their content
        // is left open.
        QCOMPARE(a.body.left(real), bytes.mid(from, real));
        QCOMPARE(a.header("content-length").toLongLong(), real + extra);
        // For a file of 5000 bytes LAST becomes 4999 and TAIL 4899, that is, LAST less 100.
        const QByteArray expected = contentRange.replace("SIZE", QString::number(size))
                                        .replace("LAST", QString::number(size - 1))
                                        .replace("TAIL", QString::number(size - 101))
                                        .toLatin1();
        // The default "-" stands for an absent header, so one comparison covers the rows with and
        // without it.
        QCOMPARE(a.headers.value("content-range", "-"), expected);
    }

    // A fault about ranges means nothing to a request without one, so such a request must neither
    // trigger it nor use it up: the count stays 1, the first ranged request gets 200, and the next
    // one is served properly.
    void rangeFaultsWaitForARangeRequest()
    {
        const QJsonObject entry = file("coast", "light");
        const QString id = entry.value("id").toString();
        QVERIFY(m_shop.addFault({{"match", id}, {"kind", "ignore-range"}}));
        const QUrl url = m_shop.link(id);
        QCOMPARE(fetch(url).status, 200);
        QCOMPARE(m_shop.faults().first().toObject().value("remaining").toInt(), 1);
        QCOMPARE(fetch(url, {{"Range", "bytes=10-"}}).status, 200);
        QCOMPARE(fetch(url, {{"Range", "bytes=10-"}}).status, 206);
    }

    // The bytes on disk stay the same and only the tag moves. The fault must take effect before
    // If-Range is compared, so that the old tag already fails on this very request.
    void changeEtagLooksLikeANewFile()
    {
        const QJsonObject entry = file("coast", "dark");
        const QString id = entry.value("id").toString();
        const QUrl url = m_shop.link(id);
        const QByteArray before = fetch(url).header("etag");
        QVERIFY(m_shop.addFault({{"match", id}, {"kind", "change-etag"}}));
        const Answer changed = fetch(url, {{"Range", "bytes=100-"}, {"If-Range", before}});
        QCOMPARE(changed.status, 200);
        QCOMPARE(changed.body, onDisk(entry));
        const QByteArray after = changed.header("etag");
        QVERIFY(after != before);
        // The new tag stays, so resuming with it works.
        QCOMPARE(fetch(url, {{"Range", "bytes=100-"}, {"If-Range", after}}).status, 206);
    }

    // A delay doesn't count as an answer, so the slow fault and the status fault are both used by
    // the first request. The second then gets through untouched.
    void slowDelaysAndCombines()
    {
        QVERIFY(m_shop.addFaults(QJsonArray{QJsonObject{{"match", "catalogue"}, {"kind", "slow"}, {"delayMs", 400}},
                                            QJsonObject{{"match", "catalogue"}, {"kind", "status"}, {"code", 502}}}));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(getApi("catalogue").status, 502);
        // The limit lies 50 ms below the requested delay, leaving room for coarse timers.
        QVERIFY(timer.elapsed() >= 350);
        QCOMPARE(getApi("catalogue").status, 200);
    }

    void redirects_data()
    {
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("origin"); // PORT, PLAIN: the HTTPS and HTTP ports
        QTest::newRow("same host") << "same-host" << 302 << "https://127.0.0.1:PORT";
        QTest::newRow("other host") << "other-host" << 301 << "https://localhost:PORT";
        QTest::newRow("plain http") << "plain-http" << 307 << "http://127.0.0.1:PLAIN";
    }

    // Checks the redirect itself first, then fetches its target separately, since fetch() follows
    // nothing on its own.
    void redirects()
    {
        QFETCH(QString, to);
        QFETCH(int, code);
        QFETCH(QString, origin);
        const QJsonObject entry = file("coast", "light");
        const QString id = entry.value("id").toString();
        QVERIFY(m_shop.addFault({{"match", id}, {"kind", "redirect"}, {"to", to}, {"code", code}}));
        const QUrl url = m_shop.link(id);
        const Answer moved = fetch(url);
        QCOMPARE(moved.status, code);
        const QUrl location(QString::fromLatin1(moved.header("location")));
        // Without path and query only scheme, host and port remain, which is the part that differs
        // between the rows.
        QCOMPARE(location.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString(),
                 origin.replace("PORT", QString::number(m_shop.port())).replace("PLAIN", QString::number(m_shop.httpPort())));
        // The link's query has to survive the move, since the target is checked like any signed
        // link. The path still contains the id, but the fault is spent by now and doesn't redirect
        // again.
        QCOMPARE(location.path(), "/moved" + url.path());
        QCOMPARE(location.query(), url.query());
        // Where it points, the file is served (plain HTTP included), so a client that
        // follows a redirect it should refuse gets a success a test can see.
        const Answer followed = fetch(location);
        QCOMPARE(followed.status, 200);
        QCOMPARE(followed.body, onDisk(entry));
        // The logged scheme tells whether the file really went out over HTTPS or plain HTTP.
        QCOMPARE(m_shop.requests().last().toObject().value("scheme").toString(), location.scheme());
    }

    // Separates the ways a link can fail: 410 for one that has expired, 403 for one that was
    // altered or has no signature, and 404 for a paid file asked for at the public address.
    void signedLinks()
    {
        const QJsonObject entry = file("coast", "light");
        const QString id = entry.value("id").toString();
        QCOMPARE(fetch(m_shop.link(id, 60)).status, 200);
        // A lifetime of -1 second makes a link that is correctly signed but already over.
        QCOMPARE(fetch(m_shop.link(id, -1)).status, 410);
        QUrl tampered = m_shop.link(id, 60);
        // Puts a 9 in front of the expiry and leaves the rest of the query alone, so the values no
        // longer belong together.
        tampered.setQuery(tampered.query().replace("expires=", "expires=9"));
        QCOMPARE(fetch(tampered).status, 403);
        QCOMPARE(fetch(QUrl(m_shop.fileHostURL().toString() + "/files/" + id)).status, 403);
        // A bought file is not public; a free one is.
        QCOMPARE(fetch(QUrl(m_shop.fileHostURL().toString() + "/public/files/" + id)).status, 404);
        const QJsonObject free = file("meadow", "light");
        QCOMPARE(fetch(QUrl(free.value("url").toString())).body, onDisk(free));
    }

    // Files that can't be granted are left out of the reply without an error, so a client has to
    // compare what it asked for with what it got. The test goes on to the optional expiry, the
    // limit of 50 files, and requests without a valid token.
    void downloadLinks()
    {
        // Gives a valid token directly, without going through the device sign-in.
        const QString token = m_shop.issueToken();
        const QJsonObject owned = file("coast", "light");
        const QJsonObject notOwned = file("harbour", "light");
        // The call returns the settings now in force, which confirms that the change was taken.
        QVERIFY(m_shop.setSettings({{"linkLifetime", 30}}).value("linkLifetime").toInt() == 30);
        // One owned file, one from a pack that isn't owned, and the owned file's id under the
        // wrong pack. Only the first may get a link, so pack and id must belong together.
        const QJsonArray files{QJsonObject{{"pack", "coast"}, {"id", owned.value("id")}},
                               QJsonObject{{"pack", "harbour"}, {"id", notOwned.value("id")}},
                               QJsonObject{{"pack", "harbour"}, {"id", owned.value("id")}}};
        const Answer a = api("downloads", {{"files", files}}, token);
        QCOMPARE(a.status, 200);
        const QJsonArray links = a.json().value("links").toArray();
        QCOMPARE(links.size(), 1);
        const QJsonObject link = links.first().toObject();
        QCOMPARE(link.value("pack").toString(), QStringLiteral("coast"));
        QCOMPARE(link.value("id"), owned.value("id"));
        // The log keeps the body, so tests can count the files each request asked for.
        const QJsonObject logged = QJsonDocument::fromJson(
            m_shop.requests(QStringLiteral("/api/app/v1/downloads")).last().toObject().value("body").toString().toUtf8()).object();
        QCOMPARE(logged.value("files").toArray(), files);
        const QDateTime expiry = QDateTime::fromString(link.value("expiresAt").toString(), Qt::ISODate);
        QVERIFY(link.value("expiresAt").toString().endsWith(u'Z'));
        // The remaining time is read after the reply has come back and counts in whole seconds, so
        // 28 to 32 are accepted for a lifetime of 30.
        QVERIFY(qAbs(QDateTime::currentDateTimeUtc().secsTo(expiry) - 30) <= 2);
        QCOMPARE(fetch(QUrl(link.value("url").toString())).body, onDisk(owned));

        // The expiry can be left out of the reply. The address must still be there, so clients can
        // be tested without knowing when a link ends.
        m_shop.setSettings({{"linkExpiresAt", false}});
        const QJsonObject bare = api("downloads", {{"files", QJsonArray{files.first()}}}, token)
                                     .json().value("links").toArray().first().toObject();
        QVERIFY(!bare.contains("expiresAt"));
        QVERIFY(!bare.value("url").toString().isEmpty());

        QJsonArray tooMany;
        // 51 entries are one too many and fail the request as a whole; with one removed all 50 get
        // a link, although they name the same file, so duplicates aren't merged.
        for (int i = 0; i < 51; ++i)
            tooMany.append(files.first());
        QCOMPARE(api("downloads", {{"files", tooMany}}, token).status, 400);
        tooMany.removeLast();
        QCOMPARE(api("downloads", {{"files", tooMany}}, token).json().value("links").toArray().size(), 50);
        QCOMPARE(api("downloads", {{"files", files}}, "not-a-token").status, 401);
        QCOMPARE(api("downloads", {{"files", files}}).status, 401);
    }

    // Follows a client that caches its library: the tag spares the body while nothing changes, and
    // a change of owner data must produce a new tag, or the client would keep showing the old
    // library.
    void libraryEntityTags()
    {
        const QString token = m_shop.issueToken();
        const Headers auth{{"Authorization", "Bearer " + token.toUtf8()}};
        const Answer first = getApi("library", auth);
        QCOMPARE(first.status, 200);
        const QByteArray tag = first.header("etag");
        QVERIFY(!tag.isEmpty());
        QCOMPARE(first.json().value("email").toString(), m_shop.content().value("email").toString());
        QCOMPARE(first.json().value("packs").toArray().size(), 1);

        // If-None-Match compares weakly and accepts a list, so the weak form and a tag in second
        // place also count as a match. This is looser than If-Range, where ranges() expects the
        // weak form to fail.
        for (const QByteArray &sent : {tag, "W/" + tag, "\"other\", " + tag}) {
            const Answer same = getApi("library", auth + Headers{{"If-None-Match", sent}});
            QCOMPARE(same.status, 304);
            QVERIFY(same.body.isEmpty());
            QCOMPARE(same.header("etag"), tag);
        }
        QCOMPARE(getApi("library", auth + Headers{{"If-None-Match", "\"other\""}}).status, 200);

        // Adds a pack and changes the address in one step. The returned tag must be the one the
        // API then serves.
        const QJsonObject changed = m_shop.setOwner({{"add", QJsonArray{"harbour"}}, {"email", "new@example.com"}});
        const Answer after = getApi("library", auth + Headers{{"If-None-Match", tag}});
        QCOMPARE(after.status, 200);
        QVERIFY(after.header("etag") != tag);
        QCOMPARE(after.header("etag"), changed.value("libraryETag").toString().toLatin1());
        QCOMPARE(after.json().value("email").toString(), QStringLiteral("new@example.com"));
        QStringList slugs;
        for (const QJsonValue &p : after.json().value("packs").toArray())
            slugs.append(p.toObject().value("slug").toString());
        QCOMPARE(slugs, QStringList({"coast", "harbour"}));

        QCOMPARE(getApi("library").status, 401);
        QCOMPARE(getApi("library", {{"Authorization", "Bearer nope"}}).status, 401);
    }

    // The error names are those a device sign-in reply uses. An empty one marks success, because a
    // reply without "error" reads as an empty string.
    void tokenOutcomes_data()
    {
        QTest::addColumn<QString>("step"); // what happens between the code and the poll
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("pending") << "" << 400 << "authorization_pending";
        QTest::newRow("approved") << "approve" << 200 << "";
        QTest::newRow("denied") << "deny" << 400 << "access_denied";
        QTest::newRow("expired") << "expire" << 400 << "expired_token";
        QTest::newRow("unknown code") << "unknown" << 400 << "invalid_grant";
        QTest::newRow("other client") << "client" << 400 << "invalid_client";
        QTest::newRow("other grant") << "grant" << 400 << "unsupported_grant_type";
    }

    // Gets a fresh code, applies the row's step and polls once. Steps that act on the shop come
    // before the poll; the others change one argument of the poll itself.
    void tokenOutcomes()
    {
        QFETCH(QString, step);
        QFETCH(int, status);
        QFETCH(QString, error);
        // With the usual interval, a poll straight after the code was issued would be answered
        // with "slow_down" and hide the outcome under test.
        m_shop.setSettings({{"deviceInterval", 0}});
        const QJsonObject code = deviceCode();
        const QString userCode = code.value("user_code").toString();
        QVERIFY(!userCode.isEmpty());
        if (step == "approve")
            QVERIFY(m_shop.approve(userCode));
        else if (step == "deny")
            QVERIFY(m_shop.deny(userCode));
        else if (step == "expire")
            QVERIFY(m_shop.expire());
        // Every other argument stays valid, so an error can only come from the one the row
        // changed.
        const QString deviceCodeText = step == "unknown" ? QStringLiteral("0000") : code.value("device_code").toString();
        const Answer a = poll(deviceCodeText, step == "client" ? QStringLiteral("other") : QStringLiteral("mac-app"),
                              step == "grant" ? QStringLiteral("password")
                                              : QStringLiteral("urn:ietf:params:oauth:grant-type:device_code"));
        QCOMPARE(a.status, status);
        QCOMPARE(a.json().value("error").toString(), error);
        if (status == 200) {
            const QString token = a.json().value("access_token").toString();
            QVERIFY(!token.isEmpty());
            QCOMPARE(getApi("library", {{"Authorization", "Bearer " + token.toUtf8()}}).status, 200);
            // The code is spent, and the shop's log never shows the token.
            QCOMPARE(poll(code.value("device_code").toString()).json().value("error").toString(),
                     QStringLiteral("invalid_grant"));
            QVERIFY(!m_shop.log().contains(token));
        }
    }

    // Pins the values a client gets when nothing was configured: 900 seconds of lifetime and 5
    // seconds between polls. The complete address is the plain one with the user code added as a
    // query.
    void deviceCodeReply()
    {
        const QJsonObject code = deviceCode();
        QCOMPARE(code.value("verification_uri").toString(), m_shop.verificationURL().toString());
        QCOMPARE(code.value("verification_uri_complete").toString(),
                 m_shop.verificationURL().toString() + "?user_code=" + code.value("user_code").toString());
        QCOMPARE(code.value("expires_in").toInt(), 900);
        QCOMPARE(code.value("interval").toInt(), 5);
        QCOMPARE(api("device/code", {{"client_id", "other"}}).json().value("error").toString(),
                 QStringLiteral("invalid_client"));
        // A second request must not hand out the same user code, or approving one sign-in could
        // settle another.
        QCOMPARE(deviceCode().value("user_code").toString() == code.value("user_code").toString(), false);
    }

    // Each early poll adds 5 seconds to the interval the shop demands, so 3 becomes 8 and then 13.
    void pollingTooFastSlowsDown()
    {
        m_shop.setSettings({{"deviceInterval", 3}});
        const QJsonObject code = deviceCode();
        const QString device = code.value("device_code").toString();
        // Even the first poll can be too early, as the waiting time runs from the moment the code
        // was issued.
        QCOMPARE(poll(device).json().value("error").toString(), QStringLiteral("slow_down"));
        QCOMPARE(m_shop.deviceCodes().last().toObject().value("interval").toInt(), 8);
        QCOMPARE(poll(device).json().value("error").toString(), QStringLiteral("slow_down"));
        QCOMPARE(m_shop.deviceCodes().last().toObject().value("interval").toInt(), 13);
        // Approval wins over the pace: the token comes at once.
        QVERIFY(m_shop.approve());
        QCOMPARE(poll(device).status, 200);
    }

    // A lifetime of 0 makes the code expire as it is issued, so no waiting is needed. The interval
    // is 0 too, so that the poll reports the expiry and not the pace. Such a code can't be
    // approved any more.
    void codesExpireWithTheirLifetime()
    {
        m_shop.setSettings({{"deviceCodeLifetime", 0}, {"deviceInterval", 0}});
        const QJsonObject code = deviceCode();
        QCOMPARE(code.value("expires_in").toInt(), 0);
        QCOMPARE(poll(code.value("device_code").toString()).json().value("error").toString(),
                 QStringLiteral("expired_token"));
        QVERIFY(!m_shop.approve(code.value("user_code").toString()));
    }

    // Goes through the web page instead of calling approve(), so it covers what a person in a
    // browser does: open the complete address, see the code and the device, and send the form.
    void signInPageApproves()
    {
        m_shop.setSettings({{"deviceInterval", 0}});
        const QJsonObject code = deviceCode();
        const QString userCode = code.value("user_code").toString();
        const Answer shown = fetch(QUrl(code.value("verification_uri_complete").toString()));
        QCOMPARE(shown.status, 200);
        QVERIFY(shown.body.contains(userCode.toUtf8()));
        QVERIFY(shown.body.contains("Test Machine"));
        QVERIFY(shown.body.contains("action=\"/device/approve\""));
        QVERIFY(shown.body.contains("action=\"/device/deny\""));

        // The form posts the code as a browser would, lower case and without the dash.
        QNetworkRequest request(QUrl(m_shop.fileHostURL().toString() + "/device/approve"));
        // The request is built by hand because fetch() labels its bodies as JSON, while a form is
        // sent URL-encoded.
        request.setSslConfiguration(m_tls);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        // A code such as AB-12 goes out as ab12, and the shop has to recognise it as the same.
        QNetworkReply *reply = m_network.post(request, "user_code=" + userCode.toLower().remove(u'-').toUtf8());
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        delete reply;
        QCOMPARE(poll(code.value("device_code").toString()).status, 200);
        // Once the token has been handed out the code is used up, and its page is gone as well.
        QCOMPARE(fetch(QUrl(code.value("verification_uri_complete").toString())).status, 404);
    }

    // Signing out must be repeatable: a client that lost the first answer sends it again and
    // should not be told that it failed. That makes the 200 for a revoked token differ from the
    // 401 the library gives it.
    void signOutRevokes()
    {
        const QString token = m_shop.issueToken();
        const Headers auth{{"Authorization", "Bearer " + token.toUtf8()}};
        QCOMPARE(getApi("library", auth).status, 200);
        QCOMPARE(api("sign-out", {}, token).status, 200);
        QCOMPARE(getApi("library", auth).status, 401);
        // Revoking it again is confirmed too; without a token it is not.
        QCOMPARE(api("sign-out", {}, token).status, 200);
        QCOMPARE(api("sign-out", {}).status, 401);
    }

    // Follows the content as a client would, from catalogue to library to download links to files,
    // and checks that the sizes and checksums announced on the way fit the bytes received.
    void sampleContentIsWhatTheRepliesSay()
    {
        const Answer catalogue = getApi("catalogue");
        QCOMPARE(catalogue.status, 200);
        QHash<QString, QJsonObject> packs;
        for (const QJsonValue &p : catalogue.json().value("packs").toArray())
            packs.insert(p.toObject().value("slug").toString(), p.toObject());
        // The sample packs cover three states that a client has to show differently: free, on
        // sale, and neither.
        QVERIFY(packs.value("meadow").contains("free"));
        QVERIFY(!packs.value("coast").contains("free"));
        QVERIFY(packs.value("harbour").value("onSale").toBool());
        QVERIFY(!packs.value("aurora").value("onSale").toBool() && !packs.value("aurora").contains("free"));
        QCOMPARE(catalogue.json().value("phases").toArray().size(), 4);

        const QString token = m_shop.issueToken();
        // After a reset the account owns a single pack, so the first one in the library is
        // "coast".
        const QJsonObject library = getApi("library", {{"Authorization", "Bearer " + token.toUtf8()}}).json();
        const QJsonObject coast = library.value("packs").toArray().first().toObject();
        QJsonArray downloadable;
        for (const QJsonValue &c : coast.value("colourways").toArray())
            for (const QJsonValue &f : c.toObject().value("files").toArray())
                downloadable.append(f);
        for (const QJsonValue &a : coast.value("archives").toArray())
            downloadable.append(a);
        // Two colourways with four files each, plus four archives, make 12. That stays below the
        // limit of 50 files per request.
        QCOMPARE(downloadable.size(), 2 * 4 + 4);
        QJsonArray request;
        for (const QJsonValue &f : downloadable)
            request.append(QJsonObject{{"pack", "coast"}, {"id", f.toObject().value("id")}});
        const QJsonArray links = api("downloads", {{"files", request}}, token).json().value("links").toArray();
        QCOMPARE(links.size(), downloadable.size());
        // The links come back in the order of the request, so the same index names a link and the
        // file it belongs to.
        for (qsizetype i = 0; i < links.size(); ++i) {
            const QJsonObject f = downloadable.at(i).toObject();
            const QByteArray body = fetch(QUrl(links.at(i).toObject().value("url").toString())).body;
            QCOMPARE(body.size(), qsizetype(f.value("bytes").toDouble()));
            QCOMPARE(sha256(body), f.value("sha256").toString().toLatin1());
            // Only the archives carry a "device", and they must start with the signature of a ZIP
            // file.
            if (f.contains("device"))
                QVERIFY(body.startsWith("PK\x03\x04"));
        }

        // Free files: the catalogue's addresses on the API host lead to the bytes it names.
        for (const QJsonValue &c : packs.value("meadow").value("free").toObject().value("colourways").toArray())
            for (const QJsonValue &f : c.toObject().value("files").toArray()) {
                // Resolving accepts both a relative and an absolute address. No token is sent,
                // since free files need no sign-in.
                const QUrl url = m_shop.baseURL().resolved(QUrl(f.toObject().value("url").toString()));
                QCOMPARE(sha256(fetch(url).body), f.toObject().value("sha256").toString().toLatin1());
            }
        const QString thumbnail = packs.value("coast").value("colourways").toArray().first().toObject()
                                      .value("art").toObject().value("light").toString();
        QVERIFY(fetch(m_shop.baseURL().resolved(QUrl(thumbnail))).body.startsWith("\x89PNG"));
    }

    // The still editions hold one image and no metadata. The dynamic ones hold 2 or 4 images and
    // must name their kind in the metadata.
    void heicFiles_data()
    {
        QTest::addColumn<QString>("edition");
        QTest::addColumn<int>("images");
        QTest::addColumn<QByteArray>("metadata");
        QTest::newRow("light") << "light" << 1 << QByteArray();
        QTest::newRow("dark") << "dark" << 1 << QByteArray();
        QTest::newRow("appearance") << "appearance" << 2 << QByteArray("apple_desktop:apr=");
        QTest::newRow("time of day") << "time-of-day" << 4 << QByteArray("apple_desktop:solar=");
    }

    // Opens the sample files with libheif to make sure they are real images and not just bytes
    // with a fitting checksum; a client that decodes them would otherwise fail for the wrong
    // reason.
    void heicFiles()
    {
        QFETCH(QString, edition);
        QFETCH(int, images);
        QFETCH(QByteArray, metadata);
        const QByteArray bytes = onDisk(file("coast", edition));
        heif_context *ctx = heif_context_alloc();
        // libheif reads straight from `bytes` and makes no copy, so the array must stay alive and
        // unchanged until the context is freed.
        const heif_error read = heif_context_read_from_memory_without_copy(ctx, bytes.constData(), size_t(bytes.size()), nullptr);
        QCOMPARE(int(read.code), int(heif_error_Ok));
        QCOMPARE(heif_context_get_number_of_top_level_images(ctx), images);
        // Has room for exactly `images` IDs, which the comparison just above has confirmed as the
        // real count.
        std::vector<heif_item_id> ids(static_cast<size_t>(images));
        heif_context_get_list_of_top_level_image_IDs(ctx, ids.data(), images);
        heif_item_id primary = 0;
        heif_context_get_primary_image_ID(ctx, &primary);
        // A viewer that knows nothing of dynamic wallpapers shows the primary image, which must be
        // the first of the list.
        QCOMPARE(primary, ids.front());
        heif_image_handle *handle = nullptr;
        heif_context_get_primary_image_handle(ctx, &handle);
        heif_image *image = nullptr;
        // Decoded to interleaved RGB, the image has a single channel, which is why the size is
        // asked of that one below.
        QCOMPARE(int(heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code),
                 int(heif_error_Ok));
        QCOMPARE(heif_image_get_width(image, heif_channel_interleaved), 64);
        QCOMPARE(heif_image_get_height(image, heif_channel_interleaved), 40);
        heif_item_id xmp = 0;
        // Only blocks of type "mime" are listed, the type under which XMP is stored. There is room
        // for one ID, so the result is 0 or 1.
        const int blocks = heif_image_handle_get_list_of_metadata_block_IDs(handle, "mime", &xmp, 1);
        QCOMPARE(blocks, metadata.isEmpty() ? 0 : 1);
        if (blocks) {
            // The size has to be asked for first, as libheif writes the packet into memory that
            // the caller provides.
            QByteArray packet(qsizetype(heif_image_handle_get_metadata_size(handle, xmp)), '\0');
            heif_image_handle_get_metadata(handle, xmp, packet.data());
            QVERIFY(packet.contains(metadata));
        }
        heif_image_release(image);
        heif_image_handle_release(handle);
        heif_context_free(ctx);
    }

    // The size is 8 MiB and 3 bytes, so the file doesn't end on a round block boundary and a short
    // last block is covered too.
    void bigFileStreamsConsistentBytes()
    {
        const qint64 size = 8 * 1024 * 1024 + 3;
        const QJsonObject big = m_shop.makeBigFile(size);
        QCOMPARE(qint64(big.value("bytes").toDouble()), size);
        const QUrl url(big.value("url").toString());
        const Answer whole = fetch(url);
        QCOMPARE(whole.body.size(), size);
        QCOMPARE(sha256(whole.body), big.value("sha256").toString().toLatin1());
        // Both ends are inclusive, so this is 8 bytes. Starting at an odd offset, they must equal
        // the same stretch of the full download, or resuming would join pieces that don't fit.
        const Answer middle = fetch(url, {{"Range", "bytes=1000003-1000010"}});
        QCOMPARE(middle.status, 206);
        QCOMPARE(middle.body, whole.body.mid(1000003, 8));
        QCOMPARE(fetch(QUrl(big.value("publicUrl").toString())).body.size(), size);
    }

    // Covers two start options: the size of the generated pack, and the shop ending by itself once
    // the process it watches is gone, so that no server is left over from a test run that died.
    void largePackAndParentWatch()
    {
        // A second shop with a large pack, watching a parent that goes away.
        QProcess parent;
        // Any process with a known id will do as the parent; this one lasts longer than the test
        // needs it.
        parent.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(parent.waitForStarted());
        LocalShop other;
        QVERIFY(other.start({"--packs", "large:120", "--parent-pid", QString::number(parent.processId())}));
        // Counts over all colourways, as the 120 files may be spread across several of them.
        int files = 0;
        for (const QJsonValue &p : other.content().value("packs").toArray())
            if (p.toObject().value("slug").toString() == "large" && p.toObject().value("owned").toBool())
                for (const QJsonValue &c : p.toObject().value("colourways").toArray())
                    files += int(c.toObject().value("files").toArray().size());
        QCOMPARE(files, 120);
        parent.kill();
        // Also collects the ended process. Until then its id would still exist, and the shop could
        // take the parent for alive.
        parent.waitForFinished();
        QTRY_VERIFY_WITH_TIMEOUT(!other.isRunning(), 8000);
    }
};

PELMORA_TEST_MAIN_CORE(TestLocalShop)
#include "tst_LocalShop.moc"
