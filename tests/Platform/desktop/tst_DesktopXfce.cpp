// Xfce's desktop: the real xfdesktop and xfconfd on a private bus, in an Xorg with two
// real outputs and openbox's workspaces.

#include "Platform/desktop/DesktopTestSupport.h"
#include "Platform/desktop/PreparedPictures.h"
#include "Platform/desktop/XfceWorkspace.h"
#include "support/ClientTestSupport.h"
#include "support/DesktopSession.h"
#include "support/FakeAppearancePortal.h"
#include "fixtures/DynamicPictures.h"
#include "support/TestEnvironment.h"
#include "support/XServer.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>

using Platform::Screen;
using Platform::XfceWorkspace;

namespace {

const QColor red(200, 30, 30);
const QColor blue(30, 60, 200);
const QColor green(40, 170, 60);
const QColor yellow(220, 200, 40);

// The background settings that change while it lives.
class ChangeWatch : public QObject
{
    Q_OBJECT
public:
    ChangeWatch(QDBusConnection bus, QStringList *changed) : m_changed(changed)
    {
        bus.connect(XfceWorkspace::service, QStringLiteral("/org/xfce/Xfconf"), QStringLiteral("org.xfce.Xfconf"),
                    QStringLiteral("PropertyChanged"), this, SLOT(propertyChanged(QDBusMessage)));
    }

private slots:
    void propertyChanged(const QDBusMessage &message)
    {
        const QVariantList arguments = message.arguments();
        if (arguments.size() == 3 && arguments[0].toString() == XfceWorkspace::channel
            && arguments[1].toString().startsWith(QStringLiteral("/backdrop/")))
            m_changed->append(arguments[1].toString());
    }

private:
    QStringList *m_changed;
};

} // namespace

class DesktopXfce : public QObject
{
    Q_OBJECT

    std::unique_ptr<XServer> x;
    std::unique_ptr<DesktopSession> session;
    std::unique_ptr<XfceWorkspace> workspace;
    QProcess *m_xfdesktop = nullptr;

    QString query(const QString &property)
    {
        QString value;
        if (!session->run(QStringLiteral("xfconf-query"),
                          {QStringLiteral("-c"), XfceWorkspace::channel, QStringLiteral("-p"), property}, &value))
            return {};
        return value;
    }
    QString lastImage(int monitor, int desktop)
    {
        return query(XfceWorkspace::backdropPath(x->monitorName(monitor), desktop) + QStringLiteral("last-image"));
    }
    bool shows(int monitor, const QColor &colour) { return DesktopTest::shows(*x, monitor, colour); }
    Screen screen(int index)
    {
        const QList<Screen> screens = workspace->screens();
        return screens.value(index);
    }
    void set(const QString &path, int index) { DesktopTest::setPicture(*workspace, path, screen(index)); }

