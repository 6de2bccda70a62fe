#pragma once

#include "CorvelKit/motion/Motion.h"

#include <QAbstractListModel>
#include <QColor>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace CorvelKit {

namespace MorphFills {
Q_NAMESPACE
QML_NAMED_ELEMENT(MorphFill)
enum class MorphFill { Black, Glass };
Q_ENUM_NS(MorphFill)
} // namespace MorphFills

using MorphFills::MorphFill;

inline size_t qHash(MorphFill fill, size_t seed = 0)
{
    return ::qHash(int(fill), seed);
}

// The morph surface's durations and effects; `speed` scales every animation of it.
struct MorphTiming {
    Q_GADGET
    QML_VALUE_TYPE(morphTiming)
    Q_PROPERTY(double duration MEMBER duration)
    Q_PROPERTY(double contentDelay MEMBER contentDelay)
    Q_PROPERTY(double blur MEMBER blur)
    Q_PROPERTY(double speed MEMBER speed)

public:
    double duration = 0.4;
    double contentDelay = 0.09;
    double blur = 8;
    double speed = 1;

    static MorphTiming standard() { return {}; }
    bool operator==(const MorphTiming &) const = default;
};

// QML's `MorphTiming.standard`.
class MorphTimingSingleton : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(MorphTiming)
    QML_SINGLETON
    Q_PROPERTY(CorvelKit::MorphTiming standard READ standard CONSTANT)
public:
    using QObject::QObject;
    MorphTiming standard() const { return MorphTiming::standard(); }
};

// What the surface measured of one content: its identity, the glass identity given to
// it, its natural size, the surface's corner radius then, and whether the surface has
// been hidden since.
struct MorphMeasured {
    QVariant id;
    qint64 glassID = 0;
    QSizeF size;
    std::optional<double> cornerRadius;
    bool isFromBeforeHide = false;

    bool operator==(const MorphMeasured &other) const
    {
        return id == other.id && glassID == other.glassID && size == other.size && cornerRadius == other.cornerRadius
            && isFromBeforeHide == other.isFromBeforeHide;
    }
};

// The contents on the surface: the current one and those still leaving. Roles:
// identity, key (unique per entry), leaving.
class MorphContents : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { IdentityRole = Qt::UserRole + 1, KeyRole, LeavingRole };

    struct Entry {
        QVariant identity;
        int key = 0;
        bool leaving = false;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<Entry> &entries() const { return m_entries; }
    std::optional<int> currentKey() const;
    // The current entry starts leaving; `identity`, when present, enters as a new one.
    void replace(const QVariant &identity);
    void remove(int key);

private:
    std::vector<Entry> m_entries;
    int m_nextKey = 1;
};

// Everything MorphSurface.qml shows, worked out from the caller's inputs and the
// content's size reports: the shape's size and corners, the glass shape and its
// identity, the opacities, and the animations of each change.
class MorphSurfaceModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // Inputs. `identity` null or undefined: nothing shown. `cornerRadius` null or
    // undefined: a capsule.
    Q_PROPERTY(QVariant identity READ identity WRITE setIdentity NOTIFY identityChanged)
    Q_PROPERTY(QVariant cornerRadius READ cornerRadiusValue WRITE setCornerRadius NOTIFY cornerRadiusChanged)
    Q_PROPERTY(CorvelKit::MorphFills::MorphFill fill READ fill WRITE setFill NOTIFY fillChanged)
    Q_PROPERTY(CorvelKit::MorphTiming timing READ timing WRITE setTiming NOTIFY timingChanged)
    Q_PROPERTY(QSizeF seed READ seed WRITE setSeed NOTIFY seedChanged)
    Q_PROPERTY(bool seedIsSolid READ seedIsSolid WRITE setSeedIsSolid NOTIFY seedIsSolidChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    // Derived.
    Q_PROPERTY(bool isShown READ isShown NOTIFY isShownChanged)
    Q_PROPERTY(QSizeF shapeSize READ shapeSize NOTIFY shapeChanged)
    Q_PROPERTY(double surfaceRadius READ surfaceRadius NOTIFY shapeChanged)
    Q_PROPERTY(QSizeF glassSize READ glassSize NOTIFY glassChanged)
    Q_PROPERTY(double glassRadius READ glassRadius NOTIFY glassChanged)
    Q_PROPERTY(QVariant glassIdentity READ glassIdentity NOTIFY glassChanged)
    Q_PROPERTY(bool hasGlass READ hasGlass NOTIFY fillChanged)
    Q_PROPERTY(bool contentIsDark READ contentIsDark NOTIFY contentIsDarkChanged)
    Q_PROPERTY(double backgroundOpacity READ backgroundOpacity NOTIFY opacitiesChanged)
    Q_PROPERTY(double glassOpacity READ glassOpacity NOTIFY opacitiesChanged)
    Q_PROPERTY(QColor glassColor READ glassColor NOTIFY darkChanged)
    Q_PROPERTY(QColor glassEdgeColor READ glassEdgeColor NOTIFY darkChanged)
    Q_PROPERTY(CorvelKit::MotionAnimation morphAnimation READ morphAnimation NOTIFY animationsChanged)
    Q_PROPERTY(CorvelKit::MotionAnimation sizeAnimation READ sizeAnimation NOTIFY animationsChanged)
    Q_PROPERTY(CorvelKit::MotionAnimation fadeAnimation READ fadeAnimation NOTIFY animationsChanged)
    Q_PROPERTY(CorvelKit::MotionAnimation insertionAnimation READ insertionAnimation NOTIFY animationsChanged)
    Q_PROPERTY(CorvelKit::MotionAnimation removalAnimation READ removalAnimation NOTIFY animationsChanged)
    Q_PROPERTY(QAbstractItemModel *contents READ contents CONSTANT)
    Q_PROPERTY(qint64 glassCount READ glassCount NOTIFY glassChanged)
public:
    explicit MorphSurfaceModel(QObject *parent = nullptr);

    QVariant identity() const { return m_id; }
    void setIdentity(const QVariant &identity);
    std::optional<double> cornerRadius() const { return m_cornerRadius; }
    QVariant cornerRadiusValue() const;
    void setCornerRadius(const QVariant &radius);
    void setCornerRadius(std::optional<double> radius);
    MorphFill fill() const { return m_fill; }
    void setFill(MorphFill fill);
    MorphTiming timing() const { return m_timing; }
    void setTiming(const MorphTiming &timing);
    QSizeF seed() const { return m_seed; }
    void setSeed(QSizeF seed);
    bool seedIsSolid() const { return m_seedIsSolid; }
    void setSeedIsSolid(bool solid);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);
    bool dark() const { return m_dark; }
    void setDark(bool dark);

    bool isShown() const { return m_id.isValid(); }
    const std::optional<MorphMeasured> &measured() const { return m_measured; }
    std::optional<MorphMeasured> liveMeasured() const;
    QSizeF shapeSize() const { return m_derived.shapeSize; }
    double surfaceRadius() const { return m_derived.surfaceRadius; }
    QSizeF glassSize() const { return m_derived.glassSize; }
    double glassRadius() const { return m_derived.glassRadius; }
    // The glass shape's identity: the measured content's glass number, or "seed".
    QVariant glassIdentity() const { return m_derived.glassIdentity; }
    bool hasGlass() const { return m_fill == MorphFill::Glass; }
    bool contentIsDark() const { return m_fill == MorphFill::Black || m_dark; }
    double backgroundOpacity() const { return m_fill == MorphFill::Black && isShown() ? 1 : 0; }
    double glassOpacity() const { return isShown() ? 1 : 0; }
    QColor glassColor() const;
    QColor glassEdgeColor() const;
    qint64 glassCount() const { return m_glassCount; }

    // The morph spring (the 0.15 s ease-in-out under Reduce Motion), at the timing's speed.
    MotionAnimation morphAnimation() const;
    // Size, corner and identity changes: the morph, or at once under Reduce Motion.
    MotionAnimation sizeAnimation() const;
    // Fading the background or glass in and out.
    MotionAnimation fadeAnimation() const;
    // Content entering (after its delay) and leaving.
    MotionAnimation insertionAnimation() const;
    MotionAnimation removalAnimation() const;

    MorphContents *contents() const { return m_contents; }

    // The content with this key reports its natural size; only the current one counts.
    Q_INVOKABLE void reportSize(int key, QSizeF size);
    // A leaving content has finished its removal.
    Q_INVOKABLE void finishRemoval(int key);
    // Where a surface of `size` sits in `container` for the alignment flags `anchor`
    // (0: centred).
    Q_INVOKABLE QPointF place(QSizeF container, QSizeF size, int anchor) const;

