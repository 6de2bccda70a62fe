/*
 * Checks how Keychain saves, reads and removes items over two secret stores that it asks in order.
 * Most tests install a pair of fakes through Keychain::setStores, then compare the calls and items
 * those fakes recorded. The last test works against a private bus and a real keyring daemon, and
 * looks for the token with secret-tool, in the log and in the files on disk. Its order matters:
 * the bus address must be in the process environment before Keychain first reaches for a Secret
 * Service, and the daemon starts only after the save without one has been seen to fail.
 */
#include "Pelmora/Keychain.h"
#include "Platform/BuildSettings.h"
#include "Platform/Logging.h"
#include "Platform/SecretService.h"
#include "support/TestEnvironment.h"

#include "ClientTestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

using Keychain::Item;
using Platform::FakeSecretStore;
using Platform::SecretStatus;

namespace {

// A D-Bus session bus of the test's own, without service activation, and a
// gnome-keyring daemon on it whose login keyring is made for the run.
class PrivateSecretService
{
public:
    // The daemon is a client of the bus, so it goes first. Both must end in this body: members are
    // destroyed in reverse order, which would remove `dir` while the daemon declared before it
    // still ran.
    ~PrivateSecretService()
    {
        stop(keyring);
        stop(bus);
    }

    QString dataFolder() const { return dir.filePath(QStringLiteral("data")); }
    // Empty until startBus() has read it from the daemon's output.
    QString address;
    // Filled at the end of startBus(); startKeyring() and lookUp() hand it to their child
    // processes, so neither works before that.
    QProcessEnvironment environment;
    QProcess keyring;

    // Returns false with the reason in `*why`, which must not be null. Processes already started
    // are left to the destructor.
    bool startBus(QString *why)
    {
        QFile config(dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly)) {
            *why = QStringLiteral("can't write the bus configuration");
            return false;
        }
        // No service folder is listed, so a call to a name nobody owns fails instead of starting a
        // program. That gives the test a time in which no Secret Service answers. The policy lets
        // any client own a name, which the keyring daemon needs.
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                     "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>session</type>"
                     "<listen>unix:dir="
                     + QFile::encodeName(dir.path())
                     + "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        // Closing flushes the buffered text; the daemon started next must find the whole file.
        config.close();
        // With --nofork the daemon stays our direct child, so stop() ends the right process. The
        // address is printed on descriptor 1, its standard output.
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--print-address=1"),
                   QStringLiteral("--nofork")});
        if (!bus.waitForStarted(5000)) {
            *why = QStringLiteral("dbus-daemon didn't start");
            return false;
        }
        QByteArray line;
        QDeadlineTimer deadline(10000);
        // The address may arrive in pieces, so reading goes on until the newline. Each wait gets
        // only what is left of the 10 seconds: after 3 seconds spent, the next one lasts at most
        // 7.
        while (!line.contains('\n') && !deadline.hasExpired() && bus.waitForReadyRead(int(deadline.remainingTime())))
            line += bus.readAllStandardOutput();
        address = QString::fromUtf8(line).trimmed();
        if (address.isEmpty()) {
            *why = QStringLiteral("dbus-daemon gave no address");
            return false;
        }
        for (const char *folder : {"data", "config", "cache", "runtime", "home"})
            QDir(dir.path()).mkpath(QString::fromLatin1(folder));
        // The XDG rules want the runtime folder open to its owner only, mode 0700.
        QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The inherited environment keeps PATH and the like; the entries set after it win, so the
        // keyring's files land in the temporary folder and not in the home of whoever runs the
        // test.
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        return true;
    }

    // The login keyring gets a password so that it is kept encrypted on disk.
    bool startKeyring(QString *why)
    {
        keyring.setProcessEnvironment(environment);
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!keyring.waitForStarted(5000)) {
            *why = QStringLiteral("gnome-keyring-daemon didn't start");
            return false;
        }
        keyring.write("keychain-test-password");
        // The --unlock option reads the password from standard input up to its end, so the channel
        // has to be closed. No newline is written, as it would count as part of the password.
        keyring.closeWriteChannel();

        QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("keychain-test"));
        // Also stops waiting when the daemon has exited, rather than using up the 15 seconds. A
        // true result therefore doesn't prove the name was taken, and the state is checked again
        // below.
        const bool registered = QTest::qWaitFor(
            [&] {
                return keyring.state() != QProcess::Running
                    || connection.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
            },
            15000);
        QDBusConnection::disconnectFromBus(QStringLiteral("keychain-test"));
        if (!registered || keyring.state() != QProcess::Running) {
            *why = QStringLiteral("gnome-keyring-daemon didn't take the Secret Service name");
            return false;
        }
        // Ready once its login collection answers.
        Platform::SecretServiceStore login(Platform::BuildSettings::bundleIdentifier(),
                                           Platform::SecretServiceStore::Collection::login);
        // Nothing is stored as "probe", so notFound is the answer of a collection that could be
        // searched; any other status means asking again. This store lives in the test process, so
        // the caller must have set DBUS_SESSION_BUS_ADDRESS before.
        QByteArray ignored;
        if (!QTest::qWaitFor([&] { return login.read(QStringLiteral("probe"), &ignored) == SecretStatus::notFound(); },
                             15000)) {
            *why = QStringLiteral("the login keyring didn't become available");
            return false;
        }
        return true;
    }

    // What the keyring's own tools find under the item's attributes.
    QString lookUp(const QString &account)
    {
        // The output is returned untrimmed, so a comparison with the stored value is exact. An
        // item that isn't there gives an empty string.
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("service"),
                                                   Platform::BuildSettings::bundleIdentifier(),
                                                   QStringLiteral("account"), account});
        if (!tool.waitForFinished(10000))
            tool.kill();
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

