#pragma once

#include "Pelmora/desktop/Placements.h"
#include "Pelmora/desktop/Shuffle.h"
#include "Pelmora/shop/APIClient.h"
#include "Pelmora/shop/FileFetcher.h"
#include "Pelmora/shop/Models.h"
#include "Pelmora/shop/Notice.h"
#include "Pelmora/shop/Replies.h"
#include "Pelmora/shop/ShopChange.h"
#include "Platform/Async.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

class Account;
class Displays;
class SpacesHelper;

// The application's store of everything it knows about the shop: the catalogue, the
// packs this machine may use, the colourways seen, downloads, the notice line and the
// history of set wallpapers. One per process, on the main thread. Every observable
// setter announces a change only when the value differs.
class Shop : public QObject
{
    Q_OBJECT
    Q_PROPERTY(StateKind stateKind READ stateKind NOTIFY stateChanged)
    Q_PROPERTY(QString stateMessage READ stateMessage NOTIFY stateChanged)
    Q_PROPERTY(QList<Pack> packs READ packs NOTIFY packsChanged)
    Q_PROPERTY(QList<Phase> phases READ phases NOTIFY phasesChanged)
    Q_PROPERTY(PackMap owned READ owned NOTIFY ownedChanged)
    Q_PROPERTY(PackMap bought READ bought NOTIFY boughtChanged)
    Q_PROPERTY(PackMap free READ free NOTIFY freeChanged)
    Q_PROPERTY(ProgressMap progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QSet<QString> downloaded READ downloaded NOTIFY downloadedChanged)
    Q_PROPERTY(QDateTime lastChecked READ lastCheckedTime NOTIFY lastCheckedChanged)
    Q_PROPERTY(SeenMap seen READ seen NOTIFY seenChanged)
    Q_PROPERTY(bool showsUnreleased READ showsUnreleased WRITE setShowsUnreleased NOTIFY showsUnreleasedChanged)
    Q_PROPERTY(History history READ history NOTIFY historyChanged)
    Q_PROPERTY(bool isGoingBack READ isGoingBack NOTIFY isGoingBackChanged)

public:
    using PackMap = QMap<QString, OwnedPack>;            // pack slug -> pack
    using ProgressMap = QMap<QString, double>;          // transfer key -> fraction 0…1
    using SeenMap = QMap<QString, QSet<QString>>;       // pack slug -> colourway slugs
    using History = QList<QMap<QString, Placement>>;    // display id -> what it showed before

    enum class StateKind { failed, loading, ready };
    Q_ENUM(StateKind)

    // Whether the catalogue is available; failed carries the sentence shown.
    struct State {
        StateKind kind = StateKind::loading;
        QString message;

        static State loading() { return {StateKind::loading, {}}; }
        static State ready() { return {StateKind::ready, {}}; }
        static State failed(const QString &message) { return {StateKind::failed, message}; }

        bool operator==(const State &other) const
        {
            return kind == other.kind && (kind != StateKind::failed || message == other.message);
        }
    };

    // The last catalogue and library fetched, in "shop-cache.json" beside the other
    // files of the application. Every failure is silent: a file that can't be read or
    // decoded counts as no cache, a failed write keeps the old file.
    struct Cache {
        struct Saved {
            CatalogueReply catalogue;
            std::optional<LibraryReply> library;
            std::optional<QString> account; // accountIdentity of the library's token
            std::optional<QUrl> base;       // where the catalogue came from

            bool operator==(const Saved &) const = default;

            QByteArray toJson() const;
            // Throws DecodingError; "catalogue" is required, unknown keys are skipped.
            static Saved fromJson(QByteArrayView json);
        };

