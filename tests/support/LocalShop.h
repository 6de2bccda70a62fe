#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSslConfiguration>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// The local HTTPS shop (tools/shop) for tests. start() runs the program with a state
// folder of its own, waits until it listens and points PELMORA_TEST_CA at its CA; the
// control calls below are synchronous, bounded, and trust that CA (nothing else).
class LocalShop
{
public:
    LocalShop();
    ~LocalShop();
    LocalShop(const LocalShop &) = delete;
    LocalShop &operator=(const LocalShop &) = delete;

    // Extra arguments go to the program, e.g. {"--packs", "large:120"}.
    bool start(const QStringList &arguments = {});
    void stop();
    bool isRunning() const;

    QUrl baseURL() const;         // https://127.0.0.1:PORT/api/app/v1
    QUrl fileHostURL() const;     // https://127.0.0.1:PORT (signed files under /files/, free ones under /public/files/)
    QUrl otherHostURL() const;    // https://localhost:PORT: the same server under another host name
    QUrl plainHTTPURL() const;    // http://127.0.0.1:HTTP_PORT: the same routes without TLS
    QUrl verificationURL() const; // the sign-in page
    QString caPath() const;
    QString stateDir() const;
    int port() const { return m_port; }
    int httpPort() const { return m_httpPort; }

    bool reset();
    bool addFault(const QJsonObject &fault);
    bool addFaults(const QJsonArray &faults);
    QJsonArray faults();                                  // with "remaining" and "fired"
    QJsonArray requests(const QString &pathPrefix = {});  // every request but the control calls
    int requestCount(const QString &pathPrefix);
    bool approve(const QString &userCode = {});           // no code: the newest pending one
    bool deny(const QString &userCode = {});
    bool expire(const QString &userCode = {});            // no code: every code
    QJsonArray deviceCodes();
    QJsonObject content();
    QJsonObject setOwner(const QJsonObject &change);      // {"owns"|"add"|"remove": [slugs], "email": text}
    QJsonObject setSettings(const QJsonObject &settings); // deviceCodeLifetime, deviceInterval, linkLifetime, linkExpiresAt
    QString issueToken();                                 // a signed-in token without the device flow
    QUrl link(const QString &id, qint64 lifetimeSeconds = 600); // a signed file-host link
    QJsonObject makeBigFile(qint64 bytes);                // {"id", "bytes", "sha256", "url", "publicUrl"}
    bool quit();

    struct Reply
    {
        int status = 0; // 0: no HTTP answer
        QByteArray body;
        QJsonDocument json() const { return QJsonDocument::fromJson(body); }
    };
    Reply control(const QByteArray &method, const QString &path, const QJsonDocument &body = {}, int timeoutMs = 15000);
    QString log() const; // what the program printed

private:
    QJsonObject postObject(const QString &path, const QJsonDocument &body, int expectedStatus = 200);

    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess m_process;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QSslConfiguration m_tls;
    QString m_caPath;
    int m_port = 0;
    int m_httpPort = 0;
    QByteArray m_previousCA;
    bool m_hadPreviousCA = false;
};
