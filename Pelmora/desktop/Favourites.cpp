/*
 * Holds an ordered list of favourite keys, loaded from the user defaults once, at construction,
 * and kept in memory from then on. toggle changes the list and writes it back, while setKeys
 * replaces it in memory alone. Both announce a change through keysChanged; loading doesn't.
 */
#include "Pelmora/desktop/Favourites.h"

#include "Platform/UserDefaults.h"

#include <algorithm>

Favourites::Favourites(QObject *parent)
    : Favourites(Platform::UserDefaults::standard(), parent)
{
}

Favourites::Favourites(Platform::UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    // Only an array of texts counts; anything else is no favourites at all.
    const auto stored = m_defaults.arrayValue(defaultsKey);
    if (!stored)
        return;
    // Collected aside first, so a text followed by a number leaves m_keys empty, not half filled.
    QStringList keys;
    for (const QVariant &value : *stored) {
        if (value.metaType().id() != QMetaType::QString)
            return;
        keys.append(value.toString());
    }
    m_keys = keys;
}

void Favourites::setKeys(const QStringList &keys)
{
    if (keys == m_keys)
        return;
    m_keys = keys;
    emit keysChanged();
}

void Favourites::toggle(const QString &packSlug, const QString &colourwaySlug)
{
    const QString key = packSlug + QLatin1Char('/') + colourwaySlug;
    const qsizetype index = m_keys.indexOf(key);
    if (index >= 0)
        m_keys.removeAt(index);
    else
        m_keys.append(key);
    emit keysChanged();
    m_defaults.setValue(defaultsKey, m_keys);
}
