/*
 * Keeps a live list of the connected displays with their pictures, and ties it to a placement
 * record on disk that is read again before a change is made. The setters are coroutines that hold
 * a QPointer: they ask the workspace for the picture, and after their last wait reload the record,
 * edit m_file and call finishChange, which saves, refreshes and settles. Two maps bridge the
 * desktop's delay: m_setting speaks for a set still awaited, m_pending for a finished one the
 * desktop doesn't report yet. A watch on the folder of the released record leads to a refresh when
 * that record changes.
 */
#include "Pelmora/desktop/Displays.h"

#include "Pelmora/shop/Models.h"
#include "Platform/BuildSettings.h"
#include "Platform/Files.h"
#include "Platform/Logging.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QHashFunctions>
#include <QScopeGuard>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

using namespace std::chrono_literals;

namespace {

// How long a just-set picture shows before the desktop reports it.
constexpr auto overrideLasts = 3s;
constexpr auto settleInterval = 250ms;
// 12 passes of 250 ms make 3 s, the length of overrideLasts, so the last pass comes about when an
// override lapses and can drop it. Change the three values together.
constexpr int settlePasses = 12;

// The identifier is handed to placementsURL and releasedURL, so the fallback also decides which
// records are read when the build settings give none.
QString defaultAppID()
{
    const QString identifier = Platform::BuildSettings::bundleIdentifier();
    return identifier.isEmpty() ? QStringLiteral("com.corvelquillmarsh.Pelmora") : identifier;
}

// The decoded path alone, without scheme or host, so that a URL holding %20 equals a recorded path
// holding a space.
QString pathOf(const QUrl &url)
{
    return url.path();
}

// Integer division cuts towards zero, hence the half added first: 1499 µs gives 1999 / 1000 = 1,
// 1500 µs gives 2000 / 1000 = 2, and -1500 µs gives -2.
qint64 nowInMilliseconds()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const qint64 microseconds = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    // To the nearest millisecond, halves away from zero.
    return microseconds >= 0 ? (microseconds + 500) / 1000 : (microseconds - 500) / 1000;
}

// Sets the picture on one screen and gives the set's failure rather than throwing it,
// so that a flow can finish its bookkeeping first.
struct SetOutcome {
    std::exception_ptr failure; // QCoro's task can't carry an exception_ptr itself
};

// A null failure means the set worked. The URL and the screen are taken by value because they must
// live in the coroutine across the wait; the workspace is a reference and has to outlive it.
QCoro::Task<SetOutcome> trySetting(Platform::Workspace &workspace, QUrl url, Platform::Screen screen)
{
    SetOutcome outcome;
    try {
        auto setting = workspace.setDesktopImage(url, screen);
        co_await setting;
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

// Rethrows to get the exception's type back, as an exception_ptr can't be inspected directly. The
// pointer must not be null.
void logMoveFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        qCWarning(lcSpaces, "Couldn't move a display to the new file: %s", error.what());
    } catch (...) {
        qCWarning(lcSpaces, "Couldn't move a display to the new file");
    }
}

} // namespace

// MARK: Display

namespace Pelmora {

// QRectF's own comparison tolerates tiny differences; with it, two displays could be equal and
// still hash differently.
bool Display::operator==(const Display &other) const
{
    return id == other.id && name == other.name && frame.x() == other.frame.x() && frame.y() == other.frame.y()
           && frame.width() == other.frame.width() && frame.height() == other.frame.height() && isMain == other.isMain
           && wallpaper == other.wallpaper;
}

// Equal displays have equal normalized frames, so they hash alike. The 1 or 0 mixed in tells a
// display with a wallpaper, even an empty URL, from one without.
size_t qHash(const Display &display, size_t seed) noexcept
{
    const QRectF frame = display.frame.normalized();
    seed = qHashMulti(seed, display.id, display.name, frame.x(), frame.y(), frame.width(), frame.height(),
                      display.isMain);
    return display.wallpaper ? qHashMulti(seed, 1, *display.wallpaper) : qHashMulti(seed, 0);
}

} // namespace Pelmora

// MARK: Displays

Displays::Displays(QObject *parent)
    : Displays(Platform::Workspace::shared(), defaultAppID(), parent)
{
}

