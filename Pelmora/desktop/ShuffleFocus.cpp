/*
 * Puts one chosen wallpaper on the displays for as long as a Focus lasts, then gives each display
 * back what it showed before. Beginning takes a snapshot, sets the choice under a store change and
 * records in m_focus what each display is owed. Ending moves those entries to m_pending, which
 * restorePending works through one display at a time, keeping an entry until it is settled or no
 * longer applies. m_focusGeneration tells overlapping begin and end calls apart, and m_focusChange
 * lets an end stop a set still running. The coroutines hold a QPointer because the object can be
 * destroyed while they wait.
 */
#include "Pelmora/desktop/Shuffle.h"

#include "Pelmora/automation/Intents.h"
#include "Pelmora/shop/Account.h"
#include "Pelmora/shop/Shop.h"
#include "Platform/Logging.h"

#include <QFileInfo>

// MARK: Focus wallpaper

QMap<QString, Shuffle::FocusRecord::Previous> Shuffle::snapshotPrevious() const
{
    // A display with neither a placement nor a local file still gets an entry with both fields
    // empty; putBackFlow later answers that by clearing the placement record.
    QMap<QString, FocusRecord::Previous> snapshot;
    for (const Pelmora::Display &display : m_displays.all()) {
        FocusRecord::Previous previous;
        previous.placement = m_displays.placement(display);
        // Another program's paint of the X root has no file to give back.
        if (display.wallpaper && display.wallpaper->isLocalFile())
            previous.path = display.wallpaper->toLocalFile();
        snapshot.insert(display.id, previous);
    }
    return snapshot;
}

QCoro::Task<> Shuffle::beginFocus(Choice choice, Edition edition)
{
    return beginFocusFlow(QPointer<Shuffle>(this), std::move(choice), edition);
}

QCoro::Task<> Shuffle::beginFocusFlow(QPointer<Shuffle> self, Choice choice, Edition edition)
{
    // Taken before the first wait, so a later begin or end makes this call stale. If this call
    // gets 5 and another begins with 6 during the download, this one finds 6 on resuming and
    // records nothing.
    const qint64 generation = ++self->m_focusGeneration;
    self->m_displays.refresh();
    // The snapshot must come before the set, which replaces the very placements it reads.
    QMap<QString, FocusRecord::Previous> previous = self->snapshotPrevious();
    // A display under an earlier Focus still owes what it showed before that one.
    if (self->m_focus) {
        // Overwrites the fresh snapshot. If a display showed A, then Focus wallpaper B, and C is
        // now being set, the snapshot says B but the entry kept here still says A.
        for (auto it = self->m_focus->entries.cbegin(); it != self->m_focus->entries.cend(); ++it)
            previous.insert(it.key(), it->previous);
    }
    const std::optional<Edition> ready = self->m_shop.isReady(edition, choice.colourway, choice.pack);
    if (!ready)
        throw Shop::Unavailable();
    QStringList ids;
    for (const Pelmora::Display &display : self->m_displays.all())
        ids.append(display.id);

    // The edition set is the one isReady answered with, which need not be the one asked for.
    const Edition chosen = *ready;
    std::function<QCoro::Task<Placements>(ShopChange)> body = [self, choice, chosen, generation](ShopChange change) {
        return focusSet(self, choice, chosen, generation, std::move(change));
    };
    QCoro::Task<Placements> running = self->m_shop.withChange<Placements>(ids, false, std::move(body));
    const Placements placed = co_await std::move(running);
    // Only the latest Focus call records, and only when it set something.
    if (!self || self->m_focusGeneration != generation || placed.isEmpty())
        co_return;

    FocusRecord record;
    record.wallpaper = choice.key();
    // Starting from the earlier entries keeps the debt of displays that this set did not reach,
    // such as one unplugged since.
    if (self->m_focus)
        record.entries = self->m_focus->entries;
    for (auto it = placed.cbegin(); it != placed.cend(); ++it) {
        FocusRecord::Entry entry;
        // A display missing from the snapshot gets an empty Previous.
        entry.previous = previous.value(it.key());
        // restoreDisplayFlow compares this stamp with the recorded placement to tell whether the
        // Focus wallpaper is still the latest one there.
        entry.focusSetAt = it->setAt;
        record.entries.insert(it.key(), entry);
    }
    self->setFocus(record);
}

