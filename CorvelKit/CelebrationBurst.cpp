/*
 * Implements the change-only setters behind the burst's QML properties and its list of styles;
 * each setter stores the value before emitting, so a handler reads the new one.
 */
#include "CorvelKit/CelebrationBurst.h"

namespace CorvelKit {

const QList<CelebrationBurst::Style> &CelebrationBurst::allStyles()
{
    static const QList<Style> styles = {Style::Confetti, Style::Sparkles};
    return styles;
}

CelebrationBurst::CelebrationBurst(QObject *parent) : QObject(parent) {}

CelebrationBurst::CelebrationBurst(qint64 trigger, qint64 count, Style style, QPointF origin, QObject *parent)
    : QObject(parent), m_trigger(trigger), m_count(count), m_style(style), m_origin(origin)
{
}

void CelebrationBurst::setTrigger(qint64 trigger)
{
    if (trigger == m_trigger)
        return;
    m_trigger = trigger;
    emit triggerChanged();
}

void CelebrationBurst::setCount(qint64 count)
{
    if (count == m_count)
        return;
    m_count = count;
    emit countChanged();
}

void CelebrationBurst::setStyle(Style style)
{
    if (style == m_style)
        return;
    m_style = style;
    emit styleChanged();
}

void CelebrationBurst::setOrigin(QPointF origin)
{
    // QPointF compares fuzzily, so an origin that differs only by rounding noise counts as
    // unchanged and the old one stays.
    if (origin == m_origin)
        return;
    m_origin = origin;
    emit originChanged();
}

} // namespace CorvelKit
