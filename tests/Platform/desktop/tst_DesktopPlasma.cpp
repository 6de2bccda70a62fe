// Plasma's desktop: the real plasmashell on a private bus, in an Xorg with two real
// outputs, its configuration in this test's own folder.

#include "Platform/desktop/DesktopTestSupport.h"
#include "Platform/desktop/PlasmaTestSupport.h"
#include "Platform/desktop/PlasmaWorkspace.h"
#include "Platform/desktop/PreparedPictures.h"
#include "fixtures/DynamicPictures.h"
#include "support/ClientTestSupport.h"
#include "support/FakeAppearancePortal.h"
#include "support/DesktopSession.h"
#include "support/TestEnvironment.h"
#include "support/XServer.h"

#include <QDBusConnectionInterface>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>

using Platform::PlasmaWorkspace;
using Platform::Screen;

namespace {

const QColor red(200, 30, 30);
const QColor blue(30, 60, 200);
const QColor yellow(220, 200, 40);
const QColor green(40, 170, 60);

} // namespace

class DesktopPlasma : public QObject
{
    Q_OBJECT

    std::unique_ptr<XServer> x;
    std::unique_ptr<DesktopSession> session;
    std::unique_ptr<PlasmaWorkspace> workspace;
    QByteArray dataHome;

    // The shell's own answer, as another program would ask it.
    std::optional<PlasmaWorkspace::Answer> shellDesktops() { return PlasmaTest::runScript(session->bus()); }
    bool hasBothDesktops()
    {
        const auto answer = shellDesktops();
        if (!answer)
            return false;
        const QList<int> found = PlasmaWorkspace::desktopsOfScreens(answer->desktops, workspace->screens());
        return found.size() == 2 && found[0] >= 0 && found[1] >= 0;
    }
    bool shows(int monitor, const QColor &colour) { return DesktopTest::shows(*x, monitor, colour); }
    Screen screen(int index) { return workspace->screens().value(index); }
    void set(const QString &path, int index) { DesktopTest::setPicture(*workspace, path, screen(index)); }
    QString config()
    {
        QFile file(PlasmaWorkspace::configPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private slots:
    void initTestCase()
    {
        for (const char *program : {"plasmashell", "kwin_x11"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP("plasma-workspace and kwin-x11 are not installed (tools/install-deps.sh installs them)");
        }
        QString why;
        XServer::Options options;
        options.outputs = true;
        options.windowManager = false; // Plasma's own
        x = XServer::start(options, &why);
        QVERIFY2(x, qPrintable(why));
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(x->displayName()));
        extra.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        extra.insert(QStringLiteral("KDE_FULL_SESSION"), QStringLiteral("true"));
        extra.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        extra.insert(QStringLiteral("KWIN_COMPOSE"), QStringLiteral("N"));
        session = DesktopSession::start(extra, &why);
        QVERIFY2(session, qPrintable(why));
        session->launch(QStringLiteral("kwin_x11"), {}, QStringLiteral("kwin.log"));
        session->launch(QStringLiteral("plasmashell"), {QStringLiteral("--no-respawn")}, QStringLiteral("plasmashell.log"));
        QTRY_VERIFY_WITH_TIMEOUT(session->bus().interface()->isServiceRegistered(PlasmaWorkspace::service), 90000);

        // Our pictures live in a folder whose name holds quotes, a backslash and a line
        // break: the path reaches the shell as data all the same.
        dataHome = qgetenv("XDG_DATA_HOME") + "/it's \"ours\" \\ here\nnext";
        qputenv("XDG_DATA_HOME", dataHome);
        QVERIFY(QDir().mkpath(Platform::PreparedPictures::folder()));

        workspace = std::make_unique<PlasmaWorkspace>(
            PlasmaWorkspace::Options{session->bus(), false, x->displayName()});
        QVERIFY(workspace->isConnected());
        // The shell lays out a desktop per output.
        QTRY_VERIFY_WITH_TIMEOUT(hasBothDesktops(), 90000);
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
        QCOMPARE(screens[1].frame, x->monitors().at(1));
        QVERIFY(screens[0].displayUUID && screens[1].displayUUID && *screens[0].displayUUID != *screens[1].displayUUID);
    }

    // Each screen's desktop gets its own picture, prepared at its size and cropped to
    // fill; the shell's configuration names them, and the shell draws them.
    void setsEachScreen()
    {
        const QString a = DesktopTest::picture(QStringLiteral("red.png"), red);
        const QString b = DesktopTest::picture(QStringLiteral("blue.png"), blue);
        QVERIFY(a.contains(u'\n'));
        set(a, 0);
        set(b, 1);

        QCOMPARE(workspace->desktopImageURL(screen(0)), QUrl::fromLocalFile(a));
        QCOMPARE(workspace->desktopImageURL(screen(1)), QUrl::fromLocalFile(b));
        QCOMPARE(workspace->announcedImageURLs(workspace->screens()),
                 (QList<std::optional<QUrl>>{QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}));

        const auto answer = shellDesktops();
        QVERIFY(answer);
        const QList<int> found = PlasmaWorkspace::desktopsOfScreens(answer->desktops, workspace->screens());
        QStringList shown;
        for (int index : found) {
            const QUrl image(answer->desktops[index].image);
            QVERIFY2(image.isLocalFile(), qPrintable(answer->desktops[index].image));
            QVERIFY(image.toLocalFile().startsWith(Platform::PreparedPictures::folder() + u'/'));
            QCOMPARE(QImage(image.toLocalFile()).size(), x->monitors().at(shown.size()).size());
            shown.append(image.toLocalFile());
        }
        QVERIFY(shown[0] != shown[1]);
        // Written to the shell's file, zoomed.
        const QString written = config();
        QVERIFY(written.contains(QStringLiteral("FillMode=2")));
        QCOMPARE(written.count(QStringLiteral("Image=file://")), 2);
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, red) && shows(1, blue), 30000);
    }