        static QUrl fileURL();
        // None when the file is missing, unreadable or doesn't decode; the last two are logged
        // once per file.
        static std::optional<Saved> read();
        // Written 0600 in a 0700 folder: the file holds the account's e-mail and library.
        static void save(const Saved &record);
        // Replaces catalogue and base; a file that doesn't decode starts over without a library.
        static void saveCatalogue(const CatalogueReply &catalogue, const std::optional<QUrl> &base);
        // Only into a file that already holds a catalogue.
        static void saveLibrary(const LibraryReply &library, const QString &token);
        // Drops library and account; catalogue and base stay.
        static void removeLibrary();
        // Lower-case hex SHA-256 of the token's UTF-8 bytes: 64 characters.
        static QString accountIdentity(const QString &token);
        // The cached library, only when it belongs to the account of `token`.
        static std::optional<LibraryReply> libraryFor(const Saved &record, const std::optional<QString> &token);
    };

    // One file found in the "Wallpapers" folder whose place and name parse.
    struct InstalledFile {
        QUrl url;
        QString key; // pack slug "/" colourway slug "/" edition raw value
        QString id;

        // Recognises Wallpapers/{pack}/{colourway}-{edition}-{file id}.heic; none for
        // any other name or a folder or colourway that is no valid slug.
        static std::optional<InstalledFile> parse(const QUrl &url);

        bool operator==(const InstalledFile &) const = default;
    };

    static inline const QString seenColourwaysKey = QStringLiteral("seenColourways");
    static inline const QString showsUnreleasedKey = QStringLiteral("showsUnreleasedPacks");

    // Reads "showsUnreleasedPacks" and "seenColourways"; reads no file, asks no server.
    Shop(Account &account, Displays &displays, SpacesHelper &helper, QObject *parent = nullptr);
    ~Shop() override;

    // The application's folder under the user's data home; nothing is created.
    static QUrl supportDirectory();
    // Where a file is, or will be, stored. An empty URL when the file's pack, colourway
    // or id is not a valid identifier, so that no unchecked text ever becomes a path.
    static QUrl fileURL(const WallpaperFile &file);
    // Whether a regular file is at the URL with exactly that size; nothing is read.
    static bool isOnDisk(const QUrl &url, qint64 expectedBytes);

    // The key of the picture a file delivers, independent of its version.
    static QString key(const WallpaperFile &file);

    // Each byte as two lower-case hexadecimal digits, in order.
    static QStringList hexPairs(QByteArrayView digest);

    // MARK: Observable fields. The setters are for the store's own flows and for tests.

    const State &state() const { return m_state; }
    StateKind stateKind() const { return m_state.kind; }
    QString stateMessage() const { return m_state.message; }
    void setState(const State &state);

    const QList<Pack> &packs() const { return m_packs; }
    void setPacks(const QList<Pack> &packs);
    const QList<Phase> &phases() const { return m_phases; }
    void setPhases(const QList<Phase> &phases);
    const PackMap &owned() const { return m_owned; }
    void setOwned(const PackMap &owned);
    const PackMap &bought() const { return m_bought; }
    void setBought(const PackMap &bought);
    const PackMap &free() const { return m_free; }
    void setFree(const PackMap &free);
    const ProgressMap &progress() const { return m_progress; }
    void setProgress(const ProgressMap &progress);
    const QSet<QString> &downloaded() const { return m_downloaded; }
    void setDownloaded(const QSet<QString> &downloaded);
    const std::optional<QDateTime> &lastChecked() const { return m_lastChecked; }
    QDateTime lastCheckedTime() const { return m_lastChecked.value_or(QDateTime()); }
    void setLastChecked(const std::optional<QDateTime> &date);
    const SeenMap &seen() const { return m_seen; }
    const std::optional<Notice> &message() const { return m_message; }
    void setMessage(const std::optional<Notice> &message);
    bool showsUnreleased() const { return m_showsUnreleased; }
    // Also writes "showsUnreleasedPacks" when the value is unchanged.
    void setShowsUnreleased(bool shows);
    const History &history() const { return m_history; }
    void setHistory(const History &history);
    bool isGoingBack() const { return m_isGoingBack; }
    void setIsGoingBack(bool goingBack);

    Account &account() const { return m_account; }
    Displays &displays() const { return m_displays; }
    SpacesHelper &helper() const { return m_helper; }
    bool libraryIsLive() const { return m_libraryIsLive; }
    void setLibraryIsLive(bool live) { m_libraryIsLive = live; }