Displays::Displays(Platform::Workspace &workspace, const QString &appID, QObject *parent)
    : QObject(parent)
    , m_workspace(workspace)
    , m_appID(appID)
{
    // The first value is stored without telling anyone: there is no one yet.
    m_file = PlacementFile::read(placementsPath());
    // Passed on by hand: the refresh below normally reads the same record, and setFile returns
    // early on an equal one without telling the workspace.
    m_workspace.setSpansDesktops(m_file.useOnAllSpaces);
    refresh();
    connect(&m_workspace, &Platform::Workspace::screensChanged, this, &Displays::refresh);
    // The cast gives null when the process runs without a QGuiApplication; activation then
    // triggers no refresh, the other signals still do.
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                refresh();
        });
    }
    connect(&m_workspace, &Platform::Workspace::activeSpaceChanged, this, &Displays::refresh);
    // Creates the folder if need be, so that the watch can begin before anything was ever saved.
    watchRecords(true);
}

// Setters still waiting are not cancelled; their QPointer turns null, and they leave without
// touching the record.
Displays::~Displays()
{
    // Lets a waiting settle task end instead of sleeping on forever.
    m_settling.cancel();
}

QString Displays::placementsPath() const
{
    return placementsURL(m_appID).toLocalFile();
}

// Settling refreshes up to 12 times in a row; the comparison keeps passes that found nothing new
// from notifying the views.
void Displays::setAll(const QList<Display> &all)
{
    if (all == m_all)
        return;
    m_all = all;
    emit allChanged();
}

// The workspace gets the flag before fileChanged goes out, so listeners find both in agreement.
void Displays::setFile(const PlacementFile &file)
{
    if (file == m_file)
        return;
    m_file = file;
    m_workspace.setSpansDesktops(m_file.useOnAllSpaces);
    emit fileChanged();
}

// Replaces m_file as a whole, so edits not yet saved are lost. Reload first, then edit and save
// with no wait in between.
void Displays::reloadFile()
{
    setFile(PlacementFile::read(placementsPath()));
}

// Goes out before the edit is saved. A listener must not call refresh() from here: it would read
// the old file back and drop the edit.
void Displays::changedFile()
{
    emit fileChanged();
}

// If the write fails, m_file keeps the change only until the next reload. The watch gets another
// try afterwards, in case the folder has appeared since.
void Displays::save()
{
    savePlacementFile(m_file, placementsURL(m_appID));
    watchRecords(false);
}

bool Displays::savePlacementFile(const PlacementFile &record, const QUrl &url)
{
    QString error;
    if (record.write(url.toLocalFile(), &error))
        return true;
    qCWarning(lcSpaces, "Couldn't save %s: %s", qPrintable(QFileInfo(url.toLocalFile()).fileName()), qPrintable(error));
    return false;
}

// With screens at y -200 and 0, top is -200 and the frames land at y 0 and 200; x stays as it is.
QRectF Displays::displayFrame(const QRect &screenFrame, int top)
{
    return QRectF(screenFrame.x(), screenFrame.y() - top, screenFrame.width(), screenFrame.height());
}

// The record comes before the screens, so that a listener of allChanged that asks placement() is
// answered from the current record.
void Displays::refresh()
{
    reloadFile();
    const QList<Platform::Screen> screens = m_workspace.screens();
    // The highest edge counts every screen, those without an id too. The platform's y
    // grows downwards, so the highest edge is the smallest y.
    int top = 0;
    // On an empty list min_element returns the end, which must not be dereferenced.
    if (!screens.isEmpty()) {
        top = std::min_element(screens.cbegin(), screens.cend(), [](const auto &a, const auto &b) {
                  return a.frame.y() < b.frame.y();
              })->frame.y();
    }
    QList<Display> all;
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const Platform::Screen &screen = screens[i];
        if (!screen.displayUUID)
            continue;
        Display display;
        display.id = *screen.displayUUID;
        display.name = screen.name;
        display.frame = displayFrame(screen.frame, top);
        // Goes by the place in the system's list. If the first screen has no id it is skipped
        // above and no display is marked main; main() then falls back to the first one listed.
        display.isMain = i == 0;
        display.wallpaper = pictureOf(screen, display.id);
        all.append(display);
    }
    setAll(all);
}

