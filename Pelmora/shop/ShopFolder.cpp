/*
 * Keeps the Wallpapers folder in step with the library: lists, measures and deletes its files and
 * replaces old versions with newer ones. A reconcile request sets a flag and joins or starts one
 * task, which runs passes as long as the flag is set again. A pass removes unowned files and hands
 * outdated ones to an update, which installs the new file, switches the displays over and only
 * then deletes the old one. Deletions spare files that a display protects or that are pinned. A
 * pass ends early when the store is gone or the account's generation has changed.
 */
#include "Pelmora/shop/Shop.h"

#include "Pelmora/desktop/Displays.h"
#include "Pelmora/shop/Account.h"
#include "Platform/Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include <sys/stat.h>

namespace {

QString wallpapersPath() { return Shop::supportDirectory().toLocalFile() + QStringLiteral("/Wallpapers"); }

// The entry's own kind: a symbolic link is never followed (QFileInfo would).
std::optional<mode_t> entryMode(const QString &path)
{
    struct stat status{};
    // Any failure gives no mode, not only a missing entry; a folder that can't be searched looks
    // the same.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return status.st_mode;
}

// True for a dangling link as well, since the entry itself is asked for and not its target.
bool itemExists(const QString &path) { return entryMode(path).has_value(); }

// Direct entries, hidden ones included.
QStringList entryPaths(const QString &folder)
{
    QStringList paths;
    const QDir dir(folder);
    if (!dir.exists())
        return paths;
    // QDir::System adds dangling links and special files such as sockets, which the other filters
    // leave out.
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                            QDir::Unsorted);
    for (const QString &name : names)
        paths.append(folder + u'/' + name);
    return paths;
}

// Every entry below the folder, at every depth; linked folders are not entered.
void walk(const QString &folder, const std::function<void(const QString &path, const struct stat &status)> &visit)
{
    // The entries are listed in full before the first visit, so the visitor may delete files as it
    // goes.
    for (const QString &path : entryPaths(folder)) {
        struct stat status{};
        // An entry that has vanished since the listing is skipped.
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            continue;
        // A folder is visited before its contents. lstat reports a linked folder as a link, so the
        // walk can't run in circles.
        visit(path, status);
        if (S_ISDIR(status.st_mode))
            walk(path, visit);
    }
}

} // namespace

// Looks exactly one folder deep. Files lying directly in Wallpapers, links, and names that parse()
// doesn't accept are left out, so reconcilePass() never touches them.
QList<Shop::InstalledFile> Shop::installedFiles() const
{
    QList<InstalledFile> result;
    for (const QString &folder : entryPaths(wallpapersPath())) {
        const std::optional<mode_t> folderMode = entryMode(folder);
        if (!folderMode || !S_ISDIR(*folderMode))
            continue;
        for (const QString &path : entryPaths(folder)) {
            const std::optional<mode_t> mode = entryMode(path);
            if (!mode || !S_ISREG(*mode))
                continue;
            if (std::optional<InstalledFile> file = InstalledFile::parse(QUrl::fromLocalFile(path)))
                result.append(*file);
        }
    }
    return result;
}

// Files are matched by key, which stays the same from one version to the next while the id
// differs; reconcilePass() tells an outdated file by that. If two files share a key, the later one
// wins.
QMap<QString, WallpaperFile> Shop::ownedFilesByKey() const
{
    QMap<QString, WallpaperFile> index;
    for (const OwnedPack &pack : m_owned) {
        for (const WallpaperFile &file : pack.allFiles())
            index.insert(key(file), file);
    }
    return index;
}

// Builds the set anew from what is on disk, so ids of deleted files and of packs no longer owned
// drop out.
void Shop::refreshDownloaded()
{
    QSet<QString> ids;
    for (const OwnedPack &pack : m_owned) {
        for (const WallpaperFile &file : pack.allFiles()) {
            if (isOnDisk(fileURL(file), file.bytes))
                ids.insert(file.id);
        }
    }
    setDownloaded(ids);
}

// With a pack, deletes that pack's files except those being transferred. Without one, deletes the
// heic files at any depth, but only while no transfer runs at all.
void Shop::removeDownloads(const std::optional<Pack> &pack)
{
    if (pack) {
        for (const WallpaperFile &file : m_owned.value(pack->slug).allFiles()) {
            if (m_transfers.contains(file.id))
                continue;
            const QString path = fileURL(file).toLocalFile();
            if (path.isEmpty())
                continue;
            if (!m_displays.isProtected(path) && !isPinned(path))
                (void)QFile::remove(path);
            // Goes by what is on disk, not by the result of the removal: a file that was already
            // gone loses its id too, and one that couldn't be deleted keeps it.
            if (!itemExists(path) && m_downloaded.remove(file.id))
                emit downloadedChanged();
        }
    } else if (m_transfers.isEmpty()) {
        // Unlike the branch for a pack, this also reaches files that belong to no owned pack.
        walk(wallpapersPath(), [this](const QString &path, const struct stat &status) {
            if (S_ISDIR(status.st_mode) || QFileInfo(path).suffix() != QLatin1String("heic"))
                return;
            // Pinned files are spared too: a set may be about to show one.
            if (!m_displays.isProtected(path) && !isPinned(path))
                (void)QFile::remove(path);
        });
    }
    refreshDownloaded();
}

