/*
 * Puts wallpapers on displays, remembers what they replaced and goes back to it. Changes that
 * overlap are kept apart by two counters per display: m_generations says which change owns the
 * display, m_busy how many changes are at work on it. A Change carries the generations it was
 * given as tickets, and setFlow compares them again after its download, so that a slow request
 * can't overwrite a newer one. The coroutines hold the Shop through a QPointer and test it after a
 * wait before they use it again.
 */
#include "Pelmora/shop/Shop.h"

#include "Pelmora/desktop/Displays.h"
#include "Pelmora/desktop/SpacesHelper.h"

#include <QFileInfo>

#include <chrono>
#include <cmath>

// Rounds to the nearest millisecond instead of cutting off: 1500 microseconds give 2, 1499 give 1.
// Present-day microsecond counts are below 2^53, so the double holds them exactly.
qint64 Shop::nowMilliseconds()
{
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return qint64(std::llround(double(micros) / 1000.0));
}

// A normal change claims each display by raising its generation: from 4 to 5, with ticket 5, which
// makes a ticket of 4 stale. A yielding change claims nothing: it skips busy displays and takes
// the present generation of the others, so a later normal change overrules it.
Shop::Change Shop::beginChange(const QStringList &ids, bool yielding)
{
    Change change;
    for (const QString &id : ids) {
        if (!yielding)
            m_generations[id] = m_generations.value(id) + 1;
        else if (m_busy.value(id) != 0)
            continue;
        change.tickets.insert(id, m_generations.value(id));
    }
    return change;
}

// Must be paired with endChange for the same change, or its displays stay busy and yielding
// changes keep skipping them.
void Shop::countIn(const Change &change)
{
    for (auto it = change.tickets.cbegin(); it != change.tickets.cend(); ++it)
        m_busy[it.key()] = m_busy.value(it.key()) + 1;
}

void Shop::endChange(const Change &change)
{
    for (auto it = change.tickets.cbegin(); it != change.tickets.cend(); ++it)
        m_busy[it.key()] = m_busy.value(it.key()) - 1;
}

// Makes the change's own tickets stale without giving the display to another change: ticket 5 at
// generation 5 moves it to 6. At generation 6 nothing happens, since raising it again would cut
// off the newer owner.
void Shop::invalidateChange(const Change &change)
{
    for (auto it = change.tickets.cbegin(); it != change.tickets.cend(); ++it) {
        // A later change owns the display when the generation moved on.
        if (m_generations.value(it.key()) == it.value())
            m_generations[it.key()] = it.value() + 1;
    }
}

// A display without a ticket in this change is never current, which covers those that a yielding
// change skipped.
bool Shop::isCurrent(const Change &change, const QString &displayID) const
{
    const auto ticket = change.tickets.constFind(displayID);
    return ticket != change.tickets.cend() && *ticket == m_generations.value(displayID);
}

// Displays that are not connected or have no known placement are left out, so the result may be
// smaller than ids.
Shop::Placements Shop::targetDisplays(const QStringList &ids) const
{
    Placements shown;
    for (const Pelmora::Display &display : m_displays.all()) {
        if (!ids.contains(display.id))
            continue;
        if (const std::optional<Placement> placement = m_displays.placement(display))
            shown.insert(display.id, *placement);
    }
    return shown;
}

// An empty entry would make one step back do nothing, so it isn't stored. Beyond historyLimit the
// oldest entries go first.
void Shop::recordHistory(const Placements &entry)
{
    if (entry.isEmpty())
        return;
    History history = m_history;
    history.append(entry);
    while (history.size() > historyLimit)
        history.removeFirst();
    setHistory(history);
}

QCoro::Task<QUrl> Shop::pinAndInstall(WallpaperFile file) { return pinAndInstallFlow(QPointer<Shop>(this), std::move(file)); }

// On success the pin is still held and the caller has to release it, as setFlow does; on failure
// it is released here.
QCoro::Task<QUrl> Shop::pinAndInstallFlow(QPointer<Shop> self, WallpaperFile file)
{
    const QString path = fileURL(file).toLocalFile();
    self->pin(path);
    std::exception_ptr error;
    QUrl url;
    try {
        QCoro::Task<QUrl> installing = self->install(file);
        url = co_await std::move(installing);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        if (self)
            self->unpin(path);
        std::rethrow_exception(error);
    }
    co_return url;
}