// Prefers a just-set picture to a desktop that lags behind. Say B is set at 10 s while the desktop
// still answers A: B is given until the desktop answers B or 13 s is reached, and after that the
// desktop's own answer counts again. Both endings erase the entry, which lets settleFlow stop
// early once none is left.
std::optional<QUrl> Displays::pictureOf(const Platform::Screen &screen, const QString &id)
{
    const std::optional<QUrl> answer = m_workspace.desktopImageURL(screen);
    const auto pending = m_pending.find(id);
    if (pending == m_pending.end())
        return answer;
    if (answer && pathOf(*answer) == pathOf(pending->url)) {
        m_pending.erase(pending); // the desktop caught up
        return answer;
    }
    if (pending->until > Platform::Clock::shared().now())
        return pending->url;
    m_pending.erase(pending); // lapsed
    return answer;
}

// The order matters: refresh() reloads the record from disk, so edits in m_file must be saved
// before it. Settling comes last, for overrides the refresh left pending.
void Displays::finishChange()
{
    save();
    refresh();
    settle();
}

// A second set on the same display replaces the entry and starts its 3 s afresh.
void Displays::addOverride(const QString &id, const QUrl &url)
{
    Pending pending;
    pending.url = url;
    pending.until = Platform::Clock::shared().now() + overrideLasts;
    m_pending.insert(id, pending);
}

// One serial covers all displays of a set. If set 5 marks A and B and set 6 then marks B, B
// carries 6, and endSetting(5) removes only A's entry.
quint64 Displays::beginSetting(const QStringList &ids, const QString &path, const Placement &placement)
{
    const quint64 serial = ++m_settingSerial;
    for (const QString &id : ids)
        m_setting.insert(id, Setting{serial, path, placement});
    return serial;
}

void Displays::endSetting(quint64 serial)
{
    m_setting.removeIf([serial](const auto &entry) { return entry.value().serial == serial; });
}

// MARK: Queries

std::optional<Pelmora::Display> Displays::main() const
{
    for (const Display &display : m_all) {
        if (display.isMain)
            return display;
    }
    if (m_all.isEmpty())
        return std::nullopt;
    return m_all.front();
}

std::optional<Placement> Displays::placement(const Display &display) const
{
    // Between the desktop taking the picture and the set's return, the record still names
    // the old one: the display would show nothing of ours for that moment.
    const auto setting = m_setting.constFind(display.id);
    if (setting != m_setting.constEnd() && display.wallpaper && pathOf(*display.wallpaper) == setting->path)
        return setting->placement;
    const auto it = m_file.placements.constFind(display.id);
    if (it == m_file.placements.constEnd())
        return std::nullopt;
    // Another path means the picture was changed elsewhere, so the record no longer describes what
    // is on the display.
    if (!display.wallpaper || pathOf(*display.wallpaper) != it->path)
        return std::nullopt;
    return *it;
}

// Asks placement(), so a pack that is recorded but no longer on the display doesn't count.
bool Displays::isShowing(const Pack &pack) const
{
    return std::any_of(m_all.cbegin(), m_all.cend(), [&](const Display &display) {
        const auto shown = placement(display);
        return shown && shown->pack == pack.slug;
    });
}

bool Displays::isInUse(const QString &path) const
{
    for (const Display &display : m_all) {
        if (display.wallpaper && pathOf(*display.wallpaper) == path)
            return true;
    }
    // Includes placements of displays that aren't connected now, whose files m_all can't reveal.
    return std::any_of(m_file.placements.cbegin(), m_file.placements.cend(),
                       [&](const Placement &placement) { return placement.path == path; });
}

// The setters add paths to applied and take none out, so a file stays protected after its
// placement has moved on.
bool Displays::isProtected(const QString &path) const
{
    return isInUse(path) || m_file.applied.contains(path);
}

// A release counts only for the exact placement it names, matched by setAt. One recorded for setAt
// 1000 stops applying once the display gets a placement with setAt 2000, so old entries need no
// clearing here. Without a placement the answer is false, even if the record is unreadable.
bool Displays::releasedByHelper(const QString &displayID) const
{
    const auto placement = m_file.placements.constFind(displayID);
    if (placement == m_file.placements.constEnd())
        return false;
    // Read from disk on each call rather than taken from m_released, so the answer holds even
    // while the folder isn't watched.
    const Released released = readReleased();
    if (!released.exists)
        return false;
    if (!released.record)
        return true; // an unreadable record releases every placement
    const auto entry = released.record->released.constFind(displayID);
    return entry != released.record->released.constEnd() && *entry == placement->setAt;
}

