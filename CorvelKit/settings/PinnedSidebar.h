#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <limits>

namespace CorvelKit {

// Keeps a settings sidebar column at one width. PinnedSidebar gives the column that
// width as its minimum, preferred and maximum size in layouts and split views; the lock
// puts the width back whenever a layout leaves the column more than 0.5 px away from
// it. The put-back runs after the layout pass, never inside it, and a run of layouts
// schedules it once.
class SidebarLock : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
    // NaN (the default): no width, the column sizes freely.
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY widthChanged)
    Q_PROPERTY(bool hasWidth READ hasWidth NOTIFY widthChanged)
    Q_PROPERTY(double minimumWidth READ minimumWidth NOTIFY widthChanged)
    Q_PROPERTY(double preferredWidth READ preferredWidth NOTIFY widthChanged)
    Q_PROPERTY(double maximumWidth READ maximumWidth NOTIFY widthChanged)
    Q_PROPERTY(bool isPinned READ isPinned NOTIFY isPinnedChanged)
public:
    using QObject::QObject;

    static constexpr double tolerance = 0.5;

    QQuickItem *target() const { return m_target; }
    void setTarget(QQuickItem *target);
    double width() const { return m_width; }
    void setWidth(double width);
    bool hasWidth() const { return m_width >= 0; }

    // Layout limits: the width itself, or the layouts' own "no limit" values.
    double minimumWidth() const { return hasWidth() ? m_width : 0; }
    double preferredWidth() const { return hasWidth() ? m_width : -1; }
    double maximumWidth() const { return hasWidth() ? m_width : std::numeric_limits<double>::infinity(); }

    // Nothing to pin (no column, no width), or the column is within 0.5 px of the width.
    bool isPinned() const;
    bool isPinScheduled() const { return m_pinScheduled; }

public slots:
    void pin();

signals:
    void targetChanged();
    void widthChanged();
    void isPinnedChanged();
    // The width was put back.
    void pinned();

private:
    void layoutChanged();

    QPointer<QQuickItem> m_target;
    QMetaObject::Connection m_watch;
    double m_width = std::numeric_limits<double>::quiet_NaN();
    bool m_pinScheduled = false;
    bool m_lastPinned = true;
};

} // namespace CorvelKit