    bool xfdesktopRuns()
    {
        QDBusConnectionInterface *bus = session->bus().interface();
        return bus && bus->isServiceRegistered(QStringLiteral("org.xfce.xfdesktop"));
    }
    // xfdesktop has taken in every settings change announced before now: it answers a call
    // on its main loop only after the notices that reached it first.
    bool xfdesktopCaughtUp()
    {
        const QDBusMessage reply = session->bus().call(
            QDBusMessage::createMethodCall(QStringLiteral("org.xfce.xfdesktop"), QStringLiteral("/org/xfce/xfdesktop"),
                                           QStringLiteral("org.gtk.Actions"), QStringLiteral("List")),
            QDBus::Block, 30000);
        return reply.type() == QDBusMessage::ReplyMessage;
    }
    void launchXfdesktop()
    {
        m_xfdesktop = session->launch(QStringLiteral("xfdesktop"), {}, QStringLiteral("xfdesktop.log"));
        QTRY_VERIFY_WITH_TIMEOUT(xfdesktopRuns(), 90000);
    }
    void restartXfdesktop()
    {
        QVERIFY(session->run(QStringLiteral("xfdesktop"), {QStringLiteral("--quit")}));
        QVERIFY(m_xfdesktop->state() == QProcess::NotRunning || m_xfdesktop->waitForFinished(30000));
        QTRY_VERIFY(!xfdesktopRuns());
        launchXfdesktop();
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xfdesktop")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("xfconf-query")).isEmpty())
            QSKIP("xfdesktop4 and xfconf are not installed (tools/install-deps.sh installs them)");
        QString why;
        XServer::Options options;
        options.outputs = true;
        x = XServer::start(options, &why);
        QVERIFY2(x, qPrintable(why));
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(x->displayName()));
        extra.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("XFCE"));
        session = DesktopSession::start(extra, &why);
        QVERIFY2(session, qPrintable(why));
        const QImage bare = x->grabRoot();
        QVERIFY(!bare.isNull());
        launchXfdesktop();
        // xfdesktop writes each monitor's backgrounds once it has laid out its desktop,
        // and follows changes to them once it has drawn them.
        QTRY_VERIFY_WITH_TIMEOUT(!lastImage(1, 0).isEmpty() && !lastImage(0, 1).isEmpty(), 90000);
        const auto drawn = [&] {
            const QImage root = x->grabRoot();
            if (root.isNull())
                return false;
            for (const QRect &monitor : x->monitors()) {
                if (DesktopTest::centre(root, monitor) == DesktopTest::centre(bare, monitor))
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(drawn(), 90000);
        workspace = std::make_unique<XfceWorkspace>(session->bus(), x->displayName());
        QVERIFY(workspace->isConnected());
    }

    void cleanupTestCase()
    {
        workspace.reset();
        session.reset();
        x.reset();
    }

    void screensAreTheOutputs()
    {
        const QList<Screen> screens = workspace->screens();
        QCOMPARE(screens.size(), 2);
        QCOMPARE(screens[0].connector, QStringLiteral("DUMMY0"));
        QCOMPARE(screens[1].connector, QStringLiteral("DUMMY1"));
        QVERIFY(screens[0].isPrimary);
        QCOMPARE(screens[1].frame, x->monitors().at(1));
        QVERIFY(screens[0].displayUUID && screens[1].displayUUID && *screens[0].displayUUID != *screens[1].displayUUID);
    }

    // Each monitor's picture goes to its own background of the current workspace,
    // zoomed, and xfdesktop draws it there.
    void setsEachMonitor()
    {
        QVERIFY(x->switchDesktop(0));
        const QString a = DesktopTest::picture(QStringLiteral("red.png"), red);
        const QString b = DesktopTest::picture(QStringLiteral("blue.png"), blue);
        set(a, 0);
        set(b, 1);

        const QString shownA = lastImage(0, 0), shownB = lastImage(1, 0);
        QVERIFY2(shownA.startsWith(Platform::PreparedPictures::folder() + QLatin1Char('/')), qPrintable(shownA));
        QVERIFY(shownB.startsWith(Platform::PreparedPictures::folder() + QLatin1Char('/')));
        QVERIFY(shownA != shownB);
        QCOMPARE(QImage(shownA).size(), x->monitors().at(0).size());
        QCOMPARE(fileMode(shownA), 0600);
        const QString style = XfceWorkspace::backdropPath(x->monitorName(0), 0) + QStringLiteral("image-style");
        QCOMPARE(query(style), QStringLiteral("5"));

        QCOMPARE(workspace->desktopImageURL(screen(0)), QUrl::fromLocalFile(a));
        QCOMPARE(workspace->desktopImageURL(screen(1)), QUrl::fromLocalFile(b));
        // The other workspaces keep theirs.
        QVERIFY(!lastImage(0, 1).startsWith(Platform::PreparedPictures::folder()));
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, red) && shows(1, blue), 30000);
    }

    // By default Xfce shows one background on every workspace; once its settings give
    // each workspace its own, workspaces are the Spaces.
    void workspacesAreSpaces()
    {
        const QString a = DesktopTest::picture(QStringLiteral("red.png"), red);
        QSignalSpy switched(workspace.get(), &Platform::Workspace::activeSpaceChanged);
        QVERIFY(x->switchDesktop(1));
        QTRY_VERIFY(switched.count() >= 1);
        QCOMPARE(workspace->shownWorkspace(), 0);
        QCOMPARE(workspace->desktopImageURL(screen(0)), QUrl::fromLocalFile(a));
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, red), 30000);

        QVERIFY(x->switchDesktop(0));
        QTRY_VERIFY(switched.count() >= 2);
        QVERIFY(session->run(QStringLiteral("xfconf-query"),
                             {QStringLiteral("-c"), XfceWorkspace::channel, QStringLiteral("-p"),
                              QStringLiteral("/backdrop/single-workspace-mode"), QStringLiteral("-n"), QStringLiteral("-t"),
                              QStringLiteral("bool"), QStringLiteral("-s"), QStringLiteral("false")}));
        // xfdesktop 4.18 loses track of the workspace when the mode changes under it
        // (its own notice of the change can come after the next switch): it starts
        // again in the new mode, and has drawn this workspace before the switch.
        restartXfdesktop();
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, red) && shows(1, blue), 30000);
        // xfdesktop 4.18 may end when a workspace's settings change as it switches to it:
        // workspace 1 is given a picture of its own beforehand, and the set below waits
        // until xfdesktop shows it.
        const QString before = DesktopTest::picture(QStringLiteral("yellow.png"), yellow);
        QVERIFY(session->run(QStringLiteral("xfconf-query"),
                             {QStringLiteral("-c"), XfceWorkspace::channel, QStringLiteral("-p"),
                              XfceWorkspace::backdropPath(x->monitorName(0), 1) + QStringLiteral("last-image"),
                              QStringLiteral("-s"), before}));
        QVERIFY(x->switchDesktop(1));
        QTRY_COMPARE(workspace->shownWorkspace(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, yellow), 30000);
        QVERIFY(workspace->desktopImageURL(screen(0)) != QUrl::fromLocalFile(a));
        const QString c = DesktopTest::picture(QStringLiteral("green.png"), green);
        set(c, 0);
        QVERIFY(lastImage(0, 1).startsWith(Platform::PreparedPictures::folder()));
        QCOMPARE(lastImage(1, 1).startsWith(Platform::PreparedPictures::folder()), false);
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, green), 30000);

        QVERIFY(x->switchDesktop(0));
        QTRY_COMPARE(workspace->shownWorkspace(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, red) && shows(1, blue), 30000);
        QCOMPARE(workspace->desktopImageURL(screen(0)), QUrl::fromLocalFile(a));
    }

    void unreadablePictureIsAnError()
    {
        const QString broken = wallpapersURL(DesktopTest::appID()).toLocalFile() + QStringLiteral("/broken.png");
        QVERIFY(Platform::Files::writeAtomically(broken, "no picture"));
        const QString before = lastImage(0, 0);
        const auto outcome = awaitTask(workspace->setDesktopImage(QUrl::fromLocalFile(broken), screen(0)), 60000);
        QVERIFY(outcome.finished);
        const auto error = outcome.errorAs<Platform::DesktopPictureError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), Platform::DesktopPictureError::Kind::unreadable);
        QCOMPARE(lastImage(0, 0), before);
    }

    // The helper sees the placement showing; a picture set in Xfce's own settings
    // afterwards is the user's choice, recorded as released.
    void pictureSetInXfceIsReleased()
    {
        QVERIFY(x->switchDesktop(0));
        const QString a = DesktopTest::picture(QStringLiteral("red.png"), red);
        const QString b = DesktopTest::picture(QStringLiteral("blue.png"), blue);
        const QString ida = *screen(0).displayUUID, idb = *screen(1).displayUUID;
        QVERIFY(DesktopTest::writePlacements({{ida, DesktopTest::placement(a, 1000)}, {idb, DesktopTest::placement(b, 2000)}}));
        auto owned = std::make_unique<HelperDelegate>(*workspace, DesktopTest::appID());
        HelperDelegate &helper = *owned;
        helper.start();
        QTRY_VERIFY_WITH_TIMEOUT(helper.seen().value(ida) == 1000 && helper.seen().value(idb) == 2000, 30000);

        // The helper puts the placements on the other workspaces too, before any switch to
        // them: xfdesktop 4.18 may end when a workspace's settings change as it switches
        // to it. The switch waits until they are all written and xfdesktop has them.
        const auto everyWorkspaceAsTheFirst = [&] {
            for (int desktop = 1; desktop < 4; ++desktop) {
                for (int monitor = 0; monitor < 2; ++monitor) {
                    if (lastImage(monitor, desktop) != lastImage(monitor, 0))
                        return false;
                }
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(everyWorkspaceAsTheFirst(), 30000);
        QVERIFY(xfdesktopCaughtUp());
        QVERIFY(x->switchDesktop(2));
        QTRY_COMPARE(workspace->shownWorkspace(), 2); // and the helper's refresh began
        QTRY_VERIFY_WITH_TIMEOUT(helper.settled().contains(ida) && helper.settled().contains(idb), 30000);
        QCOMPARE(workspace->desktopImageURL(screen(0)), QUrl::fromLocalFile(a));
        QVERIFY(lastImage(1, 2).startsWith(Platform::PreparedPictures::folder()));
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, red) && shows(1, blue), 30000);
        QVERIFY(x->switchDesktop(0));
        QTRY_COMPARE(workspace->shownWorkspace(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(helper.settled().contains(ida) && helper.settled().contains(idb), 30000);

        const QString theirs = DesktopTest::picture(QStringLiteral("theirs.png"), yellow);
        QVERIFY(session->run(QStringLiteral("xfconf-query"),
                             {QStringLiteral("-c"), XfceWorkspace::channel, QStringLiteral("-p"),
                              XfceWorkspace::backdropPath(x->monitorName(0), 0) + QStringLiteral("last-image"),
                              QStringLiteral("-s"), theirs}));
        QTRY_VERIFY_WITH_TIMEOUT(DesktopTest::released().value(ida) == 1000, 30000);
        QVERIFY(!DesktopTest::released().contains(idb));
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, yellow), 30000);
        // Released: the helper leaves it alone on the following passes.
        helper.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(helper.settled().contains(idb), 30000);
        QCOMPARE(lastImage(0, 0), theirs);
        owned.reset();
        drainEvents(); // the helper's cancelled waits unwind
    }

    // xfdesktop may crash when a workspace's settings change as it switches to it. With
    // a picture per workspace, the helper has written every workspace's settings before
    // any switch, those of added workspaces when they are added, and none during the
    // switches; xfdesktop draws each workspace and lives on.
    void switchesWriteNothing()
    {
        QVERIFY(x->switchDesktop(0));
        QCOMPARE(workspace->shownWorkspace(), 0); // a picture per workspace, from workspacesAreSpaces
        const QString a = DesktopTest::picture(QStringLiteral("red.png"), red);
        const QString b = DesktopTest::picture(QStringLiteral("blue.png"), blue);
        const QString ida = *screen(0).displayUUID, idb = *screen(1).displayUUID;
        QVERIFY(DesktopTest::writePlacements({{ida, DesktopTest::placement(a, 3000)}, {idb, DesktopTest::placement(b, 4000)}}));
        auto owned = std::make_unique<HelperDelegate>(*workspace, DesktopTest::appID());
        HelperDelegate &helper = *owned;
        helper.start();
        const auto everyWorkspaceSet = [&](int count) {
            for (int desktop = 0; desktop < count; ++desktop) {
                for (int monitor = 0; monitor < 2; ++monitor) {
                    if (!lastImage(monitor, desktop).startsWith(Platform::PreparedPictures::folder() + QLatin1Char('/')))
                        return false;
                }
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(helper.settled().contains(ida) && helper.settled().contains(idb), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(everyWorkspaceSet(4), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, red) && shows(1, blue), 30000);

        // Two more workspaces: they get the pictures as they come.
        QVERIFY(session->run(QStringLiteral("xdotool"), {QStringLiteral("set_num_desktops"), QStringLiteral("6")}));
        QTRY_VERIFY_WITH_TIMEOUT(everyWorkspaceSet(6), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(helper.settled().contains(ida) && helper.settled().contains(idb), 30000);

        QStringList written;
        ChangeWatch watch(session->bus(), &written);
        for (const int desktop : {1, 2, 5, 3, 0, 4, 1, 0}) {
            QVERIFY(x->switchDesktop(desktop));
            QTRY_COMPARE(workspace->shownWorkspace(), desktop);
            // The helper's passes of this switch have all run, and found it right.
            QTRY_VERIFY_WITH_TIMEOUT(helper.settled().contains(ida) && helper.settled().contains(idb), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(shows(0, red) && shows(1, blue), 30000);
            QVERIFY2(xfdesktopRuns() && m_xfdesktop->state() == QProcess::Running, "xfdesktop ended");
        }
        QVERIFY2(written.isEmpty(), qPrintable(written.join(QLatin1Char(' '))));
        owned.reset();
        drainEvents();
    }

    // A picture that follows the appearance: prepared from its dark image while the
    // desktop is dark, on every workspace that shows it, and back.
    void framesFollowTheAppearance()
    {
        const QString automatic = wallpapersURL(DesktopTest::appID()).toLocalFile() + QStringLiteral("/automatic.heic");
        const QByteArray xmp = DynamicPictures::xmp({DynamicPictures::desktopProperty("apr", DynamicPictures::aprTable(0, 1))});
        if (!DynamicPictures::writeHeic(automatic, {yellow, blue}, xmp, QSize(320, 180)))
            QSKIP("This libheif has no HEVC encoder for the fixtures");
        FakeAppearancePortal appearance(QStringLiteral("xfce"));
        workspace->followAppearance(appearance.portal());
        const auto restore = qScopeGuard([this] { workspace->followAppearance(nullptr); });
        QVERIFY(x->switchDesktop(0));
        QTRY_COMPARE(workspace->shownWorkspace(), 0);
        workspace->setSpansDesktops(true);
        set(automatic, 0);
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, yellow), 30000);
        const QString light = lastImage(0, 0);
        QCOMPARE(lastImage(0, 1), light);

        appearance.set(true);
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, blue), 30000);
        const QString dark = lastImage(0, 0);
        QVERIFY(dark != light);
        QTRY_COMPARE(lastImage(0, 1), dark);
        QCOMPARE(workspace->desktopImageURL(screen(0)), QUrl::fromLocalFile(automatic));
        // A picture of one image is left as it is.
        QVERIFY(shows(1, blue));

        appearance.set(false);
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, yellow), 30000);
        QTRY_COMPARE(lastImage(0, 1), light);
        QVERIFY(xfdesktopRuns());
    }

    // A picture that follows the sun: prepared from the image of the hour's phase, on every
    // workspace that shows it, and again when the hour turns into the next phase.
    void framesFollowTheHour()
    {
        const QString sunny = DesktopTest::sunPicture(QStringLiteral("sunny.heic"), yellow, red, blue);
        if (sunny.isEmpty())
            QSKIP("This libheif has no HEVC encoder for the fixtures");
        DesktopTest::MovedHour hour;
        QCOMPARE(hour.phase()->phase(), QStringLiteral("dusk"));
        // Once the hour is gone the workspace follows none, with nothing to redo.
        workspace->followHour(hour.phase());
        QVERIFY(x->switchDesktop(0));
        QTRY_COMPARE(workspace->shownWorkspace(), 0);
        workspace->setSpansDesktops(true);
        set(sunny, 0);
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, red), 30000);
        const QString dusk = lastImage(0, 0);
        QCOMPARE(lastImage(0, 1), dusk);

        hour.intoTheNight();
        QCOMPARE(hour.phase()->phase(), QStringLiteral("night"));
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, blue), 30000);
        const QString night = lastImage(0, 0);
        QVERIFY(night != dusk);
        QTRY_COMPARE(lastImage(0, 1), night);
        QCOMPARE(workspace->desktopImageURL(screen(0)), QUrl::fromLocalFile(sunny));
        QVERIFY(xfdesktopRuns());
    }
};

PELMORA_TEST_MAIN_CORE(DesktopXfce)
#include "tst_DesktopXfce.moc"
