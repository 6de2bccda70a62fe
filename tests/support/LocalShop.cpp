/*
 * Runs the shop program as a child process and talks to it over HTTPS. start() launches it in a
 * fresh temporary folder, polls for its ready file, takes the ports and the CA path from that
 * file, then builds the network manager and changes the environment. Requests go through
 * control(), which blocks on a nested event loop; the small wrappers choose a path and body and
 * turn the answer into a bool, an object or an array. stop() undoes what start() set up, and
 * start() calls it first, so one object can be started again.
 */
#include "LocalShop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QTimer>
#include <QtTest>

namespace {

const char kProgram[] = PELMORA_BINARY_DIR "/tools/shop/pelmora-shop";
constexpr int kStartTimeoutMs = 30000; // sanitizer builds make the sample content slowly

} // namespace

LocalShop::LocalShop() = default;

// Stops the program while m_dir still exists: the folder with its state and log is removed when
// the members are destroyed, after this body.
LocalShop::~LocalShop()
{
    stop();
}

bool LocalShop::start(const QStringList &arguments)
{
    stop();
    // A new folder for each start, so a ready file from an earlier run can't be taken for this
    // one's. The old folder is deleted here, which is why stop() comes first.
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid()) {
        qWarning("LocalShop: no temporary folder");
        return false;
    }
    if (!QFile::exists(QString::fromUtf8(kProgram))) {
        qWarning("LocalShop: %s is not built", kProgram);
        return false;
    }
    const QString ready = m_dir->filePath(QStringLiteral("ready.json"));
    QStringList args{QStringLiteral("--state-dir"), m_dir->filePath(QStringLiteral("state")),
                     QStringLiteral("--ready-file"), ready,
                     QStringLiteral("--parent-pid"), QString::number(QCoreApplication::applicationPid())};
    args += arguments;
    // A file, not a pipe: nobody reads a pipe while a test waits, and a full one would block the shop.
    m_process.setStandardOutputFile(m_dir->filePath(QStringLiteral("shop.log")));
    // Both streams share one log. Append keeps the second opening of the file from truncating it.
    m_process.setStandardErrorFile(m_dir->filePath(QStringLiteral("shop.log")), QIODevice::Append);
    m_process.start(QString::fromUtf8(kProgram), args);
    if (!m_process.waitForStarted(5000)) {
        qWarning("LocalShop: could not start the shop");
        return false;
    }

    QElapsedTimer timer;
    timer.start();
    QJsonObject info;
    while (timer.elapsed() < kStartTimeoutMs) {
        QFile file(ready);
        if (file.open(QIODevice::ReadOnly)) {
            // A file that is still half written doesn't parse and gives an empty object, so the
            // loop simply tries again.
            info = QJsonDocument::fromJson(file.readAll()).object();
            if (!info.isEmpty())
                break;
        }
        // Also the pause between polls: it returns false after 20 ms while the program runs, and
        // true at once if it has exited, so a crash doesn't cost the whole 30 s.
        if (m_process.waitForFinished(20)) {
            qWarning("LocalShop: the shop exited: %s", qPrintable(log()));
            return false;
        }
    }
    if (info.isEmpty()) {
        qWarning("LocalShop: the shop did not become ready: %s", qPrintable(log()));
        stop();
        return false;
    }
    m_port = info.value(QStringLiteral("port")).toInt();
    m_httpPort = info.value(QStringLiteral("httpPort")).toInt();
    m_caPath = info.value(QStringLiteral("ca")).toString();

    m_tls = QSslConfiguration::defaultConfiguration();
    // Replaces the copied list instead of adding to it. control() sets m_tls on its requests; the
    // process-wide default configuration stays as it was.
    m_tls.setCaCertificates(QSslCertificate::fromPath(m_caPath));
    m_network = std::make_unique<QNetworkAccessManager>();
    // Loopback requests must go direct even where the application or system has a proxy set.
    m_network->setProxy(QNetworkProxy::NoProxy);
    m_network->setCookieJar(nullptr);

    // Read before the variable is overwritten. The flag is needed because qgetenv() gives an empty
    // value both for an unset variable and for an empty one.
    m_hadPreviousCA = qEnvironmentVariableIsSet("PELMORA_TEST_CA");
    m_previousCA = qgetenv("PELMORA_TEST_CA");
    qputenv("PELMORA_TEST_CA", m_caPath.toLocal8Bit());
    return true;
}

