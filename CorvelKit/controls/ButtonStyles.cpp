/*
 * Turns press, hover and look settings into values to draw: a label scale and opacity for one
 * style, a background opacity and colours for the other. Setters return early when nothing
 * changes, and signals go out after the new value is stored, so handlers read the new state.
 */
#include "CorvelKit/controls/ButtonStyles.h"

namespace CorvelKit {

void PressButtonStyle::setScale(double scale)
{
    if (m_scale == scale)
        return;
    m_scale = scale;
    emit scaleChanged();
    update();
}

void PressButtonStyle::setPressed(bool pressed)
{
    if (m_pressed == pressed)
        return;
    m_pressed = pressed;
    emit pressedChanged();
    update();
}

void PressButtonStyle::setReduceMotion(bool reduce)
{
    if (m_reduceMotion == reduce)
        return;
    m_reduceMotion = reduce;
    emit reduceMotionChanged();
    update();
}

void PressButtonStyle::update()
{
    // At the default scale a press gives scale 0.96 and opacity 1; with reduced motion it gives
    // scale 1 and opacity 0.7. At rest both are 1.
    const double scale = m_pressed && !m_reduceMotion ? m_scale : 1.0;
    const double opacity = m_pressed && m_reduceMotion ? reducedOpacity : 1.0;
    if (scale != m_labelScale) {
        m_labelScale = scale;
        emit labelScaleChanged();
    }
    if (opacity != m_labelOpacity) {
        m_labelOpacity = opacity;
        emit labelOpacityChanged();
    }
}

double HoverButtonStyle::backgroundOpacityFor(bool pressed, bool hovered)
{
    if (pressed)
        return 1;
    return hovered ? 0.55 : 0;
}

void HoverButtonStyle::change(bool &field, bool value, bool animated, void (HoverButtonStyle::*signal)())
{
    if (field == value)
        return;
    // The opacity depends on both flags, so a flag can change without moving it: when the pointer
    // leaves a pressed button it stays 1 and no opacity signal is sent.
    const double before = backgroundOpacity();
    // Decided before the opacity moves, so a Behavior keyed on `animated` sees it in time.
    if (m_animated != animated) {
        m_animated = animated;
        emit animatedChanged();
    }
    field = value;
    emit(this->*signal)();
    if (backgroundOpacity() != before)
        emit backgroundOpacityChanged();
}

void HoverButtonStyle::setPressed(bool pressed)
{
    change(m_pressed, pressed, false, &HoverButtonStyle::pressedChanged);
}

void HoverButtonStyle::setHovered(bool hovered)
{
    change(m_hovered, hovered, true, &HoverButtonStyle::hoveredChanged);
}

void HoverButtonStyle::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    emit darkChanged();
}

QColor HoverButtonStyle::foreground() const
{
    return m_dark ? QColor(255, 255, 255, 140) : QColor(0, 0, 0, 128);
}

QColor HoverButtonStyle::fill() const
{
    return m_dark ? QColor(120, 120, 128, 82) : QColor(120, 120, 128, 41);
}

} // namespace CorvelKit
