/*
 * Serves files over HTTPS from a private nginx on loopback, with one port for HTTP/2 and one for
 * HTTP/1.1. start() makes a folder and a self-signed certificate, has launch() write the
 * configuration and wait for both ports, and then points PELMORA_TEST_CA at a bundle that includes
 * the certificate. stop() ends nginx and puts the variable back; start() and the destructor both
 * call it. The folder outlives stop() and is replaced by the next start().
 */
#include "support/LocalNginx.h"

#include "Pelmora/shop/FileFetcher.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

namespace {

// A port nothing listens on now; nginx may still lose it to another program, start() retries.
int freePort()
{
    // Port 0 lets the system choose. The server closes on return, which frees the port for nginx;
    // 0 as a result means none was found.
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// Tests the TCP connection alone, without a TLS handshake.
bool listening(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    return socket.waitForConnected(500);
}

} // namespace

LocalNginx::LocalNginx() = default;

LocalNginx::~LocalNginx() { stop(); }

QString LocalNginx::program()
{
    QString found = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    // The sbin folders are often missing from an ordinary user's PATH.
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return found;
}

bool LocalNginx::start()
{
    // A restart must first end the old nginx, whose folder is about to be deleted, and restore the
    // variable, or the old bundle would be taken for the caller's.
    stop();
    m_error.clear();
    if (program().isEmpty()) {
        m_error = QStringLiteral("nginx isn't installed");
        return false;
    }
    m_dir = std::make_unique<QTemporaryDir>();
    // The temp folder has to exist before nginx makes its own folders inside it.
    if (!m_dir->isValid() || !QDir().mkpath(root()) || !QDir().mkpath(m_dir->filePath(QStringLiteral("temp")))) {
        m_error = QStringLiteral("no temporary folder for nginx");
        return false;
    }

    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"),
                   QStringLiteral("-keyout"), m_dir->filePath(QStringLiteral("server.key")), QStringLiteral("-out"),
                   caPath()});
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl made no certificate: ") + QString::fromLocal8Bit(openssl.readAllStandardError());
        return false;
    }

    bool started = false;
    // Each attempt picks new ports, which helps when another program took one in between. m_error
    // keeps the reason of the last failure.
    for (int attempt = 0; attempt < 3 && !started; ++attempt)
        started = launch();
    if (!started)
        return false;

    // The session's trust: the shop's CA (when set) and this certificate, in one file.
    m_hadPreviousCA = qEnvironmentVariableIsSet("PELMORA_TEST_CA");
    // An unset variable also reads as empty, so the flag above is what tells stop() whether to
    // restore or unset it.
    m_previousCA = qgetenv("PELMORA_TEST_CA");
    // The earlier CA stays in the bundle, so servers trusted through it still work. The added
    // newline keeps the two PEM blocks apart when the first file doesn't end with one.
    QByteArray bundle;
    if (m_hadPreviousCA) {
        QFile previous(QFile::decodeName(m_previousCA));
        if (previous.open(QIODevice::ReadOnly))
            bundle = previous.readAll() + '\n';
    }
    QFile own(caPath());
    if (!own.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("the certificate can't be read");
        return false;
    }
    bundle += own.readAll();
    const QString bundlePath = m_dir->filePath(QStringLiteral("trusted.pem"));
    if (!writeText(bundlePath, bundle)) {
        m_error = QStringLiteral("the trusted certificates can't be written");
        return false;
    }
    qputenv("PELMORA_TEST_CA", QFile::encodeName(bundlePath));
    // Set only once the variable is changed, so stop() restores it only after that.
    m_trusted = true;
    return true;
}

