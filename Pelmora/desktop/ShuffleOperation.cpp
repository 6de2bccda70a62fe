/*
 * Puts the waiting picks on the displays and records what was used. shuffleFlow chooses the
 * displays, opens a change in the shop and hands over to applyPicksFlow, which sets each pick
 * through setPickFlow and then notes it as played and in the shop's history. setPickFlow falls
 * back to a downloaded wallpaper when a pick can't be set. The flows work on a QPointer rather
 * than this, because the object may be destroyed while a set is awaited, so self or shop has to be
 * tested again after such a wait.
 */
#include "Pelmora/desktop/Shuffle.h"

#include "Pelmora/shop/Account.h"
#include "Pelmora/shop/Shop.h"
#include "Platform/Logging.h"

#include <QRandomGenerator>

namespace {

QStringList idsOf(const QList<Pelmora::Display> &displays)
{
    QStringList ids;
    for (const Pelmora::Display &display : displays)
        ids.append(display.id);
    return ids;
}

// The edition the display shows; automatic when it shows nothing of ours.
Edition preferredEdition(const std::optional<Placement> &placement)
{
    return placement ? editionFromRawValue(placement->edition).value_or(Edition::automatic) : Edition::automatic;
}

} // namespace

QCoro::Task<> Shuffle::shuffle(bool manual)
{
    return shuffleFlow(QPointer<Shuffle>(this), manual);
}

