/*
 * Drives X11Workspace against a private X server and judges it by the root window's pixels, the
 * URLs it reports and its signals. initTestCase encodes four plain-coloured HEIC files, starts the
 * server and makes the shared workspace, which becomes the painter. Qt Test runs the slots in
 * order of declaration, and they build on each other: pictures that one test records for desktops
 * 0 and 1 are what later ones expect to find. The shared workspace lives until onePainterAtATime
 * ends it; the tests after that make their own.
 */
#include "Pelmora/desktop/Displays.h"
#include "Platform/desktop/DesktopPictures.h"
#include "Platform/desktop/X11Workspace.h"
#include "Platform/pictures/HeifImage.h"
#include "support/ClientTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/XServer.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSignalSpy>

#include <xcb/xcb.h>

#include <cstring>

using Platform::Screen;
using Platform::X11Workspace;

namespace {

// Compares each channel by itself, since HEVC is lossy and a painted colour can be slightly off
// the fixture's. With 16, a red channel of 20 passes from 4 to 36. The fixture colours stay
// distinct: the closest two, blue and green, are 140 apart in both green and blue.
bool near(QRgb pixel, const QColor &colour, int tolerance = 16)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance
           && std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

// Points well inside a monitor, away from its edges.
QList<QPoint> samples(const QRect &monitor)
{
    // A tenth comes off each side. A 1920x1080 monitor at (1920, 0) gives an inner rectangle from
    // (2112, 108) to (3647, 971), because QRect's right and bottom are the last pixels inside.
    const QRect inner = monitor.adjusted(monitor.width() / 10, monitor.height() / 10, -monitor.width() / 10,
                                         -monitor.height() / 10);
    return {inner.center(), inner.topLeft(), inner.topRight(), inner.bottomLeft(), inner.bottomRight()};
}

bool shows(const QImage &root, const QRect &monitor, const QColor &colour)
{
    // A failed grab counts as "not shown", so a polling caller such as rootShows simply tries
    // again.
    if (root.isNull())
        return false;
    for (const QPoint &point : samples(monitor)) {
        if (!near(root.pixel(point), colour))
            return false;
    }
    return true;
}

// Compares exactly, unlike shows: neither image is measured against a fixture colour, so there is
// no encoding loss to allow for. Both grabs must cover the monitor.
bool unchanged(const QImage &before, const QImage &after, const QRect &monitor)
{
    for (const QPoint &point : samples(monitor)) {
        if (before.pixel(point) != after.pixel(point))
            return false;
    }
    return true;
}

} // namespace

class DesktopPicturesX11Test : public QObject
{
    Q_OBJECT

    std::unique_ptr<XServer> server;
    // Null once onePainterAtATime has run, so screens() and set() can't be used by the tests after
    // it. rootShows still can, as it needs the server alone.
    std::unique_ptr<X11Workspace> workspace;
    // Holds the fixture files for as long as the test object lives; the deliberately broken
    // pictures and one state file go here too.
    QTemporaryDir pictures;
    QMap<QString, QUrl> fixture; // colour name -> HEIC file

    QList<Screen> screens() { return workspace->screens(); }

