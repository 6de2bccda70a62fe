// A picture that follows the appearance, on the desktops that draw what we hand them:
// its light image in the light, its dark one in the dark, changing on the desktop as the
// portal announces the change. The portal is a stand-in on the test's bus.
#include "Platform/desktop/DesktopPictures.h"
#include "Platform/desktop/X11Workspace.h"
#include "Platform/session/DesktopPortal.h"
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

} // namespace

class DesktopFramesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir pictures;
    QString automatic; // light image first, the dark one named by the metadata
    QString single;
    std::unique_ptr<FakeAppearancePortal> appearance;
    DesktopPortal *portal = nullptr;

private slots:
    void initTestCase()
    {
        automatic = pictures.filePath(QStringLiteral("automatic.heic"));
        const QByteArray xmp = DynamicPictures::xmp({DynamicPictures::desktopProperty("apr", DynamicPictures::aprTable(0, 1))});
        if (!DynamicPictures::writeHeic(automatic, {day, night}, xmp, QSize(320, 180)))
            QSKIP("This libheif has no HEVC encoder for the fixtures");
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
};

PELMORA_TEST_MAIN_CORE(DesktopFramesTest)
#include "tst_DesktopFrames.moc"
