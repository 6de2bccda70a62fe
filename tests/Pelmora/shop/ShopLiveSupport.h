#pragma once

// A store that talks to the local shop: the API base points at it, the keychain is in
// memory, and every test starts without cache, downloads or recorded requests.

#include "Pelmora/shop/Keychain.h"
#include "Platform/session/SecretService.h"
#include "support/LocalShop.h"

#include "Pelmora/shop/ShopTestSupport.h"
#include "support/ClientTestSupport.h"

#include <QDir>
#include <memory>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

struct LiveShop {
    LocalShop server;
    Platform::FakeSecretStore first;
    Platform::FakeSecretStore second;

    // Call once, before anything reads the API base.
    bool start(const QStringList &arguments = {})
    {
        if (!server.start(arguments))
            return false;
        qputenv("PELMORA_API_BASE", server.baseURL().toString().toUtf8());
        Keychain::setStores(&first, &second);
        return APIClient::defaultBase() == server.baseURL();
    }
    void stop() { Keychain::setStores(nullptr, nullptr); }

    bool reset()
    {
        Keychain::remove(Keychain::Item::sessionToken);
        Keychain::remove(Keychain::Item::pendingRevocation);
        QDir(Shop::supportDirectory().toLocalFile()).removeRecursively();
        return server.reset();
    }

    // A signed-in token, stored where the account and the store read it.
    QString signIn()
    {
        const QString token = server.issueToken();
        (void)Keychain::save(token, Keychain::Item::sessionToken);
        return token;
    }

    // A signed-in store that has fetched catalogue and library; none when that failed.
    std::unique_ptr<ShopFixture> readyShop()
    {
        signIn();
        auto f = std::make_unique<ShopFixture>();
        if (!awaitTask(f->shop->refresh()).finished || !f->shop->owned().contains(QStringLiteral("coast")))
            return nullptr;
        return f;
    }

    // The files each request to `path` asked for: one count per request.
    QList<int> requestedFileCounts(const QString &path)
    {
        QList<int> counts;
        for (const QJsonValue &request : server.requests(path)) {
            const QJsonDocument body = QJsonDocument::fromJson(request[QStringLiteral("body")].toString().toUtf8());
            counts.append(int(body[QStringLiteral("files")].toArray().size()));
        }
        return counts;
    }
};

inline const QString catalogueEndpoint = QStringLiteral("/api/app/v1/catalogue");
inline const QString libraryEndpoint = QStringLiteral("/api/app/v1/library");
inline const QString downloadsEndpoint = QStringLiteral("/api/app/v1/downloads");

inline QString wallpapersFolder() { return Shop::supportDirectory().toLocalFile() + QStringLiteral("/Wallpapers"); }

// A file where the scan looks, with some bytes in it.
inline QString placeFile(const QString &relativePath, const QByteArray &bytes = QByteArray(10, 'x'))
{
    const QString path = wallpapersFolder() + u'/' + relativePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

inline QJsonObject statusFault(const QString &match, int code, int times = 1)
{
    return {{"match", match}, {"kind", "status"}, {"code", code}, {"times", times}};
}
