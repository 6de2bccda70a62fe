// The application started by the session bus: with Pelmora stopped, a call to its name on
// a bus whose service folder holds the build's service file starts the real program in the
// background, and the call is served; the desktop entry's actions work so, run as their
// command lines or asked of the activatable entry; another user's call is still refused;
// a launcher's Activate opens the window, whose class the desktop entry names.
#include "Pelmora/automation/IntentsService.h"
#include "Platform/BuildSettings.h"
#include "support/LocalShop.h"
#include "support/TestEnvironment.h"
#include "support/XServer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString bundle = Platform::BuildSettings::bundleIdentifier();
const QString program = QStringLiteral(PELMORA_BINARY_DIR "/Pelmora/Pelmora");
const QString services = QStringLiteral(PELMORA_BINARY_DIR "/Pelmora/dbus-1/services");
const QString desktopEntry = QStringLiteral(PELMORA_BINARY_DIR "/Pelmora/") + bundle + u".desktop"_s;

// A desktop entry's groups and keys, as the desktop entry format writes them (no escapes used here).
QHash<QString, QHash<QString, QString>> readEntry(const QString &path)
{
    QHash<QString, QHash<QString, QString>> groups;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return groups;
    QString group;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.startsWith(u'[') && line.endsWith(u']'))
            group = line.mid(1, line.size() - 2);
        else if (const qsizetype equals = line.indexOf(u'='); equals > 0 && !line.startsWith(u'#'))
            groups[group].insert(line.left(equals), line.mid(equals + 1));
    }
    return groups;
}

} // namespace

class BusActivationTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<XServer> server;
    LocalShop shop;
    QProcess daemon;
    QString address;
    QTemporaryDir busFolder;

    QDBusConnection bus() const { return QDBusConnection(u"activation"_s); }

    // The pid of the name's owner on the private bus; 0 without one.
    uint owner() const
    {
        const QDBusReply<uint> pid = bus().interface()->servicePid(bundle);
        return pid.isValid() ? pid.value() : 0;
    }
    bool ownerRuns(uint pid) const { return pid != 0 && ::kill(pid_t(pid), 0) == 0; }

    // Ends the copy the bus started, by its id, and waits until its name is gone.
    bool stopApplication()
    {
        const uint pid = owner();
        if (pid == 0)
            return true;
        ::kill(pid_t(pid), SIGTERM);
        return QTest::qWaitFor([&] { return owner() == 0 && !ownerRuns(pid); }, 30000);
    }

    QDBusMessage call(const QString &method, const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(bundle, IntentsService::objectPath(bundle),
                                                              IntentsService::interfaceName(bundle), method);
        message.setArguments(arguments);
        message.setAutoStartService(true);
        // The bus waits for the program to take its name before it delivers the call.
        QDBusPendingCall pending = bus().asyncCall(message, 120000);
        (void)QTest::qWaitFor([&] { return pending.isFinished(); }, 125000);
        return pending.reply();
    }

    // What a launcher does with an action: runs its Exec line, here against the private bus.
    QProcess *runAction(const QString &action)
    {
        const QString exec = readEntry(desktopEntry).value(u"Desktop Action "_s + action).value(u"Exec"_s);
        if (exec.isEmpty())
            return nullptr;
        auto *process = new QProcess(this);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, address);
        process->setProcessEnvironment(environment);
        process->start(u"sh"_s, {u"-c"_s, exec});
        return process;
    }

    // A launcher's request for one of the desktop entry's actions, as GLib sends it for an
    // activatable entry.
    QDBusMessage activateAction(const QString &id)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(bundle, u"/"_s + QString(bundle).replace(u'.', u'/'),
                                                              u"org.freedesktop.Application"_s, u"ActivateAction"_s);
        message << id << QVariantList() << QVariantMap();
        QDBusPendingCall pending = bus().asyncCall(message, 120000);
        (void)QTest::qWaitFor([&] { return pending.isFinished(); }, 125000);
        return pending.reply();
    }
    QString currentWallpaper()
    {
        QList<DBusWallpaper> current;
        const QDBusMessage reply = call(u"GetCurrentWallpaper"_s);
        if (reply.type() == QDBusMessage::ReplyMessage)
            reply.arguments().value(0).value<QDBusArgument>() >> current;
        return current.isEmpty() ? QString() : current.first().id;
    }
    // The favourites as the application keeps them in its settings.
    static QStringList favourites()
    {
        QFile file(qEnvironmentVariable("XDG_CONFIG_HOME") + u'/' + bundle + u"/defaults.json"_s);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QJsonArray items = QJsonDocument::fromJson(file.readAll())[u"values"_s][u"favouriteColourways"_s][u"array"_s].toArray();
        QStringList keys;
        for (const QJsonValue &item : items)
            keys.append(item[u"text"_s].toString());
        return keys;
    }

    QString xquery(const QString &tool, const QStringList &arguments) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, QString::fromLatin1(server->displayName()));
        process.setProcessEnvironment(environment);
        process.start(tool, arguments);
        process.waitForFinished(20000);
        return QString::fromLocal8Bit(process.readAllStandardOutput());
    }
    // The program's mapped top-level windows at least as wide as the main window, by id.
    QStringList mainWindows() const
    {
        QStringList found;
        static const QRegularExpression line(u"^\\s*(0x[0-9a-f]+) \"[^\"]*\": \\([^)]*\\)\\s+(\\d+)x(\\d+)\\+"_s);
        for (const QString &text : server->windowTree().split(u'\n')) {
            const QRegularExpressionMatch match = line.match(text);
            if (!match.hasMatch() || match.captured(2).toInt() < 700)
                continue;
            if (xquery(u"xprop"_s, {u"-id"_s, match.captured(1), u"_NET_WM_PID"_s}).contains(QString::number(owner()))
                && xquery(u"xwininfo"_s, {u"-id"_s, match.captured(1)}).contains(u"Map State: IsViewable"_s))
                found.append(match.captured(1));
        }
        return found;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(services + u'/' + bundle + u".service"_s), "the build has no service file");
        QString whyNot;
        server = XServer::start({QSize(1920, 1080), 1, true, false}, &whyNot);
        if (!server)
            QSKIP(qPrintable(u"No private Xorg with the dummy driver: "_s + whyNot));
        QVERIFY(shop.start());

        // A bus of its own whose only service folder is the build's; any user may connect,
        // so that another user's call reaches the application and is refused there.
        QVERIFY(busFolder.isValid());
        QFile config(busFolder.filePath(u"bus.conf"_s));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                     "<servicedir>" + services.toHtmlEscaped().toUtf8() + "</servicedir>"
                     "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        config.close();
        // What the bus starts inherits the bus's environment: this test's private folders,
        // X server and shop.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, QString::fromLatin1(server->displayName()));
        environment.insert(u"PELMORA_API_BASE"_s, shop.baseURL().toString());
        environment.insert(u"PELMORA_TEST_CA"_s, shop.caPath());
        environment.insert(u"QT_QUICK_BACKEND"_s, u"software"_s);
        environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
        environment.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
        daemon.setProcessEnvironment(environment);
        daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon.start(u"dbus-daemon"_s, {u"--config-file="_s + config.fileName(), u"--nofork"_s, u"--print-address"_s});
        QVERIFY(daemon.waitForStarted());
        QTRY_VERIFY(daemon.canReadLine());
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        QVERIFY(QDBusConnection::connectToBus(address, u"activation"_s).isConnected());
        IntentsService::registerTypes();
    }

    void cleanupTestCase()
    {
        if (daemon.state() != QProcess::NotRunning) {
            QVERIFY(stopApplication());
            QDBusConnection::disconnectFromBus(u"activation"_s);
            daemon.terminate();
            daemon.waitForFinished(10000);
        }
        server.reset();
    }

    void aCallStartsTheApplicationInTheBackgroundAndIsServed()
    {
        QVERIFY(stopApplication());
        const QDBusMessage reply = call(u"Shortcuts"_s);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorName() + u": "_s + reply.errorMessage()));
        QList<DBusShortcut> shortcuts;
        reply.arguments().value(0).value<QDBusArgument>() >> shortcuts;
        QCOMPARE(shortcuts.size(), 3);
        QCOMPARE(shortcuts.first().shortTitle, u"Shuffle Wallpaper"_s);

        // The bus started the build's program, with the option that keeps its window closed.
        const uint pid = owner();
        QVERIFY(ownerRuns(pid));
        QCOMPARE(QFileInfo(u"/proc/%1/exe"_s.arg(pid)).canonicalFilePath(), QFileInfo(program).canonicalFilePath());
        QFile commandLine(u"/proc/%1/cmdline"_s.arg(pid));
        QVERIFY(commandLine.open(QIODevice::ReadOnly));
        QVERIFY(commandLine.readAll().split('\0').contains("--bus-activated"));

        // It answers as the one copy: a second call goes to the same process.
        QVERIFY(call(u"Options"_s, {u"EditionOption"_s}).type() == QDBusMessage::ReplyMessage);
        QCOMPARE(owner(), pid);
    }

    void theDesktopEntrysActionsStartItAndAreServed()
    {
        // Shuffle Wallpaper with the application stopped: the free pack's picture goes on.
        QVERIFY(stopApplication());
        QProcess *shuffle = runAction(u"shuffle-wallpaper"_s);
        QVERIFY(shuffle);
        QTRY_VERIFY_WITH_TIMEOUT(shuffle->state() == QProcess::NotRunning, 240000);
        QVERIFY2(shuffle->exitCode() == 0, shuffle->readAllStandardError().constData());
        const QString shuffled = QString::fromUtf8(shuffle->readAllStandardOutput());
        QVERIFY2(shuffled.contains(u'/'), qPrintable(shuffled)); // "pack/colourway" of the entity
        // Started for a call, it opened no window.
        QVERIFY(mainWindows().isEmpty());
        QVERIFY(stopApplication());

        // Favourite Wallpaper, stopped again: started anew, it favourites what is shown.
        QProcess *favourite = runAction(u"favourite-wallpaper"_s);
        QVERIFY(favourite);
        QTRY_VERIFY_WITH_TIMEOUT(favourite->state() == QProcess::NotRunning, 240000);
        QVERIFY2(favourite->exitCode() == 0, favourite->readAllStandardError().constData());
        QVERIFY(owner() != 0);
    }

    void aLauncherOfTheActivatableEntryRunsItsActions()
    {
        // For an activatable entry, launchers ask the application's own object.
        QCOMPARE(readEntry(desktopEntry).value(u"Desktop Entry"_s).value(u"DBusActivatable"_s), u"true"_s);
        const QString before = currentWallpaper();
        QVERIFY(!before.isEmpty());

        // Shuffle with the application stopped: started in the background, it shuffles.
        QVERIFY(stopApplication());
        QDBusMessage reply = activateAction(u"shuffle-wallpaper"_s);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        // One answer a look: two calls a moment apart could straddle the set and pass on
        // neither answer alone.
        QString shuffled;
        QTRY_VERIFY2_WITH_TIMEOUT(!(shuffled = currentWallpaper()).isEmpty() && shuffled != before,
                                  qPrintable(u"The main display shows \""_s + shuffled + u"\", before \""_s + before + u'"'),
                                  240000);
        QVERIFY(mainWindows().isEmpty());

        // Favourite: what is shown becomes a favourite. The shuffle stays.
        const QString shown = currentWallpaper();
        QCOMPARE(shown, shuffled);
        QVERIFY(!favourites().contains(shown));
        reply = activateAction(u"favourite-wallpaper"_s);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        QTRY_VERIFY_WITH_TIMEOUT(favourites().contains(shown), 30000);

        // An action the entry doesn't have is refused.
        QCOMPARE(activateAction(u"quit"_s).errorName(), u"org.freedesktop.DBus.Error.InvalidArgs"_s);
    }

    void anotherUsersCallIsStillRefused()
    {
        const QString gdbus = QStandardPaths::findExecutable(u"gdbus"_s);
        const QString setpriv = QStandardPaths::findExecutable(u"setpriv"_s);
        if (::getuid() != 0 || gdbus.isEmpty() || setpriv.isEmpty())
            QSKIP("Needs root, gdbus and setpriv to call as another user");
        QVERIFY(call(u"Shortcuts"_s).type() == QDBusMessage::ReplyMessage);
        QProcess other;
        other.start(setpriv, {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, gdbus, u"call"_s,
                              u"--address"_s, address, u"--dest"_s, bundle, u"--object-path"_s,
                              IntentsService::objectPath(bundle), u"--method"_s,
                              IntentsService::interfaceName(bundle) + u".ShuffleWallpaper"_s});
        QVERIFY(other.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(other.state() == QProcess::NotRunning, 30000);
        QVERIFY(other.exitCode() != 0);
        QVERIFY(QString::fromUtf8(other.readAllStandardError()).contains(u"AccessDenied"_s));

        // So is a launcher's action of another user.
        QProcess action;
        action.start(setpriv, {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, gdbus, u"call"_s,
                               u"--address"_s, address, u"--dest"_s, bundle, u"--object-path"_s,
                               u"/"_s + QString(bundle).replace(u'.', u'/'), u"--method"_s,
                               u"org.freedesktop.Application.ActivateAction"_s, u"shuffle-wallpaper"_s, u"[]"_s, u"{}"_s});
        QVERIFY(action.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(action.state() == QProcess::NotRunning, 30000);
        QVERIFY(action.exitCode() != 0);
        QVERIFY(QString::fromUtf8(action.readAllStandardError()).contains(u"AccessDenied"_s));
    }

    void activateOpensTheWindowTheDesktopEntryNames()
    {
        // A launcher of the activatable entry starts the application through its own
        // object, stopped as it is: the bus starts it, and Activate opens the window. Its
        // platform data carries the launcher's startup id, which the window takes.
        QVERIFY(stopApplication());
        QDBusMessage activate = QDBusMessage::createMethodCall(bundle, u"/"_s + QString(bundle).replace(u'.', u'/'),
                                                               u"org.freedesktop.Application"_s, u"Activate"_s);
        const QString startupId = u"launcher-311-studio-Pelmora-2_TIME8086"_s;
        activate << QVariantMap{{u"desktop-startup-id"_s, startupId}};
        QDBusPendingCall pending = bus().asyncCall(activate, 120000);
        (void)QTest::qWaitFor([&] { return pending.isFinished(); }, 125000);
        const QDBusMessage reply = pending.reply();
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        QStringList windows;
        QVERIFY2(QTest::qWaitFor([&] { return !(windows = mainWindows()).isEmpty(); }, kPatientWaitMs),
                 "Activate opened no window");

        // X11 desktops match the window to the entry by its class (on Wayland the app id
        // is the entry's name, the bundle identifier).
        const QString startupClass = readEntry(desktopEntry).value(u"Desktop Entry"_s).value(u"StartupWMClass"_s);
        QVERIFY(!startupClass.isEmpty());
        const QString wmClass = xquery(u"xprop"_s, {u"-id"_s, windows.first(), u"WM_CLASS"_s});
        QVERIFY2(wmClass.trimmed().endsWith(u", \""_s + startupClass + u'"'), qPrintable(wmClass));
        const QString startup = xquery(u"xprop"_s, {u"-id"_s, windows.first(), u"_NET_STARTUP_ID"_s});
        QCOMPARE(startup.trimmed(), u"_NET_STARTUP_ID(UTF8_STRING) = \""_s + startupId + u'"');
    }
};

PELMORA_TEST_MAIN_CORE(BusActivationTest)
#include "tst_BusActivation.moc"
