// Plasma's Wayland session: a virtual kwin_wayland with two outputs and the real
// plasmashell on a private bus. Monitors there come from the toolkit's own connection
// to the compositor, so the helper program itself is run there, and this test's own
// program, started again with --toolkit-screens, tells what the toolkit sees.

#include "Pelmora/desktop/SpacesHelper.h"
#include "Platform/desktop/DesktopTestSupport.h"
#include "Platform/desktop/PlasmaTestSupport.h"
#include "Platform/desktop/PlasmaWorkspace.h"
#include "Platform/desktop/PreparedPictures.h"
#include "support/DesktopSession.h"
#include "support/TestEnvironment.h"

#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QJsonArray>
#include <QStandardPaths>

#include <cstdio>

using Platform::PlasmaWorkspace;

namespace {

// Starts one compositor and one shell for the whole class, then checks that two views of the same
// outputs agree: the JSON that a child run of this executable prints, and the desktops the shell
// reports over the session's bus. The screen frame links the two, since probe reads it from the
// child and shownSource finds the shell's desktop by it. initTestCase has to succeed first,
// because it sets the session that probe and shellDesktops dereference.
const QString socketName = QStringLiteral("pelmora-test-wayland");
const QColor red(200, 30, 30);
const QColor blue(30, 60, 200);

// One screen as read back from the child's JSON. A screen without a UUID arrives here with an
// empty string, because the child prints value_or(QString()).
struct Probed {
    QString connector;
    QString uuid;
    QRect frame;
};

// Runs in the child. It needs a QGuiApplication, since screens come from the platform plugin,
// while the test process has only a QCoreApplication. Standard output must carry nothing but the
// array, because probe parses all of it.
int printToolkitScreens(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QJsonArray list;
    for (const Platform::Screen &screen : PlasmaWorkspace::toolkitScreens()) {
        list.append(QJsonObject{{QStringLiteral("connector"), screen.connector},
                                {QStringLiteral("uuid"), screen.displayUUID.value_or(QString())},
                                {QStringLiteral("x"), screen.frame.x()},
                                {QStringLiteral("y"), screen.frame.y()},
                                {QStringLiteral("width"), screen.frame.width()},
                                {QStringLiteral("height"), screen.frame.height()}});
    }
    std::fputs(QJsonDocument(list).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}

} // namespace

class DesktopPlasmaWayland : public QObject
{
    Q_OBJECT

    std::unique_ptr<DesktopSession> session;
    // Holds the compositor copy that kwin() may make. The folder lasts as long as the test object,
    // so the copy is still there when cleanupTestCase resets the session.
    QTemporaryDir programs;