// Adds up file lengths of regular files with any suffix. Links and the folders themselves count
// nothing.
qint64 Shop::storageSize() const
{
    qint64 total = 0;
    walk(wallpapersPath(), [&total](const QString &, const struct stat &status) {
        if (S_ISREG(status.st_mode))
            total += qint64(status.st_size);
    });
    return total;
}

// Pins are counted, and a new path starts from zero. Two pins of one file need two calls of
// unpin() before it may be deleted.
void Shop::pin(const QString &path) { ++m_pinned[path]; }

void Shop::unpin(const QString &path)
{
    auto it = m_pinned.find(path);
    if (it == m_pinned.end())
        return;
    // Pinned twice, the count goes from 2 to 1 and stays, then to 0 and is erased, so the map
    // holds no entry without a pin.
    if (--it.value() <= 0)
        m_pinned.erase(it);
}

void Shop::removeUnlessKept(const QUrl &url)
{
    if (!url.isLocalFile())
        return;
    const QString path = url.toLocalFile();
    if (m_displays.isProtected(path) || isPinned(path))
        return;
    // A failed deletion leaves the file; the next pass meets it again.
    (void)QFile::remove(path);
}

// A call during a running pass makes that pass stop at its next file and a fresh one follow. The
// caller waits for the whole task, the extra pass included.
QCoro::Task<> Shop::reconcileFiles()
{
    m_reconcileRequested = true;
    // A task that has ended counts as none, also one that ended before it was stored.
    if (!m_reconciling || m_reconciling->isFinished())
        m_reconciling = Platform::SharedResult<void>::of(reconcileTask(QPointer<Shop>(this)));
    // A copy, since the member may be replaced or the store destroyed during the wait.
    const Platform::SharedResult<void> running = *m_reconciling;
    co_await running;
}

QCoro::Task<> Shop::reconcileTask(QPointer<Shop> self)
{
    while (self && self->m_reconcileRequested) {
        // Cleared before the pass, not after it; otherwise a request made during the pass would be
        // lost.
        self->m_reconcileRequested = false;
        QCoro::Task<> pass = reconcilePass(self);
        co_await std::move(pass);
    }
}

QCoro::Task<> Shop::reconcilePass(QPointer<Shop> self)
{
    const QUuid generation = self->m_account.generation();
    const QList<InstalledFile> files = self->installedFiles();
    for (const InstalledFile &file : files) {
        if (!self || self->m_account.generation() != generation || self->m_reconcileRequested)
            co_return;
        const QString path = file.url.toLocalFile();
        // The list was made before the first update, and files may have gone during the waits
        // since.
        if (!itemExists(path))
            continue;
        // Built again for each file, because the library may have changed while an update was
        // awaited.
        const QMap<QString, WallpaperFile> index = self->ownedFilesByKey();
        const auto found = index.constFind(file.key);
        if (found == index.cend()) {
            // Unowned files go only once this run's library says so.
            if (self->m_libraryIsLive)
                self->removeUnlessKept(file.url);
            continue;
        }
        if (found->id == file.id)
            continue;
        // A newer version: replaced when a display uses the old one or it was never set.
        if (!self->m_displays.isInUse(path) && self->m_displays.file().applied.contains(path))
            continue;
        const WallpaperFile newer = *found;
        QCoro::Task<bool> updating = updateFile(self, file, newer, generation);
        const bool goOn = co_await std::move(updating);
        if (!goOn)
            co_return;
    }
    if (self)
        self->refreshDownloaded();
}

// The result tells the pass whether to go on. It is true after a failed download too, so one bad
// file doesn't hold up the rest, and false when the store, the account or the library has changed
// underneath.
QCoro::Task<bool> Shop::updateFile(QPointer<Shop> self, InstalledFile old, WallpaperFile newer, QUuid generation)
{
    QUrl installed;
    std::optional<QString> failure;
    try {
        QCoro::Task<QUrl> installing = self->install(newer);
        installed = co_await std::move(installing);
    } catch (const std::exception &error) {
        failure = userDescription(error);
    }
    if (!self)
        co_return false;
    if (failure) {
        // The old version stays; the next pass meets it again.
        qCCritical(lcShop, "Couldn't update %s: %s", qUtf8Printable(newer.id), qUtf8Printable(*failure));
        co_return true;
    }
    if (self->m_account.generation() != generation)
        co_return false;
    // The library may have changed during the download. The displays are switched only if the file
    // just installed is still the owned version for this key.
    const QMap<QString, WallpaperFile> index = self->ownedFilesByKey();
    const auto found = index.constFind(old.key);
    if (found == index.cend() || found->id != newer.id)
        co_return false;
    QCoro::Task<bool> replacing = self->m_displays.replaceFile(old.url.toLocalFile(), installed.toLocalFile());
    const bool replaced = co_await std::move(replacing);
    if (!self)
        co_return false;
    // Without a successful switch the old file stays, as a display may still need it.
    if (replaced)
        self->removeUnlessKept(old.url);
    co_return true;
}