signals:
    void identityChanged();
    void cornerRadiusChanged();
    void fillChanged();
    void timingChanged();
    void seedChanged();
    void seedIsSolidChanged();
    void reduceMotionChanged();
    void darkChanged();
    void isShownChanged();
    void shapeChanged();
    void glassChanged();
    void contentIsDarkChanged();
    void opacitiesChanged();
    void animationsChanged();

private:
    struct Derived {
        QSizeF shapeSize;
        double surfaceRadius = 0;
        QSizeF glassSize;
        double glassRadius = 0;
        QVariant glassIdentity;
        double backgroundOpacity = 0;
        double glassOpacity = 0;
        bool contentIsDark = false;
        qint64 glassCount = 0;
    };
    Derived derive() const;
    void update();

    QVariant m_id;
    std::optional<double> m_cornerRadius;
    MorphFill m_fill = MorphFill::Black;
    MorphTiming m_timing;
    QSizeF m_seed;
    bool m_seedIsSolid = false;
    bool m_reduceMotion = false;
    bool m_dark = false;
    std::optional<MorphMeasured> m_measured;
    qint64 m_glassCount = 0;
    Derived m_derived;
    MorphContents *m_contents;
};

// What one content's transition does at a progress: 1 is at rest, 0 is where an
// entering content starts or a leaving one ends.
class MorphContentEffect : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY inputsChanged)
    Q_PROPERTY(bool removing READ removing WRITE setRemoving NOTIFY inputsChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY inputsChanged)
    Q_PROPERTY(CorvelKit::MorphTiming timing READ timing WRITE setTiming NOTIFY inputsChanged)
    Q_PROPERTY(double blur READ blur NOTIFY valuesChanged)
    Q_PROPERTY(double scale READ scale NOTIFY valuesChanged)
    Q_PROPERTY(double opacity READ opacity NOTIFY valuesChanged)
public:
    using QObject::QObject;

    static TransitionValues values(const MorphTiming &timing, bool removing, bool reduceMotion, double progress);

    double progress() const { return m_progress; }
    void setProgress(double progress);
    bool removing() const { return m_removing; }
    void setRemoving(bool removing);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);
    MorphTiming timing() const { return m_timing; }
    void setTiming(const MorphTiming &timing);

    double blur() const { return m_values.blur; }
    double scale() const { return m_values.scale; }
    double opacity() const { return m_values.opacity; }

signals:
    void inputsChanged();
    void valuesChanged();

private:
    void update();

    double m_progress = 0;
    bool m_removing = false;
    bool m_reduceMotion = false;
    MorphTiming m_timing;
    TransitionValues m_values = values({}, false, false, 0);
};

} // namespace CorvelKit