private:
    // Asks politely, then kills after 5 seconds. A process that was never started is NotRunning
    // and returns at once, so destruction also works after a failed start.
    static void stop(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QTemporaryDir dir;
    QProcess bus;
};

// Files below `root` whose bytes contain `needle`.
QStringList filesContaining(const QString &root, const QByteArray &needle)
{
    QStringList found;
    // Hidden entries are included because programs often keep their data in dot files and dot
    // folders.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // The file is searched as one piece, so a match can't be missed by falling across two
        // reads.
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found.append(file.fileName());
    }
    return found;
}

} // namespace

class KeychainTest : public QObject
{
    Q_OBJECT

    FakeSecretStore *first = nullptr;
    // The test owns both fakes; Keychain is only lent the pointers. `first` is asked before
    // `second`.
    FakeSecretStore *second = nullptr;

private slots:
    void init()
    {
        // New fakes for each test, so recorded calls and items start out empty.
        first = new FakeSecretStore;
        second = new FakeSecretStore;
        Keychain::setStores(first, second);
    }
    void cleanup()
    {
        // Keychain must let go of the fakes before they are deleted, or it would keep dangling
        // pointers.
        Keychain::setStores(nullptr, nullptr);
        delete first;
        delete second;
    }

    void itemsHaveTheirAccountNames()
    {
        // These names are the keys items are stored under; with a changed name, values saved
        // earlier would no longer be found.
        QCOMPARE(Keychain::account(Item::sessionToken), QStringLiteral("session-token"));
        QCOMPARE(Keychain::account(Item::pendingRevocation), QStringLiteral("pending-revocation"));
    }

    void refusedFirstStoreLeavesEverythingToTheSecond()
    {
        first->makeUnavailable();
        QVERIFY(Keychain::save(QStringLiteral("token-1"), Item::sessionToken));
        QCOMPARE(second->items.value(QStringLiteral("session-token")), QByteArray("token-1"));
        QCOMPARE(Keychain::read(Item::sessionToken), QStringLiteral("token-1"));

        QVERIFY(Keychain::save(QStringLiteral("token-2"), Item::sessionToken));
        QCOMPARE(Keychain::read(Item::sessionToken), QStringLiteral("token-2"));

        Keychain::remove(Item::sessionToken);
        QVERIFY(second->items.isEmpty());
        QCOMPARE(Keychain::read(Item::sessionToken), std::nullopt);
    }

