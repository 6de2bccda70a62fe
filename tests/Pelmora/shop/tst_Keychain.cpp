/*
 * Tests saving, reading, removing and reading ahead of Keychain items, where a first store is
 * preferred and a second one stands behind it. Apart from the Secret Service test, the tests work
 * on two fake stores that init installs and cleanup takes away: they seed items directly or set
 * canned answers, then check results, stored bytes and the exact order of calls. LogCapture shows
 * what was logged meanwhile. The last test goes to a real service instead, where the bus must be
 * up before the keyring, and both before a save can succeed.
 */
#include "Pelmora/shop/Keychain.h"
#include "Platform/BuildSettings.h"
#include "Platform/Logging.h"
#include "Platform/session/SecretService.h"
#include "support/PrivateSecretService.h"
#include "support/TestEnvironment.h"

#include "support/ClientTestSupport.h"

#include <QDirIterator>
#include <QUuid>

#include <future>
#include <thread>

using Keychain::Item;
using Platform::FakeSecretStore;
using Platform::SecretStatus;

namespace {

// Files below `root` whose bytes contain `needle`.
QStringList filesContaining(const QString &root, const QByteArray &needle)
{
    QStringList found;
    // Hidden and System are asked for so that dot files, where a service might keep its data, are
    // searched as well.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // Each file is read whole, so a needle can't be missed by falling across two chunks. A
        // file that can't be opened is left out of the result.
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found.append(file.fileName());
    }
    return found;
}

// A store that answers through another, but not before the test opens it.
class GatedStore final : public Platform::SecretStore
{
public:
    // The promise is declared before m_opened and so is constructed first, which taking its future
    // here depends on. A future can be taken from a promise only once; share() lets several reads
    // wait on it.
    explicit GatedStore(Platform::SecretStore *inner) : m_inner(inner), m_opened(open.get_future().share()) {}
    std::promise<void> open;

    SecretStatus read(const QString &account, QByteArray *data) override
    {
        // Once the promise is set this returns at once, so a single opening releases all later
        // reads too.
        m_opened.wait();
        return m_inner->read(account, data);
    }
    // Only reads are held back; writes and removals go straight through.
    SecretStatus update(const QString &account, const QByteArray &data) override { return m_inner->update(account, data); }
    SecretStatus add(const QString &account, const QByteArray &data) override { return m_inner->add(account, data); }
    void remove(const QString &account) override { m_inner->remove(account); }

private:
    // Not owned: the fake behind it is deleted by the test's cleanup.
    Platform::SecretStore *m_inner;
    std::shared_future<void> m_opened;
};

} // namespace

