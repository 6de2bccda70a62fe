// A picture that follows the appearance, on the desktops that draw what we hand them:
// its light image in the light, its dark one in the dark, changing on the desktop as the
// portal announces the change. The portal is a stand-in on the test's bus. A picture that
// follows the sun shows the image of the hour's phase, changing at the phase's end on a
// clock the test moves.
#include "Platform/desktop/DesktopPictures.h"
#include "Platform/desktop/PhaseOfHour.h"
#include "Platform/desktop/X11Workspace.h"
#include "Platform/session/DesktopPortal.h"
#include "Platform/session/PowerEvents.h"
#include "fixtures/DynamicPictures.h"
#include "support/ClientTestSupport.h"
#include "support/FakeAppearancePortal.h"
#include "support/Pictures.h"
#include "support/TestEnvironment.h"
#include "support/XServer.h"

using Platform::DesktopPortal;
using Platform::Screen;
using Platform::X11Workspace;

namespace {

const QColor day(230, 210, 20);
const QColor night(20, 40, 200);
const QColor plain(210, 30, 30);
const QColor evening(230, 120, 20);

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

} // namespace

class DesktopFramesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir pictures;
    QString automatic; // light image first, the dark one named by the metadata
    QString single;
    QString sunny; // noon, dusk and night by the sun's places; its primary image is noon
    std::unique_ptr<FakeAppearancePortal> appearance;
    DesktopPortal *portal = nullptr;