// Three results: no file gives exists false; a file that decodes gives exists true with a record;
// one that can't be read or decoded gives exists true without a record.
Displays::Released Displays::readReleased() const
{
    const QString path = releasedURL(m_appID).toLocalFile();
    const Platform::Files::RecordBytes bytes = Platform::Files::readRecord(path);
    Released released;
    if (bytes.state == Platform::Files::RecordBytes::State::missing)
        return released;
    released.exists = true;
    if (bytes.state == Platform::Files::RecordBytes::State::read)
        released.record = ReleasedFile::decode(bytes.bytes);
    // The helper owns it and sets it aside; told here once, as every placement counts as released meanwhile.
    if (!released.record && Platform::Files::isFirstReport(path))
        qCWarning(lcSpaces, "The record of released placements couldn't be read; every placement counts as "
                            "released until the helper renews it");
    return released;
}

void Displays::watchRecords(bool createsFolder)
{
    // The folder, not the file: records are replaced by a rename, and may not exist yet.
    const QString folder = QFileInfo(releasedURL(m_appID).toLocalFile()).path();
    if (!m_recordsWatch) {
        m_recordsWatch = new QFileSystemWatcher(this);
        connect(m_recordsWatch, &QFileSystemWatcher::directoryChanged, this, &Displays::recordsChanged);
        // The starting point for recordsChanged, so that a release already on disk isn't announced
        // as new.
        m_released = readReleased();
    }
    // A removed folder leaves the watch; it is watched again once it is back.
    if (!m_recordsWatch->directories().isEmpty())
        return;
    if (createsFolder ? !Platform::Files::ensureDirectory(folder) : !QFileInfo(folder).isDir())
        return;
    // The exchange runs only when addPath fails, and its stored flag limits the warning to once
    // per object.
    if (!m_recordsWatch->addPath(folder) && !std::exchange(m_watchFailureTold, true))
        qCWarning(lcSpaces, "Pictures the user chose elsewhere show only after the next refresh: the record "
                            "folder can't be watched");
}

// The watch reports changes of the whole folder, so the record is compared with the last one seen
// and unrelated changes end here.
void Displays::recordsChanged()
{
    watchRecords(false);
    const Released released = readReleased();
    if (released == m_released)
        return;
    m_released = released;
    // A release means the user chose another picture there: the desktop shows it now.
    refresh();
    emit releasedChanged();
}

QMap<QString, Platform::Screen> Displays::screensByID() const
{
    QMap<QString, Platform::Screen> screens;
    for (const Platform::Screen &screen : m_workspace.screens()) {
        // insert() would let a later screen replace an earlier one with the same id; the check
        // keeps the first.
        if (screen.displayUUID && !screens.contains(*screen.displayUUID))
            screens.insert(*screen.displayUUID, screen);
    }
    return screens;
}

// MARK: Setting

QCoro::Task<QStringList> Displays::setWallpaper(QUrl url, QStringList ids, Placement placement)
{
    // A static coroutine with a QPointer, because the object may be destroyed during the wait and
    // a raw this would dangle. QCoro runs a task at once up to its first wait, so self is still
    // valid there.
    return setWallpaperFlow(QPointer<Displays>(this), std::move(url), std::move(ids), std::move(placement));
}

QCoro::Task<QStringList> Displays::setWallpaperFlow(QPointer<Displays> self, QUrl url, QStringList ids,
                                                   Placement placement)
{
    self->reloadFile();
    QList<Platform::Screen> chosen;
    // Walks the screens rather than the ids: this gives the screen order, and ids that aren't
    // connected drop out.
    for (const Platform::Screen &screen : self->m_workspace.screens()) {
        if (screen.displayUUID && ids.contains(*screen.displayUUID))
            chosen.append(screen);
    }
    // All the displays as one change, which the desktop can paint in one pass.
    QStringList set;
    std::exception_ptr failure;
    if (!chosen.isEmpty()) {
        QStringList chosenIDs;
        for (const Platform::Screen &screen : std::as_const(chosen))
            chosenIDs.append(*screen.displayUUID);
        // Marked before the set begins, since the desktop may show the picture while it is
        // awaited; placement() then already finds the new placement.
        const quint64 serial = self->beginSetting(chosenIDs, pathOf(url), placement);
        // Ends the mark however this block is left: at its end, by the early return or by an
        // exception.
        const auto ended = qScopeGuard([self, serial] {
            if (self)
                self->endSetting(serial);
        });
        auto setting = self->m_workspace.setDesktopImages(url, chosen);
        const Platform::Workspace::MultipleSet outcome = co_await setting;
        // A failure can come with displays already set. If the third of three fails, the first two
        // are in outcome.set, get recorded and saved below, and only then is the failure rethrown.
        failure = outcome.failure;
        // Without the object there is no record to edit; the caller still learns what was set or
        // why it failed.
        if (!self) {
            if (failure)
                std::rethrow_exception(failure);
            co_return outcome.set;
        }
        for (const QString &id : outcome.set) {
            self->addOverride(id, url);
            set.append(id);
        }
    }
    // The record changes all come after the last wait: a refresh during a set re-reads
    // the file and would drop changes made in memory before it.
    self->reloadFile();
    for (const QString &id : std::as_const(set)) {
        self->m_file.placements.insert(id, placement);
        self->changedFile();
        self->m_file.applied.insert(pathOf(url));
        self->changedFile();
    }
    self->finishChange();
    if (failure)
        std::rethrow_exception(failure);
    co_return set;
}