    // MARK: Pack lists and seen colourways

    // Bought packs, earliest `since` first, undated ones last, catalogue order between equals.
    QList<Pack> yourPacks() const;
    // Free packs that weren't bought, in catalogue order.
    QList<Pack> freePacks() const;
    // Packs that are neither owned nor free: on sale, or unreleased while those are shown.
    QList<Pack> shopPacks() const;
    bool isInShop(const Pack &pack) const;
    bool sinceOrder(const Pack &first, const Pack &second) const;
    // Colourways of an owned pack that its seen entry lacks; 0 without an entry.
    qint64 newColourways(const Pack &pack) const;
    // Records the pack's current colourways as seen and writes "seenColourways".
    void markSeen(const QString &packSlug);

    // MARK: Queries and notices

    std::optional<Pack> pack(const QString &slug) const;
    bool isOwned(const Pack &pack) const;
    bool ownsColourway(const Colourway &colourway, const Pack &pack) const;
    bool hasNoFiles(const Pack &pack) const;
    // Exactly that edition's file; no fallback.
    std::optional<WallpaperFile> file(const Colourway &colourway, const Pack &pack, Edition edition) const;
    // The editions to offer.
    QList<Edition> files(const Colourway &colourway, const Pack &pack) const;
    // The edition a set will use: the preferred one, else automatic, else the first there is.
    std::optional<Edition> isReady(Edition preferred, const Colourway &colourway, const Pack &pack) const;
    bool isDownloaded(const Colourway &colourway, const Pack &pack) const;
    // The mean fraction of the colourway's files that are downloading.
    std::optional<double> downloadProgress(const Colourway &colourway, const Pack &pack) const;
    // Running downloads take the line; otherwise the message. The line follows a batch of
    // downloads as a whole: the transfers that ended while it ran count as done, and the
    // files "Download All" has yet to start as still to come.
    std::optional<Notice> notice() const;
    // Sets the message and clears it 6 s after its last showing.
    void show(const Notice &notice);

    // MARK: Catalogue and library refresh

    static inline const QString checksForNewFilesKey = QStringLiteral("checksForNewFiles");
    static constexpr std::chrono::hours checkInterval{6};

    // Applies the cache file (when nothing is loaded yet), then refreshes.
    QCoro::Task<> start();
    // (Re)starts the six-hourly check loop; there is no refresh at its start.
    void startChecking();
    // Catalogue, then library, then reconciliation; every failure ends in the state
    // and, signed in, a notice.
    QCoro::Task<> refresh();
    // Throws the library request's error, except a rejected token.
    QCoro::Task<> refreshLibrary(APIClient client);
    void applyCatalogue(const QList<CatalogueReply::PackReply> &packs, const QList<CatalogueReply::PhaseReply> &phases,
                        const std::optional<QUrl> &base);
    void applyLibrary(const QString &email, const QList<LibraryReply::PackReply> &packs);
    // owned = free with bought laid over it.
    void recomputeOwned();
    // What signing out leaves: the free packs, no live library, no links, no cached library.
    void forgetLibrary();
    // A public source only for https on the API base's own host.
    static std::optional<FileSource> freeFileSource(const QUrl &url);

    // MARK: Downloads and links

    static constexpr qsizetype linkBatchSize = 50;
    // A cached link is used only while it has longer than this to run.
    static constexpr std::chrono::seconds linkMargin{60};

    // What one transfer fetches, and where it goes.
    struct TransferParameters {
        QString key; // file or archive id
        QString pack;
        FileSource source;
        qint64 bytes = 0;
        std::optional<QString> sha256;
        QUrl destination;
    };