    void olderCopyInTheSecondStoreIsReadUntilTheFirstHasOne()
    {
        second->items.insert(QStringLiteral("session-token"), "old");
        QCOMPARE(Keychain::read(Item::sessionToken), QStringLiteral("old"));

        QVERIFY(Keychain::save(QStringLiteral("new"), Item::sessionToken));
        // The leading read comes from the check above. The save itself makes two calls: an update,
        // which finds no item, then an add.
        QCOMPARE(first->calls, QStringList({QStringLiteral("read session-token"), QStringLiteral("update session-token"),
                                            QStringLiteral("add session-token")}));
        QCOMPARE(first->items.value(QStringLiteral("session-token")), QByteArray("new"));
        // Saving doesn't touch the older copy; the first store merely hides it. That is why remove
        // has to clear both stores: were only "new" deleted, the next read would bring back "old".
        QCOMPARE(second->items.value(QStringLiteral("session-token")), QByteArray("old"));
        QCOMPARE(Keychain::read(Item::sessionToken), QStringLiteral("new"));

        Keychain::remove(Item::sessionToken);
        QVERIFY(first->items.isEmpty());
        QVERIFY(second->items.isEmpty());
    }

    void bytesThatAreNotUTF8ReadAsNothingWithoutAskingFurther()
    {
        // The length 8 is two bytes that never occur in UTF-8, a space and the five letters of
        // "token".
        first->items.insert(QStringLiteral("session-token"), QByteArray("\xff\xfe token", 8));
        second->items.insert(QStringLiteral("session-token"), "valid");
        QCOMPARE(Keychain::read(Item::sessionToken), std::nullopt);
        // An undecodable value counts as found, so the read ends there and "valid" is never
        // fetched.
        QVERIFY(second->calls.isEmpty());
    }

    void textRoundTripsExactly()
    {
        // Covers each UTF-8 length: 1 byte for t, then 2, 3 and 4 for the next three characters.
        // With the newline and "second" that makes 17 bytes.
        const QString value = QStringLiteral("t\u00e9\u4e2d\U0001F600\nsecond");
        QVERIFY(Keychain::save(value, Item::pendingRevocation));
        QCOMPARE(first->items.value(QStringLiteral("pending-revocation")), value.toUtf8());
        QCOMPARE(Keychain::read(Item::pendingRevocation), value);
    }

    void firstSaveAddsAndTheNextUpdates()
    {
        QVERIFY(Keychain::save(QStringLiteral("a"), Item::sessionToken));
        QVERIFY(Keychain::save(QStringLiteral("b"), Item::sessionToken));
        // Only the first save needs an add; by the second one the update finds the item and is
        // enough.
        QCOMPARE(first->calls, QStringList({QStringLiteral("update session-token"), QStringLiteral("add session-token"),
                                            QStringLiteral("update session-token")}));
        QCOMPARE(first->items.value(QStringLiteral("session-token")), QByteArray("b"));
        QVERIFY(second->calls.isEmpty());
    }

    void failedSave_data()
    {
        QTest::addColumn<bool>("firstUnavailable");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("expectedStores");
        // The codes have no meaning to the test beyond having to come back in the log line, so
        // they differ between the rows.
        QTest::newRow("duplicate in the first store") << false << 5 << "first";
        QTest::newRow("locked second store") << true << 2 << "second";
    }
    void failedSave()
    {
        QFETCH(bool, firstUnavailable);
        QFETCH(int, code);
        FakeSecretStore *failing = firstUnavailable ? second : first;
        if (firstUnavailable)
            first->makeUnavailable();
        // The item isn't stored yet, so the save gets past its update and meets this answer at the
        // add.
        failing->addAnswer = SecretStatus::failed(code);

        LogCapture log;
        QVERIFY(!Keychain::save(QStringLiteral("secret-value"), Item::pendingRevocation));
        // For the first row the line ends in "Couldn't save pending-revocation: 5". Comparing the
        // whole list also shows that the secret value isn't logged.
        const QStringList expected{lcKeychainName() + QStringLiteral(" Couldn't save pending-revocation: ")
                                   + QString::number(code)};
        QCOMPARE(log.lines(), expected);
        QVERIFY(failing->items.isEmpty());
        // A failure ends the loop: the store after a failing one is never tried.
        if (!firstUnavailable)
            QVERIFY(second->calls.isEmpty());
    }

    void failedUpdateStillTriesTheAdd()
    {
        // Any failed update leads on to the add, not just one that found no item; the save
        // succeeds if the add does.
        first->updateAnswer = SecretStatus::failed(9);
        QVERIFY(Keychain::save(QStringLiteral("v"), Item::sessionToken));
        QCOMPARE(first->items.value(QStringLiteral("session-token")), QByteArray("v"));
    }

