#include "Pelmora/desktop/Shuffle.h"

#include "Pelmora/desktop/Favourites.h"
#include "Pelmora/shop/Shop.h"

QStringList Shuffle::choiceKeys() const
{
    QStringList keys;
    for (const Choice &choice : m_derived.choices)
        keys.append(choice.key());
    return keys;
}

void Shuffle::watchDerived()
{
    m_derived = {isPausedBySystemSettings(), emptyReason(), nextChange(), choices()};
    const auto update = [this] { updateDerived(); };
    // Candidates and the empty reason follow the store's catalogue, packs and state.
    connect(&m_shop, &Shop::stateChanged, this, update);
    connect(&m_shop, &Shop::packsChanged, this, update);
    connect(&m_shop, &Shop::ownedChanged, this, update);
    connect(&m_shop, &Shop::boughtChanged, this, update);
    connect(&m_shop, &Shop::freeChanged, this, update);
    connect(&m_favourites, &Favourites::keysChanged, this, update);
    // The pause follows what the displays show and what was placed there.
    connect(&m_displays, &Displays::allChanged, this, update);
    connect(&m_displays, &Displays::fileChanged, this, update);
    connect(&m_displays, &Displays::releasedChanged, this, update);
    connect(this, &Shuffle::isOnChanged, this, update);
    connect(this, &Shuffle::intervalChanged, this, update);
    connect(this, &Shuffle::sourceChanged, this, update);
    connect(this, &Shuffle::anchorChanged, this, update);
    connect(this, &Shuffle::focusChanged, this, update);
}

void Shuffle::updateDerived()
{
    // All values first, so that a listener of any signal reads the new values of all.
    const Derived was = m_derived;
    m_derived = {isPausedBySystemSettings(), emptyReason(), nextChange(), choices()};
    if (m_derived.choices != was.choices)
        emit choicesChanged();
    if (m_derived.paused != was.paused)
        emit isPausedBySystemSettingsChanged();
    if (m_derived.emptyReason != was.emptyReason)
        emit emptyReasonChanged();
    if (m_derived.nextChange != was.nextChange)
        emit nextChangeChanged();
}
