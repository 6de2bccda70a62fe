#include "Pelmora/shop/Keychain.h"
#include "Platform/BuildSettings.h"
#include "Platform/Logging.h"
#include "Platform/session/SecretService.h"
#include "support/PrivateSecretService.h"
#include "support/TestEnvironment.h"

#include "support/ClientTestSupport.h"

#include <QDirIterator>
#include <QUuid>

using Keychain::Item;
using Platform::FakeSecretStore;
using Platform::SecretStatus;

namespace {

// Files below `root` whose bytes contain `needle`.
QStringList filesContaining(const QString &root, const QByteArray &needle)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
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
    FakeSecretStore *second = nullptr;

private slots:
    void init()
    {
        first = new FakeSecretStore;
        second = new FakeSecretStore;
        Keychain::setStores(first, second);
    }
    void cleanup()
    {
        Keychain::setStores(nullptr, nullptr);
        delete first;
        delete second;
    }

    void itemsHaveTheirAccountNames()
    {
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
        QCOMPARE(first->calls, QStringList({QStringLiteral("read session-token"), QStringLiteral("update session-token"),
                                            QStringLiteral("add session-token")}));
        QCOMPARE(first->items.value(QStringLiteral("session-token")), QByteArray("new"));
        QCOMPARE(second->items.value(QStringLiteral("session-token")), QByteArray("old"));
        QCOMPARE(Keychain::read(Item::sessionToken), QStringLiteral("new"));

        Keychain::remove(Item::sessionToken);
        QVERIFY(first->items.isEmpty());
        QVERIFY(second->items.isEmpty());
    }

    void bytesThatAreNotUTF8ReadAsNothingWithoutAskingFurther()
    {
        first->items.insert(QStringLiteral("session-token"), QByteArray("\xff\xfe token", 8));
        second->items.insert(QStringLiteral("session-token"), "valid");
        QCOMPARE(Keychain::read(Item::sessionToken), std::nullopt);
        QVERIFY(second->calls.isEmpty());
    }

    void textRoundTripsExactly()
    {
        const QString value = QStringLiteral("t\u00e9\u4e2d\U0001F600\nsecond");
        QVERIFY(Keychain::save(value, Item::pendingRevocation));
        QCOMPARE(first->items.value(QStringLiteral("pending-revocation")), value.toUtf8());
        QCOMPARE(Keychain::read(Item::pendingRevocation), value);
    }

    void firstSaveAddsAndTheNextUpdates()
    {
        QVERIFY(Keychain::save(QStringLiteral("a"), Item::sessionToken));
        QVERIFY(Keychain::save(QStringLiteral("b"), Item::sessionToken));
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
        failing->addAnswer = SecretStatus::failed(code);

        LogCapture log;
        QVERIFY(!Keychain::save(QStringLiteral("secret-value"), Item::pendingRevocation));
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
        first->updateAnswer = SecretStatus::failed(9);
        QVERIFY(Keychain::save(QStringLiteral("v"), Item::sessionToken));
        QCOMPARE(first->items.value(QStringLiteral("session-token")), QByteArray("v"));
    }

    void noStoreAtAllFailsSilently()
    {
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
        if (!PrivateSecretService::toolsInstalled())
            QSKIP("gnome-keyring-daemon, dbus-daemon and secret-tool are needed (tools/install-deps.sh)");
        Keychain::setStores(nullptr, nullptr);

        PrivateSecretService service;
        QString why;
        QVERIFY2(service.startBus(&why), qPrintable(why));
        // libsecret connects to the session bus on first use, which is now.
        qputenv("DBUS_SESSION_BUS_ADDRESS", service.address.toUtf8());

        const QByteArray token = "tok_" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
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

        QVERIFY(Keychain::save(QStringLiteral("second"), Item::sessionToken));
        QCOMPARE(service.lookUp(QStringLiteral("session-token")), QStringLiteral("second"));
        QVERIFY(Keychain::save(QString::fromUtf8(token), Item::sessionToken));

        QVERIFY2(!log.all().contains(QString::fromUtf8(token)), qPrintable(log.all()));
        QCOMPARE(filesContaining(service.dataFolder(), token), QStringList());
        QCOMPARE(filesContaining(home, token), QStringList());

        Keychain::remove(Item::sessionToken);
        QCOMPARE(Keychain::read(Item::sessionToken), std::nullopt);
        QCOMPARE(service.lookUp(QStringLiteral("session-token")), QString());
    }

private:
    static QString lcKeychainName() { return QString::fromLatin1(lcKeychain().categoryName()); }
};

PELMORA_TEST_MAIN_CORE(KeychainTest)
#include "tst_Keychain.moc"