QCoro::Task<bool> Displays::setUnplacedWallpaper(QUrl url, QString displayID)
{
    return setUnplacedFlow(QPointer<Displays>(this), std::move(url), std::move(displayID));
}

QCoro::Task<bool> Displays::setUnplacedFlow(QPointer<Displays> self, QUrl url, QString displayID)
{
    const QList<Platform::Screen> screens = self->m_workspace.screens();
    // displayUUID is optional, and an empty one equals no id, so screens without an id are never
    // chosen.
    const auto screen = std::find_if(screens.cbegin(), screens.cend(),
                                     [&](const Platform::Screen &s) { return s.displayUUID == displayID; });
    if (screen == screens.cend())
        co_return false;
    self->reloadFile();
    auto setting = trySetting(self->m_workspace, url, *screen);
    const SetOutcome outcome = co_await setting;
    const std::exception_ptr failure = outcome.failure;
    if (!self) {
        if (failure)
            std::rethrow_exception(failure);
        co_return false;
    }
    self->reloadFile();
    if (!failure) {
        self->addOverride(displayID, url);
        // The old placement has to go: isInUse counts recorded paths, so leaving it would keep the
        // former file in use.
        self->m_file.placements.remove(displayID);
        self->changedFile();
    }
    // Runs after a failed set too, so the displays are read again before the failure is rethrown.
    self->finishChange();
    if (failure)
        std::rethrow_exception(failure);
    co_return true;
}

// Stamps setAt itself, replacing the caller's value. No refresh is needed, as placement() reads
// m_file directly.
void Displays::recordPlacement(std::optional<Placement> placement, const QString &displayID)
{
    reloadFile();
    if (placement) {
        placement->setAt = nowInMilliseconds();
        m_file.placements.insert(displayID, *placement);
        changedFile();
        m_file.applied.insert(placement->path);
        changedFile();
    } else {
        m_file.placements.remove(displayID);
        changedFile();
    }
    save();
}

QCoro::Task<bool> Displays::replaceFile(QString oldPath, QString newPath)
{
    return replaceFileFlow(QPointer<Displays>(this), std::move(oldPath), std::move(newPath));
}