    std::optional<PlasmaWorkspace::Answer> shellDesktops() { return PlasmaTest::runScript(session->bus()); }
    // Adds one for each desktop that has both a screen and a size: screens 0, 1 and -1 with
    // non-empty geometry count as 2. No answer counts as 0, so this can be polled while the shell
    // is still starting.
    int placedDesktops()
    {
        int count = 0;
        if (const auto answer = shellDesktops()) {
            for (const PlasmaWorkspace::Desktop &desktop : answer->desktops)
                count += desktop.screen >= 0 && !desktop.geometry.isEmpty();
        }
        return count;
    }
    // Blocks until the child ends, for at most 30 seconds. A timeout or a non-zero exit code gives
    // an empty list, so callers check the size before they index it.
    QList<Probed> probe()
    {
        QProcess process;
        process.setProcessEnvironment(session->environment());
        process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--toolkit-screens")});
        const bool finished = process.waitForFinished(30000);
        // Read before the exit check, so the child's messages are logged even when it failed. They
        // come on a separate channel and can't mix with the JSON.
        const QByteArray errors = process.readAllStandardError();
        if (!errors.isEmpty())
            qInfo("The toolkit's screens: %s", errors.constData());
        if (!finished || process.exitCode() != 0)
            return {};
        QList<Probed> screens;
        // Output that isn't valid JSON parses to a null document, whose array is empty, and so
        // ends as no screens.
        for (const QJsonValue &value : QJsonDocument::fromJson(process.readAllStandardOutput()).array()) {
            const QJsonObject o = value.toObject();
            screens.append({o.value(QStringLiteral("connector")).toString(), o.value(QStringLiteral("uuid")).toString(),
                            QRect(o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt(),
                                  o.value(QStringLiteral("width")).toInt(), o.value(QStringLiteral("height")).toInt())});
        }
        return screens;
    }
    // The picture the shell's desktop at `frame` shows, as its prepared file names it.
    QString shownSource(const QRect &frame)
    {
        const auto answer = shellDesktops();
        if (!answer)
            return {};
        for (const PlasmaWorkspace::Desktop &desktop : answer->desktops) {
            // An exact comparison: a frame that differs by one pixel finds no desktop, and the
            // result is an empty string.
            if (desktop.geometry != frame)
                continue;
            const QUrl image(desktop.image);
            if (const auto sources = Platform::PreparedPictures::sourcesOf(image.toLocalFile()))
                return sources->value(QString());
        }
        return {};
    }
    // kwin_wayland asks for a file capability; where none can be gained (a container)
    // its copy without one runs.
    QString kwin()
    {
        const QString installed = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"));
        QProcess trial;
        trial.start(installed, {QStringLiteral("--version")});
        // A program that can't be executed makes waitForFinished return false, so a refused start
        // and a failed run both lead to the copy.
        if (trial.waitForFinished(20000) && trial.exitStatus() == QProcess::NormalExit && trial.exitCode() == 0)
            return installed;
        // File capabilities are kept in an extended attribute, which QFile::copy doesn't carry
        // over, so the copy starts without asking for any.
        const QString copy = programs.filePath(QStringLiteral("kwin_wayland"));
        if (!QFile::copy(installed, copy)
            || !QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            return {};
        return copy;
    }

private slots:
    void initTestCase()
    {
        for (const char *program : {"plasmashell", "kwin_wayland"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP("plasma-workspace and kwin-wayland are not installed (tools/install-deps.sh installs them)");
        }
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        QVERIFY(QDir().mkpath(runtime));
        // The runtime folder must belong to its user alone (mode 0700). The compositor puts its
        // socket there, and the wait below looks for it in the same place.
        QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        extra.insert(QStringLiteral("KDE_FULL_SESSION"), QStringLiteral("true"));
        extra.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        // Names a socket that doesn't exist yet: the compositor creates it further down, so no
        // Wayland client may be launched before then.
        extra.insert(QStringLiteral("WAYLAND_DISPLAY"), socketName);
        extra.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        extra.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        QString why;
        session = DesktopSession::start(extra, &why);
        QVERIFY2(session, qPrintable(why));
        const QString compositor = kwin();
        QVERIFY(!compositor.isEmpty());
        // A changed copy for the compositor only. With these variables it could take itself for a
        // client of another display, or of the very socket it has yet to open. The session's own
        // environment keeps them for the shell, the probe and the helper.
        QProcessEnvironment environment = session->environment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        session->launch(compositor,
                        {QStringLiteral("--virtual"), QStringLiteral("--output-count"), QStringLiteral("2"),
                         QStringLiteral("--width"), QStringLiteral("1280"), QStringLiteral("--height"),
                         QStringLiteral("800"), QStringLiteral("--socket"), socketName,
                         QStringLiteral("--no-lockscreen"), QStringLiteral("--no-global-shortcuts")},
                        QStringLiteral("kwin.log"), environment);
        // The shell connects as it starts, so the socket has to be there first.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(runtime + u'/' + socketName), 60000);
        session->launch(QStringLiteral("plasmashell"), {QStringLiteral("--no-respawn")}, QStringLiteral("plasmashell.log"));
        QTRY_VERIFY_WITH_TIMEOUT(session->bus().interface()->isServiceRegistered(PlasmaWorkspace::service), 90000);
        // The service can be registered before the desktops are laid out, so the tests also wait
        // until both outputs have a placed one.
        QTRY_VERIFY_WITH_TIMEOUT(placedDesktops() == 2, 90000);
    }

    void cleanupTestCase() { session.reset(); }

    // The toolkit names each output and places it where the shell has its desktop.
    void toolkitScreensAreTheOutputs()
    {
        const QList<Probed> screens = probe();
        QCOMPARE(screens.size(), 2);
        QVERIFY(!screens[0].connector.isEmpty() && screens[0].connector != screens[1].connector);
        QVERIFY(!screens[0].uuid.isEmpty() && screens[0].uuid != screens[1].uuid);
        const auto answer = shellDesktops();
        QVERIFY(answer);
        QList<Platform::Screen> ours;
        for (const Probed &probed : screens) {
            Platform::Screen screen;
            screen.frame = probed.frame;
            screen.displayUUID = probed.uuid;
            ours.append(screen);
        }
        // An entry of -1 stands for a screen with no matching desktop, so a count of zero means
        // that both were matched.
        QCOMPARE(PlasmaWorkspace::desktopsOfScreens(answer->desktops, ours).count(-1), 0);
    }

    // The helper program, started in the session as the login item starts it, puts
    // each display's placement on its desktop.
    void helperSetsThePlacements()
    {
        const QList<Probed> screens = probe();
        QCOMPARE(screens.size(), 2);
        const QString a = DesktopTest::picture(QStringLiteral("red.png"), red);
        const QString b = DesktopTest::picture(QStringLiteral("blue.png"), blue);
        // Written before the helper is launched, so the placements are there from its first look.
        // They are keyed by the UUIDs the toolkit reported.
        QVERIFY(DesktopTest::writePlacements({{screens[0].uuid, DesktopTest::placement(a, 1000)},
                                              {screens[1].uuid, DesktopTest::placement(b, 2000)}}));
        QProcess *helper = session->launch(SpacesHelper::helperExecutable(), {}, QStringLiteral("helper.log"));
        QVERIFY(helper->state() == QProcess::Running);
        // Polled, because the helper and the shell work in their own time. Each output expects a
        // different picture, so swapped outputs would fail.
        QTRY_COMPARE_WITH_TIMEOUT(shownSource(screens[0].frame), a, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(shownSource(screens[1].frame), b, 60000);
        // terminate sends SIGTERM. A process killed by that signal reports CrashExit, so
        // NormalExit shows that the helper handled it and left by itself.
        helper->terminate();
        QVERIFY(helper->waitForFinished(30000));
        QCOMPARE(helper->exitStatus(), QProcess::NormalExit);
    }
};

int main(int argc, char *argv[])
{
    // Decided before anything else is built: a process can have only one application object, and
    // the child must keep the environment probe gave it.
    if (argc > 1 && qstrcmp(argv[1], "--toolkit-screens") == 0)
        return printToolkitScreens(argc, argv);
    TestEnvironment environment;
    QCoreApplication app(argc, argv);
    DesktopPlasmaWayland tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_DesktopPlasmaWayland.moc"