bool LocalNginx::launch()
{
    m_http2Port = freePort();
    m_http11Port = freePort();
    // The first port is free again by the time the second is asked for, so both calls can give the
    // same number.
    if (m_http2Port == 0 || m_http11Port == 0 || m_http2Port == m_http11Port) {
        m_error = QStringLiteral("no free loopback port");
        return false;
    }
    const QByteArray dir = QFile::encodeName(m_dir->path());
    const QByteArray temp = dir + "/temp";
    QByteArray user;
    // Workers of a root master would drop to a user that can't read the private folder.
    if (::geteuid() == 0) {
        // For root this names root's own account; for other users the line is left out.
        if (const passwd *entry = ::getpwuid(::geteuid()))
            user = "user " + QByteArray(entry->pw_name) + ";\n";
    }
    // Both listeners share the certificate and the root folder and differ only in http2, so one
    // file can be fetched over either protocol. The temporary paths and the pid file stay in the
    // private folder, which spares nginx its system-wide defaults.
    const QByteArray config = user + "worker_processes 1;\n"
        "pid " + dir + "/nginx.pid;\n"
        "error_log " + dir + "/error.log warn;\n"
        "events { worker_connections 64; }\n"
        "http {\n"
        "  access_log off;\n"
        "  client_body_temp_path " + temp + "/body;\n"
        "  proxy_temp_path " + temp + "/proxy;\n"
        "  fastcgi_temp_path " + temp + "/fastcgi;\n"
        "  uwsgi_temp_path " + temp + "/uwsgi;\n"
        "  scgi_temp_path " + temp + "/scgi;\n"
        "  default_type application/octet-stream;\n"
        "  sendfile on;\n"
        "  server {\n"
        "    listen 127.0.0.1:" + QByteArray::number(m_http2Port) + " ssl http2;\n"
        "    listen 127.0.0.1:" + QByteArray::number(m_http11Port) + " ssl;\n"
        "    ssl_certificate " + QFile::encodeName(caPath()) + ";\n"
        "    ssl_certificate_key " + dir + "/server.key;\n"
        "    root " + QFile::encodeName(root()) + ";\n"
        "  }\n"
        "}\n";
    const QString configPath = m_dir->filePath(QStringLiteral("nginx.conf"));
    if (!writeText(configPath, config)) {
        m_error = QStringLiteral("the configuration can't be written");
        return false;
    }
    // Left in place, it would pass the readiness check below before the new nginx had opened its
    // sockets.
    QFile::remove(m_dir->filePath(QStringLiteral("nginx.pid"))); // an earlier attempt's
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // "daemon off;" keeps the master process a direct child, so terminate() reaches it. -e gives
    // the error log on the command line, for messages from before the configuration is read.
    m_process.start(program(), {QStringLiteral("-p"), m_dir->path(), QStringLiteral("-c"), configPath,
                                QStringLiteral("-e"), m_dir->filePath(QStringLiteral("error.log")),
                                QStringLiteral("-g"), QStringLiteral("daemon off;")});
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("nginx didn't start");
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 15000) {
        if (m_process.state() != QProcess::Running) {
            QFile log(m_dir->filePath(QStringLiteral("error.log")));
            m_error = QStringLiteral("nginx stopped: ") + QString::fromLocal8Bit(m_process.readAll())
                + (log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString());
            return false;
        }
        // nginx writes its pid file once its own sockets listen: before that, a port that
        // answers may be another program's that took it first, and nginx is about to stop.
        if (QFile::exists(m_dir->filePath(QStringLiteral("nginx.pid"))) && listening(m_http2Port)
            && listening(m_http11Port))
            return true;
        QThread::msleep(20);
    }
    m_error = QStringLiteral("nginx didn't listen");
    // Ended here because a QProcess that is still running can't be started again by the next
    // attempt.
    m_process.kill();
    m_process.waitForFinished(5000);
    return false;
}

// Can be called at any time, also twice or before start(): each half acts only when there is
// something to undo.
void LocalNginx::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    if (m_trusted) {
        if (m_hadPreviousCA)
            qputenv("PELMORA_TEST_CA", m_previousCA);
        else
            qunsetenv("PELMORA_TEST_CA");
        // Cleared so that a second stop() doesn't overwrite a value set since.
        m_trusted = false;
    }
}

bool LocalNginx::isRunning() const { return m_process.state() == QProcess::Running; }

// The ports are those of the last launch(), so a URL made before a restart may no longer work. The
// name is relative to root() and has no leading slash.
QUrl LocalNginx::url(Protocol protocol, const QString &name) const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(protocol == Protocol::http2 ? m_http2Port : m_http11Port);
    url.setPath(QLatin1Char('/') + name);
    return url;
}

// Empty until start() has made the folder.
QString LocalNginx::root() const { return m_dir ? m_dir->filePath(QStringLiteral("www")) : QString(); }

QString LocalNginx::caPath() const { return m_dir ? m_dir->filePath(QStringLiteral("server.pem")) : QString(); }

// Makes a file of the given size under root(), which start() must have created, and gives the hex
// SHA-256 of its content, or an empty string on failure.
QString LocalNginx::makeSparseFile(const QString &name, qint64 bytes)
{
    const QString path = root() + QLatin1Char('/') + name;
    QFile file(path);
    // resize() sets the length without writing data, so a large file takes little time and, where
    // the file system supports holes, little space. It reads back as zeros.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(bytes))
        return {};
    file.close();
    try {
        // The digest still reads the whole file, so its time grows with the size.
        return FileFetcher::hexDigest(FileFetcher::sha256OfFile(path));
    } catch (const std::exception &) {
        return {};
    }
}