QCoro::Task<> Shuffle::shuffleFlow(QPointer<Shuffle> self, bool manual)
{
    // A QCoro task starts running at once, so self is still alive here and needs no test before
    // the first co_await. A second call during a running shuffle ends quietly, without an error.
    if (self->m_isShuffling)
        co_return;
    QPointer<Shop> shop(&self->m_shop);
    // A Focus wallpaper that can no longer be set would hold the schedule for ever.
    if (manual && self->m_focus && !self->resolves(self->m_focus->wallpaper)
        && shop->state().kind == Shop::StateKind::ready)
        self->setFocus(std::nullopt);

    const QList<Choice> candidates = self->choices();
    if (candidates.isEmpty())
        throw NothingToShuffle(self->m_source);

    self->m_displays.refresh();
    // A manual shuffle takes every display; the schedule leaves alone those whose picture the user
    // has replaced. If that leaves no target, applyPicksFlow returns early and the run still
    // counts as a success.
    QList<Pelmora::Display> targets;
    for (const Pelmora::Display &display : self->m_displays.all()) {
        if (manual || !self->isReplacedByUser(display))
            targets.append(display);
    }
    // The picks are brought in line with the displays just refreshed, since applyPicksFlow looks
    // them up by display id.
    self->refreshUpNext();
    self->setIsShuffling(true);

    // The user's shuffle overtakes whatever is running; the schedule's yields to it.
    const ShopChange change = shop->beginChange(idsOf(targets), !manual);
    shop->countIn(change);
    // The error waits here until the change is ended and the flag cleared. Thrown on directly, it
    // would leave m_isShuffling set and every later shuffle would return at the top.
    std::exception_ptr error;
    try {
        QCoro::Task<> applying = self->applyPicks(change, targets, candidates);
        co_await std::move(applying);
    } catch (...) {
        error = std::current_exception();
    }
    if (shop)
        shop->endChange(change);
    if (self) {
        if (!error) {
            // Only a success moves the anchor from which the next scheduled change is counted. The
            // new draw follows because the picks just used are now on show and no longer fresh.
            self->setAnchor(self->now());
            self->refreshUpNext();
        }
        self->setIsShuffling(false);
    }
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<> Shuffle::applyPicks(ShopChange change, QList<Pelmora::Display> targets, QList<Choice> candidates)
{
    return applyPicksFlow(QPointer<Shuffle>(this), std::move(change), std::move(targets), std::move(candidates));
}

QCoro::Task<> Shuffle::applyPicksFlow(QPointer<Shuffle> self, ShopChange change, QList<Pelmora::Display> targets,
                                      QList<Choice> candidates)
{
    // Only displays that hold a ticket in this change are touched.
    QList<Pelmora::Display> live;
    for (const Pelmora::Display &display : std::as_const(targets)) {
        if (change.tickets.contains(display.id))
            live.append(display);
    }
    if (live.isEmpty())
        co_return;
    const QStringList liveIDs = idsOf(live);
    // Taken before the first set, because the history records what the sets replace.
    const Placements before = self->m_shop.targetDisplays(liveIDs);

    QStringList applied;
    Placements results;
    // One pick serves all live displays here. When the displays share a wallpaper, refreshUpNext
    // has given each the same pick, so the first display's entry stands for the rest.
    if (live.size() == 1 || !self->m_differentOnEachDisplay) {
        const auto pick = self->m_upNext.constFind(live.first().id);
        if (pick != self->m_upNext.cend()) {
            const Choice choice = *pick;
            applied.append(choice.key());
            QCoro::Task<Placements> setting = self->setPick(choice, live, change, candidates);
            results = co_await std::move(setting);
        }
    } else {
        for (const Pelmora::Display &display : std::as_const(live)) {
            if (!self)
                co_return;
            // Read afresh: the panel may have drawn new picks while a set waited.
            const auto pick = self->m_upNext.constFind(display.id);
            if (pick == self->m_upNext.cend())
                continue;
            // Copied, because m_upNext may be replaced during the wait below and the iterator
            // would then be invalid.
            const Choice choice = *pick;
            applied.append(choice.key());
            // Named, not braced: GCC 12 destroys braced temporaries in coroutines twice.
            QStringList id;
            id.append(display.id);
            QList<Pelmora::Display> only;
            only.append(display);
            const ShopChange one = Shop::keepDisplays(change, id);
            QCoro::Task<Placements> setting = self->setPick(choice, only, one, candidates);
            const Placements set = co_await std::move(setting);
            results.insert(set);
        }
    }
    if (!self)
        co_return;

    // Picks still waiting for displays outside this change count as current too, so that
    // recordPlayed doesn't keep a cycle open just for them.
    QSet<QString> current = self->shownKeys();
    for (auto it = self->m_upNext.cbegin(); it != self->m_upNext.cend(); ++it) {
        if (!liveIDs.contains(it.key()))
            current.insert(it->key());
    }
    self->recordPlayed(applied, current);
    // Only displays for which a set returned a placement enter the history.
    self->m_shop.recordHistory(Shop::keepDisplays(before, results.keys()));
}

QCoro::Task<Shuffle::Placements> Shuffle::setPick(Choice choice, QList<Pelmora::Display> displays, ShopChange change,
                                                  QList<Choice> candidates)
{
    return setPickFlow(QPointer<Shuffle>(this), std::move(choice), std::move(displays), std::move(change),
                       std::move(candidates));
}

QCoro::Task<Shuffle::Placements> Shuffle::setPickFlow(QPointer<Shuffle> self, Choice choice,
                                                      QList<Pelmora::Display> displays, ShopChange change,
                                                      QList<Choice> candidates)
{
    QPointer<Shop> shop(&self->m_shop);
    const Edition preferred =
        preferredEdition(displays.isEmpty() ? std::nullopt : self->m_displays.placement(displays.first()));

    std::exception_ptr failure;
    try {
        const std::optional<Edition> edition = shop->isReady(preferred, choice.colourway, choice.pack);
        if (!edition)
            throw Shop::Unavailable();
        QCoro::Task<Placements> setting = shop->set(choice.colourway, choice.pack, *edition, change, false);
        Placements placed = co_await std::move(setting);
        co_return placed;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!shop)
        std::rethrow_exception(failure);

    // Something already on disk stands in for a pick that can't be set.
    struct Option {
        Choice choice;
        Edition edition;
    };
    QList<Option> options;
    for (const Choice &other : std::as_const(candidates)) {
        if (other == choice)
            continue;
        const QList<Edition> editions = shop->downloadedFile(other.colourway, other.pack);
        if (editions.isEmpty())
            continue;
        // The edition the first display shows now comes first, then automatic, then whatever heads
        // the list, which is not empty at this point.
        Edition edition = editions.first();
        if (editions.contains(preferred))
            edition = preferred;
        else if (editions.contains(Edition::automatic))
            edition = Edition::automatic;
        Option option;
        option.choice = other;
        option.edition = edition;
        options.append(option);
    }
    if (options.isEmpty())
        std::rethrow_exception(failure);

    const Option option = options.at(qsizetype(QRandomGenerator::system()->bounded(quint32(options.size()))));
    qCInfo(lcShuffle, "Using a downloaded wallpaper instead: %s", qUtf8Printable(userDescription(failure)));
    QCoro::Task<Placements> setting = shop->set(option.choice.colourway, option.choice.pack, option.edition, change, false);
    Placements placed = co_await std::move(setting);
    co_return placed;
}
