/*
 * Checks which desktop backend is picked for a session, and that the workspace made from that pick
 * has the matching class. The first two tests fill a DesktopSession by hand and pass it to
 * chooseDesktop, so their results rest on the table's values and not on the machine's own desktop.
 * The last one takes the whole path: the environment variable is read by
 * DesktopSession::current(), chooseDesktop turns the session into a choice, and makeWorkspace
 * builds the object. Together the rows pin an order of precedence: a known forced name, then the
 * desktop the session names, then a shell on the bus, then sway's socket.
 */
#include "Platform/desktop/DesktopChoice.h"
#include "Platform/desktop/GnomeWorkspace.h"
#include "Platform/desktop/PlasmaWorkspace.h"
#include "Platform/desktop/SwayWorkspace.h"
#include "Platform/desktop/X11Workspace.h"
#include "Platform/desktop/XfceWorkspace.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QRegularExpression>

using Platform::DesktopBackend;
using Platform::DesktopSession;

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to fill its table. Because the Q_OBJECT class lives in a .cpp, moc's output has to be
// included after it, at the end.
class DesktopChoice : public QObject
{
    Q_OBJECT

private slots:
    void choosesFromTheSession_data()
    {
        // A row's values are streamed in the order of these columns, and QFETCH finds them by
        // name, so a new column means a new value at the same place in each row.
        QTest::addColumn<QString>("forced");
        QTest::addColumn<QString>("currentDesktop");
        QTest::addColumn<bool>("wayland");
        QTest::addColumn<bool>("x11");
        QTest::addColumn<QStringList>("busNames");
        QTest::addColumn<DesktopBackend>("expected");

        const QStringList none;
        const QStringList shell{QStringLiteral("org.gnome.Shell")};
        const QStringList xfdesktop{QStringLiteral("org.xfce.xfdesktop")};
        const QStringList plasmashell{QStringLiteral("org.kde.plasmashell")};
        QTest::newRow("bare window manager") << "" << "" << false << true << none << DesktopBackend::x11Root;
        // A name that belongs to no backend counts like an empty one: with nothing on the bus, the
        // root window is the fallback.
        QTest::newRow("openbox names itself") << "" << "openbox" << false << true << none << DesktopBackend::x11Root;
        QTest::newRow("Xfce") << "" << "XFCE" << false << true << none << DesktopBackend::xfce;
        QTest::newRow("Xfce in any case") << "" << "xfce" << false << true << none << DesktopBackend::xfce;
        // The name alone isn't enough for Xfce: with x11 false the same "XFCE" that gives xfce
        // above gives x11Root.
        QTest::newRow("Xfce without X") << "" << "XFCE" << true << false << none << DesktopBackend::x11Root;
        QTest::newRow("GNOME on X11") << "" << "GNOME" << false << true << none << DesktopBackend::gnome;
        QTest::newRow("GNOME on Wayland") << "" << "GNOME" << true << false << none << DesktopBackend::gnome;
        // The name may be a list split by colons. "ubuntu" matches nothing, so the GNOME entry
        // after it decides.
        QTest::newRow("GNOME in a list") << "" << "ubuntu:GNOME" << true << true << none << DesktopBackend::gnome;
        QTest::newRow("GNOME Classic") << "" << "GNOME-Classic:GNOME" << false << true << none << DesktopBackend::gnome;
        // With no desktop named, the bus name decides, even with Wayland and X11 both present.
        QTest::newRow("shell on the bus") << "" << "" << true << true << shell << DesktopBackend::gnome;
        QTest::newRow("xfdesktop on the bus") << "" << "" << false << true << xfdesktop << DesktopBackend::xfce;
        // The two hints disagree here: XFCE by name, GNOME's shell on the bus. The name wins.
        QTest::newRow("named desktop first") << "" << "XFCE" << false << true << shell << DesktopBackend::xfce;
        QTest::newRow("forced") << "x11" << "GNOME" << false << true << shell << DesktopBackend::x11Root;
        QTest::newRow("forced xfce") << "Xfce" << "" << false << true << none << DesktopBackend::xfce;
        QTest::newRow("forced gnome") << "gnome" << "XFCE" << false << true << none << DesktopBackend::gnome;
        QTest::newRow("Plasma on X11") << "" << "KDE" << false << true << none << DesktopBackend::plasma;
        QTest::newRow("Plasma on Wayland") << "" << "KDE" << true << false << none << DesktopBackend::plasma;
        QTest::newRow("plasmashell on the bus") << "" << "" << true << true << plasmashell << DesktopBackend::plasma;
        QTest::newRow("forced plasma") << "plasma" << "GNOME" << false << true << none << DesktopBackend::plasma;
        // The forced value is matched in any case, and "kde" is a second word for plasma.
        QTest::newRow("forced kde") << "KDE" << "" << false << true << none << DesktopBackend::plasma;
        QTest::newRow("sway names itself") << "" << "sway" << true << false << none << DesktopBackend::sway;
        QTest::newRow("forced sway") << "sway" << "GNOME" << true << false << none << DesktopBackend::sway;
        // An unknown forced value is passed over instead of failing, so the choice falls to the
        // session's name, GNOME.
        QTest::newRow("forced unknown") << "amiga" << "GNOME" << false << true << none << DesktopBackend::gnome;
    }
    void choosesFromTheSession()
    {
        QFETCH(QString, forced);
        QFETCH(QString, currentDesktop);
        QFETCH(bool, wayland);
        QFETCH(bool, x11);
        QFETCH(QStringList, busNames);
        QFETCH(DesktopBackend, expected);
        DesktopSession session;
        session.forced = forced;
        session.currentDesktop = currentDesktop;
        session.wayland = wayland;
        session.x11 = x11;
        session.busNames = busNames;
        const Platform::DesktopChoice choice = Platform::chooseDesktop(session);
        QCOMPARE(choice.backend, expected);
        // The reason ends up in the log, so no row may leave it empty, the fallback included.
        QVERIFY(!choice.reason.isEmpty());
    }

