// sway's desktop: a headless sway with two outputs, its swaybg drawing the backgrounds
// and grim taking each output's picture.

#include "Pelmora/desktop/SpacesHelper.h"
#include "Platform/Paths.h"
#include "Platform/RunningProcesses.h"
#include "Platform/desktop/DesktopTestSupport.h"
#include "Platform/desktop/PreparedPictures.h"
#include "Platform/desktop/SwayWorkspace.h"
#include "fixtures/DynamicPictures.h"
#include "support/ClientTestSupport.h"
#include "support/FakeAppearancePortal.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using Platform::DesktopPictureError;
using Platform::Screen;
using Platform::SwayWorkspace;

namespace {

const QColor red(200, 30, 30);
const QColor blue(30, 60, 200);
const QColor green(40, 170, 60);
const QColor yellow(220, 200, 40);
constexpr uid_t unprivileged = 65534;

const QStringList outputs = {QStringLiteral("HEADLESS-1"), QStringLiteral("HEADLESS-2")};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class DesktopSway : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root; // traversable by the compositor's user
    QString m_runtime;    // the compositor's HOME and XDG_RUNTIME_DIR, its own
    QString m_socket;
    QString m_waylandDisplay;
    QString m_config;
    QProcess m_sway;
    std::unique_ptr<SwayWorkspace> workspace;

    bool asRoot() const { return ::geteuid() == 0; }