    // Waits for the task to end, so a caller may grab the root straight afterwards. A failing
    // QVERIFY here returns from this helper only: the test is marked as failed, but its remaining
    // lines still run.
    void set(const QString &colour, int screen)
    {
        auto outcome = awaitTask(workspace->setDesktopImage(fixture.value(colour), screens().at(screen)));
        QVERIFY(outcome.finished);
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
    }
    bool rootShows(const QColor &first, const QColor &second)
    {
        // Polls because a desktop switch is repainted some time after the request. Each try takes
        // one new grab for both monitors, so the two colours must be there at the same moment;
        // after ten seconds the answer is false.
        return QTest::qWaitFor(
            [&] {
                const QImage root = server->grabRoot();
                return shows(root, server->monitors().at(0), first) && shows(root, server->monitors().at(1), second);
            },
            10000);
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole class, so the encoder is checked before a server
        // is started for nothing.
        if (!Platform::HeifImage::canEncode())
            QSKIP("This libheif has no HEVC encoder for the fixtures");
        // What the painter does shows in the log when a test fails.
        QLoggingCategory::setFilterRules(QStringLiteral("com.corvelquillmarsh.Pelmora.Platform.debug=true"));
        QString whyNot;
        server = XServer::start({}, &whyNot);
        if (!server)
            QSKIP(qPrintable(QStringLiteral("No private Xorg with the dummy driver: ") + whyNot));
        const QList<std::pair<QString, QColor>> colours = {
            {"blue", QColor(20, 40, 200)}, {"green", QColor(30, 180, 60)},
            {"red", QColor(210, 30, 30)},  {"yellow", QColor(230, 210, 20)},
        };
        for (const auto &[name, colour] : colours) {
            QImage image(320, 180, QImage::Format_RGB32);
            image.fill(colour);
            const QString path = pictures.filePath(name + ".heic");
            // Plain colour means that scaling or cropping to the monitor can't alter what the
            // samples should find.
            QVERIFY(Platform::HeifImage::encode(image, path, 92));
            fixture.insert(name, QUrl::fromLocalFile(path));
        }
        // The state path is the one that the later workspaces on this server are given as well.
        // That is how a second instance can know pictures it didn't set itself.
        workspace = std::make_unique<X11Workspace>(server->displayName(), Platform::DesktopPictureState::defaultPath());
        QVERIFY(workspace->isConnected());
        // The first workspace on this display has to be the painter: the tests that open another
        // one beside it expect that one not to be.
        QVERIFY(workspace->isPainter());
    }
    void cleanupTestCase()
    {
        // The workspace is a client of the server, so it goes first and pending events are run
        // before the server ends. After onePainterAtATime it is already null, and resetting it
        // again does nothing.
        workspace.reset();
        drainEvents();
        server.reset();
    }

