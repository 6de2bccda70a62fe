#pragma once

#include "CorvelKit/motion/Motion.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace CorvelKit {

// The press-in of PressButton: the label shrinks to `scale` while pressed, or dims to
// 0.7 under Reduce Motion instead of moving. Press changes animate with Motion.press.
class PressButtonStyle : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double scale READ scale WRITE setScale NOTIFY scaleChanged)
    Q_PROPERTY(bool pressed READ pressed WRITE setPressed NOTIFY pressedChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(double labelScale READ labelScale NOTIFY labelScaleChanged)
    Q_PROPERTY(double labelOpacity READ labelOpacity NOTIFY labelOpacityChanged)
    Q_PROPERTY(CorvelKit::MotionAnimation animation READ animation CONSTANT)
public:
    using QObject::QObject;

    static constexpr double defaultScale = 0.96;
    static constexpr double reducedOpacity = 0.7;

    double scale() const { return m_scale; }
    void setScale(double scale);
    bool pressed() const { return m_pressed; }
    void setPressed(bool pressed);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);

    double labelScale() const { return m_labelScale; }
    double labelOpacity() const { return m_labelOpacity; }
    MotionAnimation animation() const { return Motion::press(); }

signals:
    void scaleChanged();
    void pressedChanged();
    void reduceMotionChanged();
    void labelScaleChanged();
    void labelOpacityChanged();

private:
    void update();

    double m_scale = defaultScale;
    bool m_pressed = false;
    bool m_reduceMotion = false;
    double m_labelScale = 1;
    double m_labelOpacity = 1;
};

// The compact secondary text button of HoverButton: no background at rest, 0.55 while
// the pointer is over it, full while pressed. Hover changes fade with Motion.ease;
// press changes show at once (`animated` tells which the latest change was).
class HoverButtonStyle : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool pressed READ pressed WRITE setPressed NOTIFY pressedChanged)
    Q_PROPERTY(bool hovered READ hovered WRITE setHovered NOTIFY hoveredChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(double backgroundOpacity READ backgroundOpacity NOTIFY backgroundOpacityChanged)
    Q_PROPERTY(bool animated READ animated NOTIFY animatedChanged)
    Q_PROPERTY(QColor foreground READ foreground NOTIFY darkChanged)
    Q_PROPERTY(QColor fill READ fill NOTIFY darkChanged)
    Q_PROPERTY(double horizontalPadding READ horizontalPadding CONSTANT)
    Q_PROPERTY(double height READ height CONSTANT)
    Q_PROPERTY(double cornerRadius READ cornerRadius CONSTANT)
    Q_PROPERTY(CorvelKit::MotionAnimation animation READ animation CONSTANT)
public:
    using QObject::QObject;

    static double backgroundOpacityFor(bool pressed, bool hovered);

    bool pressed() const { return m_pressed; }
    void setPressed(bool pressed);
    bool hovered() const { return m_hovered; }
    void setHovered(bool hovered);
    bool dark() const { return m_dark; }
    void setDark(bool dark);

    double backgroundOpacity() const { return backgroundOpacityFor(m_pressed, m_hovered); }
    bool animated() const { return m_animated; }
    // The secondary label and the secondary fill of the light or dark look.
    QColor foreground() const;
    QColor fill() const;
    double horizontalPadding() const { return 7; }
    double height() const { return 24; }
    double cornerRadius() const { return 7; }
    MotionAnimation animation() const { return Motion::ease(); }

signals:
    void pressedChanged();
    void hoveredChanged();
    void darkChanged();
    void backgroundOpacityChanged();
    void animatedChanged();

private:
    void change(bool &field, bool value, bool animated, void (HoverButtonStyle::*signal)());

    bool m_pressed = false;
    bool m_hovered = false;
    bool m_dark = false;
    bool m_animated = false;
};

} // namespace CorvelKit
