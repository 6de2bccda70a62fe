/*
 * Drives SidebarLock with a bare QQuickItem as its column, without a window or QML. A width given
 * to the lock becomes the column's minimum and maximum, and a column that strays by more than half
 * a pixel is put back by a queued step. That step runs only when events are processed, so the
 * tests check the width both before and after processEvents().
 */
#include "CorvelKit/settings/PinnedSidebar.h"
#include "support/TestEnvironment.h"

#include <QQuickItem>
#include <QSignalSpy>

#include <cmath>

using namespace CorvelKit;

class PinnedSidebarTest : public QObject
{
    Q_OBJECT

private slots:
    void sidebarLockHoldsTheWidth()
    {
        QQuickItem column;
        column.setWidth(180);
        SidebarLock lock;
        QSignalSpy pinned(&lock, &SidebarLock::pinned);
        lock.setWidth(200);
        // Without a column there is nothing to pin.
        QVERIFY(lock.isPinned());
        lock.setTarget(&column);
        // A column that arrives is pinned at once.
        QCOMPARE(column.width(), 200.0);
        // This first pin happened inside setTarget(), with no event processed.
        QCOMPARE(pinned.count(), 1);
        QCOMPARE(lock.minimumWidth(), 200.0);
        QCOMPARE(lock.maximumWidth(), 200.0);

        // Within half a pixel it is left alone.
        column.setWidth(200.4);
        QVERIFY(lock.isPinned());
        QVERIFY(!lock.isPinScheduled());
        QCoreApplication::processEvents();
        QCOMPARE(column.width(), 200.4);

        // Further away, several layouts in a row schedule one put-back, after the layout.
        column.setWidth(200.6);
        column.setWidth(230);
        column.setWidth(150);
        QVERIFY(lock.isPinScheduled());
        QCOMPARE(column.width(), 150.0);
        QCOMPARE(pinned.count(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(column.width(), 200.0);
        QCOMPARE(pinned.count(), 2);
        QVERIFY(!lock.isPinScheduled());
    }

    void sidebarWithoutAWidthIsLeftToTheLayout()
    {
        QQuickItem column;
        column.setWidth(180);
        SidebarLock lock;
        lock.setTarget(&column);
        QVERIFY(!lock.hasWidth());
        // With no width to hold, any column counts as pinned.
        QVERIFY(lock.isPinned());
        column.setWidth(260);
        QVERIFY(!lock.isPinScheduled());
        QCOMPARE(lock.minimumWidth(), 0.0);
        QVERIFY(std::isinf(lock.maximumWidth()));
        // Qt Quick Layouts reads -1 as "not set", so the column's own size decides.
        QCOMPARE(lock.preferredWidth(), -1.0);
    }

    void aLockGoneBeforeItsPutBackDoesNothing()
    {
        QQuickItem column;
        auto *lock = new SidebarLock;
        lock->setWidth(200);
        lock->setTarget(&column);
        column.setWidth(120);
        QVERIFY(lock->isPinScheduled());
        // The put-back is still queued here. Processing events afterwards must neither reach the
        // deleted lock nor move the column.
        delete lock;
        QCoreApplication::processEvents();
        QCOMPARE(column.width(), 120.0);
    }
};

PELMORA_TEST_MAIN_GUI(PinnedSidebarTest)
#include "tst_PinnedSidebar.moc"
