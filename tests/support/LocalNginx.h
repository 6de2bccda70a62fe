#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// Debian's nginx as the peer for downloads: run in the foreground with a configuration and
// a certificate of its own in a temporary folder, HTTPS on two loopback ports, one with
// HTTP/2 and one with HTTP/1.1 only. start() adds the certificate to what PELMORA_TEST_CA
// names (alongside the local shop's, if set); stop() puts the old value back.
class LocalNginx
{
public:
    LocalNginx();
    ~LocalNginx();
    LocalNginx(const LocalNginx &) = delete;
    LocalNginx &operator=(const LocalNginx &) = delete;

    // The nginx program, or empty when it isn't installed.
    static QString program();

    bool start();
    void stop();
    bool isRunning() const;

    enum class Protocol { http2, http11 };
    QUrl url(Protocol protocol, const QString &name) const;
    QString root() const;   // the folder served
    QString caPath() const; // the server's certificate, its own CA
    // A sparse file of zeros under root(); its SHA-256 as lower-case hex, empty on failure.
    QString makeSparseFile(const QString &name, qint64 bytes);
    QString error() const { return m_error; }

private:
    bool launch();

    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess m_process;
    int m_http2Port = 0;
    int m_http11Port = 0;
    QString m_error;
    QByteArray m_previousCA;
    bool m_hadPreviousCA = false;
    bool m_trusted = false;
};
