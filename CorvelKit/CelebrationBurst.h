/*
 * Gives QML four writable values that describe a celebration burst, and a read-only flag that says
 * whether one is in progress. The flag has no storage of its own: it is true exactly while the
 * optional burst record holds a value. Any code that sets or clears that record must therefore
 * emit burstChanged, or bindings on the flag keep their old answer.
 */
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointF>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace CorvelKit {

// The celebration burst's styles and its state when made. Starting, drawing and
// clearing bursts belongs to the burst view itself.
class CelebrationBurst : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qint64 trigger READ trigger WRITE setTrigger NOTIFY triggerChanged)
    Q_PROPERTY(qint64 count READ count WRITE setCount NOTIFY countChanged)
    Q_PROPERTY(Style style READ style WRITE setStyle NOTIFY styleChanged)
    Q_PROPERTY(QPointF origin READ origin WRITE setOrigin NOTIFY originChanged)
    Q_PROPERTY(bool isBursting READ isBursting NOTIFY burstChanged)
public:
    enum class Style { Confetti, Sparkles };
    Q_ENUM(Style)

    // The burst in progress.
    struct Burst {
        QDateTime start;
        Style style = Style::Confetti;
        bool operator==(const Burst &) const = default;
    };

    static const QList<Style> &allStyles();

    explicit CelebrationBurst(QObject *parent = nullptr);
    CelebrationBurst(qint64 trigger, qint64 count, Style style, QPointF origin, QObject *parent = nullptr);

    qint64 trigger() const { return m_trigger; }
    void setTrigger(qint64 trigger);
    qint64 count() const { return m_count; }
    void setCount(qint64 count);
    Style style() const { return m_style; }
    void setStyle(Style style);
    QPointF origin() const { return m_origin; }
    void setOrigin(QPointF origin);

    // Refers to the member itself, so the reference must not outlive this object.
    const std::optional<Burst> &burst() const { return m_burst; }
    bool isBursting() const { return m_burst.has_value(); }

signals:
    void triggerChanged();
    void countChanged();
    void styleChanged();
    void originChanged();
    void burstChanged();

private:
    qint64 m_trigger = 0;
    qint64 m_count = 0;
    Style m_style = Style::Confetti;
    QPointF m_origin{0.5, 0.5};
    // A new burst view starts idle, with no clean-up pending.
    std::optional<Burst> m_burst;
};

// Lets a style be a key in QHash or QSet, which find this by argument-dependent lookup in this
// namespace.
inline size_t qHash(CelebrationBurst::Style style, size_t seed = 0)
{
    // The cast and the leading :: pick Qt's integer overload instead of calling this function
    // again.
    return ::qHash(int(style), seed);
}

} // namespace CorvelKit
