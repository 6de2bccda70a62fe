/*
 * Sorts the catalogue's packs into the lists of bought, free and buyable ones and keeps record of
 * the colourways the user has seen. The lists are worked out on each call from the catalogue and
 * the bought and owned maps, in catalogue order except for the bought packs, which go by date. The
 * seen record is kept in memory and written to the user defaults.
 */
#include "Pelmora/shop/Shop.h"

#include "Platform/UserDefaults.h"

#include <algorithm>

QList<Pack> Shop::yourPacks() const
{
    QList<Pack> packs;
    for (const Pack &pack : m_packs) {
        if (m_bought.contains(pack.slug))
            packs.append(pack);
    }
    // Stable, so packs with equal dates or none stay in catalogue order.
    std::stable_sort(packs.begin(), packs.end(),
                     [this](const Pack &first, const Pack &second) { return sinceOrder(first, second); });
    return packs;
}

bool Shop::sinceOrder(const Pack &first, const Pack &second) const
{
    // Undated packs sort after every dated one and keep their order among themselves.
    const auto since = [this](const Pack &pack) -> std::optional<QDateTime> {
        const auto entry = m_bought.constFind(pack.slug);
        return entry == m_bought.cend() ? std::nullopt : entry->since;
    };
    const std::optional<QDateTime> a = since(first);
    const std::optional<QDateTime> b = since(second);
    // Also false when both lack a date: the sort needs a strict order, in which neither of two
    // equals comes first. Dates of 3 May, none and 1 May end up as 1 May, 3 May, none.
    if (!a)
        return false;
    return !b || *a < *b;
}

QList<Pack> Shop::freePacks() const
{
    QList<Pack> packs;
    for (const Pack &pack : m_packs) {
        // A free pack that was also bought is listed in yourPacks() instead.
        if (pack.isFree && !m_bought.contains(pack.slug))
            packs.append(pack);
    }
    return packs;
}

QList<Pack> Shop::shopPacks() const
{
    QList<Pack> packs;
    for (const Pack &pack : m_packs) {
        if (isInShop(pack))
            packs.append(pack);
    }
    return packs;
}

bool Shop::isInShop(const Pack &pack) const
{
    if (m_owned.contains(pack.slug) || pack.isFree)
        return false;
    return pack.onSale || m_showsUnreleased;
}

// A pack without a seen entry has zero new colourways, not all of them. If a and b were seen and
// the pack now has a, b and c, the result is 1.
qint64 Shop::newColourways(const Pack &pack) const
{
    const auto seen = m_seen.constFind(pack.slug);
    if (!isOwned(pack) || seen == m_seen.cend())
        return 0;
    return std::count_if(pack.colourways.cbegin(), pack.colourways.cend(),
                         [&](const Colourway &colourway) { return !seen->contains(colourway.slug); });
}

void Shop::markSeen(const QString &packSlug)
{
    const std::optional<Pack> found = pack(packSlug);
    if (!found)
        return;
    QSet<QString> slugs;
    for (const Colourway &colourway : found->colourways)
        slugs.insert(colourway.slug);
    // Replaces the old set, so colourways that left the catalogue are forgotten.
    m_seen.insert(packSlug, slugs);
    // Always announced, also when the entry didn't change.
    emit seenChanged();

    // The whole map goes under one key, so it is written out in full each time.
    QVariantMap stored;
    for (auto it = m_seen.cbegin(); it != m_seen.cend(); ++it) {
        QVariantList list;
        for (const QString &slug : it.value())
            list.append(slug);
        stored.insert(it.key(), list);
    }
    Platform::UserDefaults::standard().setValue(seenColourwaysKey, stored);
}