    void screensAreTheMonitors()
    {
        const QList<Screen> list = screens();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).frame, server->monitors().at(0));
        QCOMPARE(list.at(1).frame, server->monitors().at(1));
        QVERIFY(list.at(0).isPrimary);
        QCOMPARE(list.at(0).name, server->monitorName(0));
        // The first drives the dummy output, the second has none: one UUID of each kind.
        QCOMPARE(list.at(0).displayUUID, Platform::displayUUID({}, u"DUMMY0", {}));
        QCOMPARE(list.at(1).displayUUID, Platform::displayUUID({}, {}, server->monitorName(1)));
        // Another connection, as another run would have, sees the same identities.
        X11Workspace again(server->displayName(), Platform::DesktopPictureState::defaultPath());
        QCOMPARE(again.screens(), list);
        // Being the painter is exclusive: while the shared workspace holds the role, a second one
        // on the same display can read but doesn't own the root.
        QVERIFY(!again.isPainter());
    }

    // Leaves blue and green on desktop 0, which the following tests rely on until
    // anotherProgramsPictureIsTheUsersOwn paints over them.
    void aSetChangesOnlyItsMonitor()
    {
        QCOMPARE(server->currentDesktop(), 0);
        // Taken before the set, as monitor 0 has no known colour yet and can only be compared with
        // itself.
        const QImage before = server->grabRoot();
        set("green", 1);
        const QImage after = server->grabRoot();
        QVERIFY(shows(after, server->monitors().at(1), QColor(30, 180, 60)));
        QVERIFY(unchanged(before, after, server->monitors().at(0)));
        QCOMPARE(workspace->desktopImageURL(screens().at(1)), fixture.value("green"));
        // No value means that no picture of ours is recorded for this monitor on the current
        // desktop, whatever the root shows there.
        QCOMPARE(workspace->desktopImageURL(screens().at(0)), std::nullopt);

        set("blue", 0);
        QVERIFY(shows(server->grabRoot(), server->monitors().at(0), QColor(20, 40, 200)));
        QVERIFY(shows(server->grabRoot(), server->monitors().at(1), QColor(30, 180, 60)));
    }

    void eachDesktopKeepsItsPictures()
    {
        QSignalSpy spaces(workspace.get(), &Platform::Workspace::activeSpaceChanged);
        QVERIFY(server->switchDesktop(1));
        // The workspace must have noticed the switch before it is asked or given anything.
        // Otherwise the lookup below could still answer for desktop 0, where monitor 0 has blue.
        QTRY_VERIFY(spaces.count() >= 1);
        // Nothing recorded here yet: the monitors keep what they show, and nothing is ours.
        QCOMPARE(workspace->desktopImageURL(screens().at(0)), std::nullopt);
        set("red", 0);
        set("yellow", 1);
        QVERIFY(rootShows(QColor(210, 30, 30), QColor(230, 210, 20)));

        QVERIFY(server->switchDesktop(0));
        // Nothing is set here: blue and green come back only because the workspace repaints what
        // it recorded for desktop 0.
        QVERIFY(rootShows(QColor(20, 40, 200), QColor(30, 180, 60)));
        QCOMPARE(workspace->desktopImageURL(screens().at(0)), fixture.value("blue"));

        QVERIFY(server->switchDesktop(1));
        QVERIFY(rootShows(QColor(210, 30, 30), QColor(230, 210, 20)));
        QCOMPARE(workspace->desktopImageURL(screens().at(1)), fixture.value("yellow"));
        // Ends on desktop 0, where the tests that follow expect to start.
        QVERIFY(server->switchDesktop(0));
        QVERIFY(rootShows(QColor(20, 40, 200), QColor(30, 180, 60)));
    }

    void screenChangesAreAnnounced()
    {
        QSignalSpy changed(workspace.get(), &Platform::Workspace::screensChanged);
        QString output;
        QVERIFY2(server->xrandr({"--delmonitor", server->monitorName(1)}, &output), qPrintable(output));
        // The geometry is width/mm x height/mm + x + y, so this monitor is 1280x1080 pixels at
        // (1920, 0), 640 narrower than before. "none" gives it no output.
        QVERIFY2(server->xrandr({"--setmonitor", server->monitorName(1), "1280/339x1080/286+1920+0", "none"}, &output),
                 qPrintable(output));
        QTRY_VERIFY(changed.count() >= 1);
        // Polled separately, since the first signal may belong to the deletion alone and arrive
        // before the new monitor exists.
        QTRY_COMPARE(screens().at(1).frame, QRect(1920, 0, 1280, 1080));
        QVERIFY(server->xrandr({"--delmonitor", server->monitorName(1)}));
        QVERIFY(server->xrandr({"--setmonitor", server->monitorName(1), "1920/508x1080/286+1920+0", "none"}));
        // The full 1920 pixels are back, so later tests sample the same area again.
        QTRY_COMPARE(screens().at(1).frame, server->monitors().at(1));
    }

    void theDisplaysModelOnThisDesktop()
    {
        Displays displays(*workspace, QStringLiteral("com.corvelquillmarsh.Pelmora"));
        QCOMPARE(displays.all().size(), 2);
        QCOMPARE(displays.all().at(1).frame, QRectF(server->monitors().at(1)));
        QVERIFY(displays.all().at(0).isMain);
        // The model is addressed by display id, not by index, and answers with the ids it did set.
        const QString second = displays.all().at(1).id;
        const Placement placement{"dunes", "ember", "light", fixture.value("red").toLocalFile(), 9};
        auto outcome = awaitTask(displays.setWallpaper(fixture.value("red"), {second}, placement));
        QVERIFY2(outcome.value, qPrintable(outcome.errorText()));
        QCOMPARE(*outcome.value, QStringList{second});
        // Monitor 0 keeps the blue of aSetChangesOnlyItsMonitor, as only the second id was passed.
        QVERIFY(rootShows(QColor(20, 40, 200), QColor(210, 30, 30)));
        QVERIFY(displays.placement(displays.all().at(1)) == placement);
        // The desktop already reports it: the override is gone at once.
        displays.refresh();
        QCOMPARE(displays.all().at(1).wallpaper, fixture.value("red"));
        set("green", 1);
        // Puts back the blue and green pair that unreadablePicturesFail checks at its end.
        QVERIFY(rootShows(QColor(20, 40, 200), QColor(30, 180, 60)));
    }

    void unreadablePicturesFail()
    {
        const QString text = pictures.filePath("notes.heic");
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("plain text");
        file.close();
        // One file exists but holds text, the other doesn't exist; both must be reported as the
        // same kind of error.
        for (const QUrl &url : {QUrl::fromLocalFile(text), QUrl::fromLocalFile(pictures.filePath("gone.heic"))}) {
            auto outcome = awaitTask(workspace->setDesktopImage(url, screens().at(0)));
            const auto error = outcome.errorAs<Platform::DesktopPictureError>();
            QVERIFY(error);
            QCOMPARE(int(error->kind()), int(Platform::DesktopPictureError::Kind::unreadable));
        }
        // The picture is readable this time, so the missing UUID is the only reason left to fail.
        Screen anonymous = screens().at(0);
        anonymous.displayUUID.reset();
        auto outcome = awaitTask(workspace->setDesktopImage(fixture.value("red"), anonymous));
        QCOMPARE(int(outcome.errorAs<Platform::DesktopPictureError>()->kind()),
                 int(Platform::DesktopPictureError::Kind::noDisplay));
        // None of the three failed sets may have touched the root or its pictures.
        QVERIFY(rootShows(QColor(20, 40, 200), QColor(30, 180, 60)));
    }

    void anotherProgramsPictureIsTheUsersOwn()
    {
        QVERIFY(server->paintRootElsewhere(QColor(200, 0, 200)));
        QVERIFY(rootShows(QColor(200, 0, 200), QColor(200, 0, 200)));
        for (const Screen &screen : screens()) {
            const auto url = workspace->desktopImageURL(screen);
            QVERIFY(url);
            // A foreign picture is reported as a URL, but one that names no file and matches no
            // fixture. This differs from no value, which stands for nothing of ours being
            // recorded.
            QVERIFY(!url->isLocalFile());
            QVERIFY(!fixture.values().contains(*url));
        }
        // A desktop switch leaves it alone, on every desktop.
        QTRY_VERIFY(!workspace->isRepainting());
        // The spies start only after painting has settled, so a late repaint from before can't be
        // counted against this switch.
        QSignalSpy painted(workspace.get(), &X11Workspace::rootPainted);
        QSignalSpy switched(workspace.get(), &Platform::Workspace::activeSpaceChanged);
        QVERIFY(server->switchDesktop(1));
        // The switch reached it and the round of painting it began is over.
        QTRY_COMPARE(switched.count(), 1);
        QTRY_VERIFY(!workspace->isRepainting());
        // A count of zero proves something only because the switch has been seen and its round of
        // painting has ended.
        QCOMPARE(painted.count(), 0);
        QVERIFY(rootShows(QColor(200, 0, 200), QColor(200, 0, 200)));

        // A new set of ours goes over it; the other monitor keeps the user's picture.
        set("red", 0);
        QVERIFY(rootShows(QColor(210, 30, 30), QColor(200, 0, 200)));
        QCOMPARE(workspace->desktopImageURL(screens().at(0)), fixture.value("red"));
        // Since our paint now owns the root, monitor 1 no longer gets the foreign URL, although
        // its purple pixels are still there.
        QCOMPARE(workspace->desktopImageURL(screens().at(1)), std::nullopt);
        // Our older pictures of the other desktops were replaced by that program's.
        QVERIFY(server->switchDesktop(0));
        QTRY_COMPARE(switched.count(), 2);
        QTRY_VERIFY(!workspace->isRepainting());
        // Desktop 0 has no recorded pictures left, so the root stays as desktop 1 had it.
        QVERIFY(rootShows(QColor(210, 30, 30), QColor(200, 0, 200)));
        QCOMPARE(workspace->desktopImageURL(screens().at(0)), std::nullopt);
    }

    void onePainterAtATime()
    {
        set("yellow", 1); // desktop 0 now has yellow on the second monitor, desktop 1 red on the first
        X11Workspace other(server->displayName(), Platform::DesktopPictureState::defaultPath());
        QVERIFY(!other.isPainter());
        // This instance never set yellow; it knows it from the state both share.
        QCOMPARE(other.desktopImageURL(screens().at(1)), fixture.value("yellow"));
        QTRY_VERIFY(!workspace->isRepainting());
        QSignalSpy otherPainted(&other, &X11Workspace::rootPainted);
        QSignalSpy otherSwitched(&other, &Platform::Workspace::activeSpaceChanged);
        QSignalSpy painted(workspace.get(), &X11Workspace::rootPainted);

        QVERIFY(server->switchDesktop(1));
        // Waiting for each paint keeps the two switches apart, so that each is counted by itself.
        QTRY_COMPARE(painted.count(), 1);
        QVERIFY(server->switchDesktop(0));
        QTRY_COMPARE(painted.count(), 2);
        // The other saw both switches and left them to the painter.
        QTRY_COMPARE(otherSwitched.count(), 2);
        QTRY_VERIFY(!other.isRepainting());
        QCOMPARE(otherPainted.count(), 0);

        // The painter ends; the next switch finds no owner and the other takes over.
        workspace.reset();
        drainEvents();
        QVERIFY(server->switchDesktop(1));
        QTRY_VERIFY(other.isPainter());
        // From here the count runs: one paint for this switch, one for the green set, one for the
        // switch back, which makes three.
        QTRY_COMPARE(otherPainted.count(), 1);
        auto outcome = awaitTask(other.setDesktopImage(fixture.value("green"), other.screens().at(1)));
        QVERIFY(!outcome.error);
        QVERIFY(server->switchDesktop(0));
        QTRY_COMPARE(otherPainted.count(), 3);
        // Desktop 0 records only yellow on monitor 1. The red on monitor 0 is what desktop 1
        // showed there, kept because nothing replaces it.
        QVERIFY(rootShows(QColor(210, 30, 30), QColor(230, 210, 20)));
        QVERIFY(server->switchDesktop(1));
        QVERIFY(rootShows(QColor(210, 30, 30), QColor(30, 180, 60)));
    }


    // A new picture frees the previous setter's pixmap by ending its client, but only
    // when both root properties name a real pixmap as a pixmap.
    void onlyAPreviousSettersPixmapIsFreed_data()
    {
        // The first column chooses which kind of resource is made, the second the type the root
        // properties claim for it, and the last whether the client that made it must be
        // disconnected.
        QTest::addColumn<bool>("window");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("ended");
        QTest::newRow("a setter's pixmap") << false << int(XCB_ATOM_PIXMAP) << true;
        QTest::newRow("a window named as a pixmap") << true << int(XCB_ATOM_PIXMAP) << false;
        QTest::newRow("a pixmap named as a window") << false << int(XCB_ATOM_WINDOW) << false;
        QTest::newRow("a pixmap named as a number") << false << int(XCB_ATOM_CARDINAL) << false;
    }
    void onlyAPreviousSettersPixmapIsFreed()
    {
        QFETCH(bool, window);
        QFETCH(int, type);
        QFETCH(bool, ended);
        xcb_connection_t *bystander = xcb_connect(server->displayName().constData(), nullptr);
        // xcb_connect returns a connection object even when it fails, so the error flag is what
        // has to be checked.
        QVERIFY(!xcb_connection_has_error(bystander));
        const auto cleanup = qScopeGuard([&] { xcb_disconnect(bystander); });
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(bystander)).data;
        const std::uint32_t id = xcb_generate_id(bystander);
        if (window)
            xcb_create_window(bystander, XCB_COPY_FROM_PARENT, id, screen->root, 0, 0, 8, 8, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        else
            xcb_create_pixmap(bystander, screen->root_depth, id, screen->root, 8, 8);
        // Both properties get the same id, as a program that sets the root picture would leave
        // them.
        for (const char *name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
            std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
                xcb_intern_atom_reply(bystander, xcb_intern_atom(bystander, 0, std::uint16_t(std::strlen(name)), name),
                                      nullptr),
                &std::free);
            QVERIFY(atom);
            xcb_change_property(bystander, XCB_PROP_MODE_REPLACE, screen->root, atom->atom, xcb_atom_t(type), 32, 1, &id);
        }
        // The request forces a round trip: it flushes what is queued and waits for an answer, so a
        // connection the server has closed is noticed. The reply is then null, which std::free
        // accepts.
        const auto alive = [&] {
            std::free(xcb_get_input_focus_reply(bystander, xcb_get_input_focus(bystander), nullptr));
            return !xcb_connection_has_error(bystander);
        };
        // Also makes sure that the server has handled the new resource and both properties before
        // the painter looks at them.
        QVERIFY(alive());

        // The painter of the tests before has ended.
        X11Workspace painter(server->displayName(), Platform::DesktopPictureState::defaultPath());
        auto outcome = awaitTask(painter.setDesktopImage(fixture.value("red"), painter.screens().at(0)));
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
        // In the first row the bystander must be gone; in the other three it must still answer.
        // The set itself has to succeed in all four.
        QCOMPARE(alive(), !ended);
        QCOMPARE(painter.desktopImageURL(painter.screens().at(0)), fixture.value("red"));
    }

    // Several monitors of one set are one paint: both show it, or, when the picture
    // can't be had, neither changes.
    void oneSetPaintsAllItsMonitors_data()
    {
        QTest::addColumn<QString>("picture"); // a fixture, or a file that is no picture
        QTest::addColumn<bool>("painted");
        QTest::newRow("a picture") << "blue" << true;
        QTest::newRow("no picture") << "unreadable" << false;
    }
    void oneSetPaintsAllItsMonitors()
    {
        QFETCH(QString, picture);
        QFETCH(bool, painted);
        X11Workspace painter(server->displayName(), Platform::DesktopPictureState::defaultPath());
        const QList<Screen> both = painter.screens();
        QCOMPARE(both.size(), 2);
        // Yellow on both monitors is the known start, so "neither changes" can be told from "both
        // painted blue".
        auto first = awaitTask(painter.setDesktopImages(fixture.value("yellow"), both));
        QVERIFY(first.value && !first.value->failure);
        QVERIFY(rootShows(QColor(230, 210, 20), QColor(230, 210, 20)));

        // A name that isn't in the map gives an empty URL, and that is how the "unreadable" row
        // gets here. The file is closed at the end of the block, so its bytes are written before
        // the painter reads it.
        QUrl url = fixture.value(picture);
        if (url.isEmpty()) {
            const QString path = pictures.filePath("unreadable.heic");
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(200, 'x')) == 200);
            url = QUrl::fromLocalFile(path);
        }
        QSignalSpy rootPainted(&painter, &X11Workspace::rootPainted);
        auto outcome = awaitTask(painter.setDesktopImages(url, both));
        // An unreadable picture still yields a value: the failure is carried inside it, next to
        // the list of displays that were set.
        QVERIFY(outcome.value);
        // Two monitors, yet one signal: painting them one after the other would count 2.
        QCOMPARE(rootPainted.count(), painted ? 1 : 0);
        QCOMPARE(bool(outcome.value->failure), !painted);
        const QStringList ids{*both.at(0).displayUUID, *both.at(1).displayUUID};
        QCOMPARE(outcome.value->set, painted ? ids : QStringList());
        const QUrl shown = painted ? url : fixture.value("yellow");
        // After a failure both the record and the pixels must still be the yellow ones.
        QCOMPARE(painter.desktopImageURLs(both), (QList<std::optional<QUrl>>{shown, shown}));
        const QColor colour = painted ? QColor(20, 40, 200) : QColor(230, 210, 20);
        QVERIFY(rootShows(colour, colour));
    }

    // Four monitors wider than the dummy driver's own screen: the screen grows to hold them.
    void aScreenGrowsForItsMonitors()
    {
        QString whyNot;
        XServer::Options options;
        // Four monitors of 2560 side by side make 10240 pixels.
        options.size = QSize(4 * 2560, 1440);
        options.monitors = 4;
        options.windowManager = false;
        const auto wide = XServer::start(options, &whyNot);
        QVERIFY2(wide, qPrintable(whyNot));
        QCOMPARE(wide->freshClientScreenSize(), options.size);
        // This server gets a state file of its own, so its four monitors don't mix with the
        // records of the shared one.
        X11Workspace desktop(wide->displayName(), pictures.filePath("wide-state.json"));
        QList<QRect> frames;
        for (const Screen &screen : desktop.screens())
            frames.append(screen.frame);
        // Monitor n starts at n * 2560, so the last covers 7680 up to the full 10240.
        QCOMPARE(frames, (QList<QRect>{QRect(0, 0, 2560, 1440), QRect(2560, 0, 2560, 1440), QRect(5120, 0, 2560, 1440),
                                       QRect(7680, 0, 2560, 1440)}));
        QCOMPARE(wide->grabRoot().size(), options.size);
        // And a set paints the whole width.
        const QUrl blue = fixture.value("blue");
        auto outcome = awaitTask(desktop.setDesktopImages(blue, desktop.screens()));
        QVERIFY(outcome.value && !outcome.value->failure);
        const QImage root = wide->grabRoot();
        for (const QRect &frame : std::as_const(frames))
            QVERIFY(shows(root, frame, QColor(20, 40, 200)));
    }
};

PELMORA_TEST_MAIN_CORE(DesktopPicturesX11Test)
#include "tst_DesktopPicturesX11.moc"