// Asks the program to quit, then terminates it, then kills it, moving on only when the step before
// timed out: at most about 3 + 8 + 5 + 2 = 18 s. Calling it when nothing runs is fine.
void LocalShop::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        // The request needs an event loop, so it is left out once the application object is gone,
        // and also when start() failed before making m_network.
        if (m_network && QCoreApplication::instance())
            control("POST", QStringLiteral("/_test/quit"), QJsonDocument(QJsonObject{}), 3000);
        if (!m_process.waitForFinished(8000)) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(2000);
            }
        }
    }
    // Restores the variable only while it still holds this shop's path; a value someone else has
    // set since is left alone. An empty m_caPath means start() never set it or an earlier stop()
    // has dealt with it.
    if (!m_caPath.isEmpty() && qgetenv("PELMORA_TEST_CA") == m_caPath.toLocal8Bit()) {
        if (m_hadPreviousCA)
            qputenv("PELMORA_TEST_CA", m_previousCA);
        else
            qunsetenv("PELMORA_TEST_CA");
    }
    // m_dir is kept, so log() and stateDir() still work after a stop, until the next start().
    m_network.reset();
    m_caPath.clear();
    m_port = m_httpPort = 0;
}

bool LocalShop::isRunning() const
{
    // The port is set only once the ready file has been read, so a program that is still starting
    // doesn't count as running.
    return m_process.state() == QProcess::Running && m_port > 0;
}

QUrl LocalShop::baseURL() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1/api/app/v1").arg(m_port));
}

QUrl LocalShop::fileHostURL() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_port));
}

QUrl LocalShop::otherHostURL() const
{
    return QUrl(QStringLiteral("https://localhost:%1").arg(m_port));
}

QUrl LocalShop::plainHTTPURL() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_httpPort));
}

QUrl LocalShop::verificationURL() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1/device").arg(m_port));
}

QString LocalShop::caPath() const
{
    return m_caPath;
}

QString LocalShop::stateDir() const
{
    return m_dir ? m_dir->filePath(QStringLiteral("state")) : QString();
}