    void unreadablePictureIsAnError()
    {
        const QString broken = wallpapersURL(DesktopTest::appID()).toLocalFile() + QStringLiteral("/broken.png");
        QVERIFY(Platform::Files::writeAtomically(broken, "no picture"));
        const auto before = workspace->desktopImageURL(screen(0));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Couldn't decode a desktop picture")));
        const auto outcome = awaitTask(workspace->setDesktopImage(QUrl::fromLocalFile(broken), screen(0)), 60000);
        QVERIFY(outcome.finished);
        const auto error = outcome.errorAs<Platform::DesktopPictureError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), Platform::DesktopPictureError::Kind::unreadable);
        QCOMPARE(workspace->desktopImageURL(screen(0)), before);
    }

    // A picture that follows the appearance: set from its dark image while the desktop
    // is dark, and set again from the other one when the appearance changes.
    void framesFollowTheAppearance()
    {
        const QString automatic = wallpapersURL(DesktopTest::appID()).toLocalFile() + QStringLiteral("/automatic.heic");
        const QByteArray xmp = DynamicPictures::xmp({DynamicPictures::desktopProperty("apr", DynamicPictures::aprTable(0, 1))});
        if (!DynamicPictures::writeHeic(automatic, {yellow, blue}, xmp, QSize(320, 180)))
            QSKIP("This libheif has no HEVC encoder for the fixtures");
        const QString plain = DesktopTest::picture(QStringLiteral("red.png"), red);
        FakeAppearancePortal appearance(QStringLiteral("plasma"));
        workspace->followAppearance(appearance.portal());
        const auto restore = qScopeGuard([this] { workspace->followAppearance(nullptr); });
        set(automatic, 0);
        set(plain, 1);
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, yellow) && shows(1, red), 30000);

        appearance.set(true);
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, blue), 30000);
        QCOMPARE(workspace->desktopImageURL(screen(0)), QUrl::fromLocalFile(automatic));
        QVERIFY(shows(1, red));

        appearance.set(false);
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, yellow), 30000);
        QVERIFY(shows(1, red));
    }

    // A picture that follows the sun: set from the image of the hour's phase, and set
    // again from the next phase's when the hour turns into it.
    void framesFollowTheHour()
    {
        const QString sunny = DesktopTest::sunPicture(QStringLiteral("sunny.heic"), yellow, red, blue);
        if (sunny.isEmpty())
            QSKIP("This libheif has no HEVC encoder for the fixtures");
        const QString plain = DesktopTest::picture(QStringLiteral("green.png"), green);
        DesktopTest::MovedHour hour;
        QCOMPARE(hour.phase()->phase(), QStringLiteral("dusk"));
        // Once the hour is gone the workspace follows none, with nothing to redo.
        workspace->followHour(hour.phase());
        set(sunny, 0);
        set(plain, 1);
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, red) && shows(1, green), 30000);

        hour.intoTheNight();
        QCOMPARE(hour.phase()->phase(), QStringLiteral("night"));
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, blue), 30000);
        QCOMPARE(workspace->desktopImageURL(screen(0)), QUrl::fromLocalFile(sunny));
        QVERIFY(shows(1, green));
    }

    // The helper sees the placements showing; a picture set in Plasma's own settings
    // afterwards is the user's choice, recorded as released.
    void pictureSetInPlasmaIsReleased()
    {
        const QString a = DesktopTest::picture(QStringLiteral("red.png"), red);
        const QString b = DesktopTest::picture(QStringLiteral("blue.png"), blue);
        set(a, 0);
        set(b, 1);
        const QString ida = *screen(0).displayUUID, idb = *screen(1).displayUUID;
        QVERIFY(DesktopTest::writePlacements({{ida, DesktopTest::placement(a, 1000)}, {idb, DesktopTest::placement(b, 2000)}}));
        auto owned = std::make_unique<HelperDelegate>(*workspace, DesktopTest::appID());
        HelperDelegate &helper = *owned;
        helper.start();
        QTRY_VERIFY_WITH_TIMEOUT(helper.seen().value(ida) == 1000 && helper.seen().value(idb) == 2000, 30000);
        // Its passes after starting are over: what changes now is the user's doing.
        QTRY_VERIFY_WITH_TIMEOUT(helper.settled().contains(ida) && helper.settled().contains(idb), 30000);

        // As Plasma's settings do: the image plugin's picture of that desktop.
        const QString theirs = DesktopTest::picture(QStringLiteral("theirs.png"), yellow);
        const auto answer = shellDesktops();
        QVERIFY(answer);
        const int index = PlasmaWorkspace::desktopsOfScreens(answer->desktops, {screen(0)}).value(0);
        QVERIFY(index >= 0);
        const PlasmaWorkspace::Desktop desktop = answer->desktops[index];
        QVERIFY(PlasmaTest::runScript(session->bus(), PlasmaWorkspace::Wallpaper{desktop.screen, desktop.geometry,
                                                                         QUrl::fromLocalFile(theirs).toString()}));

        QTRY_VERIFY_WITH_TIMEOUT(DesktopTest::released().value(ida) == 1000, 30000);
        QVERIFY(!DesktopTest::released().contains(idb));
        QCOMPARE(workspace->desktopImageURL(screen(0)), QUrl::fromLocalFile(theirs));
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, yellow), 30000);
        // Released: the helper leaves it alone on the following passes.
        helper.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(helper.settled().contains(idb), 30000);
        QCOMPARE(workspace->desktopImageURL(screen(0)), QUrl::fromLocalFile(theirs));
        owned.reset();
        drainEvents(); // the helper's cancelled waits unwind
    }
};

PELMORA_TEST_MAIN_CORE(DesktopPlasma)
#include "tst_DesktopPlasma.moc"
