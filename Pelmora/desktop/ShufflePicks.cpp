/*
 * Decides which wallpaper comes next on each display and remembers which have had their turn.
 * refreshUpNext keeps the waiting picks that are still usable and fills the gaps through drawKeys,
 * which prefers keys neither played nor on show. recordPlayed closes the circle after a shuffle by
 * storing the used keys, which played() reads back for the next draw. Everything is compared by
 * key, so shownKeys has to build the same pack/colourway text as Choice::key().
 */
#include "Pelmora/desktop/Shuffle.h"

#include "Pelmora/desktop/Displays.h"
#include "Pelmora/shop/Shop.h"
#include "Platform/UserDefaults.h"

#include <QRandomGenerator>

#include <limits>

namespace {

// Uniform in [0, bound) from the system's secure generator; values below the threshold
// are drawn again so that no remainder is favoured.
qsizetype uniform(qsizetype bound)
{
    Q_ASSERT(bound > 0 && quint64(bound) <= std::numeric_limits<quint32>::max());
    const quint32 n = quint32(bound);
    // This is 2^32 mod n, worked out in 32 bits. For n = 3 it is 1, so only r = 0 is drawn again
    // and the 4294967295 values left split evenly into three. For a power of two it is 0 and
    // nothing is rejected.
    const quint32 threshold = quint32(-n) % n;
    for (;;) {
        const quint32 r = QRandomGenerator::system()->generate();
        if (r >= threshold)
            return qsizetype(r % n);
    }
}

void shuffleInPlace(QStringList &keys)
{
    // The partner may be i itself, hence i + 1; without that no key could stay in its place and
    // the orders would not be equally likely.
    for (qsizetype i = keys.size() - 1; i > 0; --i)
        keys.swapItemsAt(i, uniform(i + 1));
}

} // namespace

// Draws in stages, each looser than the last. With count 2, keys A, B and C, A played and B to
// avoid, the first stage gives C, the second gives A, and B is not needed. The result is shorter
// than count only when keys is empty.
QStringList Shuffle::drawKeys(qsizetype count, const QStringList &keys, const QSet<QString> &played,
                              const QSet<QString> &avoid)
{
    QStringList drawn;
    QSet<QString> taken;
    // Each stage takes the keys not drawn yet that pass its filter.
    const auto stage = [&](auto allowed) {
        if (drawn.size() >= count)
            return;
        QStringList pool;
        for (const QString &key : keys)
            if (!taken.contains(key) && allowed(key) && !pool.contains(key))
                pool.append(key);
        shuffleInPlace(pool);
        for (const QString &key : std::as_const(pool)) {
            if (drawn.size() >= count)
                break;
            drawn.append(key);
            taken.insert(key);
        }
    };
    stage([&](const QString &key) { return !played.contains(key) && !avoid.contains(key); });
    stage([&](const QString &key) { return !avoid.contains(key); });
    stage([](const QString &) { return true; });
    // Fewer distinct keys than places: repeats are allowed from here on, so two keys still serve
    // four displays.
    while (drawn.size() < count && !keys.isEmpty())
        drawn.append(keys[uniform(keys.size())]);
    return drawn;
}

QSet<QString> Shuffle::shownKeys() const
{
    QSet<QString> shown;
    for (const Pelmora::Display &display : m_displays.all())
        if (const std::optional<Placement> placement = m_displays.placement(display))
            shown.insert(placement->pack + u'/' + placement->colourway);
    return shown;
}

QSet<QString> Shuffle::played() const
{
    QSet<QString> keys;
    const std::optional<QVariantList> stored = m_defaults.arrayValue(playedKey);
    if (!stored)
        return keys;
    for (const QVariant &value : *stored) {
        // Anything but texts throughout counts as an empty cycle.
        if (value.typeId() != QMetaType::QString)
            return {};
        keys.insert(value.toString());
    }
    return keys;
}

