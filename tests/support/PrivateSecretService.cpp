/*
 * Gives secret-storage tests a message bus and keyring daemon apart from the user's own.
 * startBus() writes a bus configuration, starts the daemon, reads the address it prints and builds
 * an environment around it. startKeyring() and lookUp() run their programs in that environment, so
 * startBus() must succeed first. The start functions report failure by returning false with a
 * reason in *why, which must not be null.
 */
#include "support/PrivateSecretService.h"

#include "Platform/BuildSettings.h"
#include "Platform/session/SecretService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtTest>

using Platform::SecretStatus;

// The keyring is a client of the bus, so it goes first. The temporary folder outlives both, as
// members are destroyed after this body.
PrivateSecretService::~PrivateSecretService()
{
    stop(keyring);
    stop(bus);
}

bool PrivateSecretService::toolsInstalled()
{
    for (const char *tool : {"gnome-keyring-daemon", "dbus-daemon", "secret-tool"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return false;
    }
    return true;
}

bool PrivateSecretService::startBus(QString *why)
{
    QFile config(dir.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        *why = QStringLiteral("can't write the bus configuration");
        return false;
    }
    // With unix:dir the daemon picks a socket name of its own in the folder, so the address is
    // known only from what it prints. The policy lets a client own any name, which the keyring
    // needs to take the Secret Service name.
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>session</type>"
                 "<listen>unix:dir="
                 + QFile::encodeName(dir.path())
                 + "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    // Closed before the daemon starts, so that the whole text is on disk when it reads the file.
    config.close();
    // --nofork keeps the daemon as this QProcess's child; otherwise stop() would have nothing to
    // end.
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--print-address=1"),
               QStringLiteral("--nofork")});
    if (!bus.waitForStarted(5000)) {
        *why = QStringLiteral("dbus-daemon didn't start");
        return false;
    }
    QByteArray line;
    QDeadlineTimer deadline(10000);
    // The address may arrive in pieces, so reading goes on to the newline. The 10 s cover all the
    // reads together, and the loop also ends if the daemon exits.
    while (!line.contains('\n') && !deadline.hasExpired() && bus.waitForReadyRead(int(deadline.remainingTime())))
        line += bus.readAllStandardOutput();
    address = QString::fromUtf8(line).trimmed();
    if (address.isEmpty()) {
        *why = QStringLiteral("dbus-daemon gave no address");
        return false;
    }
    for (const char *folder : {"data", "config", "cache", "runtime", "home"})
        QDir(dir.path()).mkpath(QString::fromLatin1(folder));
    // The XDG rules ask for a runtime folder that only its owner can access.
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Starts from the inherited variables, so PATH and the like remain, and overrides those that
    // would lead to the user's bus, home or keyrings. The test's own environment isn't changed
    // here.
    environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    return true;
}

bool PrivateSecretService::startKeyring(QString *why)
{
    keyring.setProcessEnvironment(environment);
    keyring.start(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!keyring.waitForStarted(5000)) {
        *why = QStringLiteral("gnome-keyring-daemon didn't start");
        return false;
    }
    keyring.write("keychain-test-password");
    // The daemon reads the password up to the end of its input, so it would keep waiting if the
    // channel stayed open.
    keyring.closeWriteChannel();

    QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("keychain-test"));
    const bool registered = QTest::qWaitFor(
        [&] {
            // Also true when the daemon has exited, which ends the wait early; the state check
            // below then tells that apart from success.
            return keyring.state() != QProcess::Running
                || connection.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
        },
        15000);
    // connectToBus() returns an existing connection for a name in use, so leaving it would give a
    // later call the old bus.
    QDBusConnection::disconnectFromBus(QStringLiteral("keychain-test"));
    if (!registered || keyring.state() != QProcess::Running) {
        *why = QStringLiteral("gnome-keyring-daemon didn't take the Secret Service name");
        return false;
    }
    // Ready once its login collection answers.
    Platform::SecretServiceStore login(Platform::BuildSettings::bundleIdentifier(),
                                       Platform::SecretServiceStore::Collection::login);
    QByteArray ignored;
    // Not found is the answer hoped for: the new keyring holds no such item, so this status shows
    // that the collection was really searched. Any other status keeps the wait going, up to 15 s.
    if (!QTest::qWaitFor([&] { return login.read(QStringLiteral("probe"), &ignored) == SecretStatus::notFound(); },
                         15000)) {
        *why = QStringLiteral("the login keyring didn't become available");
        return false;
    }
    return true;
}

// Reads the item with a separate program instead of the application's own store. Returns what it
// printed, which is empty when nothing matched or it couldn't run.
QString PrivateSecretService::lookUp(const QString &account)
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("service"),
                                               Platform::BuildSettings::bundleIdentifier(), QStringLiteral("account"),
                                               account});
    if (!tool.waitForFinished(10000))
        tool.kill();
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// Does nothing for a process that never started, so the destructor also works after a failed
// startBus(). Otherwise it waits up to 5 s after asking and 5 s more after killing.
void PrivateSecretService::stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}
