// The bare X11 root when a monitor is plugged in: Xorg's dummy outputs, the third one
// turned on after the pictures were set. Nothing but our painter draws the root, so the
// new monitor shows the main display's picture, not the black of a grown root.
#include "Platform/desktop/DesktopPictures.h"
#include "Platform/desktop/X11Workspace.h"
#include "support/ClientTestSupport.h"
#include "support/Pictures.h"
#include "support/TestEnvironment.h"
#include "support/XServer.h"

#include <QSignalSpy>

using Platform::Screen;
using Platform::X11Workspace;

namespace {
const QColor red(210, 30, 30);
const QColor blue(20, 40, 200);
} // namespace

// The pictures are set while only two monitors are on, then the third output is switched on and
// the root's pixels are read back. The test method builds on initTestCase, which leaves monitor 2
// off and the workspace connected as the painter.
class DesktopX11MonitorsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<XServer> server;
    std::unique_ptr<X11Workspace> workspace;
    QTemporaryDir pictures;

    // Samples the centre and two opposite corners, so a picture covering just part of the monitor
    // fails too. Failure is a plain false, which lets QTRY_VERIFY poll until the painting is done.
    bool shows(int monitor, const QColor &colour) const
    {
        const QImage root = server->grabRoot();
        const QRect area = server->monitors().at(monitor);
        // While an output is off the root ends at its left edge, so its area lies outside the
        // grabbed image and must not be sampled.
        if (root.isNull() || !root.rect().contains(area))
            return false;
        // A tenth is cut from each side: a 1000x500 area leaves 800x400, starting 100 and 50
        // pixels in.
        const QRect inner = area.adjusted(area.width() / 10, area.height() / 10, -area.width() / 10, -area.height() / 10);
        for (const QPoint &point : {inner.center(), inner.topLeft(), inner.bottomRight()}) {
            if (!near(root.pixel(point), colour, 20))
                return false;
        }
        return true;
    }
    QString picture(const QString &name, const QColor &colour)
    {
        const QString path = pictures.filePath(name);
        solid({320, 180}, colour).save(path, "png");
        return path;
    }
    void set(const QString &path, const Screen &screen)
    {
        const auto outcome = awaitTask(workspace->setDesktopImage(QUrl::fromLocalFile(path), screen), 60000);
        QVERIFY2(outcome.finished && !outcome.error, qPrintable(outcome.errorText()));
    }
    // Works for the rightmost monitor, because the framebuffer is cut or grown at its edge. Its
    // rectangle is looked up while the output is off too, so monitors() has to keep listing it.
    bool plugged(int index, bool on)
    {
        const QRect area = server->monitors().at(index);
        // QRect::right() is left + width - 1, hence the + 1. For a monitor 1000 wide at x 2000, on
        // gives 3000 and off gives 2000.
        const int width = on ? area.right() + 1 : area.left();
        QStringList arguments{QStringLiteral("--fb"), QStringLiteral("%1x%2").arg(width).arg(area.height()),
                              QStringLiteral("--output"), server->monitorName(index)};
        if (on)
            arguments << QStringLiteral("--mode") << QStringLiteral("pelmora-%1x%2").arg(area.width()).arg(area.height())
                      << QStringLiteral("--pos") << QStringLiteral("%1x0").arg(area.left());
        else
            arguments << QStringLiteral("--off");
        QString output;
        const bool ok = server->xrandr(arguments, &output);
        if (!ok)
            qWarning("xrandr: %s", qPrintable(output));
        return ok;
    }

private slots:
    void initTestCase()
    {
        QString whyNot;
        XServer::Options options;
        options.size = {3840, 1080};
        options.monitors = 3;
        options.outputs = true;
        server = XServer::start(options, &whyNot);
        if (!server)
            QSKIP(qPrintable(QStringLiteral("No private Xorg with the dummy driver: ") + whyNot));
        // Two monitors to begin with.
        QVERIFY(plugged(2, false));
        workspace = std::make_unique<X11Workspace>(server->displayName(), Platform::DesktopPictureState::defaultPath());
        QVERIFY(workspace->isConnected());
        QVERIFY(workspace->isPainter());
        QTRY_COMPARE(workspace->screens().size(), 2);
    }
    void cleanupTestCase()
    {
        // The workspace is a client of the server's display, so it goes first, and its remaining
        // events run before the server ends.
        workspace.reset();
        drainEvents();
        server.reset();
    }

    void aPluggedMonitorShowsTheMainDisplaysPicture()
    {
        const QList<Screen> before = workspace->screens();
        QVERIFY(before.at(0).isPrimary);
        set(picture(QStringLiteral("red.png"), red), before.at(0));
        set(picture(QStringLiteral("blue.png"), blue), before.at(1));
        // Both pictures must be on the root before the plug, or a late first painting could pass
        // for the reaction to it.
        QTRY_VERIFY(shows(0, red) && shows(1, blue));

        // The spy exists before the output is turned on, so no signal is missed.
        QSignalSpy changed(workspace.get(), &Platform::Workspace::screensChanged);
        QVERIFY(plugged(2, true));
        QTRY_VERIFY(changed.count() >= 1);
        QTRY_COMPARE(workspace->screens().size(), 3);
        QTRY_VERIFY(shows(2, red));
        // Checked without retrying: painting the new monitor must leave the other two as they
        // were.
        QVERIFY(shows(0, red) && shows(1, blue));
        // Painted, not recorded: the new display has no picture of its own.
        QCOMPARE(workspace->desktopImageURL(workspace->screens().at(2)), std::nullopt);
    }
};

PELMORA_TEST_MAIN_CORE(DesktopX11MonitorsTest)
#include "tst_DesktopX11Monitors.moc"
