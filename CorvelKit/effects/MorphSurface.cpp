/*
 * Keeps the state of a surface that morphs between a seed size and the size of its content, and
 * picks the animations for it. setIdentity retires the current entry of MorphContents and appends
 * the new one; reportSize then supplies that entry's measured size, and finishRemoval drops a
 * retired entry. Shape, glass and opacities are derived together and cached, and update signals
 * only the groups that changed. MorphContentEffect stands apart from the model and turns the
 * progress of one content's transition into opacity, blur and scale.
 */
#include "CorvelKit/effects/MorphSurface.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace CorvelKit {

namespace {
QVariant normalisedIdentity(const QVariant &identity)
{
    // QML's null and undefined both mean "nothing shown".
    if (!identity.isValid() || identity.isNull())
        return {};
    return identity;
}

double roundedRadius(QSizeF size, std::optional<double> radius)
{
    // Half the height is both the default and the upper limit. At a height of 40, no radius gives
    // 20, 30 gives 20, 12 gives 12, and a negative one gives 0.
    const double half = size.height() * 0.5;
    if (!radius || std::isnan(*radius))
        return std::max(0.0, half);
    return std::max(0.0, std::min(half, *radius));
}

// Every animation of the surface plays at its timing's speed.
MotionAnimation atSpeed(const MotionAnimation &animation, const MorphTiming &timing)
{
    return animation.speed(timing.speed);
}
} // namespace

int MorphContents::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant MorphContents::data(const QModelIndex &index, int role) const
{
    // An invalid index, or one with a parent, gets an empty variant before the row is used.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Entry &entry = m_entries[size_t(index.row())];
    switch (role) {
    case IdentityRole:
        return entry.identity;
    case KeyRole:
        return entry.key;
    case LeavingRole:
        return entry.leaving;
    default:
        return {};
    }
}

QHash<int, QByteArray> MorphContents::roleNames() const
{
    return {{IdentityRole, "identity"}, {KeyRole, "key"}, {LeavingRole, "leaving"}};
}

// Only the last entry can be current, as replace marks it leaving before it appends another. The
// entries before it are all on their way out.
std::optional<int> MorphContents::currentKey() const
{
    if (!m_entries.empty() && !m_entries.back().leaving)
        return m_entries.back().key;
    return std::nullopt;
}

// Moves from one content to the next without dropping the old row, which stays, marked as leaving,
// until remove is called with its key. An invalid identity only retires the current entry.
void MorphContents::replace(const QVariant &identity)
{
    if (!m_entries.empty() && !m_entries.back().leaving) {
        m_entries.back().leaving = true;
        const QModelIndex changed = index(int(m_entries.size()) - 1);
        emit dataChanged(changed, changed, {LeavingRole});
    }
    if (!identity.isValid())
        return;
    const int row = int(m_entries.size());
    beginInsertRows({}, row, row);
    // Keys count up and are not reused, so content that returns while its earlier entry is still
    // leaving gets a row and key of its own.
    m_entries.push_back({identity, m_nextKey++, false});
    endInsertRows();
}

void MorphContents::remove(int key)
{
    // Only a leaving entry matches, so an unknown key, a repeated call or the key of the current
    // content does nothing.
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                    [key](const Entry &entry) { return entry.key == key && entry.leaving; });
    if (found == m_entries.end())
        return;
    const int row = int(found - m_entries.begin());
    beginRemoveRows({}, row, row);
    m_entries.erase(found);
    endRemoveRows();
}

MorphSurfaceModel::MorphSurfaceModel(QObject *parent) : QObject(parent), m_contents(new MorphContents(this))
{
    // Fills the cache without signals, so that the first update has real values to compare with.
    m_derived = derive();
}

