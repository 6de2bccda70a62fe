#include "Pelmora/desktop/Shuffle.h"

#include "Pelmora/shop/Account.h"
#include "Pelmora/shop/Shop.h"
#include "Platform/Logging.h"

namespace {

// Parameters by value: the frame keeps them while a set waits.
QCoro::Task<> reapplyOn(QPointer<Shop> shop, Placement placement, QStringList ids, Shop::Change change)
{
    for (const QString &id : std::as_const(ids)) {
        if (!shop)
            co_return;
        QCoro::Task<bool> reapplying = shop->reapply(placement, id, change);
        (void)co_await std::move(reapplying);
    }
}

} // namespace

QCoro::Task<> Shuffle::coverNewDisplays()
{
    return coverNewDisplaysFlow(QPointer<Shuffle>(this));
}

QCoro::Task<> Shuffle::coverNewDisplaysFlow(QPointer<Shuffle> self)
{
    self->m_displays.refresh();
    const QList<Pelmora::Display> all = self->m_displays.all();
    QList<Pelmora::Display> added;
    QStringList addedIDs;
    QSet<QString> connected;
    for (const Pelmora::Display &display : all) {
        connected.insert(display.id);
        // One we placed a picture on before keeps it: the helper puts it back.
        if (!self->m_knownDisplays.contains(display.id) && !self->m_displays.file().placements.contains(display.id)) {
            added.append(display);
            addedIDs.append(display.id);
        }
    }
    self->m_knownDisplays = connected;
    if (added.isEmpty() || !self->m_isOn || self->m_focus)
        co_return;

    QPointer<Shop> shop(&self->m_shop);
    std::exception_ptr error;
    if (self->m_differentOnEachDisplay && all.size() >= 2) {
        const QList<Choice> candidates = self->choices();
        if (candidates.isEmpty())
            co_return;
        self->refreshUpNext();
        // Like the schedule's, it yields to any set running there.
        const ShopChange change = shop->beginChange(addedIDs, true);
        shop->countIn(change);
        try {
            QCoro::Task<> applying = self->applyPicks(change, added, candidates);
            co_await std::move(applying);
        } catch (...) {
            error = std::current_exception();
        }
        if (shop)
            shop->endChange(change);
        // The picks just set are shown now; the new displays wait for fresh ones.
        if (self)
            self->refreshUpNext();
    } else {
        // One picture for all: the one the main display shows, else the first other of ours.
        std::optional<Placement> shown;
        if (const std::optional<Pelmora::Display> main = self->m_displays.main(); main && !addedIDs.contains(main->id))
            shown = self->m_displays.placement(*main);
        for (const Pelmora::Display &display : all) {
            if (shown)
                break;
            if (!addedIDs.contains(display.id))
                shown = self->m_displays.placement(display);
        }
        if (!shown)
            co_return;
        try {
            const Placement placement = *shown;
            std::function<QCoro::Task<>(Shop::Change)> body = [shop, placement, addedIDs](Shop::Change change) {
                return reapplyOn(shop, placement, addedIDs, std::move(change));
            };
            QCoro::Task<> setting = shop->withChange<void>(addedIDs, true, std::move(body));
            co_await std::move(setting);
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (error)
        qCWarning(lcShuffle, "A display plugged in got no wallpaper: %s", qUtf8Printable(userDescription(error)));
}