private slots:
    void initTestCase()
    {
        automatic = pictures.filePath(QStringLiteral("automatic.heic"));
        const QByteArray xmp = DynamicPictures::xmp({DynamicPictures::desktopProperty("apr", DynamicPictures::aprTable(0, 1))});
        if (!DynamicPictures::writeHeic(automatic, {day, night}, xmp, QSize(320, 180)))
            QSKIP("This libheif has no HEVC encoder for the fixtures");
        sunny = pictures.filePath(QStringLiteral("sunny.heic"));
        const QByteArray solar = DynamicPictures::xmp({DynamicPictures::desktopProperty(
            "solar", DynamicPictures::sunTable({{55, 180, 0}, {-9, 285, 1}, {-40, 10, 2}}, 0, 2))});
        QVERIFY(DynamicPictures::writeHeic(sunny, {day, evening, night}, solar, QSize(320, 180)));
        single = pictures.filePath(QStringLiteral("single.png"));
        QVERIFY(solid({320, 180}, plain).save(single, "png"));

        appearance = std::make_unique<FakeAppearancePortal>(QStringLiteral("frames"));
        portal = appearance->portal();
    }
    void cleanupTestCase() { appearance.reset(); }

    // The root of a bare window manager: the painter paints the other image when the
    // appearance changes; a picture of one image stays as it is.
    void theRootFollowsTheAppearance()
    {
        QString whyNot;
        std::unique_ptr<XServer> server = XServer::start({}, &whyNot);
        if (!server)
            QSKIP(qPrintable(QStringLiteral("No private Xorg with the dummy driver: ") + whyNot));
        X11Workspace workspace(server->displayName(), Platform::DesktopPictureState::defaultPath());
        QVERIFY(workspace.isPainter());
        workspace.followAppearance(portal);
        const QList<Screen> screens = workspace.screens();
        QCOMPARE(screens.size(), 2);
        const auto shows = [&](int monitor, const QColor &colour) {
            const QImage root = server->grabRoot();
            return !root.isNull() && near(root.pixel(server->monitors().at(monitor).center()), colour, 24);
        };
        const auto set = [&](const QString &path, const Screen &screen) {
            const auto outcome = awaitTask(workspace.setDesktopImage(QUrl::fromLocalFile(path), screen), 60000);
            QVERIFY2(outcome.finished && !outcome.error, qPrintable(outcome.errorText()));
        };

        appearance->set(false);
        QTRY_VERIFY(!portal->isDark());
        set(automatic, screens.at(0));
        set(single, screens.at(1));
        QTRY_VERIFY(shows(0, day) && shows(1, plain));

        appearance->set(true);
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, night), 30000);
        QVERIFY(shows(1, plain));
        // What the display shows is still the file that was set.
        QCOMPARE(workspace.desktopImageURL(screens.at(0)), QUrl::fromLocalFile(automatic));

        // A set in the dark shows the dark image at once.
        set(automatic, screens.at(1));
        QVERIFY(shows(1, night));

        appearance->set(false);
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, day) && shows(1, day), 30000);
        // The painter's last round ends before the workspace does.
        QTRY_VERIFY(!workspace.isRepainting());
        drainEvents();
    }

    // The root of a bare window manager: the painter paints the phase's image when the
    // hour turns into the next phase, on the continuous clock, and looks again on waking.
    void theRootFollowsTheHour()
    {
        QString whyNot;
        std::unique_ptr<XServer> server = XServer::start({}, &whyNot);
        if (!server)
            QSKIP(qPrintable(QStringLiteral("No private Xorg with the dummy driver: ") + whyNot));
        Platform::ManualClock clock;
        Platform::Clock::setShared(&clock);
        // A wall clock that runs with the test's clock, unless the test moves it alone.
        const QDateTime start(QDate(2026, 6, 10), QTime(20, 58));
        std::chrono::nanoseconds jumped{0};
        const auto now = [&] {
            return start.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() + jumped).count());
        };
        Platform::FakePowerEvents power;
        Platform::PhaseOfHour phase(now, &power);
        QCOMPARE(phase.phase(), u"dusk"_s);

        X11Workspace workspace(server->displayName(), Platform::DesktopPictureState::defaultPath());
        QVERIFY(workspace.isPainter());
        appearance->set(false);
        QTRY_VERIFY(!portal->isDark());
        workspace.followAppearance(portal);
        workspace.followHour(&phase);
        const QList<Screen> screens = workspace.screens();
        QCOMPARE(screens.size(), 2);
        const auto shows = [&](int monitor, const QColor &colour) {
            const QImage root = server->grabRoot();
            return !root.isNull() && near(root.pixel(server->monitors().at(monitor).center()), colour, 24);
        };
        const auto set = [&](const QString &path, const Screen &screen) {
            const auto outcome = awaitTask(workspace.setDesktopImage(QUrl::fromLocalFile(path), screen), 60000);
            QVERIFY2(outcome.finished && !outcome.error, qPrintable(outcome.errorText()));
        };

        set(sunny, screens.at(0));
        set(single, screens.at(1));
        QVERIFY(shows(0, evening) && shows(1, plain));

        // A minute before the boundary nothing changes; over it, night. The sets above may
        // still be painting on a loaded machine: what counts is that nothing starts anew.
        QTRY_VERIFY_WITH_TIMEOUT(!workspace.isRepainting(), 30000);
        clock.advance(1min);
        QCOMPARE(phase.phase(), u"dusk"_s);
        QVERIFY(!workspace.isRepainting());
        QVERIFY(shows(0, evening));
        QSignalSpy changed(&phase, &Platform::PhaseOfHour::phaseChanged);
        clock.advance(1min + 1s);
        QCOMPARE(phase.phase(), u"night"_s);
        QCOMPARE(changed.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, night), 30000);
        QVERIFY(shows(1, plain));
        QCOMPARE(workspace.desktopImageURL(screens.at(0)), QUrl::fromLocalFile(sunny));
        QTRY_VERIFY(!workspace.isRepainting());

        // The machine slept past the night into the morning: on waking, the morning's image
        // (noon is the nearest of the file's places), not at the next boundary.
        jumped = 11h;
        power.wake();
        QCOMPARE(phase.phase(), u"morning"_s);
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, day), 30000);
        // The watch sleeps again, to the morning's end.
        QCOMPARE(clock.sleeperCount(), 1);
        QTRY_VERIFY(!workspace.isRepainting());
        drainEvents();
    }
};

PELMORA_TEST_MAIN_CORE(DesktopFramesTest)
#include "tst_DesktopFrames.moc"