QString LocalShop::log() const
{
    if (!m_dir)
        return {};
    QFile file(m_dir->filePath(QStringLiteral("shop.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Blocks until the reply finishes or timeoutMs passes. The test's own timers and queued events run
// meanwhile. Without a started shop it returns status 0 and an empty body.
LocalShop::Reply LocalShop::control(const QByteArray &method, const QString &path, const QJsonDocument &body,
                                    int timeoutMs)
{
    Reply out;
    if (!m_network) {
        qWarning("LocalShop: not started");
        return out;
    }
    QUrl url = fileHostURL();
    // setPath() would encode a question mark as part of the path, so the query is set separately:
    // "/_test/requests?prefix=%2Ffiles" splits at index 15 into "/_test/requests" and
    // "prefix=%2Ffiles".
    const qsizetype mark = path.indexOf(u'?');
    url.setPath(mark < 0 ? path : path.left(mark));
    if (mark >= 0)
        url.setQuery(path.mid(mark + 1));
    QNetworkRequest request(url);
    request.setSslConfiguration(m_tls);
    // A redirect comes back to the caller as its own 3xx status instead of being followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The default document is null and sends no payload, while one made from an empty object sends
    // "{}".
    const QByteArray payload = body.isNull() ? QByteArray() : body.toJson(QJsonDocument::Compact);
    QNetworkReply *reply = m_network->sendCustomRequest(request, method, payload);

    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop is the timer's context, so a timer still pending when this function returns is
    // dropped with it.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // quit() has no effect before exec(), so entering the loop with a finished reply would wait
    // out the whole timeout.
    if (!reply->isFinished())
        loop.exec();
    if (!reply->isFinished()) {
        qWarning("LocalShop: %s %s timed out", method.constData(), qPrintable(path));
        reply->abort();
    }
    // Without an HTTP answer the attribute is missing and toInt() gives 0, as for a refused
    // connection. A 404 is an ordinary result here and gives no warning.
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    if (out.status == 0)
        qWarning("LocalShop: %s %s failed: %s", method.constData(), qPrintable(path), qPrintable(reply->errorString()));
    reply->deleteLater();
    return out;
}

// Returns an empty object for an unexpected status, with a warning, and also for a body that isn't
// a JSON object.
QJsonObject LocalShop::postObject(const QString &path, const QJsonDocument &body, int expectedStatus)
{
    const Reply reply = control("POST", path, body);
    if (reply.status != expectedStatus) {
        qWarning("LocalShop: POST %s answered %d: %s", qPrintable(path), reply.status, reply.body.constData());
        return {};
    }
    return reply.json().object();
}

bool LocalShop::reset()
{
    return control("POST", QStringLiteral("/_test/reset"), QJsonDocument(QJsonObject{})).status == 200;
}

bool LocalShop::addFault(const QJsonObject &fault)
{
    return addFaults(QJsonArray{fault});
}

bool LocalShop::addFaults(const QJsonArray &faults)
{
    const Reply reply = control("POST", QStringLiteral("/_test/faults"), QJsonDocument(faults));
    if (reply.status != 200)
        qWarning("LocalShop: faults refused: %s", reply.body.constData());
    return reply.status == 200;
}

QJsonArray LocalShop::faults()
{
    return control("GET", QStringLiteral("/_test/faults")).json().array();
}

QJsonArray LocalShop::requests(const QString &pathPrefix)
{
    QString path = QStringLiteral("/_test/requests");
    // Encoding keeps characters such as & and ? inside the value: "/files/a" becomes
    // "%2Ffiles%2Fa". The first question mark, where control() splits, is therefore the one added
    // here.
    if (!pathPrefix.isEmpty())
        path += QStringLiteral("?prefix=") + QString::fromLatin1(QUrl::toPercentEncoding(pathPrefix));
    return control("GET", path).json().array();
}

// Also 0 when the call itself failed, since requests() then returns an empty array.
int LocalShop::requestCount(const QString &pathPrefix)
{
    return int(requests(pathPrefix).size());
}

bool LocalShop::approve(const QString &userCode)
{
    return control("POST", QStringLiteral("/_test/approve"), QJsonDocument(QJsonObject{{"user_code", userCode}})).status
        == 200;
}

bool LocalShop::deny(const QString &userCode)
{
    return control("POST", QStringLiteral("/_test/deny"), QJsonDocument(QJsonObject{{"user_code", userCode}})).status
        == 200;
}

bool LocalShop::expire(const QString &userCode)
{
    return control("POST", QStringLiteral("/_test/expire"), QJsonDocument(QJsonObject{{"user_code", userCode}})).status
        == 200;
}

QJsonArray LocalShop::deviceCodes()
{
    return control("GET", QStringLiteral("/_test/codes")).json().array();
}

QJsonObject LocalShop::content()
{
    return control("GET", QStringLiteral("/_test/content")).json().object();
}

QJsonObject LocalShop::setOwner(const QJsonObject &change)
{
    return postObject(QStringLiteral("/_test/owner"), QJsonDocument(change));
}

QJsonObject LocalShop::setSettings(const QJsonObject &settings)
{
    return postObject(QStringLiteral("/_test/settings"), QJsonDocument(settings));
}

// Empty when the request failed or the reply has no token.
QString LocalShop::issueToken()
{
    return postObject(QStringLiteral("/_test/token"), QJsonDocument(QJsonObject{}))
        .value(QStringLiteral("access_token"))
        .toString();
}

QUrl LocalShop::link(const QString &id, qint64 lifetimeSeconds)
{
    const QJsonObject reply = postObject(QStringLiteral("/_test/link"),
                                         QJsonDocument(QJsonObject{{"id", id}, {"lifetime", double(lifetimeSeconds)}}));
    return QUrl(reply.value(QStringLiteral("url")).toString());
}

QJsonObject LocalShop::makeBigFile(qint64 bytes)
{
    // Calls control() directly because postObject() can't pass a timeout; this call may take 120 s
    // instead of the usual 15.
    const Reply reply = control("POST", QStringLiteral("/_test/big"), QJsonDocument(QJsonObject{{"bytes", double(bytes)}}),
                                120000);
    return reply.status == 200 ? reply.json().object() : QJsonObject{};
}

// Waits for the exit only if the request was answered with 200. The ports, m_network and the CA
// variable stay set until stop() or the destructor clears them.
bool LocalShop::quit()
{
    const bool asked = control("POST", QStringLiteral("/_test/quit"), QJsonDocument(QJsonObject{}), 3000).status == 200;
    return asked && m_process.waitForFinished(8000);
}