    // A program run as the compositor's user in its session.
    bool runInSession(const QString &program, const QStringList &arguments, QString *output = nullptr)
    {
        QProcess process;
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        environment.insert(QStringLiteral("HOME"), m_runtime);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        environment.insert(QStringLiteral("SWAYSOCK"), m_socket);
        if (!m_waylandDisplay.isEmpty())
            environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_waylandDisplay);
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(m_runtime);
        if (asRoot()) {
            process.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=65534"),
                                                                 QStringLiteral("--regid=65534"),
                                                                 QStringLiteral("--clear-groups"), program}
                                                         + arguments);
        } else {
            process.start(program, arguments);
        }
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return false;
        }
        if (output)
            *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    bool swaymsg(const QStringList &arguments)
    {
        return runInSession(QStringLiteral("swaymsg"), arguments);
    }

    // grim's picture of one output, as the compositor draws it.
    QImage grab(int index)
    {
        const QString file = m_runtime + QStringLiteral("/shot.png");
        QFile::remove(file);
        if (!runInSession(QStringLiteral("grim"), {QStringLiteral("-o"), outputs[index], file}))
            return {};
        return QImage(file);
    }
    bool shows(int index, const QColor &colour)
    {
        const QImage shot = grab(index);
        return !shot.isNull() && near(shot.pixel(shot.rect().center()), colour, 20);
    }

    // The swaybgs this compositor started: they carry its socket in their environment.
    QList<pid_t> swaybgs()
    {
        QList<pid_t> found;
        const QByteArray entry = "SWAYSOCK=" + QFile::encodeName(m_socket);
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &name : entries) {
            bool isNumber = false;
            const pid_t pid = pid_t(name.toLongLong(&isNumber));
            if (!isNumber || readAll(QStringLiteral("/proc/%1/comm").arg(pid)) != "swaybg\n")
                continue;
            if (readAll(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0').contains(entry))
                found.append(pid);
        }
        return found;
    }
    // What swaybg was started with, of the one running now; empty while there is none.
    QByteArray swaybgCommand()
    {
        QByteArray newest;
        for (const pid_t pid : swaybgs()) {
            const QByteArray command = readAll(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (!command.isEmpty())
                newest = command;
        }
        return newest;
    }

    void stopSway()
    {
        // swaybg runs detached from sway: ended by its pid, found by sway's socket in
        // its environment, before sway so that no pid can have been reused meanwhile.
        if (!m_socket.isEmpty()) {
            for (const pid_t pid : swaybgs())
                ::kill(pid, SIGTERM);
        }
        if (m_sway.state() != QProcess::NotRunning) {
            m_sway.terminate();
            if (!m_sway.waitForFinished(30000)) {
                m_sway.kill();
                m_sway.waitForFinished();
            }
        }
    }

    // A new session: sway with two outputs, and the workspace on it.
    void startSway(const QString &config)
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        environment.insert(QStringLiteral("HOME"), m_runtime);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        environment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        m_sway.setProcessEnvironment(environment);
        m_sway.setWorkingDirectory(m_runtime);
        m_sway.setStandardOutputFile(m_root.filePath(QStringLiteral("sway.log")));
        m_sway.setStandardErrorFile(m_root.filePath(QStringLiteral("sway.log")), QIODevice::Append);
        if (asRoot()) {
            // setpriv execs sway: the process is sway itself.
            m_sway.start(QStringLiteral("setpriv"),
                         {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                          QStringLiteral("--clear-groups"), QStringLiteral("--inh-caps=+dac_read_search"),
                          QStringLiteral("--ambient-caps=+dac_read_search"), QStringLiteral("sway"),
                          QStringLiteral("-c"), config});
        } else {
            m_sway.start(QStringLiteral("sway"), {QStringLiteral("-c"), config});
        }
        QVERIFY2(m_sway.waitForStarted(), qPrintable(m_sway.errorString()));
        m_waylandDisplay.clear();
        m_socket = QStringLiteral("%1/sway-ipc.%2.%3.sock")
                       .arg(m_runtime)
                       .arg(asRoot() ? unprivileged : ::geteuid())
                       .arg(m_sway.processId());
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(m_socket) || m_sway.state() == QProcess::NotRunning,
                                  "sway's socket", 60000);
        QVERIFY2(m_sway.state() == QProcess::Running,
                 readAll(m_root.filePath(QStringLiteral("sway.log"))).right(2000).constData());

        workspace = std::make_unique<SwayWorkspace>(m_socket);
        QVERIFY(workspace->isConnected());
        QCOMPARE(workspace->screens().size(), 1);
        QDirIterator sockets(m_runtime, {QStringLiteral("wayland-*")}, QDir::System);
        while (sockets.hasNext()) {
            const QString name = QFileInfo(sockets.next()).fileName();
            if (!name.endsWith(QStringLiteral(".lock")))
                m_waylandDisplay = name;
        }
        QVERIFY(!m_waylandDisplay.isEmpty());

        QSignalSpy changed(workspace.get(), &Platform::Workspace::screensChanged);
        QVERIFY(swaymsg({QStringLiteral("create_output")}));
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, 30000);
        QCOMPARE(workspace->screens().size(), 2);
    }

    // The helper programs that run on this sway: its socket is in their environment.
    QList<pid_t> helpersOfThisSession()
    {
        QList<pid_t> found;
        const QByteArray entry = "SWAYSOCK=" + QFile::encodeName(m_socket);
        for (const pid_t pid : Platform::RunningProcesses::withExecutable(SpacesHelper::helperExecutable())) {
            if (readAll(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0').contains(entry))
                found.append(pid);
        }
        return found;
    }
    void endHelpersOfThisSession()
    {
        const QList<pid_t> helpers = helpersOfThisSession();
        for (const pid_t pid : helpers)
            ::kill(pid, SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(helpersOfThisSession().isEmpty(), 30000);
    }

    Screen screen(int index) { return workspace->screens().value(index); }
    void set(const QString &path, int index)
    {
        const auto outcome = awaitTask(workspace->setDesktopImage(QUrl::fromLocalFile(path), screen(index)), 60000);
        QVERIFY2(outcome.finished && !outcome.error, qPrintable(outcome.errorText()));
    }

    // The compositor's user reaches the application's pictures as the application's
    // own user would: the folders from `base` down are traversable, and its swaybg may
    // read files private to another user (the test's), as the user's own swaybg reads
    // theirs. sway itself only checks that the file is there.
    static void openForSway(const QString &folder, const QString &base)
    {
        QDir().mkpath(folder);
        for (QString path = folder; path.startsWith(base); path = QFileInfo(path).path()) {
            ::chmod(QFile::encodeName(path).constData(), 0711);
            if (path == base)
                break;
        }
    }
    // The application's data in another folder of the test's, made reachable too.
    void moveDataHome(const QString &folder)
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(folder));
        openForSway(Platform::PreparedPictures::folder(), m_root.path());
    }
    // Output -> what the running swaybg shows there.
    QHash<QString, QString> shownBySwaybg()
    {
        QList<QByteArray> arguments = swaybgCommand().split('\0');
        if (!arguments.isEmpty() && arguments.constLast().isEmpty())
            arguments.removeLast();
        return SwayWorkspace::backgroundsOf(arguments);
    }

private slots:
    void initTestCase()
    {
        for (const char *program : {"sway", "swaybg", "swaymsg", "grim", "setpriv"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (tools/install-deps.sh installs sway, swaybg "
                                                "and grim)")
                                     .arg(QString::fromLatin1(program))));
        }
        QVERIFY(m_root.isValid());
        ::chmod(QFile::encodeName(m_root.path()).constData(), 0711);
        m_runtime = m_root.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(m_runtime));
        // sway refuses to run as root.
        if (asRoot())
            QCOMPARE(::chown(QFile::encodeName(m_runtime).constData(), unprivileged, unprivileged), 0);
        QFile::setPermissions(m_runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The test's home (its data folder's parent) lies in the temporary folder.
        const QString home = QFileInfo(qEnvironmentVariable("XDG_DATA_HOME")).path();
        QVERIFY(QFileInfo(home).isDir() && QFileInfo(QFileInfo(home).path()).permissions() & QFileDevice::ExeOther);
        openForSway(Platform::PreparedPictures::folder(), home);

        m_config = m_root.filePath(QStringLiteral("config"));
        const QString &config = m_config;
        QVERIFY(Platform::Files::writeAtomically(config, "xwayland disable\n"
                                                         "set $trap elsewhere\n"
                                                         "output HEADLESS-1 resolution 800x600\n"
                                                         "output HEADLESS-2 resolution 640x480\n"));
        ::chmod(QFile::encodeName(config).constData(), 0644);

        startSway(config);
    }

    void cleanupTestCase()
    {
        workspace.reset();
        stopSway();
    }

    void screensAreTheOutputs()
    {
        const QList<Screen> screens = workspace->screens();
        QCOMPARE(screens.size(), 2);
        QCOMPARE(screens[0].connector, outputs[0]);
        QCOMPARE(screens[1].connector, outputs[1]);
        QCOMPARE(screens[0].name, outputs[0]);
        QCOMPARE(screens[0].frame, QRect(0, 0, 800, 600));
        QCOMPARE(screens[1].frame.size(), QSize(640, 480));
        QVERIFY(screens[0].isPrimary && !screens[1].isPrimary);
        // Virtual outputs have no make, model or serial: their names tell them apart.
        QVERIFY(screens[0].displayUUID && screens[1].displayUUID && *screens[0].displayUUID != *screens[1].displayUUID);
        QCOMPARE(screens[0].displayUUID, Platform::outputUUID(outputs[0], u"headless", u"headless", u""));
    }

    void setsEachOutput()
    {
        const QString a = DesktopTest::picture(QStringLiteral("red.png"), red);
        const QString b = DesktopTest::picture(QStringLiteral("blue.png"), blue);
        set(a, 0);
        set(b, 1);
        QCOMPARE(workspace->desktopImageURL(screen(0)), QUrl::fromLocalFile(a));
        QCOMPARE(workspace->desktopImageURL(screen(1)), QUrl::fromLocalFile(b));
        QCOMPARE(workspace->announcedImageURLs(workspace->screens()),
                 (QList<std::optional<QUrl>>{QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}));

        // swaybg is handed pictures prepared at each output's size.
        const QString prepared = shownBySwaybg().value(outputs[1]);
        QVERIFY2(prepared.startsWith(Platform::PreparedPictures::folder() + QLatin1Char('/')), qPrintable(prepared));
        QCOMPARE(QImage(prepared).size(), QSize(640, 480));
        QCOMPARE(fileMode(prepared), 0600);
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, red) && shows(1, blue), 60000);
    }

    // sway expands a background's path like a shell: what it holds is passed on as it is.
    void pathIsPassedVerbatim()
    {
        const QString before = qEnvironmentVariable("XDG_DATA_HOME");
        const QString odd = m_root.filePath(QStringLiteral("data $(touch made) `touch made2` * [a] ~ ; x, {b} $HOME"));
        moveDataHome(odd);
        const QString a = DesktopTest::picture(QStringLiteral("green.png"), green);
        set(a, 0);
        QVERIFY(Platform::PreparedPictures::folder().startsWith(odd));
        QCOMPARE(workspace->desktopImageURL(screen(0)), QUrl::fromLocalFile(a));
        QVERIFY(shownBySwaybg().value(outputs[0]).startsWith(odd + QLatin1Char('/')));
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, green), 60000);
        QVERIFY(!QFile::exists(m_runtime + QStringLiteral("/made")));
        QVERIFY(!QFile::exists(m_runtime + QStringLiteral("/made2")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(before));
    }

    void pathThatCantBeQuotedIsRefused_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("single quote") << QStringLiteral("it's");
        QTest::newRow("double quote") << QStringLiteral("say \"x\"");
        QTest::newRow("backslash") << QStringLiteral("a\\b");
        QTest::newRow("line break") << QStringLiteral("a\nb");
        QTest::newRow("two dollars") << QStringLiteral("a$$b"); // sway makes it one
    }
    void pathThatCantBeQuotedIsRefused()
    {
        QFETCH(QString, folder);
        const QString before = qEnvironmentVariable("XDG_DATA_HOME");
        const QByteArray command = swaybgCommand();
        const std::optional<QUrl> shown = workspace->desktopImageURL(screen(1));
        moveDataHome(m_root.filePath(folder));
        const QString prepared = Platform::PreparedPictures::folder();
        const QString a = DesktopTest::picture(QStringLiteral("yellow.png"), yellow);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("can't be passed to sway safely")));
        const auto outcome = awaitTask(workspace->setDesktopImage(QUrl::fromLocalFile(a), screen(1)), 60000);
        qputenv("XDG_DATA_HOME", QFile::encodeName(before));
        QVERIFY(outcome.finished);
        const auto error = outcome.errorAs<DesktopPictureError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), DesktopPictureError::Kind::displayServer);
        // Nothing reached sway: its swaybg is the same one, with the same pictures.
        QCOMPARE(swaybgCommand(), command);
        QCOMPARE(workspace->desktopImageURL(screen(1)), shown);
        QVERIFY(QDir(prepared).isEmpty());
    }

    // sway puts its variables into every command, quoted or not, and answers success
    // for a background file it can't find: the picture never shows, which is the error.
    void pathSwayChangesIsAnError()
    {
        const QString before = qEnvironmentVariable("XDG_DATA_HOME");
        const QByteArray command = swaybgCommand();
        moveDataHome(m_root.filePath(QStringLiteral("a $trap b")));
        const QString a = DesktopTest::picture(QStringLiteral("yellow.png"), yellow);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("swaybg doesn't show")));
        const auto outcome = awaitTask(workspace->setDesktopImage(QUrl::fromLocalFile(a), screen(1)), 60000);
        qputenv("XDG_DATA_HOME", QFile::encodeName(before));
        QVERIFY(outcome.finished);
        const auto error = outcome.errorAs<DesktopPictureError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), DesktopPictureError::Kind::displayServer);
        QCOMPARE(swaybgCommand(), command);
    }

    void unreadablePictureIsAnError()
    {
        const QString broken = wallpapersURL(DesktopTest::appID()).toLocalFile() + QStringLiteral("/broken.png");
        QVERIFY(Platform::Files::writeAtomically(broken, "no picture"));
        const QByteArray command = swaybgCommand();
        const auto outcome = awaitTask(workspace->setDesktopImage(QUrl::fromLocalFile(broken), screen(0)), 60000);
        QVERIFY(outcome.finished);
        const auto error = outcome.errorAs<DesktopPictureError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), DesktopPictureError::Kind::unreadable);
        QCOMPARE(swaybgCommand(), command);
    }

    void outputNotListedIsNoDisplay()
    {
        Screen gone = screen(1);
        gone.connector = QStringLiteral("HEADLESS-9");
        gone.displayUUID = Platform::outputUUID(gone.connector, u"headless", u"headless", u"");
        const QString a = DesktopTest::picture(QStringLiteral("red.png"), red);
        const auto outcome = awaitTask(workspace->setDesktopImage(QUrl::fromLocalFile(a), gone), 60000);
        QVERIFY(outcome.finished);
        const auto error = outcome.errorAs<DesktopPictureError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), DesktopPictureError::Kind::noDisplay);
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
        FakeAppearancePortal appearance(QStringLiteral("sway"));
        workspace->followAppearance(appearance.portal());
        const auto restore = qScopeGuard([this] { workspace->followAppearance(nullptr); });
        set(automatic, 0);
        set(plain, 1);
        QVERIFY(QTest::qWaitFor([&] { return shows(0, yellow) && shows(1, red); }, 60000));
        const QString light = shownBySwaybg().value(outputs[0]);
        const QString other = shownBySwaybg().value(outputs[1]);

        appearance.set(true);
        QVERIFY(QTest::qWaitFor([&] { return shows(0, blue); }, 60000));
        QVERIFY(shownBySwaybg().value(outputs[0]) != light);
        QCOMPARE(workspace->desktopImageURL(screen(0)), QUrl::fromLocalFile(automatic));
        // A picture of one image is left as it is.
        QCOMPARE(shownBySwaybg().value(outputs[1]), other);

        appearance.set(false);
        QVERIFY(QTest::qWaitFor([&] { return shows(0, yellow) && shownBySwaybg().value(outputs[0]) == light; }, 60000));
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
        QVERIFY(QTest::qWaitFor([&] { return shows(0, red) && shows(1, green); }, 60000));

        hour.intoTheNight();
        QCOMPARE(hour.phase()->phase(), QStringLiteral("night"));
        QVERIFY(QTest::qWaitFor([&] { return shows(0, blue); }, 60000));
        QCOMPARE(workspace->desktopImageURL(screen(0)), QUrl::fromLocalFile(sunny));
        QVERIFY(shows(1, green));
    }

    // The helper sees the placements showing; a background set with swaymsg afterwards is
    // the user's choice, recorded as released for that output only.
    void pictureSetInSwayIsReleased()
    {
        const QString a = DesktopTest::picture(QStringLiteral("red.png"), red);
        const QString b = DesktopTest::picture(QStringLiteral("blue.png"), blue);
        const QString ida = *screen(0).displayUUID, idb = *screen(1).displayUUID;
        QVERIFY(DesktopTest::writePlacements({{ida, DesktopTest::placement(a, 1000)}, {idb, DesktopTest::placement(b, 2000)}}));
        auto owned = std::make_unique<HelperDelegate>(*workspace, DesktopTest::appID());
        HelperDelegate &helper = *owned;
        helper.start();
        QTRY_VERIFY_WITH_TIMEOUT(helper.seen().value(ida) == 1000 && helper.seen().value(idb) == 2000, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, red) && shows(1, blue), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(helper.settled().contains(ida) && helper.settled().contains(idb), 60000);

        const QString theirs = m_root.filePath(QStringLiteral("theirs.png"));
        QVERIFY(solid({320, 200}, yellow).save(theirs, "png"));
        ::chmod(QFile::encodeName(theirs).constData(), 0644);
        QVERIFY(swaymsg({QStringLiteral("output"), outputs[0], QStringLiteral("bg"), theirs, QStringLiteral("fill")}));
        QTRY_VERIFY_WITH_TIMEOUT(DesktopTest::released().value(ida) == 1000, 60000);
        QVERIFY(!DesktopTest::released().contains(idb));
        QCOMPARE(workspace->desktopImageURL(screen(0)), QUrl::fromLocalFile(theirs));
        QTRY_VERIFY_WITH_TIMEOUT(shows(0, yellow), 60000);
        // Released: the helper leaves it alone on the following passes.
        helper.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(helper.settled().contains(idb), 60000);
        QCOMPARE(workspace->desktopImageURL(screen(0)), QUrl::fromLocalFile(theirs));
        QVERIFY(shows(1, blue));
        owned.reset();
        drainEvents(); // the helper's cancelled waits unwind
    }

    // sway runs no autostart entries: at the next login nothing starts the helper. The
    // application, once it starts, starts the helper at once (not after its check of a
    // running helper, which waits on a clock that stands still here), and the pictures
    // come back.
    void theNextSessionGetsThePictures()
    {
        if (!QFileInfo(SpacesHelper::helperExecutable()).isExecutable())
            QSKIP("The helper program is not built");
        Platform::ManualClock clock;
        Platform::Clock::setShared(&clock);
        const auto restoreClock = qScopeGuard([] { Platform::Clock::setShared(nullptr); });
        const auto endHelpers = qScopeGuard([this] { endHelpersOfThisSession(); });
        const QString a = DesktopTest::picture(QStringLiteral("green.png"), green);
        const QString b = DesktopTest::picture(QStringLiteral("yellow.png"), yellow);
        const QString ida = *screen(0).displayUUID, idb = *screen(1).displayUUID;
        QVERIFY(DesktopTest::writePlacements({{ida, DesktopTest::placement(a, 5000)}, {idb, DesktopTest::placement(b, 6000)}}));
        // The helper takes this process's environment: this session, sway's backend.
        qputenv("XDG_CURRENT_DESKTOP", "sway");
        qputenv("SWAYSOCK", QFile::encodeName(m_socket));

        // The first session: the application registers the helper's login item, which
        // starts it.
        {
            SpacesHelper spaces;
            QCOMPARE(spaces.status(), SpacesHelper::Status::NotRegistered);
            spaces.setWanted(true);
            QCOMPARE(spaces.status(), SpacesHelper::Status::Enabled);
        }
        // A deadline on the clock: each look is a grim run.
        QVERIFY(QTest::qWaitFor([&] { return shows(0, green) && shows(1, yellow); }, 60000));

        // Logged out and in again: a new sway, and no helper.
        endHelpersOfThisSession();
        stopSway();
        startSway(m_config);
        if (QTest::currentTestFailed())
            return;
        qputenv("SWAYSOCK", QFile::encodeName(m_socket));
        QVERIFY(!shows(0, green));
        QVERIFY(helpersOfThisSession().isEmpty());

        SpacesHelper spaces;
        QCOMPARE(spaces.status(), SpacesHelper::Status::Enabled);
        spaces.setWanted(true);
        QVERIFY(QTest::qWaitFor([&] { return shows(0, green) && shows(1, yellow); }, 60000));
        QCOMPARE(helpersOfThisSession().size(), 1);
    }

    // Last: the session ends with the compositor.
    void endsWithTheCompositor()
    {
        QSignalSpy changed(workspace.get(), &Platform::Workspace::screensChanged);
        QVERIFY(workspace->isConnected());
        stopSway();
        QTRY_VERIFY_WITH_TIMEOUT(!workspace->isConnected(), 30000);
        QTRY_VERIFY(changed.count() >= 1);
        QVERIFY(workspace->screens().isEmpty());
    }

    // Its swaybg's arguments, as sway writes them: an output's own entry beats "*".
    void backgroundsOfSwaybg()
    {
        const auto backgrounds = SwayWorkspace::backgroundsOf(
            {"swaybg", "-o", "HEADLESS-1", "-i", "/a.png", "-m", "fill", "-o", "HEADLESS-2", "-i", "/b c.png", "-m",
             "fill", "-o", "DP-1", "-c", "#000000", "-m", "solid_color", "-o", "*", "-i", "/d.png", "-m", "fit"});
        QCOMPARE(backgrounds.value(QStringLiteral("HEADLESS-1")), QStringLiteral("/a.png"));
        QCOMPARE(backgrounds.value(QStringLiteral("HEADLESS-2")), QStringLiteral("/b c.png"));
        QVERIFY(backgrounds.contains(QStringLiteral("DP-1")));
        QCOMPARE(backgrounds.value(QStringLiteral("DP-1")), QString());
        QCOMPARE(backgrounds.value(QStringLiteral("*")), QStringLiteral("/d.png"));
    }
};

PELMORA_TEST_MAIN_CORE(DesktopSway)
#include "tst_DesktopSway.moc"