    // sway names its IPC socket to the programs it starts; a desktop the session names
    // comes first.
    void swaySocketNamesSway_data()
    {
        QTest::addColumn<QString>("currentDesktop");
        QTest::addColumn<QStringList>("busNames");
        QTest::addColumn<DesktopBackend>("expected");
        QTest::newRow("nothing else") << "" << QStringList() << DesktopBackend::sway;
        QTest::newRow("unknown name") << "wlroots" << QStringList() << DesktopBackend::sway;
        // The socket is set in each row, yet KDE still gives plasma: it only decides when neither
        // the name nor the bus does.
        QTest::newRow("named desktop first") << "KDE" << QStringList() << DesktopBackend::plasma;
        QTest::newRow("shell on the bus first") << "" << QStringList{QStringLiteral("org.gnome.Shell")}
                                                << DesktopBackend::gnome;
    }
    void swaySocketNamesSway()
    {
        QFETCH(QString, currentDesktop);
        QFETCH(QStringList, busNames);
        QFETCH(DesktopBackend, expected);
        DesktopSession session;
        session.currentDesktop = currentDesktop;
        session.wayland = true;
        session.busNames = busNames;
        session.swaySocket = true;
        QCOMPARE(Platform::chooseDesktop(session).backend, expected);
    }

    // The shared workspace is the chosen backend, and the choice is logged once.
    void sharedWorkspaceFollowsTheVariable_data()
    {
        QTest::addColumn<QString>("forced");
        QTest::addColumn<QString>("className");
        // The expected names come from the classes' own meta-objects, so renaming a class can't
        // leave a stale string here.
        QTest::newRow("x11") << "x11" << Platform::X11Workspace::staticMetaObject.className();
        QTest::newRow("xfce") << "xfce" << Platform::XfceWorkspace::staticMetaObject.className();
        QTest::newRow("gnome") << "gnome" << Platform::GnomeWorkspace::staticMetaObject.className();
        QTest::newRow("plasma") << "plasma" << Platform::PlasmaWorkspace::staticMetaObject.className();
        QTest::newRow("sway") << "sway" << Platform::SwayWorkspace::staticMetaObject.className();
    }
    void sharedWorkspaceFollowsTheVariable()
    {
        QFETCH(QString, forced);
        QFETCH(QString, className);
        // Has to come before DesktopSession::current(), which takes the forced backend from the
        // environment.
        qputenv(Platform::desktopVariable, forced.toUtf8());
        // Becomes the end of the pattern for the expected log line. ignoreMessage also fails the
        // test when no such message arrives, so this checks that the choice is logged with its
        // reason.
        const QString reason = QStringLiteral("%1 asks for it").arg(QLatin1String(Platform::desktopVariable));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Desktop pictures go to .*: ") + reason + u'$'));
        std::unique_ptr<Platform::Workspace> workspace(
            Platform::makeWorkspace(Platform::chooseDesktop(DesktopSession::current()), nullptr));
        // metaObject() is virtual, so it gives the class of the object really built, though the
        // pointer is to the base Workspace.
        QCOMPARE(QString::fromLatin1(workspace->metaObject()->className()), className);
        // Keeps the forced backend from reaching whatever runs later in this process.
        qunsetenv(Platform::desktopVariable);
    }
};

PELMORA_TEST_MAIN_CORE(DesktopChoice)
#include "tst_DesktopChoice.moc"
