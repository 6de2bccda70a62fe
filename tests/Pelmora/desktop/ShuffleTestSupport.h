#pragma once

// A shuffle over a store with stand-ins for its neighbours and its own defaults file.

#include "Pelmora/desktop/Favourites.h"
#include "Pelmora/desktop/Shuffle.h"
#include "Platform/UserDefaults.h"

#include "Pelmora/shop/ShopTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

struct ShuffleFixture : ShopFixture {
    QTemporaryDir dir;
    Platform::UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    Favourites favourites{defaults};
    std::unique_ptr<Shuffle> shuffle;

    // A new Shuffle reading the defaults as they are now.
    Shuffle &make()
    {
        shuffle.reset();
        shuffle = std::make_unique<Shuffle>(*shop, displays, favourites, defaults);
        return *shuffle;
    }

    // Owns each pack with a file for every colourway named in `withFiles` ("pack/colourway").
    void own(const QList<Pack> &catalogue, const QStringList &withFiles, bool free = false)
    {
        shop->setPacks(catalogue);
        Shop::PackMap owned;
        int n = 0;
        for (const Pack &p : catalogue) {
            OwnedPack o = ::owned(p.slug, free ? std::nullopt : std::optional(QDateTime::fromSecsSinceEpoch(++n)));
            for (const Colourway &c : p.colourways)
                if (withFiles.contains(p.slug + u'/' + c.slug))
                    o.files[c.slug].insert(Edition::automatic,
                                           wallpaper(fileID(p.slug + u'/' + c.slug), p.slug, c.slug, Edition::automatic));
            owned.insert(p.slug, o);
        }
        if (free)
            shop->setFree(owned);
        else
            shop->setBought(owned);
        shop->setOwned(owned);
        shop->setState(Shop::State::ready());
    }

    // Screens with these UUIDs, showing nothing yet.
    void connect(const QStringList &ids)
    {
        workspace.screenList.clear();
        int x = 0;
        for (const QString &id : ids) {
            Platform::Screen screen;
            screen.displayUUID = id;
            screen.name = id;
            screen.frame = QRect(x, 0, 100, 100);
            screen.isPrimary = x == 0;
            x += 100;
            workspace.screenList.append(screen);
        }
        displays.refresh();
    }

    // A valid file id ("f_" and hex digits) of its own for any text.
    static QString fileID(const QString &text)
    {
        return QStringLiteral("f_") + QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
    }

    // Owns the pack anew with files in exactly these editions for the colourway.
    void setEditions(const QString &key, const QList<Edition> &editions)
    {
        const QStringList parts = key.split(u'/');
        Shop::PackMap owned = shop->owned();
        OwnedPack &o = owned[parts.value(0)];
        QMap<Edition, WallpaperFile> files;
        for (Edition edition : editions)
            files.insert(edition, wallpaper(fileID(key + rawValue(edition)), parts.value(0), parts.value(1), edition));
        o.files[parts.value(1)] = files;
        shop->setOwned(owned);
        if (shop->bought().contains(parts.value(0)))
            shop->setBought(owned);
    }

    // Puts the colourway's file for the edition where the store keeps downloads.
    void download(const QString &key, Edition edition = Edition::automatic)
    {
        const QStringList parts = key.split(u'/');
        const WallpaperFile file = shop->owned().value(parts.value(0)).files.value(parts.value(1)).value(edition);
        const QString path = Shop::fileURL(file).toLocalFile();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        if (out.open(QIODevice::WriteOnly))
            out.write(QByteArray(int(file.bytes), 'x'));
        QSet<QString> ids = shop->downloaded();
        ids.insert(file.id);
        shop->setDownloaded(ids);
    }

    // Records a placement of `key` on the display and shows its picture unless told otherwise.
    void place(const QString &id, const QString &key, bool shown = true, const QString &edition = QStringLiteral("appearance"))
    {
        const QStringList parts = key.split(u'/');
        Placement placement;
        placement.pack = parts.value(0);
        placement.colourway = parts.value(1);
        placement.edition = edition;
        placement.path = dir.filePath(key.toUtf8().toHex() + ".heic");
        displays.recordPlacement(placement, id);
        workspace.pictures[id] = QUrl::fromLocalFile(shown ? placement.path : dir.filePath(QStringLiteral("other.png")));
        displays.refresh();
    }
};