void Shuffle::refreshUpNext()
{
    const QList<Choice> candidates = choices();
    QMap<QString, Choice> byKey;
    QStringList keys;
    // The first choice with a given key wins; a repeated key would otherwise raise its chance in
    // the last draw of drawKeys.
    for (const Choice &choice : candidates) {
        const QString key = choice.key();
        if (byKey.contains(key))
            continue;
        byKey.insert(key, choice);
        keys.append(key);
    }
    const QSet<QString> shown = shownKeys();
    // A waiting pick stays only while it is still on offer and not already on a display.
    const auto fresh = [&](const Choice &pick) {
        const QString key = pick.key();
        return byKey.contains(key) && !shown.contains(key);
    };
    const QList<Pelmora::Display> &displays = m_displays.all();

    QMap<QString, Choice> next;
    // Displays keep their fresh picks where possible, so a refresh doesn't change what the user
    // was told comes next. Kept keys join the ones to avoid, so the others get different picks
    // while enough keys remain.
    if (m_differentOnEachDisplay && displays.size() >= 2) {
        QSet<QString> taken;
        QList<Pelmora::Display> remaining;
        for (const Pelmora::Display &display : displays) {
            const auto waiting = m_upNext.constFind(display.id);
            if (waiting != m_upNext.cend() && fresh(*waiting) && !taken.contains(waiting->key())) {
                next.insert(display.id, *waiting);
                taken.insert(waiting->key());
            } else {
                remaining.append(display);
            }
        }
        const QStringList drawn = drawKeys(remaining.size(), keys, played(), shown + taken);
        for (qsizetype i = 0; i < remaining.size() && i < drawn.size(); ++i)
            next.insert(remaining[i].id, byKey.value(drawn[i]));
    } else {
        std::optional<Choice> pick;
        // The map is ordered by display id, so the pick of the lowest id is the one that carries
        // over to all displays.
        if (!m_upNext.isEmpty() && fresh(m_upNext.first()))
            pick = m_upNext.first();
        if (!pick) {
            const QStringList drawn = drawKeys(1, keys, played(), shown);
            if (!drawn.isEmpty())
                pick = byKey.value(drawn.first());
        }
        if (pick)
            for (const Pelmora::Display &display : displays)
                next.insert(display.id, *pick);
    }
    // next was built from the present displays alone, so entries of displays that have gone drop
    // out here.
    assign(m_upNext, next, &Shuffle::upNextChanged);
}

void Shuffle::recordPlayed(const QStringList &applied, const QSet<QString> &current)
{
    QSet<QString> candidates;
    for (const Choice &choice : choices())
        candidates.insert(choice.key());
    QSet<QString> kept = played() & candidates;
    for (const QString &key : applied)
        kept.insert(key);
    // A cycle ends when no candidate is left that is neither played nor current. With candidates
    // A, B and C and A played, applying B stores A and B; applying C then leaves none unseen, and
    // the new cycle starts with C alone.
    const QSet<QString> unseen = candidates - kept - current;
    const QSet<QString> stored = unseen.isEmpty() ? QSet<QString>(applied.cbegin(), applied.cend()) : kept;
    QStringList list(stored.cbegin(), stored.cend());
    // A QSet has no fixed order; sorting makes equal sets give equal stored lists.
    list.sort();
    m_defaults.setValue(playedKey, list);
}

bool Shuffle::resolves(const QString &key) const
{
    // Leading slashes are dropped and the first one left splits the key: "/ocean/blue" gives pack
    // "ocean" and colourway "blue". A key without a slash or with an empty half never resolves,
    // nor does one whose pack is not owned.
    QStringView rest(key);
    while (rest.startsWith(u'/'))
        rest = rest.mid(1);
    const qsizetype slash = rest.indexOf(u'/');
    if (slash < 0)
        return false;
    const QString packSlug = rest.left(slash).toString();
    const QString colourwaySlug = rest.mid(slash + 1).toString();
    if (packSlug.isEmpty() || colourwaySlug.isEmpty())
        return false;
    const std::optional<Pack> pack = m_shop.pack(packSlug);
    if (!pack || !m_shop.isOwned(*pack))
        return false;
    for (const Colourway &colourway : pack->colourways)
        if (colourway.slug == colourwaySlug)
            return true;
    return false;
}