// Has to compare the shown state before and after the change, hence the copy taken before m_id is
// set. The new content has no size yet unless it is the one last measured; liveMeasured decides
// what stands in until reportSize is called.
void MorphSurfaceModel::setIdentity(const QVariant &value)
{
    const QVariant identity = normalisedIdentity(value);
    if (identity == m_id)
        return;
    const bool wasShown = isShown();
    m_id = identity;
    // Hiding keeps the measurement but marks it. If A is hidden and A returns, its size is used at
    // once; if B comes instead, the mark sends the surface back to the seed.
    if (wasShown && !isShown() && m_measured) {
        m_measured->isFromBeforeHide = true;
    } else if (!wasShown && isShown() && m_measured && m_measured->id == m_id) {
        // The same content back after a hide: its size and glass identity return.
        m_measured->isFromBeforeHide = false;
        m_measured->cornerRadius = m_cornerRadius;
    }
    // The rows change before any signal of this class, so handlers of identityChanged already find
    // the new entry.
    m_contents->replace(m_id);
    emit identityChanged();
    if (wasShown != isShown()) {
        emit isShownChanged();
        emit animationsChanged(); // the fade depends on whether content is shown
    }
    update();
}

QVariant MorphSurfaceModel::cornerRadiusValue() const
{
    return m_cornerRadius ? QVariant(*m_cornerRadius) : QVariant();
}

void MorphSurfaceModel::setCornerRadius(const QVariant &radius)
{
    bool ok = false;
    const double value = radius.toDouble(&ok);
    // NaN is stored as no radius. It is unequal to itself, so keeping it would make each later
    // call look like a change.
    if (!radius.isValid() || radius.isNull() || !ok || std::isnan(value))
        setCornerRadius(std::optional<double>());
    else
        setCornerRadius(std::optional<double>(value));
}

void MorphSurfaceModel::setCornerRadius(std::optional<double> radius)
{
    if (radius == m_cornerRadius)
        return;
    m_cornerRadius = radius;
    // The record follows the radius only when it belongs to the current content. While the size of
    // earlier content is still in use, that content keeps its own radius.
    if (isShown() && m_measured && m_measured->id == m_id)
        m_measured->cornerRadius = radius;
    emit cornerRadiusChanged();
    update();
}

void MorphSurfaceModel::setFill(MorphFill fill)
{
    if (fill == m_fill)
        return;
    m_fill = fill;
    emit fillChanged();
    update();
}

void MorphSurfaceModel::setTiming(const MorphTiming &timing)
{
    if (timing == m_timing)
        return;
    m_timing = timing;
    emit timingChanged();
    emit animationsChanged();
}

void MorphSurfaceModel::setSeed(QSizeF seed)
{
    if (seed == m_seed)
        return;
    m_seed = seed;
    emit seedChanged();
    update();
}

void MorphSurfaceModel::setSeedIsSolid(bool solid)
{
    if (solid == m_seedIsSolid)
        return;
    m_seedIsSolid = solid;
    emit seedIsSolidChanged();
    emit animationsChanged();
}

void MorphSurfaceModel::setReduceMotion(bool reduce)
{
    if (reduce == m_reduceMotion)
        return;
    m_reduceMotion = reduce;
    emit reduceMotionChanged();
    emit animationsChanged();
}

void MorphSurfaceModel::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit darkChanged();
    update();
}

// Yields the measurement the surface should follow, or none, in which case derive uses the seed.
// Going straight from A to B keeps A's size until B reports, so the surface morphs between the two
// without passing through the seed.
std::optional<MorphMeasured> MorphSurfaceModel::liveMeasured() const
{
    if (!isShown() || !m_measured)
        return std::nullopt;
    if (m_measured->id == m_id)
        return m_measured;
    // Waiting for new content: the previous size stays, unless a hide came in between.
    if (m_measured->isFromBeforeHide)
        return std::nullopt;
    return m_measured;
}

