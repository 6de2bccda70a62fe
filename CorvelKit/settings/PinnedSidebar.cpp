/*
 * Holds an item's width at a set value. A width change reaches layoutChanged(), which queues
 * pin(); setTarget() and setWidth() call pin() at once, and the change it makes comes back through
 * layoutChanged().
 */
#include "CorvelKit/settings/PinnedSidebar.h"

#include <cmath>

namespace CorvelKit {

void SidebarLock::setTarget(QQuickItem *target)
{
    if (m_target == target)
        return;
    disconnect(m_watch);
    m_target = target;
    if (target)
        m_watch = connect(target, &QQuickItem::widthChanged, this, &SidebarLock::layoutChanged);
    emit targetChanged();
    // A column that just arrived is pinned at once.
    pin();
    layoutChanged();
}

void SidebarLock::setWidth(double width)
{
    // NaN never equals itself, so without this test setting it twice would signal twice.
    if (std::isnan(width) && std::isnan(m_width))
        return;
    if (width == m_width)
        return;
    m_width = width;
    emit widthChanged();
    pin();
    layoutChanged();
}

bool SidebarLock::isPinned() const
{
    if (!m_target || !hasWidth())
        return true;
    return std::abs(m_target->width() - m_width) <= tolerance;
}

void SidebarLock::layoutChanged()
{
    const bool pinnedNow = isPinned();
    if (pinnedNow != m_lastPinned) {
        m_lastPinned = pinnedNow;
        emit isPinnedChanged();
    }
    if (pinnedNow || m_pinScheduled)
        return;
    m_pinScheduled = true;
    // Queued to this object: if the lock is gone by then, nothing runs.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before pin(), so a layout that answers the new width can schedule another.
            m_pinScheduled = false;
            pin();
        },
        Qt::QueuedConnection);
}

void SidebarLock::pin()
{
    if (isPinned())
        return;
    m_target->setWidth(m_width);
    emit pinned();
}

} // namespace CorvelKit
