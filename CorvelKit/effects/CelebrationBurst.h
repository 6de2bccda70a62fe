#pragma once

#include <QColor>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QPainter;

namespace CorvelKit {

// A short burst of confetti or sparkles from a point of the item, each time `trigger`
// changes. Nothing is kept per particle: every frame computes each particle from its
// index, the trigger and the time since the burst began, so a trigger and an index
// always give the same path.
class CelebrationBurst : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qint64 trigger READ trigger WRITE setTrigger NOTIFY triggerChanged)
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
    Q_PROPERTY(Style style READ style WRITE setStyle NOTIFY styleChanged)
    Q_PROPERTY(QPointF origin READ origin WRITE setOrigin NOTIFY originChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(bool isBursting READ isBursting NOTIFY burstChanged)
public:
    enum class Style { Confetti, Sparkles };
    Q_ENUM(Style)

    // The burst in progress: the style it began with, which it keeps whatever `style`
    // does later. Its start is the start of the frame driver.
    struct Burst {
        Style style = Style::Confetti;
        bool operator==(const Burst &) const = default;
    };

    // One particle as drawn: moved to `position`, turned by `rotation` radians, then
    // scaled by `scale`, at `opacity`.
    struct Particle {
        QPointF position;
        double rotation = 0;
        QSizeF scale{1, 1};
        double opacity = 1;
        QColor color;
    };

    static const QList<Style> &allStyles();
    // 1.8 s for confetti, 1.1 s for sparkles.
    static double lifetime(Style style);
    static quint64 seed(qint64 index, qint64 trigger);
    // Draw number `draw` (from 1) of SplitMix64 seeded with `seed`, as a unit value in [0, 1).
    static double unitDraw(quint64 seed, int draw);
    // Particle `index` of a burst of `trigger`, `seconds` after it began, emitted from
    // `emission`; none once the style's lifetime has passed.
    static std::optional<Particle> particle(Style style, qint64 index, qint64 trigger, double seconds,
                                            QPointF emission);
    // Every particle of a burst onto `painter`, over an area of `size`.
    static void paintBurst(QPainter &painter, QSizeF size, Style style, int count, qint64 trigger,
                           QPointF origin, double seconds);

    explicit CelebrationBurst(QQuickItem *parent = nullptr);

    qint64 trigger() const { return m_trigger; }
    void setTrigger(qint64 trigger);
    int count() const { return m_count; }
    void setCount(int count);
    Style style() const { return m_style; }
    void setStyle(Style style);
    QPointF origin() const { return m_origin; }
    void setOrigin(QPointF origin);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduceMotion);

    const std::optional<Burst> &burst() const { return m_burst; }
    bool isBursting() const { return m_burst.has_value(); }
    bool hasCleanup() const { return m_cleanupPending; }
    // Seconds since the running burst began, on the animation clock.
    double elapsed() const;

    void paint(QPainter *painter) override;

signals:
    void triggerChanged();
    void countChanged();
    void styleChanged();
    void originChanged();
    void reduceMotionChanged();
    void burstChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;

private:
    void start();
    void setBurst(std::optional<Burst> burst);

    qint64 m_trigger = 0;
    int m_count = 0;
    Style m_style = Style::Confetti;
    QPointF m_origin{0.5, 0.5};
    bool m_reduceMotion = false;
    std::optional<Burst> m_burst;
    // The frame driver: it runs only while a burst moves, and its end is the clean-up.
    QVariantAnimation m_frames;
    bool m_cleanupPending = false;
};

inline size_t qHash(CelebrationBurst::Style style, size_t seed = 0)
{
    return ::qHash(int(style), seed);
}

} // namespace CorvelKit