MorphSurfaceModel::Derived MorphSurfaceModel::derive() const
{
    Derived d;
    const std::optional<MorphMeasured> live = liveMeasured();
    d.shapeSize = live ? live->size : m_seed;
    std::optional<double> radius = live ? live->cornerRadius : std::nullopt;
    // Unlike the glass below, the surface falls back to the current radius when the measured
    // content has none. With a radius of 8 set while such content's size is in use, the surface
    // takes up to 8 and the glass stays at half its height.
    if (!radius)
        radius = m_cornerRadius;
    d.surfaceRadius = roundedRadius(d.shapeSize, radius);
    if (live) {
        d.glassSize = live->size;
        // The glass follows the measured content's own radius only, never the surface's.
        d.glassRadius = roundedRadius(live->size, live->cornerRadius);
        d.glassIdentity = live->glassID;
    } else {
        d.glassSize = m_seed;
        d.glassRadius = roundedRadius(m_seed, std::nullopt);
        d.glassIdentity = QStringLiteral("seed");
    }
    d.backgroundOpacity = backgroundOpacity();
    d.glassOpacity = glassOpacity();
    d.contentIsDark = contentIsDark();
    d.glassCount = m_glassCount;
    return d;
}

// Recomputes everything at once and signals by group, so a change that leaves a group's values
// equal does not notify its listeners.
void MorphSurfaceModel::update()
{
    const Derived next = derive();
    // The cache is replaced before any signal goes out, and the comparisons use local copies, so a
    // handler that causes another update does not disturb them.
    const Derived previous = std::exchange(m_derived, next);
    if (next.shapeSize != previous.shapeSize || next.surfaceRadius != previous.surfaceRadius)
        emit shapeChanged();
    if (next.glassSize != previous.glassSize || next.glassRadius != previous.glassRadius
        || next.glassIdentity != previous.glassIdentity || next.glassCount != previous.glassCount)
        emit glassChanged();
    if (next.backgroundOpacity != previous.backgroundOpacity || next.glassOpacity != previous.glassOpacity)
        emit opacitiesChanged();
    if (next.contentIsDark != previous.contentIsDark)
        emit contentIsDarkChanged();
}

QColor MorphSurfaceModel::glassColor() const
{
    return m_dark ? QColor(44, 44, 48, 168) : QColor(250, 250, 252, 168);
}

QColor MorphSurfaceModel::glassEdgeColor() const
{
    return m_dark ? QColor(255, 255, 255, 46) : QColor(255, 255, 255, 200);
}

MotionAnimation MorphSurfaceModel::morphAnimation() const
{
    // Reduced motion swaps the spring for a fixed 0.15 s ease, to which the timing's speed still
    // applies.
    const MotionAnimation base
        = m_reduceMotion ? MotionAnimation::easeInOut(0.15) : MotionAnimation::spring(m_timing.duration, 1.0);
    return atSpeed(base, m_timing);
}

MotionAnimation MorphSurfaceModel::sizeAnimation() const
{
    return m_reduceMotion ? MotionAnimation::none() : morphAnimation();
}

MotionAnimation MorphSurfaceModel::fadeAnimation() const
{
    // With a solid seed the fade is skipped while content is shown, but still plays once it is
    // hidden. This is why setIdentity signals animationsChanged when the shown state flips.
    if (isShown() && m_seedIsSolid)
        return MotionAnimation::none();
    if (m_reduceMotion)
        return MotionAnimation::none();
    return morphAnimation();
}

// New content waits for contentDelay before its spring; reduced motion drops that wait along with
// the spring.
MotionAnimation MorphSurfaceModel::insertionAnimation() const
{
    if (m_reduceMotion)
        return atSpeed(MotionAnimation::easeInOut(0.15), m_timing);
    return MotionAnimation::spring(m_timing.duration, 1.0).delay(m_timing.contentDelay).speed(m_timing.speed);
}

MotionAnimation MorphSurfaceModel::removalAnimation() const
{
    if (m_reduceMotion)
        return atSpeed(MotionAnimation::easeInOut(0.15), m_timing);
    // Removal has no delay and a fixed 0.14 s, whatever duration the timing sets.
    return atSpeed(MotionAnimation::easeOut(0.14), m_timing);
}