QCoro::Task<Shuffle::Placements> Shuffle::focusSet(QPointer<Shuffle> self, Choice choice, Edition edition,
                                                   qint64 generation, ShopChange change)
{
    // Published before the first wait, so that endFocus can invalidate the change while the set is
    // running.
    self->m_focusChange = change;
    std::exception_ptr error;
    Placements placed;
    try {
        QCoro::Task<Placements> setting = self->m_shop.set(choice.colourway, choice.pack, edition, change, false);
        placed = co_await std::move(setting);
    } catch (...) {
        // Held back so that the cleanup below runs on failure as well as on success.
        error = std::current_exception();
    }
    // With a newer generation, m_focusChange may already hold that call's change, which must stay.
    if (self && self->m_focusGeneration == generation)
        self->m_focusChange.reset();
    if (error)
        std::rethrow_exception(error);
    co_return placed;
}

QCoro::Task<> Shuffle::endFocus()
{
    return endFocusFlow(QPointer<Shuffle>(this));
}

QCoro::Task<> Shuffle::endFocusFlow(QPointer<Shuffle> self)
{
    // Makes a beginFocus that is still waiting skip its record, even if its set finishes.
    ++self->m_focusGeneration;
    // A Focus wallpaper still downloading must not land after its Focus ended.
    if (self->m_focusChange) {
        self->m_shop.invalidateChange(*self->m_focusChange);
        self->m_focusChange.reset();
    }
    if (!self->m_focus)
        co_return;
    // A copy, because the next line empties m_focus while the entries are still needed.
    const FocusRecord record = *self->m_focus;
    self->setFocus(std::nullopt);
    // The next scheduled shuffle counts from the end of the Focus.
    self->setAnchor(self->now());
    for (auto it = record.entries.cbegin(); it != record.entries.cend(); ++it)
        self->m_pending.insert(it.key(), it.value());
    // Saved before the first put-back, so the debts are already stored if the work is cut short.
    self->savePending();
    QCoro::Task<> restoring = self->restorePending();
    co_await std::move(restoring);
}

QCoro::Task<> Shuffle::checkFocus()
{
    return checkFocusFlow(QPointer<Shuffle>(this));
}

QCoro::Task<> Shuffle::checkFocusFlow(QPointer<Shuffle> self)
{
    // Failed reads are followed by waits of 60, 120 and 180 seconds; the fourth failure gives up
    // and leaves the Focus recorded.
    for (int attempt = 1; attempt <= focusReadAttempts; ++attempt) {
        if (!self || !self->m_focus)
            co_return;
        std::optional<WallpaperFocusFilter> filter;
        std::exception_ptr error;
        try {
            QCoro::Task<WallpaperFocusFilter> reading = WallpaperFocusFilter::current();
            filter = co_await std::move(reading);
        } catch (...) {
            error = std::current_exception();
        }
        if (!self)
            co_return;
        // A successful read settles the check, whether or not it ends the Focus. m_focus is tested
        // again because it may have been cleared during the read.
        if (filter) {
            // The Focus ended while the application wasn't running.
            if (!filter->wallpaper && self->m_focus && self->m_shop.state().kind == Shop::StateKind::ready
                && self->resolves(self->m_focus->wallpaper)) {
                QCoro::Task<> ending = self->endFocus();
                co_await std::move(ending);
            }
            co_return;
        }
        qCInfo(lcShuffle, "Couldn't read the Focus filter: %s", qUtf8Printable(userDescription(error)));
        if (attempt == focusReadAttempts)
            co_return;
        // An interrupted wait goes on to the next attempt at once.
        const Platform::Cancellation lifetime = self->m_lifetime;
        (void)co_await Platform::sleep(focusReadWait * attempt, lifetime);
    }
}

// MARK: Put-back

void Shuffle::dropPending(const QString &displayID)
{
    m_pending.remove(displayID);
    savePending();
}

QCoro::Task<> Shuffle::restorePending()
{
    return restorePendingFlow(QPointer<Shuffle>(this));
}

QCoro::Task<> Shuffle::restorePendingFlow(QPointer<Shuffle> self)
{
    if (self->m_pending.isEmpty())
        co_return;
    // Two passes at once could put back the same display twice, so the running one is asked to go
    // round again.
    if (self->m_isRestoring) {
        self->m_restoreAgain = true;
        co_return;
    }
    self->m_isRestoring = true;
    do {
        self->m_restoreAgain = false;
        // Iterates over a copy, since restoreDisplay removes entries from m_pending and others may
        // be added during the waits.
        const FocusRecord::Entries pass = self->m_pending;
        for (auto it = pass.cbegin(); it != pass.cend(); ++it) {
            // A display without a failure reads as distantPast and goes ahead. One that failed at
            // 10:00 is skipped until 10:05.
            if (self->m_retryRestore.value(it.key(), distantPast) > self->now())
                continue;
            QCoro::Task<> restoring = self->restoreDisplay(it.key(), it.value());
            co_await std::move(restoring);
            if (!self)
                co_return;
        }
    } while (self->m_restoreAgain);
    self->m_isRestoring = false;
}