QCoro::Task<Shop::Placements> Shop::set(Colourway colourway, Pack pack, Edition edition, Change change, bool remember)
{
    return setFlow(QPointer<Shop>(this), std::move(colourway), std::move(pack), edition, std::move(change), remember);
}

QCoro::Task<Shop::Placements> Shop::setFlow(QPointer<Shop> self, Colourway colourway, Pack pack, Edition edition,
                                            Change change, bool remember)
{
    // Looked up before the tickets are checked, so a missing file throws even when there is no
    // display to set.
    const std::optional<WallpaperFile> file = self->file(colourway, pack, edition);
    if (!file)
        throw Unavailable();
    if (change.tickets.isEmpty())
        co_return Placements();

    QCoro::Task<QUrl> installing = self->pinAndInstall(*file);
    const QUrl url = co_await std::move(installing);
    const QString path = url.toLocalFile();
    if (!self)
        co_return Placements();

    // Decided after the download: newer requests may have claimed displays meanwhile.
    QStringList current;
    for (auto it = change.tickets.cbegin(); it != change.tickets.cend(); ++it) {
        if (self->isCurrent(change, it.key()))
            current.append(it.key());
    }
    if (current.isEmpty()) {
        // pinAndInstall left the file pinned, so each way out from here on releases it while the
        // Shop exists.
        self->unpin(path);
        co_return Placements();
    }

    // Read before setWallpaper, which gets the new placement for these displays; afterwards the
    // old ones could no longer be remembered.
    const Placements earlier = self->targetDisplays(current);
    Placement placement;
    placement.pack = pack.slug;
    placement.colourway = colourway.slug;
    placement.edition = rawValue(edition);
    placement.path = path;
    placement.setAt = nowMilliseconds();

    QStringList setIDs;
    std::exception_ptr error;
    try {
        QCoro::Task<QStringList> setting = self->m_displays.setWallpaper(url, current, placement);
        setIDs = co_await std::move(setting);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) {
        if (error)
            std::rethrow_exception(error);
        co_return Placements();
    }
    if (error) {
        self->unpin(path);
        std::rethrow_exception(error);
    }

    // Only displays that were really set enter the history. reapplyFlow passes false, so that
    // going back doesn't add a step of its own.
    if (remember)
        self->recordHistory(keepDisplays(earlier, setIDs));
    self->m_helper.setWanted(self->m_displays.file().useOnAllSpaces);
    self->unpin(path);
    Placements result;
    for (const QString &id : std::as_const(setIDs))
        result.insert(id, placement);
    co_return result;
}

QCoro::Task<bool> Shop::reapply(Placement placement, QString displayID, Change change)
{
    return reapplyFlow(QPointer<Shop>(this), std::move(placement), std::move(displayID), std::move(change));
}

// True when the wallpaper was set on the display. False covers a stale ticket, a pack that is gone
// or not owned, a missing colourway and no ready edition.
QCoro::Task<bool> Shop::reapplyFlow(QPointer<Shop> self, Placement placement, QString displayID, Change change)
{
    // Cut down to one display, because set works on each ticket in the change and would put this
    // placement on the others too.
    const Change narrowed = keepDisplays(change, {displayID});
    if (!self->isCurrent(narrowed, displayID))
        co_return false;

    if (QFileInfo::exists(placement.path)) {
        Placement again = placement;
        again.setAt = nowMilliseconds();
        QCoro::Task<QStringList> setting =
            self->m_displays.setWallpaper(QUrl::fromLocalFile(placement.path), {displayID}, again);
        const QStringList setIDs = co_await std::move(setting);
        if (self)
            self->m_helper.setWanted(self->m_displays.file().useOnAllSpaces);
        co_return !setIDs.isEmpty();
    }

    // The file went away: download it again, in the best edition there still is.
    const std::optional<Pack> pack = self->pack(placement.pack);
    if (!pack || !self->isOwned(*pack))
        co_return false;
    const auto colourway = std::find_if(pack->colourways.cbegin(), pack->colourways.cend(),
                                        [&](const Colourway &c) { return c.slug == placement.colourway; });
    if (colourway == pack->colourways.cend())
        co_return false;
    // An edition value that is no longer known falls back to automatic instead of giving up.
    const Edition preferred = editionFromRawValue(placement.edition).value_or(Edition::automatic);
    const std::optional<Edition> edition = self->isReady(preferred, *colourway, *pack);
    if (!edition)
        co_return false;
    QCoro::Task<Placements> setting = self->set(*colourway, *pack, *edition, narrowed, false);
    // Empty also when a newer change claimed the display during the download.
    const Placements setOn = co_await std::move(setting);
    co_return !setOn.isEmpty();
}

