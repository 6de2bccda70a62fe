#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPainterPath>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace CorvelKit {

// What a kit hero shows: a ready image, a symbol drawn white on a tinted tile, or the
// running application's icon.
struct HeroIcon {
    // QML reads the kind as a number.
    enum class Kind { Image, Symbol, AppIcon };
    Kind kind = Kind::AppIcon;
    QString name; // the symbol's name
    QUrl image;   // the image's source

    static HeroIcon appIcon() { return {}; }
    static HeroIcon symbol(QString name) { return {Kind::Symbol, std::move(name), {}}; }
    static HeroIcon fromImage(QUrl source) { return {Kind::Image, {}, std::move(source)}; }
};

// The hero's and the glow's numbers, as functions of their arguments so QML bindings
// that call them follow every input.
class HeroGeometry : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // The frame the hero sits in and tracks the pointer over.
    Q_INVOKABLE static QSizeF frameSize(double size) { return {size + 80, size + 40}; }
    Q_INVOKABLE static double imageSide(double size) { return size * 1.22; }
    Q_INVOKABLE static double tileRadius(double size) { return size * 0.225; }
    Q_INVOKABLE static double symbolPointSize(double size) { return size * 0.46; }
    Q_INVOKABLE static double highlightRadius(double size) { return size * 0.8; }

    // The pointer at (x, y) in the frame, as −1…1 on each axis.
    Q_INVOKABLE static QPointF normalisedPointer(double x, double y, double size);
    // Whether the pointer moves anything: motion allowed and some tilt or depth.
    Q_INVOKABLE static bool responds(double tilt, double depth, bool reduceMotion);
    // The pointer as the drawing uses it: the pointer while the hero responds, else (0, 0).
    Q_INVOKABLE static QPointF effectivePointer(QPointF pointer, double tilt, double depth, bool reduceMotion);
    // Degrees about the vertical and the horizontal axis.
    Q_INVOKABLE static double yaw(QPointF effective, double tilt) { return effective.x() * tilt; }
    Q_INVOKABLE static double pitch(QPointF effective, double tilt) { return -(effective.y() * tilt); }
    Q_INVOKABLE static QPointF symbolSlide(QPointF effective, double depth) { return effective * depth; }
    // The highlight's centre in unit coordinates of the tile.
    Q_INVOKABLE static QPointF highlightCentre(QPointF effective);
    // Points the icon sits below its place while floating (negative: above).
    Q_INVOKABLE static double floatOffset(bool floats, bool reduceMotion) { return floats && !reduceMotion ? -3 : 3; }
    // The celebration bounce's scale `seconds` after it started; 1 before and after.
    Q_INVOKABLE static double bounceScale(double seconds, bool reduceMotion);
    static constexpr double bounceDuration = 0.88;
    Q_INVOKABLE static double bounceMilliseconds() { return bounceDuration * 1000; }

    // The glow: the wash's and the halo's top edges below the glow's top.
    Q_INVOKABLE static double washOffset(double iconCentre) { return iconCentre - 260; }
    Q_INVOKABLE static double haloOffset(double iconCentre) { return iconCentre - 75; }
    // The halo, a 150 pt disc blurred by 48, as a radial gradient: a list of
    // {position, opacity} pairs over haloExtent() points from its centre.
    Q_INVOKABLE static QVariantList haloStops(double strength);
    Q_INVOKABLE static double haloExtent() { return 75 + 3 * 48; }
};

// A named symbol drawn in one colour: the handful the kit's screens use, drawn from
// paths of our own. An unknown name draws nothing.
class KitSymbol : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // Heavier strokes for semibold symbols.
    Q_PROPERTY(bool semibold READ semibold WRITE setSemibold NOTIFY semiboldChanged)
public:
    explicit KitSymbol(QQuickItem *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    bool semibold() const { return m_semibold; }
    void setSemibold(bool semibold);

    void paint(QPainter *painter) override;

    // In a 24 × 24 box: what is filled and what is stroked.
    struct Shape {
        QPainterPath fill;
        QPainterPath stroke;
        bool isEmpty() const { return fill.isEmpty() && stroke.isEmpty(); }
    };
    static Shape shape(const QString &name);

signals:
    void nameChanged();
    void colorChanged();
    void semiboldChanged();

private:
    QString m_name;
    QColor m_color = Qt::black;
    bool m_semibold = false;
};

// What IconGlow draws: the wash, an elliptical gradient 720 × 520 points, and the halo, a
// 150 point disc blurred by 48, both centred horizontally and `iconCentre` points below
// the top; every opacity scaled by `strength`.
class IconGlowLayer : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor tint READ tint WRITE setTint NOTIFY tintChanged)
    Q_PROPERTY(double strength READ strength WRITE setStrength NOTIFY strengthChanged)
    Q_PROPERTY(double iconCentre READ iconCentre WRITE setIconCentre NOTIFY iconCentreChanged)
public:
    explicit IconGlowLayer(QQuickItem *parent = nullptr);

    QColor tint() const { return m_tint; }
    void setTint(const QColor &tint);
    double strength() const { return m_strength; }
    void setStrength(double strength);
    double iconCentre() const { return m_iconCentre; }
    void setIconCentre(double centre);

    void paint(QPainter *painter) override;

signals:
    void tintChanged();
    void strengthChanged();
    void iconCentreChanged();

private:
    QColor m_tint = QColor(10, 132, 255);
    double m_strength = 1;
    double m_iconCentre = 84;
};

// The running application's icon (the application's window icon), scaled to fit.
class ApplicationIcon : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
public:
    explicit ApplicationIcon(QQuickItem *parent = nullptr);
    void paint(QPainter *painter) override;
};

} // namespace CorvelKit
