// What desktops that draw their own background take from the X server: changes are
// announced only when something changed.

#include "Platform/desktop/X11Desktop.h"
#include "support/TestEnvironment.h"
#include "support/XServer.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

class X11Desktop : public QObject
{
    Q_OBJECT

    std::unique_ptr<XServer> x;

    bool xprop(const QStringList &arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(x->displayName()));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("xprop"), arguments);
        return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit
               && process.exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        QString why;
        x = XServer::start({}, &why);
        QVERIFY2(x, qPrintable(why));
    }

    void cleanupTestCase() { x.reset(); }

    // Window managers write the current desktop again with the same value, and RandR
    // tells of monitors set as they were: neither is a change. Each is followed by a
    // real change of the other kind; the server sends events in order, so once that one
    // is announced the one before it has been seen.
    void sameValuesAreNoChange()
    {
        QVERIFY(x->switchDesktop(0));
        Platform::X11Desktop desktop(x->displayName());
        QCOMPARE(desktop.currentDesktop(), 0);
        const QList<Platform::Screen> before = desktop.screens();
        QCOMPARE(before.size(), 2);
        QSignalSpy switched(&desktop, &Platform::X11Desktop::currentDesktopChanged);
        QSignalSpy moved(&desktop, &Platform::X11Desktop::screensChanged);

        QVERIFY(xprop({QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("_NET_CURRENT_DESKTOP"),
                       QStringLiteral("32c"), QStringLiteral("-set"), QStringLiteral("_NET_CURRENT_DESKTOP"),
                       QStringLiteral("0")}));
        QVERIFY(x->xrandr({QStringLiteral("--setmonitor"), QStringLiteral("PELMORA-3"),
                           QStringLiteral("960/254x540/143+0+0"), QStringLiteral("none")}));
        QTRY_COMPARE(moved.count(), 1);
        QCOMPARE(desktop.screens().size(), 3);
        QCOMPARE(switched.count(), 0);

        QVERIFY(x->xrandr({QStringLiteral("--output"), QStringLiteral("DUMMY0"), QStringLiteral("--primary")}));
        QVERIFY(x->switchDesktop(1));
        QTRY_COMPARE(switched.count(), 1);
        QCOMPARE(desktop.currentDesktop(), 1);
        QCoreApplication::processEvents(); // the monitors' announcement is posted, if any
        QCOMPARE(moved.count(), 1);

        QVERIFY(x->xrandr({QStringLiteral("--delmonitor"), QStringLiteral("PELMORA-3")}));
        QTRY_COMPARE(moved.count(), 2);
        QCOMPARE(desktop.screens(), before);
    }
};

PELMORA_TEST_MAIN_CORE(X11Desktop)
#include "tst_X11Desktop.moc"