QCoro::Task<> Shuffle::restoreDisplay(QString displayID, FocusRecord::Entry entry)
{
    return restoreDisplayFlow(QPointer<Shuffle>(this), std::move(displayID), std::move(entry));
}

QCoro::Task<> Shuffle::restoreDisplayFlow(QPointer<Shuffle> self, QString displayID, FocusRecord::Entry entry)
{
    // Compares the whole entry, not just the display, because the same id may by now owe something
    // different.
    const auto owed = [&] {
        const auto found = self->m_pending.constFind(displayID);
        return found != self->m_pending.cend() && *found == entry;
    };
    if (!owed())
        co_return;
    Displays &displays = self->m_displays;
    displays.refresh();

    // Something else was placed there after the Focus, or the user chose a picture.
    const auto recorded = displays.file().placements.constFind(displayID);
    // With focusSetAt 100, a recorded setAt of 140 means a later placement, and putting back the
    // old picture would undo it.
    if (recorded == displays.file().placements.cend() || recorded->setAt != entry.focusSetAt
        || displays.releasedByHelper(displayID)) {
        self->dropPending(displayID);
        co_return;
    }

    const auto connected = std::find_if(displays.all().cbegin(), displays.all().cend(),
                                        [&](const Pelmora::Display &display) { return display.id == displayID; });
    if (connected == displays.all().cend()) {
        // The record is enough for a placement; a bare picture waits for its display.
        if (entry.previous.placement) {
            // Recorded without setting a picture, as the display is not connected.
            displays.recordPlacement(entry.previous.placement, displayID);
            self->dropPending(displayID);
        }
        co_return;
    }
    if (!displays.placement(*connected)) {
        self->dropPending(displayID);
        co_return;
    }
    // Checked before the store is asked to restore; without a live library the entry stays pending
    // for a later pass.
    if (entry.previous.placement && !self->m_shop.isPlacementAvailable(*entry.previous.placement)) {
        // Only the shop's own answer says the pack is gone; a cached library may be old.
        if (self->m_shop.libraryIsLive())
            self->dropPending(displayID);
        co_return;
    }

    bool done = false;
    std::exception_ptr error;
    try {
        QCoro::Task<bool> restoring = self->m_shop.restorePlacements(displayID, entry);
        done = co_await std::move(restoring);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    if (error) {
        qCCritical(lcShuffle, "Couldn't put back the wallpaper from before the Focus: %s",
                   qUtf8Printable(userDescription(error)));
        // The entry stays pending, and passes within the next 300 seconds leave this display
        // alone.
        self->m_retryRestore.insert(displayID, self->now().addSecs(restoreRetryDelay.count()));
        co_return;
    }
    // A newer Focus may have replaced the entry meanwhile.
    if (done && owed())
        self->dropPending(displayID);
}

QCoro::Task<bool> Shuffle::putBack(FocusRecord::Entry entry, QString displayID, ShopChange change)
{
    return putBackFlow(QPointer<Shuffle>(this), std::move(entry), std::move(displayID), std::move(change));
}

QCoro::Task<bool> Shuffle::putBackFlow(QPointer<Shuffle> self, FocusRecord::Entry entry, QString displayID,
                                       ShopChange change)
{
    // The store was busy with that display: try again at the next pass.
    if (!change.tickets.contains(displayID))
        co_return false;
    // A placement wins over a path when both were remembered, since it goes back through the store
    // and remains one of ours.
    if (entry.previous.placement) {
        QCoro::Task<bool> reapplying = self->m_shop.reapply(*entry.previous.placement, displayID, change);
        co_return co_await std::move(reapplying);
    }
    // The file may have been deleted or moved during the Focus; the display then falls through to
    // the last case.
    if (entry.previous.path && QFileInfo(*entry.previous.path).isFile()) {
        QCoro::Task<bool> setting =
            self->m_displays.setUnplacedWallpaper(QUrl::fromLocalFile(*entry.previous.path), displayID);
        co_return co_await std::move(setting);
    }
    // Nothing to put back: the display keeps its picture, no longer as ours.
    self->m_displays.recordPlacement(std::nullopt, displayID);
    // True lets restoreDisplayFlow drop the entry, so an unrecoverable picture is not retried on
    // every pass.
    co_return true;
}