    // Puts the file in the downloaded-files folder, joining a running download of it.
    // The download runs on its own: a caller that goes away doesn't stop it.
    QCoro::Task<QUrl> install(WallpaperFile file);
    // Partial/{key}.partial in the support folder.
    static QUrl partialURL(const QString &key);
    // Downloads every missing file of an owned pack, links asked for in batches; stops
    // at the first failure with a notice.
    QCoro::Task<> downloadAll(Pack pack);
    bool isTransferring(const QString &key) const { return m_transfers.contains(key); }
    void finishTransfer(const QString &key);
    // The fetcher's progress callback: applied on the main thread, and only while the
    // transfer still runs.
    static FileFetcher::Progress reportProgress(QPointer<Shop> self, QString key);
    const QMap<QString, APIClient::Link> &links() const { return m_links; }

    // MARK: Downloaded-files folder

    // Files under Wallpapers/{pack}/ whose names parse; symbolic links are never followed.
    QList<InstalledFile> installedFiles() const;
    // Key -> file over every file of every owned pack; a later file for a key wins.
    QMap<QString, WallpaperFile> ownedFilesByKey() const;
    // The ids of the owned files on disk with their expected size.
    void refreshDownloaded();
    // Returns when the reconciliation this call asked for has ended.
    QCoro::Task<> reconcileFiles();
    // One pack's downloads, or every ".heic" in the folder when none is given; files a
    // display needs or a running set pinned stay, and so does anything being downloaded.
    void removeDownloads(const std::optional<Pack> &pack = std::nullopt);
    // Bytes of the regular files under "Wallpapers"; links are not followed.
    qint64 storageSize() const;
    // Deletes the item unless a display needs it or a running set pinned it.
    void removeUnlessKept(const QUrl &url);
    // A running set depends on the file: counted per path, so two sets of one file
    // don't release each other's pin.
    void pin(const QString &path);
    void unpin(const QString &path);
    bool isPinned(const QString &path) const { return m_pinned.value(path) > 0; }

    // MARK: Setting a colourway

    using Change = ShopChange;

    // The colourway has no file in that edition for this account.
    class Unavailable : public std::exception
    {
    public:
        QString description() const { return QStringLiteral("It isn't available to set yet."); }
        const char *what() const noexcept override { return "It isn't available to set yet."; }
    };

    using Placements = QMap<QString, Placement>; // display id -> placement
    static constexpr qsizetype historyLimit = 20;

    // A non-yielding change claims every display and supersedes earlier claims; a
    // yielding one takes no ticket where another change runs and raises nothing.
    Change beginChange(const QStringList &ids, bool yielding);
    // Counts the change out of `busy`.
    void endChange(const Change &change);
    // Makes the tickets that are still current stale.
    void invalidateChange(const Change &change);
    bool isCurrent(const Change &change, const QString &displayID) const;
    qint64 generation(const QString &displayID) const { return m_generations.value(displayID); }
    qint64 busyCount(const QString &displayID) const { return m_busy.value(displayID); }
    // Raises `busy` for the change's displays; endChange lowers it again.
    void countIn(const Change &change);