    void noStoreAtAllFailsSilently()
    {
        // Unlike a failed status, an unavailable store is passed over without a log line, even
        // when none is left.
        first->makeUnavailable();
        second->makeUnavailable();
        LogCapture log;
        QVERIFY(!Keychain::save(QStringLiteral("secret-value"), Item::sessionToken));
        QCOMPARE(Keychain::read(Item::sessionToken), std::nullopt);
        QVERIFY(log.lines().isEmpty());
    }

    void removeAsksBothStoresEvenWhenNeitherHasTheItem()
    {
        LogCapture log;
        Keychain::remove(Item::pendingRevocation);
        QCOMPARE(first->calls, QStringList{QStringLiteral("remove pending-revocation")});
        QCOMPARE(second->calls, QStringList{QStringLiteral("remove pending-revocation")});
        QVERIFY(log.lines().isEmpty());
    }

    // Against a real Secret Service: nothing is stored while none answers, the value then
    // goes into the encrypted login keyring under the service and account attributes, and
    // neither the log nor any file holds it in the clear.
    void secretServiceKeepsTheTokenAndNothingElseDoes()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty())
            QSKIP("gnome-keyring-daemon, dbus-daemon and secret-tool are needed (tools/install-deps.sh)");
        // Undoes init(): with null pointers Keychain goes back to its own stores. The fakes stay
        // alive until cleanup() deletes them.
        Keychain::setStores(nullptr, nullptr);

        PrivateSecretService service;
        QString why;
        QVERIFY2(service.startBus(&why), qPrintable(why));
        // libsecret connects to the session bus on first use, which is now.
        qputenv("DBUS_SESSION_BUS_ADDRESS", service.address.toUtf8());

        // Random for each run, so a match in a file can only come from this run.
        const QByteArray token = "tok_" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        // The parent of the test process's own data folder, to catch anything Keychain might write
        // from this process; the daemon has separate folders.
        const QString home = QDir(qEnvironmentVariable("XDG_DATA_HOME")).absoluteFilePath(QStringLiteral(".."));
        LogCapture log;

        QVERIFY(!Keychain::save(QString::fromUtf8(token), Item::sessionToken));
        QCOMPARE(Keychain::read(Item::sessionToken), std::nullopt);

        QVERIFY2(service.startKeyring(&why), qPrintable(why));
        QVERIFY(Keychain::save(QString::fromUtf8(token), Item::sessionToken));
        QCOMPARE(Keychain::read(Item::sessionToken), QString::fromUtf8(token));
        QCOMPARE(service.lookUp(QStringLiteral("session-token")), QString::fromUtf8(token));
        // It went into the login keyring, not the one that lasts only for the session.
        Platform::SecretServiceStore login(Platform::BuildSettings::bundleIdentifier(),
                                           Platform::SecretServiceStore::Collection::login);
        QByteArray stored;
        QCOMPARE(login.read(QStringLiteral("session-token"), &stored), SecretStatus::success());
        QCOMPARE(stored, token);

        // Replaces the value and then puts the token back, because the searches below mean
        // something only while the token is stored.
        QVERIFY(Keychain::save(QStringLiteral("second"), Item::sessionToken));
        QCOMPARE(service.lookUp(QStringLiteral("session-token")), QStringLiteral("second"));
        QVERIFY(Keychain::save(QString::fromUtf8(token), Item::sessionToken));

        QVERIFY2(!log.all().contains(QString::fromUtf8(token)), qPrintable(log.all()));
        // The keyring file is in this folder and holds the token encrypted, so its plain bytes
        // must not turn up.
        QCOMPARE(filesContaining(service.dataFolder(), token), QStringList());
        QCOMPARE(filesContaining(home, token), QStringList());

        Keychain::remove(Item::sessionToken);
        QCOMPARE(Keychain::read(Item::sessionToken), std::nullopt);
        QCOMPARE(service.lookUp(QStringLiteral("session-token")), QString());
    }

private:
    // The category name that starts each captured log line.
    static QString lcKeychainName() { return QString::fromLatin1(lcKeychain().categoryName()); }
};

PELMORA_TEST_MAIN_CORE(KeychainTest)
#include "tst_Keychain.moc"
