/*
 * Builds an AppDelegate whose parts run on a fake desktop and on settings in a temporary
 * directory, and lets a test lay out its world step by step. The usual order is own() for the
 * catalogue and library, connect() for the screens, then download(), fromLocalFile() or place()
 * for single colourways, which are named by "pack/colourway" keys throughout. Tasks begun with
 * start() leave their end in a shared Outcome, from which failureOf() reads the kind of failure.
 */
#pragma once

// The application delegate over a fake desktop, with a shop whose catalogue and library
// the test lays out, as the actions reach it through AppDelegate::shared().

#include "Pelmora/AppDelegate.h"
#include "Pelmora/automation/Intents.h"
#include "Platform/UserDefaults.h"

#include "Pelmora/shop/ShopTestSupport.h"
#include "support/ClientTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

// The members' order matters: `defaults` takes its path from `dir`, and the delegate's parts use
// the workspace and the defaults, so the delegate comes last.
struct IntentsFixture {
    static inline const QString appID = QStringLiteral("com.example.test");

    Platform::FakeWorkspace workspace;
    QTemporaryDir dir;
    Platform::UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    std::unique_ptr<AppDelegate> delegate;

    IntentsFixture()
    {
        // This directory and the placements file lie outside `dir` and outlast a fixture, so they
        // are cleared before the delegate is built and could read what an earlier test left.
        QDir(Shop::supportDirectory().toLocalFile()).removeRecursively();
        QFile::remove(placementsURL(appID).toLocalFile());
        AppDelegate::Builders b;
        // The builders capture the fixture itself, so they may run only while it lives and stays
        // where it is.
        b.displays = [this] { return std::make_unique<Displays>(workspace, appID); };
        b.helper = [] {
            return std::make_unique<SpacesHelper>(std::make_unique<RecordingLoginItem>(),
                                                  std::make_unique<NoHelperProcesses>(),
                                                  Platform::UserDefaults::standard());
        };
        b.favourites = [this] { return std::make_unique<Favourites>(defaults); };
        b.account = [] {
            return std::make_unique<Account>([] {
                return APIClient(QUrl(QStringLiteral("https://127.0.0.1:1/api/app/v1")), APIClient::makeSession());
            });
        };
        // Takes its neighbours from the delegate, which therefore has to have them by the time it
        // builds the shop; the shuffle in turn needs the shop.
        b.shop = [](AppDelegate &d) { return std::make_unique<Shop>(d.account(), d.displays(), d.helper()); };
        b.shuffle = [this](AppDelegate &d) {
            return std::make_unique<Shuffle>(d.shop(), d.displays(), d.favourites(), defaults);
        };
        delegate = std::make_unique<AppDelegate>(b, std::make_unique<AppDelegate::Steps>());
    }
    ~IntentsFixture()
    {
        // Done by hand rather than left to the members' destruction, so that events still queued
        // run in drainEvents() while the workspace and the defaults exist.
        delegate.reset();
        drainEvents();
    }

    Shop &shop() { return delegate->shop(); }
    Displays &displays() { return delegate->displays(); }
    Shuffle &shuffle() { return delegate->shuffle(); }
    Favourites &favourites() { return delegate->favourites(); }

    // The same key gives the same id each time: "f_" and the first 16 hex digits of its hash, 18
    // characters in all.
    static QString fileID(const QString &text)
    {
        return QStringLiteral("f_")
               + QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
    }

    // The catalogue as given; each key "pack/colourway" in `withFiles` gets an automatic
    // file; packs whose slug is in `bought` are bought (in that order of purchase), the
    // others free.
    void own(const QList<Pack> &catalogue, const QStringList &withFiles, const QStringList &bought = {})
    {
        shop().setPacks(catalogue);
        Shop::PackMap boughtMap;
        Shop::PackMap freeMap;
        for (const Pack &p : catalogue) {
            // The position in `bought` becomes the purchase time: the first slug gets second 1,
            // the next second 2. A slug that isn't there gives -1 and no date.
            const qsizetype order = bought.indexOf(p.slug);
            OwnedPack o = ::owned(p.slug, order >= 0 ? std::optional(QDateTime::fromSecsSinceEpoch(order + 1))
                                                     : std::nullopt);
            for (const Colourway &c : p.colourways) {
                const QString key = p.slug + u'/' + c.slug;
                if (withFiles.contains(key))
                    o.files[c.slug].insert(Edition::automatic,
                                           wallpaper(fileID(key), p.slug, c.slug, Edition::automatic));
            }
            // Being bought goes before being free, and a pack that is neither stays in the
            // catalogue without being owned.
            if (order >= 0)
                boughtMap.insert(p.slug, o);
            else if (p.isFree)
                freeMap.insert(p.slug, o);
        }
        shop().setBought(boughtMap);
        shop().setFree(freeMap);
        // No slug is in both maps, so joining them overwrites nothing.
        Shop::PackMap all = freeMap;
        for (auto it = boughtMap.cbegin(); it != boughtMap.cend(); ++it)
            all.insert(it.key(), it.value());
        shop().setOwned(all);
        shop().setState(Shop::State::ready());
    }