// Qt Test calls init and cleanup around each test function and each data row, so no row sees the
// items or calls of another.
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
        // The fakes stay owned by the test; Keychain is only pointed at them.
        Keychain::setStores(first, second);
    }
    void cleanup()
    {
        // Detached before the deletes, so that Keychain isn't left with pointers to freed stores.
        Keychain::setStores(nullptr, nullptr);
        delete first;
        delete second;
    }

    void itemsHaveTheirAccountNames()
    {
        // Items are stored under these names, so a changed name would no longer find what was
        // saved under the old one.
        QCOMPARE(Keychain::account(Item::sessionToken), QStringLiteral("session-token"));
        QCOMPARE(Keychain::account(Item::pendingRevocation), QStringLiteral("pending-revocation"));
    }

    void refusedFirstStoreLeavesEverythingToTheSecond()
    {
        first->makeUnavailable();
        QVERIFY(Keychain::save(QStringLiteral("token-1"), Item::sessionToken));
        QCOMPARE(second->items.value(QStringLiteral("session-token")), QByteArray("token-1"));
        QCOMPARE(Keychain::read(Item::sessionToken), QStringLiteral("token-1"));

        // A second save has to replace the value under the same account, not fail because one
        // exists.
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
        // The list is the whole history of the first store: the read above found nothing, then the
        // save tried an update, which had no item to change, and so added one.
        QCOMPARE(first->calls, QStringList({QStringLiteral("read session-token"), QStringLiteral("update session-token"),
                                            QStringLiteral("add session-token")}));
        QCOMPARE(first->items.value(QStringLiteral("session-token")), QByteArray("new"));
        // Saving leaves the older copy alone. It is merely hidden, since the first store now
        // answers.
        QCOMPARE(second->items.value(QStringLiteral("session-token")), QByteArray("old"));
        QCOMPARE(Keychain::read(Item::sessionToken), QStringLiteral("new"));

        // Removal must clear both stores: with only the first cleared, the next read would bring
        // "old" back.
        Keychain::remove(Item::sessionToken);
        QVERIFY(first->items.isEmpty());
        QVERIFY(second->items.isEmpty());
    }

    void bytesThatAreNotUTF8ReadAsNothingWithoutAskingFurther()
    {
        // The length 8 is two bytes that can't occur in UTF-8, a blank and the five letters of
        // "token". The blank also ends the hex escape.
        first->items.insert(QStringLiteral("session-token"), QByteArray("\xff\xfe token", 8));
        second->items.insert(QStringLiteral("session-token"), "valid");
        QCOMPARE(Keychain::read(Item::sessionToken), std::nullopt);
        // An item that was found but can't be decoded ends the search, so "valid" is not returned
        // in its place.
        QVERIFY(second->calls.isEmpty());
    }

    void textRoundTripsExactly()
    {
        // Covers UTF-8 sequences of one to four bytes and a line break: 1 + 2 + 3 + 4 + 1 + 6 = 17
        // bytes for the whole text.
        const QString value = QStringLiteral("t\u00e9\u4e2d\U0001F600\nsecond");
        QVERIFY(Keychain::save(value, Item::pendingRevocation));
        QCOMPARE(first->items.value(QStringLiteral("pending-revocation")), value.toUtf8());
        QCOMPARE(Keychain::read(Item::pendingRevocation), value);
    }

    void firstSaveAddsAndTheNextUpdates()
    {
        QVERIFY(Keychain::save(QStringLiteral("a"), Item::sessionToken));
        QVERIFY(Keychain::save(QStringLiteral("b"), Item::sessionToken));
        // The first save's update finds no item and is followed by an add; the second save's
        // update succeeds, so no add follows.
        QCOMPARE(first->calls, QStringList({QStringLiteral("update session-token"), QStringLiteral("add session-token"),
                                            QStringLiteral("update session-token")}));
        QCOMPARE(first->items.value(QStringLiteral("session-token")), QByteArray("b"));
        QVERIFY(second->calls.isEmpty());
    }

    void failedSave_data()
    {
        // The codes have no effect on the outcome; they differ so that the log line can be seen to
        // carry the store's own number.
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
        // The store is empty, so the update can't succeed and the save gets as far as this answer.
        failing->addAnswer = SecretStatus::failed(code);

        LogCapture log;
        QVERIFY(!Keychain::save(QStringLiteral("secret-value"), Item::pendingRevocation));
        // The whole log is compared, so it must be this one line, ending in 5 for the first row
        // and 2 for the second. That also shows that "secret-value" was not logged.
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
        // An update that fails for a reason other than a missing item doesn't settle the save; the
        // add that follows does.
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
        // An unavailable store is passed over without a message, unlike a failed add, which is
        // logged.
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

    // The launch reads its items ahead, on a thread of their own: the first read of each
    // takes that answer, whenever it comes, without asking again; the next read asks.
    void readAheadAnswersEachItemsFirstReadOnce()
    {
        first->makeUnavailable();
        second->items.insert(QStringLiteral("session-token"), "token-1");
        second->items.insert(QStringLiteral("pending-revocation"), "old-1\nold-2");
        // The second store answers only once the test has looked: the reads wait for it.
        GatedStore gated(second);
        // Replaces only the second store; the unavailable first one is still asked before it.
        Keychain::setStores(first, &gated);
        // This has to return while the gate is still shut. Reading on the calling thread would
        // hang here, as nothing has opened the gate yet.
        Keychain::readAhead({Item::sessionToken, Item::pendingRevocation});
        // Opened from another thread because the lookup below may already be blocked on the
        // pending read.
        std::thread opening([&gated] { gated.open.set_value(); });
        QString token;
        QCOMPARE(Keychain::lookup(Item::sessionToken, &token), Keychain::Found::yes);
        // A std::thread must be joined before it is destroyed, or the program terminates.
        opening.join();
        QCOMPARE(token, QStringLiteral("token-1"));
        QCOMPARE(Keychain::read(Item::pendingRevocation), QStringLiteral("old-1\nold-2"));
        const QStringList once = {QStringLiteral("read session-token"), QStringLiteral("read pending-revocation")};
        QCOMPARE(second->calls, once);
        // The unavailable store records its calls too, so this shows it was tried once per item
        // and not again by the lookups.
        QCOMPARE(first->calls, once);

        // Changed behind Keychain's back: only a fresh read can return "token-2", since the answer
        // read ahead was "token-1".
        second->items.insert(QStringLiteral("session-token"), "token-2");
        QCOMPARE(Keychain::read(Item::sessionToken), QStringLiteral("token-2"));
        QCOMPARE(second->calls, once + QStringList{QStringLiteral("read session-token")});
    }

    // A write of an item drops what was read of it ahead; the other item keeps its answer.
    void writesDropWhatWasReadAhead_data()
    {
        QTest::addColumn<bool>("removed");
        QTest::newRow("saved") << false;
        QTest::newRow("removed") << true;
    }
    void writesDropWhatWasReadAhead()
    {
        QFETCH(bool, removed);
        first->items.insert(QStringLiteral("session-token"), "old");
        first->items.insert(QStringLiteral("pending-revocation"), "queued");
        Keychain::readAhead({Item::sessionToken, Item::pendingRevocation});
        if (removed)
            Keychain::remove(Item::sessionToken);
        else
            QVERIFY(Keychain::save(QStringLiteral("new"), Item::sessionToken));
        QString token;
        QCOMPARE(Keychain::lookup(Item::sessionToken, &token), removed ? Keychain::Found::no : Keychain::Found::yes);
        // After a removal the output string is still empty, so the dropped "old" did not leak into
        // it.
        QCOMPARE(token, removed ? QString() : QStringLiteral("new"));
        const qsizetype calls = first->calls.size();
        QCOMPARE(Keychain::read(Item::pendingRevocation), QStringLiteral("queued"));
        // An unchanged count means the read was answered without another call to the store.
        QCOMPARE(first->calls.size(), calls);
    }

    // What was read ahead says why nothing came back as a read would: a refusing store may
    // hold the item, bytes that are not UTF-8 are nothing.
    void readAheadKeepsWhyNothingCameBack_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("found");
        QTest::newRow("refused") << true << QByteArray() << int(Keychain::Found::noKeyring);
        QTest::newRow("not UTF-8") << false << QByteArray("\xff\xfe", 2) << int(Keychain::Found::no);
        QTest::newRow("absent") << false << QByteArray() << int(Keychain::Found::no);
    }
    void readAheadKeepsWhyNothingCameBack()
    {
        QFETCH(bool, refused);
        QFETCH(QByteArray, bytes);
        QFETCH(int, found);
        if (refused)
            first->readAnswer = SecretStatus::locked();
        // Empty bytes mean that no item is inserted, which is how the "absent" row differs from
        // the "not UTF-8" one.
        if (!bytes.isEmpty())
            first->items.insert(QStringLiteral("session-token"), bytes);
        Keychain::readAhead({Item::sessionToken});
        // Passing null asks only for the outcome, without the text.
        QCOMPARE(int(Keychain::lookup(Item::sessionToken, nullptr)), found);
        // The lookup used up the first answer, so it is read ahead again for read(), which returns
        // the same nullopt for a refusal as for a missing item.
        Keychain::readAhead({Item::sessionToken});
        QCOMPARE(Keychain::read(Item::sessionToken), std::nullopt);
    }

    // Against a real Secret Service: nothing is stored while none answers, the value then
    // goes into the encrypted login keyring under the service and account attributes, and
    // neither the log nor any file holds it in the clear.
    void secretServiceKeepsTheTokenAndNothingElseDoes()
    {
        if (!PrivateSecretService::toolsInstalled())
            QSKIP("gnome-keyring-daemon, dbus-daemon and secret-tool are needed (tools/install-deps.sh)");
        // Null stores make Keychain use its own ones, which talk to the real service.
        Keychain::setStores(nullptr, nullptr);

        PrivateSecretService service;
        QString why;
        QVERIFY2(service.startBus(&why), qPrintable(why));
        // libsecret connects to the session bus on first use, which is now.
        qputenv("DBUS_SESSION_BUS_ADDRESS", service.address.toUtf8());

        // Unique to each run, so a match in the log or in a file can only come from this test.
        const QByteArray token = "tok_" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        const QString home = QDir(qEnvironmentVariable("XDG_DATA_HOME")).absoluteFilePath(QStringLiteral(".."));
        LogCapture log;

        // The bus runs but no keyring answers on it yet, so the save must report failure.
        QVERIFY(!Keychain::save(QString::fromUtf8(token), Item::sessionToken));
        QCOMPARE(Keychain::read(Item::sessionToken), std::nullopt);

        QVERIFY2(service.startKeyring(&why), qPrintable(why));
        QVERIFY(Keychain::save(QString::fromUtf8(token), Item::sessionToken));
        QCOMPARE(Keychain::read(Item::sessionToken), QString::fromUtf8(token));
        // Looked up through the service helper, not Keychain, so a mistake shared by save and read
        // would still show.
        QCOMPARE(service.lookUp(QStringLiteral("session-token")), QString::fromUtf8(token));
        // It went into the login keyring, not the one that lasts only for the session.
        Platform::SecretServiceStore login(Platform::BuildSettings::bundleIdentifier(),
                                           Platform::SecretServiceStore::Collection::login);
        QByteArray stored;
        QCOMPARE(login.read(QStringLiteral("session-token"), &stored), SecretStatus::success());
        QCOMPARE(stored, token);

        QVERIFY(Keychain::save(QStringLiteral("second"), Item::sessionToken));
        QCOMPARE(service.lookUp(QStringLiteral("session-token")), QStringLiteral("second"));
        // Put back after "second", so that the searches below run while the token really is
        // stored.
        QVERIFY(Keychain::save(QString::fromUtf8(token), Item::sessionToken));

        QVERIFY2(!log.all().contains(QString::fromUtf8(token)), qPrintable(log.all()));
        QCOMPARE(filesContaining(service.dataFolder(), token), QStringList());
        QCOMPARE(filesContaining(home, token), QStringList());

        Keychain::remove(Item::sessionToken);
        QCOMPARE(Keychain::read(Item::sessionToken), std::nullopt);
        QCOMPARE(service.lookUp(QStringLiteral("session-token")), QString());
    }

private:
    // Taken from the category itself, so the expected log lines follow if it is renamed.
    static QString lcKeychainName() { return QString::fromLatin1(lcKeychain().categoryName()); }
};

PELMORA_TEST_MAIN_CORE(KeychainTest)
#include "tst_Keychain.moc"