// Works in two passes: first the recorded placements, then the screens that still report the old
// file. Decisions are gathered in locals and applied in one go at the end. A failed set doesn't
// stop the rest; it only turns the result false.
QCoro::Task<bool> Displays::replaceFileFlow(QPointer<Displays> self, QString oldPath, QString newPath)
{
    bool result = true;
    self->reloadFile();
    const QMap<QString, Platform::Screen> screens = self->screensByID();
    const QUrl newURL = QUrl::fromLocalFile(newPath);

    // Decided during the passes, applied after the last wait (see setWallpaperFlow).
    QMap<QString, std::optional<Placement>> records; // none: remove the display's record
    QSet<QString> overrides;
    // Only the path changes. setAt stays, so a release that names this placement still matches
    // after the move.
    auto repoint = [&](const QString &id, const Placement &placement) {
        Placement moved = placement;
        moved.path = newPath;
        records.insert(id, moved);
    };

    QList<quint64> settings;
    // Runs when the coroutine ends, thus after the record is saved. The list is captured by
    // reference and must be declared before the guard to outlive it.
    const auto ended = qScopeGuard([self, &settings] {
        for (const quint64 serial : std::as_const(settings)) {
            if (self)
                self->endSetting(serial);
        }
    });

    // A copy, because a refresh during one of the waits can replace m_file and would invalidate
    // the iterators.
    const QMap<QString, Placement> placements = self->m_file.placements;
    for (auto it = placements.cbegin(); it != placements.cend(); ++it) {
        if (it->path != oldPath)
            continue;
        const auto screen = screens.constFind(it.key());
        // A display that isn't connected has no screen to set, so only its record moves.
        if (screen == screens.cend()) {
            repoint(it.key(), *it);
            continue;
        }
        const std::optional<QUrl> shown = self->m_workspace.desktopImageURL(*screen);
        // With no picture reported, nothing shows that the placement still holds, so its record is
        // removed.
        if (!shown) {
            records.insert(it.key(), std::nullopt);
        } else if (pathOf(*shown) == oldPath) {
            Placement moved = *it;
            moved.path = newPath;
            settings.append(self->beginSetting(QStringList(it.key()), newPath, moved));
            auto setting = trySetting(self->m_workspace, newURL, *screen);
            const SetOutcome outcome = co_await setting;
            const std::exception_ptr failure = outcome.failure;
            if (!self)
                co_return false;
            // No entry goes into records, so this display's placement keeps the old path.
            if (failure) {
                logMoveFailure(failure);
                result = false;
            } else {
                overrides.insert(it.key());
                repoint(it.key(), *it);
            }
        } else if (pathOf(*shown) == newPath) {
            // Already shows the new file; only the record has to follow.
            repoint(it.key(), *it);
        } else {
            records.insert(it.key(), std::nullopt); // the user chose another picture
        }
    }

    // Screens that still show the old file, recorded or not.
    bool newPathApplied = false;
    // Finds screens without an id or without a placement. A display whose set failed above is
    // tried once more if it still reports the old file, but the result stays false.
    const QList<Platform::Screen> all = self->m_workspace.screens();
    for (const Platform::Screen &screen : all) {
        const std::optional<QUrl> shown = self->m_workspace.desktopImageURL(screen);
        if (!shown || pathOf(*shown) != oldPath)
            continue;
        auto setting = trySetting(self->m_workspace, newURL, screen);
        const SetOutcome outcome = co_await setting;
        const std::exception_ptr failure = outcome.failure;
        if (!self)
            co_return false;
        if (failure) {
            logMoveFailure(failure);
            result = false;
            continue;
        }
        newPathApplied = true;
        if (screen.displayUUID)
            overrides.insert(*screen.displayUUID);
    }

    // Other changes may have been saved during the waits; the decisions are laid over the record
    // as it is now.
    self->reloadFile();
    for (const QString &id : std::as_const(overrides))
        self->addOverride(id, newURL);
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        // An empty value removes the placement, while a display with no entry at all keeps the one
        // it has.
        if (*it) {
            self->m_file.placements.insert(it.key(), **it);
            self->changedFile();
            self->m_file.applied.insert(newPath);
            self->changedFile();
        } else {
            self->m_file.placements.remove(it.key());
            self->changedFile();
        }
    }
    // A screen without a placement adds nothing to records, so the new file is entered in applied
    // here and is protected all the same.
    if (newPathApplied) {
        self->m_file.applied.insert(newPath);
        self->changedFile();
    }
    self->finishChange();
    co_return result;
}

void Displays::setUseOnAllSpaces(bool flag)
{
    reloadFile();
    m_file.useOnAllSpaces = flag;
    // Told directly, because m_file is edited in place and a later reload of the equal record
    // wouldn't pass the flag on.
    m_workspace.setSpansDesktops(flag);
    changedFile(); // told even when the value is the same
    save();
}

// MARK: Settling

void Displays::settle()
{
    m_settling.cancel();
    // A fresh token, as the old one stays cancelled and would end the new task at once.
    m_settling = Platform::Cancellation();
    Platform::spawn(settleFlow(QPointer<Displays>(this), m_settling));
}

// Up to 12 refreshes, after sleeps of 250 ms, fewer when nothing is pending any more. The limit is
// tested after the refresh, so there is no thirteenth sleep.
QCoro::Task<> Displays::settleFlow(QPointer<Displays> self, Platform::Cancellation cancellation)
{
    for (int pass = 0;; ++pass) {
        auto sleeping = Platform::sleep(settleInterval, cancellation);
        co_await sleeping;
        // self is tested first, since the object may have gone during the sleep and m_pending is
        // read through it.
        if (!self || cancellation.isCancelled() || self->m_pending.isEmpty())
            co_return;
        self->refresh();
        if (pass == settlePasses - 1)
            co_return;
    }
}