    // Screens with these UUIDs, the first one primary, showing nothing yet.
    void connect(const QStringList &ids)
    {
        // Each call replaces all the screens. They stand side by side, 100 wide: two ids give
        // frames starting at 0 and 100, and the one at 0 is primary.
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
        // The displays learn of the new screens only by looking at the workspace again.
        displays().refresh();
    }

    WallpaperFile fileOf(const QString &key, Edition edition = Edition::automatic)
    {
        // A key that isn't in the library gives a default-made file and no error, so own() has to
        // come first with the key in `withFiles`.
        const QStringList parts = key.split(u'/');
        return shop().owned().value(parts.value(0)).files.value(parts.value(1)).value(edition);
    }

    // The colourway's file where the store keeps downloads.
    void download(const QString &key, Edition edition = Edition::automatic)
    {
        // Writes as many bytes as the record states, 10 for a file made by wallpaper(), and then
        // adds the id to the downloaded set. Both are needed: the file on disk and the shop's
        // knowledge of it.
        const WallpaperFile file = fileOf(key, edition);
        const QString path = Shop::fileURL(file).toLocalFile();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        if (out.open(QIODevice::WriteOnly))
            out.write(QByteArray(int(file.bytes), 'x'));
        QSet<QString> ids = shop().downloaded();
        ids.insert(file.id);
        shop().setDownloaded(ids);
    }

    // Makes the colourway's automatic file come from a local file, so that setting it
    // first copies it in the background.
    void fromLocalFile(const QString &key)
    {
        const QStringList parts = key.split(u'/');
        const QString source = dir.filePath(fileID(key) + QStringLiteral(".source"));
        QFile out(source);
        if (out.open(QIODevice::WriteOnly))
            out.write(QByteArray(4096, 'y'));
        // Closed here so that all 4096 bytes are on disk before the file is named as a source.
        out.close();
        Shop::PackMap owned = shop().owned();
        // Indexing would add an empty entry for an unknown key, so the colourway must already have
        // its file from own(). The change is made in a copy and handed back through setOwned();
        // the bought and free maps keep the old record.
        WallpaperFile &file = owned[parts.value(0)].files[parts.value(1)][Edition::automatic];
        file.bytes = 4096;
        // The digest made up by wallpaper() wouldn't match the bytes just written, so it is
        // dropped, and the size is set to theirs.
        file.sha256.reset();
        file.source = FileSource::local(QUrl::fromLocalFile(source));
        shop().setOwned(owned);
    }

    // Records a placement of `key` on the display and shows its picture unless told otherwise.
    void place(const QString &id, const QString &key, bool shown = true)
    {
        const QStringList parts = key.split(u'/');
        Placement placement;
        placement.pack = parts.value(0);
        placement.colourway = parts.value(1);
        placement.edition = QStringLiteral("appearance");
        // Hex keeps the key's slash from becoming a directory: "a/b" gives 612f62.heic. Nothing is
        // written at that path; only its name is compared.
        placement.path = dir.filePath(key.toUtf8().toHex() + ".heic");
        displays().recordPlacement(placement, id);
        // With `shown` false the placement is recorded all the same, but the display has another
        // picture, as if a person had changed it since.
        workspace.pictures[id] = QUrl::fromLocalFile(shown ? placement.path : dir.filePath(QStringLiteral("other.png")));
        displays().refresh();
    }

    // "pack/colourway" of what the display's placement records, while it shows it.
    QString shownKey(const QString &id)
    {
        // Looks at the desktop afresh, so a picture changed since the last refresh counts. An
        // unknown display gives an empty string, as does one without a placement to show.
        displays().refresh();
        for (const Pelmora::Display &display : displays().all()) {
            if (display.id != id)
                continue;
            if (const auto placement = displays().placement(display))
                return placement->pack + u'/' + placement->colourway;
        }
        return {};
    }
};

// A task started now whose end the test looks at later.
template<typename T>
std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task)
{
    // Held by both the running task and the test, so it stays valid whichever of them lets go
    // first.
    auto outcome = std::make_shared<Outcome<T>>();
    Platform::spawn(detail::collect(std::move(task), outcome));
    return outcome;
}

template<typename T>
std::optional<Intents::Failure::Case> failureOf(const Outcome<T> &outcome)
{
    // Gives nothing both for a task that succeeded and for one that failed with some other error,
    // so a test that needs to tell these apart has to look at the outcome itself.
    if (const auto failure = outcome.template errorAs<Intents::Failure>())
        return failure->which();
    return std::nullopt;
}