    template<typename V>
    static QMap<QString, V> keepDisplays(const QMap<QString, V> &map, const QStringList &ids)
    {
        QMap<QString, V> kept;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (ids.contains(it.key()))
                kept.insert(it.key(), it.value());
        }
        return kept;
    }
    static Change keepDisplays(const Change &change, const QStringList &ids) { return {keepDisplays(change.tickets, ids)}; }

    // Runs the body inside a change that is counted busy until the body ends, however it ends.
    template<typename T>
    QCoro::Task<T> withChange(QStringList ids, bool yielding, std::function<QCoro::Task<T>(Change)> body)
    {
        return withChangeFlow<T>(QPointer<Shop>(this), std::move(ids), yielding, std::move(body));
    }

    // Downloads the file if needed and sets it on the change's displays that are still
    // current afterwards. Gives the displays it set; empty when it was overtaken.
    // Throws Unavailable when the colourway has no file in that edition.
    QCoro::Task<Placements> set(Colourway colourway, Pack pack, Edition edition, Change change, bool remember);
    // Pins the file's place and installs it; the pin stays on success.
    QCoro::Task<QUrl> pinAndInstall(WallpaperFile file);
    // The recorded placements those displays show now, for the history.
    Placements targetDisplays(const QStringList &ids) const;
    // Appends a non-empty entry, keeping the newest 20.
    void recordHistory(const Placements &entry);
    // Puts a stored placement back on one display, downloading its file again if needed.
    QCoro::Task<bool> reapply(Placement placement, QString displayID, Change change);
    // Puts back what the newest history entry's displays showed.
    QCoro::Task<> goBack();
    // Gives the display back what it showed before a Focus wallpaper, in a change that
    // yields to any other change of that display; false when nothing was done.
    QCoro::Task<bool> restorePlacements(QString displayID, Shuffle::FocusRecord::Entry entry);
    // The shuffle whose put-back restorePlacements runs.
    void setShuffle(Shuffle *shuffle) { m_shuffle = shuffle; }
    bool isPlacementAvailable(const Placement &placement) const;
    // The editions of the colourway already downloaded, automatic first.
    QList<Edition> downloadedFile(const Colourway &colourway, const Pack &pack) const;
    // Milliseconds since 1970, rounded to the nearest.
    static qint64 nowMilliseconds();

    // MARK: Saving files to Downloads

    static constexpr int saveAttempts = 100;

    // Partial/{archive id}.zip in the support folder.
    static QUrl stagingURL(const Archive &archive);
    // Downloads the archive and moves it into the Downloads folder; every outcome is a notice.
    QCoro::Task<> saveArchive(Archive archive);
    // An item of the folder that doesn't exist yet: the name, then "name 2.ext", "name 3.ext"…
    static QUrl uniqueDownloadURL(const QString &filename, const QUrl &folder);

    // Why a file couldn't be moved into the Downloads folder; the platform's sentence.
    class MoveError : public std::exception
    {
    public:
        MoveError(int code, QString description);
        int code() const { return m_code; }
        QString description() const { return m_description; }
        const char *what() const noexcept override { return m_what.constData(); }

    private:
        int m_code;
        QString m_description;
        QByteArray m_what;
    };
    // Moves the file to `to` without ever replacing an item there: false when `to` is
    // taken. Across file systems it copies into a new file and removes the original.
    // Throws MoveError for any other failure.
    static bool moveWithoutReplacing(const QString &from, const QString &to);
    // Moves the file into the folder under a free name, trying the next free name when
    // one is taken meanwhile; `beforeMove` sees each target just before its move.
    static QUrl moveToFreeName(const QString &from, const QString &filename, const QUrl &folder,
                               const std::function<void(const QUrl &)> &beforeMove = {});

signals:
    void stateChanged();
    void packsChanged();
    void phasesChanged();
    void ownedChanged();
    void boughtChanged();
    void freeChanged();
    void progressChanged();
    void downloadedChanged();
    void lastCheckedChanged();
    void seenChanged();
    void messageChanged();
    void showsUnreleasedChanged();
    void historyChanged();
    void isGoingBackChanged();
    // notice() may have changed: messageChanged or progressChanged.
    void noticeChanged();