// Takes the size of the content with the given key and makes it the one the surface follows. It
// may be called again as the content resizes.
void MorphSurfaceModel::reportSize(int key, QSizeF size)
{
    // Content that is leaving may still report; its key is no longer current, so it cannot pull
    // the surface back to its size.
    if (m_contents->currentKey() != key || !isShown() || !size.isValid())
        return;
    // The glass gets a new identity only when the measured content changes. A resize keeps it, and
    // so does content that returns after a hide with nothing else measured in between.
    if (!m_measured || m_measured->id != m_id)
        ++m_glassCount;
    MorphMeasured record;
    record.id = m_id;
    record.glassID = m_glassCount;
    record.size = size;
    record.cornerRadius = m_cornerRadius;
    record.isFromBeforeHide = false;
    // An equal record ends the call here, so repeated reports of one size cause no update.
    if (m_measured == record)
        return;
    m_measured = record;
    update();
}

void MorphSurfaceModel::finishRemoval(int key)
{
    m_contents->remove(key);
}

// Without a flag for an axis the item is centred on it; left wins over right, and top over bottom.
// In a container 200 wide, an item of 80 lands at 60, or at 120 when aligned right. An item larger
// than the container gets a negative offset when centred.
QPointF MorphSurfaceModel::place(QSizeF container, QSizeF size, int anchor) const
{
    const Qt::Alignment alignment = Qt::Alignment(anchor);
    double x = (container.width() - size.width()) / 2;
    double y = (container.height() - size.height()) / 2;
    if (alignment & Qt::AlignLeft)
        x = 0;
    else if (alignment & Qt::AlignRight)
        x = container.width() - size.width();
    if (alignment & Qt::AlignTop)
        y = 0;
    else if (alignment & Qt::AlignBottom)
        y = container.height() - size.height();
    return {x, y};
}

// Progress 1 is fully present and 0 fully away, for insertion and removal alike, so a removal runs
// from 1 to 0. Halfway, inserted content has opacity 0.5, half the blur and scale 0.95; removed
// content has a quarter of the blur and scale 0.98.
TransitionValues MorphContentEffect::values(const MorphTiming &timing, bool removing, bool reduceMotion,
                                            double progress)
{
    // A progress that is not finite counts as fully present.
    const double p = std::isfinite(progress) ? progress : 1.0;
    const double away = 1 - p;
    TransitionValues values;
    // Opacity and blur are held in range should progress overshoot 1, while scale follows it: 1.1
    // gives 1.01 on insertion.
    values.opacity = std::clamp(p, 0.0, 1.0);
    // Reduced motion leaves a plain fade, with blur and scale at their defaults.
    if (reduceMotion)
        return values;
    const double blur = removing ? timing.blur * 0.5 : timing.blur;
    const double scale = removing ? 0.96 : 0.9;
    values.blur = std::max(0.0, blur * away);
    values.scale = scale + (1 - scale) * p;
    return values;
}

void MorphContentEffect::setProgress(double progress)
{
    if (progress == m_progress)
        return;
    m_progress = progress;
    emit inputsChanged();
    update();
}

void MorphContentEffect::setRemoving(bool removing)
{
    if (removing == m_removing)
        return;
    m_removing = removing;
    emit inputsChanged();
    update();
}

void MorphContentEffect::setReduceMotion(bool reduce)
{
    if (reduce == m_reduceMotion)
        return;
    m_reduceMotion = reduce;
    emit inputsChanged();
    update();
}

void MorphContentEffect::setTiming(const MorphTiming &timing)
{
    if (timing == m_timing)
        return;
    m_timing = timing;
    emit inputsChanged();
    update();
}

void MorphContentEffect::update()
{
    const TransitionValues next = values(m_timing, m_removing, m_reduceMotion, m_progress);
    // Different inputs can give equal values, as with timing under reduced motion; valuesChanged
    // then stays silent although inputsChanged was sent.
    if (next == m_values)
        return;
    m_values = next;
    emit valuesChanged();
}

} // namespace CorvelKit