QCoro::Task<> Shop::goBack() { return goBackFlow(QPointer<Shop>(this)); }

QCoro::Task<> Shop::goBackBody(QPointer<Shop> self, Placements entry, Change change)
{
    for (auto it = entry.cbegin(); it != entry.cend(); ++it) {
        if (!self)
            co_return;
        // One display after the other: the next starts only when the wait for this one is over.
        QCoro::Task<bool> reapplying = self->reapply(it.value(), it.key(), change);
        (void)co_await std::move(reapplying);
    }
}

QCoro::Task<> Shop::goBackFlow(QPointer<Shop> self)
{
    // The flag keeps a second call from taking another entry while the first is still waiting.
    if (self->m_isGoingBack || self->m_history.isEmpty())
        co_return;
    History history = self->m_history;
    // The newest entry goes first, and it leaves the history before the work begins: a failed step
    // back is not offered again.
    const Placements entry = history.takeLast();
    self->setHistory(history);
    self->setIsGoingBack(true);

    std::exception_ptr error;
    try {
        std::function<QCoro::Task<>(Change)> body = [self, entry](Change change) {
            return goBackBody(self, entry, std::move(change));
        };
        QCoro::Task<> going = self->withChange<void>(entry.keys(), false, std::move(body));
        co_await std::move(going);
    } catch (...) {
        error = std::current_exception();
    }
    // Reset after success and failure alike, and before the rethrow, or going back would stay
    // blocked.
    if (self)
        self->setIsGoingBack(false);
    if (error)
        std::rethrow_exception(error);
}

namespace {
// Parameters by value: the frame keeps them while the put-back waits.
QCoro::Task<bool> putBackBody(QPointer<Shuffle> shuffle, QString displayID, Shuffle::FocusRecord::Entry entry,
                              Shop::Change change)
{
    if (!shuffle)
        co_return false;
    QCoro::Task<bool> putting = shuffle->putBack(std::move(entry), std::move(displayID), std::move(change));
    co_return co_await std::move(putting);
}
} // namespace

QCoro::Task<bool> Shop::restorePlacements(QString displayID, Shuffle::FocusRecord::Entry entry)
{
    // The body captures this pointer and not the Shop; putBackBody tests it, since the Shuffle may
    // be gone when the body runs.
    QPointer<Shuffle> shuffle = m_shuffle;
    std::function<QCoro::Task<bool>(Change)> body = [shuffle, displayID, entry](Change change) {
        return putBackBody(shuffle, displayID, entry, std::move(change));
    };
    return withChange<bool>({displayID}, true, std::move(body));
}

// Follows the checks of reapplyFlow without downloading. It doesn't ask whether an edition is
// ready, so true is no promise that reapply succeeds.
bool Shop::isPlacementAvailable(const Placement &placement) const
{
    if (QFileInfo::exists(placement.path))
        return true;
    const std::optional<Pack> found = pack(placement.pack);
    if (!found || !isOwned(*found))
        return false;
    return std::any_of(found->colourways.cbegin(), found->colourways.cend(),
                       [&](const Colourway &c) { return c.slug == placement.colourway; });
}

// The editions come in the order of allEditions; an unknown colourway or pack gives an empty list.
QList<Edition> Shop::downloadedFile(const Colourway &colourway, const Pack &pack) const
{
    QList<Edition> editions;
    const auto *files = filesOf(colourway, pack);
    if (!files)
        return editions;
    for (Edition edition : allEditions) {
        const auto file = files->constFind(edition);
        if (file != files->cend() && m_downloaded.contains(file->id))
            editions.append(edition);
    }
    return editions;
}