private:
    template<typename T>
    static QCoro::Task<T> withChangeFlow(QPointer<Shop> self, QStringList ids, bool yielding,
                                         std::function<QCoro::Task<T>(Change)> body)
    {
        const Change change = self->beginChange(ids, yielding);
        self->countIn(change);
        std::exception_ptr error;
        if constexpr (std::is_void_v<T>) {
            try {
                QCoro::Task<> running = body(change);
                co_await std::move(running);
            } catch (...) {
                error = std::current_exception();
            }
            if (self)
                self->endChange(change);
            if (error)
                std::rethrow_exception(error);
        } else {
            std::optional<T> result;
            try {
                QCoro::Task<T> running = body(change);
                T value = co_await std::move(running);
                result.emplace(std::move(value));
            } catch (...) {
                error = std::current_exception();
            }
            if (self)
                self->endChange(change);
            if (error)
                std::rethrow_exception(error);
            co_return std::move(*result);
        }
    }
    static QCoro::Task<Placements> setFlow(QPointer<Shop> self, Colourway colourway, Pack pack, Edition edition,
                                           Change change, bool remember);
    static QCoro::Task<QUrl> pinAndInstallFlow(QPointer<Shop> self, WallpaperFile file);
    static QCoro::Task<bool> reapplyFlow(QPointer<Shop> self, Placement placement, QString displayID, Change change);
    static QCoro::Task<> goBackFlow(QPointer<Shop> self);
    static QCoro::Task<> goBackBody(QPointer<Shop> self, Placements entry, Change change);
    static QCoro::Task<> saveArchiveFlow(QPointer<Shop> self, Archive archive);
    template<typename T>
    void assign(T &field, const T &value, void (Shop::*changed)());
    static QCoro::Task<> clearMessage(QPointer<Shop> self, Platform::Cancellation cancellation);
    static QCoro::Task<> startFlow(QPointer<Shop> self);
    static QCoro::Task<> checkLoop(QPointer<Shop> self, Platform::Cancellation cancellation);
    static QCoro::Task<> refreshFlow(QPointer<Shop> self);
    static QCoro::Task<> refreshLibraryFlow(QPointer<Shop> self, APIClient client);
    static QCoro::Task<> reconcileTask(QPointer<Shop> self);
    static QCoro::Task<> reconcilePass(QPointer<Shop> self);
    // False when the pass must end here.
    static QCoro::Task<bool> updateFile(QPointer<Shop> self, InstalledFile old, WallpaperFile newer, QUuid generation);
    static QCoro::Task<QUrl> installFlow(QPointer<Shop> self, WallpaperFile file);
    static QCoro::Task<QUrl> transfer(QPointer<Shop> self, TransferParameters parameters);
    // The running transfer of the key, or a new one with its progress at 0; looked up
    // and stored without a wait in between, so there is one transfer per key.
    static Platform::SharedResult<QUrl> joinOrStartTransfer(QPointer<Shop> self, const TransferParameters &parameters,
                                                            bool *joining);
    static QCoro::Task<> downloadAllFlow(QPointer<Shop> self, Pack pack);
    void insertDownloaded(const QString &id);
    void installSignOutHook();
    // The colourway's files by edition; none when the pack isn't owned or the colourway has no entry.
    const QMap<Edition, WallpaperFile> *filesOf(const Colourway &colourway, const Pack &pack) const;

    State m_state;
    QList<Pack> m_packs;
    QList<Phase> m_phases;
    PackMap m_owned;
    PackMap m_bought;
    PackMap m_free;
    ProgressMap m_progress;
    // The batch of downloads the notice line follows, while transfers run or files wait.
    struct Batch {
        int done = 0;           // transfers that ended in it
        QSet<QString> waiting;  // ids of files "Download All" has yet to start
    };
    Batch m_batch;
    // The file no longer waits: its transfer started, or it needed none.
    void stopWaiting(const QString &id);
    QSet<QString> m_downloaded;
    std::optional<QDateTime> m_lastChecked;
    SeenMap m_seen;
    std::optional<Notice> m_message;
    bool m_showsUnreleased = false;
    Account &m_account;
    Displays &m_displays;
    SpacesHelper &m_helper;
    QPointer<Shuffle> m_shuffle;
    History m_history;
    bool m_isGoingBack = false;
    QMap<QString, qint64> m_generations; // display id -> change-ticket generation
    QMap<QString, qint64> m_busy;        // display id -> running changes
    FileFetcher m_fetcher;
    std::optional<QString> m_libraryETag;
    bool m_libraryIsLive = false;
    std::optional<Platform::SharedResult<void>> m_reconciling;
    bool m_reconcileRequested = false;
    QHash<QString, int> m_pinned;                            // absolute path -> running sets that need it
    QMap<QString, APIClient::Link> m_links;                  // file id -> download link
    QMap<QString, Platform::SharedResult<QUrl>> m_transfers; // transfer key -> running download
    std::optional<Platform::Cancellation> m_updating;
    std::optional<Platform::Cancellation> m_clearing;
};
