/*
 * Drives the account's device-code sign-in, its sign-out and the revocation of its tokens against
 * a local shop, a keyring on a private bus and a clock that the tests move by hand. The
 * environment is set up once for the class, while the shop, the stored items and the list of
 * opened pages are reset before each test. A typical sign-in test starts the flow, lets it reach
 * the waiting state and fall asleep on the clock, then advances the clock to bring on a token
 * request. Faults queued at the shop beforehand script its replies, and the outcome is read from
 * the account, the keyring and the shop's record of requests.
 */
#include "Pelmora/shop/Account.h"
#include "Platform/UserDefaults.h"
#include "Pelmora/shop/AccountTestSupport.h"
#include "Pelmora/shop/Keychain.h"
#include "Platform/Logging.h"
#include "Platform/session/ComputerName.h"
#include "Platform/session/SecretService.h"
#include "Platform/session/UrlOpener.h"
#include "support/LocalShop.h"
#include "support/PrivateSecretService.h"
#include "support/TestEnvironment.h"

#include "support/ClientTestSupport.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTcpServer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Item = Keychain::Item;
using Kind = Account::StateKind;

namespace {

const QString tokenPath = u"/api/app/v1/device/token"_s;
const QString codePath = u"/api/app/v1/device/code"_s;
const QString signOutPath = u"/api/app/v1/sign-out"_s;

// By default the fault covers one request, so a test can script a single reply and leave later
// requests on the same path to the shop itself.
QJsonObject statusFault(const QString &path, int code, const QJsonValue &body, int times = 1)
{
    return {{"match", path}, {"kind", "status"}, {"code", code}, {"body", body}, {"times", times}};
}

} // namespace

// Members are destroyed in reverse order of declaration, so secrets, declared first, outlives the
// shop, the clock and the opener.
class AccountTest : public QObject
{
    Q_OBJECT

    // Goes last: the process's bus connection ends the process when its bus goes away.
    PrivateSecretService secrets;
    LocalShop shop;
    // Shared by all tests and not reset in init(), so tests move it by relative steps. Several
    // tests compare the exact number of sleepers, so a flow left over from an earlier test would
    // upset them.
    Platform::ManualClock clock;
    Platform::RecordingUrlOpener opener;

    // Each call makes a client with a session of its own and asks the shop for its address at that
    // moment. The lambda captures the fixture, so an account that holds it must not outlive the
    // fixture.
    Account::ClientFactory factory()
    {
        return [this] { return APIClient(shop.baseURL(), APIClient::makeSession()); };
    }
    // Moves the clock to the next token request and waits until its answer was handled:
    // the flow sleeps again or has left waiting. A request in flight has a sleeper of its
    // own (the session's idle time-out), so one sleeper must hold for a moment.
    bool pollOnce(const Account &account, std::chrono::milliseconds after)
    {
        // The flow should already be asleep, because this step is meant to end that sleep. That is
        // why callers mostly wait in settled() first.
        clock.advance(after);
        return QTest::qWaitFor(
            [&] {
                // True here means only that the flow stopped waiting, whether it signed in or
                // failed, so callers check the state themselves.
                if (account.stateKind() != Kind::waiting)
                    return true;
                if (clock.sleeperCount() != 1)
                    return false;
                // Events keep running during these 150 ms. If the one sleeper was a request's
                // time-out and the answer arrives meanwhile, the count changes, this round gives
                // false and the outer wait looks again.
                QTest::qWait(150);
                return clock.sleeperCount() == 1;
            },
            15000);
    }
    // Accepts the first moment with exactly one sleeper and doesn't move the clock. It can't tell
    // the flow's sleep from a request's time-out, so after a token request pollOnce() is the
    // stricter wait.
    bool settled()
    {
        return QTest::qWaitFor([&] { return clock.sleeperCount() == 1; }, 15000);
    }
    // A device-code reply of our own, with the shop's page unless told otherwise.
    QJsonObject codeBody(const QJsonObject &changes = {})
    {
        QJsonObject body{{"device_code", "dc-scripted"},
                         {"user_code", "ABCD-EFGH"},
                         {"verification_uri", shop.verificationURL().toString()},
                         {"expires_in", 600}};
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            // A null change leaves the field out of the reply instead of sending a JSON null. The
            // "none" row of pollInterval relies on this to get a reply without an interval.
            if (it.value().isNull())
                body.remove(it.key());
            else
                body.insert(it.key(), it.value());
        }
        return body;
    }
    // Judges a token by using it to fetch the library. False stands for any failed request, not
    // just for a refused token.
    bool tokenWorks(const QString &token)
    {
        const APIClient client(shop.baseURL(), APIClient::makeSession());
        return awaitTask(client.library(token, std::nullopt)).value.has_value();
    }

private slots:
    void initTestCase()
    {
        if (!PrivateSecretService::toolsInstalled())
            QSKIP("gnome-keyring-daemon, dbus-daemon and secret-tool are needed (tools/install-deps.sh)");
        QString why;
        QVERIFY2(secrets.startBus(&why), qPrintable(why));
        // The address exists once the bus runs. It has to be in the environment before the keyring
        // starts and before this process first connects to the session bus, or both would look for
        // another bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", secrets.address.toUtf8());
        QVERIFY2(secrets.startKeyring(&why), qPrintable(why));
        QVERIFY(shop.start());
        // Account is handed nothing but a client factory, so the clock and the opener have to
        // reach it through these process-wide pointers.
        Platform::Clock::setShared(&clock);
        Platform::UrlOpener::setShared(&opener);
    }
    void cleanupTestCase()
    {
        // The shared pointers refer to members of this fixture and must be withdrawn before it is
        // destroyed.
        Platform::Clock::setShared(nullptr);
        Platform::UrlOpener::setShared(nullptr);
    }
    void init()
    {
        QVERIFY(shop.reset());
        // No waiting in real time between polls: the shop never asks to slow down.
        QVERIFY(!shop.setSettings({{"deviceInterval", 0}}).isEmpty());
        // Each of these would leak into the next test: a leftover token makes a new account start
        // signed in, a leftover queue adds revocations, and a signed-in flag without a token
        // brings up the missing note.
        Keychain::remove(Item::sessionToken);
        Keychain::remove(Item::pendingRevocation);
        Platform::UserDefaults::standard().remove(Account::signedInKey);
        opener.opened.clear();
    }
    void cleanup()
    {
        // A test may end with its fake stores still set, for instance at a failed check, and those
        // fakes were locals that no longer exist. The real stores come back before the events are
        // drained, so late work doesn't reach a dead fake.
        Keychain::setStores(nullptr, nullptr);
        drainEvents();
    }

    // No event loop runs between construction and check, so the constructor itself must read the
    // keyring and settle the state.
    void startsSignedInOnlyWithAStoredToken()
    {
        QCOMPARE(Account(factory()).stateKind(), Kind::signedOut);
        QVERIFY(Keychain::save(u"stored"_s, Item::sessionToken));
        QCOMPARE(Account(factory()).stateKind(), Kind::signedIn);
    }

    // The whole flow against the shop: the token ends up in the real Secret Service.
    void approvedSignInStoresTheToken()
    {
        Account account(factory());
        const QUuid generation = account.generation();
        QSignalSpy changes(&account, &Account::stateChanged);
        account.signIn();
        // The state changes before signIn() returns, while the code arrives later through the
        // event loop.
        QCOMPARE(account.stateKind(), Kind::requesting);
        QVERIFY(waitForState(account, Kind::waiting));
        const APIClient::DeviceCode code = *account.state().code;
        QCOMPARE(account.userCode(), code.userCode);
        // The page that already carries the user code is preferred, and it is opened exactly once.
        QCOMPARE(opener.opened, QList<QUrl>{*code.verificationURIComplete});

        const QJsonArray codes = shop.deviceCodes();
        QCOMPARE(codes.size(), 1);
        const QString name = Platform::computerName();
        // A computer without a name is announced as "Mac", so the check also holds on such a
        // machine.
        QCOMPARE(codes.at(0)["device"].toString(), name.isEmpty() ? u"Mac"_s : name);

        QVERIFY(settled());
        // One second is enough although init() sets the interval to 0, because the account raises
        // it to 1 s. This first poll comes before the approval, so its answer must put the flow
        // back to sleep.
        QVERIFY(pollOnce(account, 1s));
        QVERIFY(settled());
        QCOMPARE(account.stateKind(), Kind::waiting);
        QVERIFY(shop.approve(code.userCode));
        QVERIFY(pollOnce(account, 1s));
        QVERIFY(waitForState(account, Kind::signedIn));
        // One change each for requesting, waiting and signed in. The poll that found the code
        // still pending adds none.
        QCOMPARE(changes.count(), 3);
        // A successful sign-in gives a new generation, whereas endings() checks that a failed one
        // keeps the old.
        QVERIFY(account.generation() != generation);

        const std::optional<QString> token = Keychain::read(Item::sessionToken);
        QVERIFY(token);
        // The token is looked up a second way, past Keychain, to show that it really reached the
        // keyring on the private bus.
        QCOMPARE(secrets.lookUp(u"session-token"_s), *token);
        QVERIFY(tokenWorks(*token));
    }

    void endings_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("denied") << "deny" << "Sign-in was cancelled in the browser.";
        QTest::newRow("expired at the shop") << "expire" << "That code expired.";
        QTest::newRow("bad code") << "invalid_grant" << "That code didn't work. Start again.";
        QTest::newRow("no keyring answers") << "save-fails"
                                            << "No keyring answered, so this computer can't keep your sign-in. Start or "
                                               "unlock a keyring (GNOME Keyring, KeePassXC or another Secret Service), then "
                                               "start again.";
        QTest::newRow("the keyring refuses") << "save-refused" << "Couldn't save your sign-in on this computer. Try again.";
    }
    void endings()
    {
        QFETCH(QString, ending);
        QFETCH(QString, sentence);
        // Declared before the account so that they outlive it, since Keychain is given plain
        // pointers to them.
        Platform::FakeSecretStore first, second;
        Account account(factory());
        account.signIn();
        QVERIFY(waitForState(account, Kind::waiting));
        const QString userCode = account.userCode();
        if (ending == u"deny")
            QVERIFY(shop.deny(userCode));
        else if (ending == u"expire")
            QVERIFY(shop.expire(userCode));
        else if (ending == u"invalid_grant")
            QVERIFY(shop.addFault(statusFault(tokenPath, 400, QJsonObject{{"error", "invalid_grant"}})));
        else {
            // In both remaining cases the shop grants the token and only storing it fails. Stores
            // that can't be reached lead to the sentence about starting a keyring, while stores
            // that answer with an error lead to the general one.
            QVERIFY(shop.approve(userCode));
            if (ending == u"save-refused") {
                first.addAnswer = second.addAnswer = Platform::SecretStatus::failed(99);
            } else {
                first.makeUnavailable();
                second.makeUnavailable();
            }
            Keychain::setStores(&first, &second);
        }
        const QUuid generation = account.generation();
        QVERIFY(settled());
        QVERIFY(pollOnce(account, 1s));
        QVERIFY(waitForState(account, Kind::failed));
        QCOMPARE(account.failureMessage(), sentence);
        QCOMPARE(account.generation(), generation);
        // Puts the real keyring back before reading, so the check covers the place where a token
        // would last. init() emptied it, so a token found there would come from this sign-in.
        Keychain::setStores(nullptr, nullptr);
        QCOMPARE(Keychain::read(Item::sessionToken), std::nullopt);
    }

    void unreachableShopFailsTheRequest()
    {
        // The capture starts before the sign-in, because the cause of the failure goes to the log
        // while the person is shown a fixed sentence.
        LogCapture log;
        Account account(unreachableClients());
        account.signIn();
        QVERIFY(waitForState(account, Kind::failed));
        QCOMPARE(account.failureMessage(), u"Couldn't reach the shop. Check your connection and try again."_s);
        QVERIFY2(log.all().contains(u"Sign-in failed: "_s), qPrintable(log.all()));
    }

    // The first token request goes out one interval after the code arrived.
    void pollInterval_data()
    {
        QTest::addColumn<QJsonValue>("interval");
        QTest::addColumn<QJsonValue>("expiresIn");
        QTest::addColumn<int>("expectedMs");
        const QJsonValue usual(600), tooLong(qint64(10'000'000'000));
        // A missing interval means 5 s, while 0 and -4 are both raised to the 1 s minimum.
        QTest::newRow("none") << QJsonValue() << usual << 5000;
        QTest::newRow("zero") << QJsonValue(0) << usual << 1000;
        QTest::newRow("negative") << QJsonValue(-4) << usual << 1000;
        QTest::newRow("three") << QJsonValue(3) << usual << 3000;
        // Waits beyond a day are taken as a day, and never overflow the clock.
        QTest::newRow("a day") << QJsonValue(86400) << QJsonValue(86401) << 86'400'000;
        // Both values are 10,000,000,000 s. The wait is cut to 86,400 s, which is 86,400,000 ms,
        // and the code is still valid when it ends.
        QTest::newRow("longer than a day") << tooLong << tooLong << 86'400'000;
        // This is the largest signed 64-bit number. Turned into milliseconds or added to the
        // current time it would overflow, yet the first request must still come after the ordinary
        // 3 s.
        QTest::newRow("code valid for ever") << QJsonValue(3) << QJsonValue(qint64(9'223'372'036'854'775'807)) << 3000;
    }
    void pollInterval()
    {
        QFETCH(QJsonValue, interval);
        QFETCH(QJsonValue, expiresIn);
        QFETCH(int, expectedMs);
        QVERIFY(shop.addFault(statusFault(codePath, 200, codeBody({{"interval", interval}, {"expires_in", expiresIn}}))));
        Account account(factory());
        account.signIn();
        QVERIFY(waitForState(account, Kind::waiting));
        QVERIFY(settled());
        // Stops 1 ms short of the due time, where the same sleep must still be running. For an
        // interval of 3 that is 2999 ms, and the last millisecond below sends the request.
        clock.advance(std::chrono::milliseconds(expectedMs - 1));
        QCOMPARE(account.stateKind(), Kind::waiting);
        QCOMPARE(clock.sleeperCount(), 1);
        clock.advance(1ms);
        // The scripted code is unknown to the shop: its first answer ends the sign-in.
        QVERIFY(waitForState(account, Kind::failed));
        QCOMPARE(account.failureMessage(), u"That code didn't work. Start again."_s);
    }

    void expiredCodeFailsBeforeAnyRequest_data()
    {
        QTest::addColumn<int>("expiresIn");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -10;
    }
    void expiredCodeFailsBeforeAnyRequest()
    {
        QFETCH(int, expiresIn);
        QVERIFY(shop.addFault(statusFault(codePath, 200, codeBody({{"expires_in", expiresIn}}))));
        Account account(factory());
        account.signIn();
        QVERIFY(waitForState(account, Kind::failed));
        QCOMPARE(account.failureMessage(), u"That code expired."_s);
        // With a lifetime of 0 or -10 the deadline has passed when the code arrives, so the flow
        // fails before its first sleep and no token request reaches the shop.
        QCOMPARE(clock.sleeperCount(), 0);
        QCOMPARE(shop.requestCount(tokenPath), 0);
    }

    // The deadline is checked before each sleep, on the injected clock: the request
    // that goes out at the deadline is still made.
    void deadlinePassesWhilePending()
    {
        QVERIFY(!shop.setSettings({{"deviceCodeLifetime", 3}}).isEmpty());
        Account account(factory());
        account.signIn();
        QVERIFY(waitForState(account, Kind::waiting));
        QCOMPARE(account.state().code->expiresIn, 3);
        QVERIFY(settled());
        QVERIFY(pollOnce(account, 1s));
        QVERIFY(settled());
        QVERIFY(pollOnce(account, 1s));
        QVERIFY(settled());
        QCOMPARE(account.stateKind(), Kind::waiting);
        // Requests go out at 1, 2 and 3 s of a 3 s lifetime. After the first two the deadline is
        // still ahead and the flow sleeps again. After the third the check before the next sleep
        // finds it reached and ends the sign-in.
        QVERIFY(pollOnce(account, 1s));
        QVERIFY(waitForState(account, Kind::failed));
        QCOMPARE(account.failureMessage(), u"That code expired."_s);
        QCOMPARE(clock.sleeperCount(), 0);
    }

    // Polled sooner than its 1 s interval in real time, the shop asks to slow down.
    void slowDownAddsFiveSecondsEachTime()
    {
        // Replaces the 0 from init(), because the shop has to measure a real second between polls.
        // The manual clock skips that second at once, so the first poll arrives too early for the
        // shop.
        QVERIFY(!shop.setSettings({{"deviceInterval", 1}}).isEmpty());
        Account account(factory());
        account.signIn();
        QVERIFY(waitForState(account, Kind::waiting));
        QVERIFY(settled());
        QVERIFY(pollOnce(account, 1s));
        QVERIFY(settled());
        // The 1 s interval plus 5 s for the first slow-down makes 6 s. At 5.999 s the flow must
        // still be in the same sleep.
        clock.advance(6s - 1ms);
        QCOMPARE(clock.sleeperCount(), 1);
        // Due exactly 6 s after the first answer: it asks again and waits once more.
        clock.advance(1ms);
        QVERIFY(settled());
        QCOMPARE(account.stateKind(), Kind::waiting);
    }

    void lostConnectionKeepsPolling()
    {
        // Breaks the connection during the reply to one token request. Unlike an invalid_grant
        // answer, this must not end the sign-in.
        QVERIFY(shop.addFault({{"match", tokenPath}, {"kind", "break-after"}, {"bytes", 1}}));
        LogCapture log;
        Account account(factory());
        account.signIn();
        QVERIFY(waitForState(account, Kind::waiting));
        QVERIFY(settled());
        clock.advance(1s);
        // The log line proves that the broken poll was handled. Without it, settled() could be
        // satisfied by a sleeper that was there before.
        QVERIFY(QTest::qWaitFor([&] { return log.all().contains(u"Polling failed, trying again: "_s); }, 15000));
        QVERIFY(settled());
        QCOMPARE(account.stateKind(), Kind::waiting);
        QVERIFY(shop.approve(account.userCode()));
        // The next request is due after the same 1 s, so a lost connection doesn't lengthen the
        // wait.
        QVERIFY(pollOnce(account, 1s));
        QVERIFY(waitForState(account, Kind::signedIn));
    }

    void verificationPage_data()
    {
        QTest::addColumn<QString>("complete");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("opened");
        // The address is known only once the shop runs. Qt calls data functions after
        // initTestCase(), so it can be asked for here.
        const QString page = shop.verificationURL().toString();
        // Both names lead to this machine, yet the page is expected to be refused, so hosts must
        // be compared as written and not by where they lead.
        const QString otherHost = QString(page).replace(u"127.0.0.1"_s, u"localhost"_s);
        const QString plainHTTP = QString(page).replace(u"https:"_s, u"http:"_s);
        QTest::newRow("complete page first") << page + u"?user_code=ABCD-EFGH"_s << page
                                             << page + u"?user_code=ABCD-EFGH"_s;
        QTest::newRow("plain page without a complete one") << QString() << page << page;
        // A refused complete page is not replaced by the plain one, even though that one is the
        // shop's own: nothing is opened.
        QTest::newRow("complete page on another host") << otherHost << page << QString();
        QTest::newRow("plain http") << QString() << plainHTTP << QString();
    }
    void verificationPage()
    {
        QFETCH(QString, complete);
        QFETCH(QString, plain);
        QFETCH(QString, opened);
        QJsonObject changes{{"verification_uri", plain}};
        if (!complete.isEmpty())
            changes.insert(u"verification_uri_complete"_s, complete);
        QVERIFY(shop.addFault(statusFault(codePath, 200, codeBody(changes))));
        LogCapture log;
        Account account(factory());
        account.signIn();
        QVERIFY(waitForState(account, Kind::waiting));
        QCOMPARE(opener.opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
        // An empty "opened" means that the page was refused, and then the log must say so. In the
        // other rows the message must be absent.
        QCOMPARE(log.all().contains(u"Ignored a verification page that isn't the shop's"_s), opened.isEmpty());
        QVERIFY(settled());
        // A refused page doesn't end the attempt, and the flow goes on to wait for its first poll.
        QCOMPARE(account.stateKind(), Kind::waiting);
    }

    // The older attempt's token, approved and in flight, is never stored.
    void signInAgainMidWaitDropsTheOlderAttempt()
    {
        Account account(factory());
        account.signIn();
        QVERIFY(waitForState(account, Kind::waiting));
        // A copy, because the second sign-in replaces the code held by the account.
        const APIClient::DeviceCode older = *account.state().code;
        // Its token request is held at the shop and would bring a token.
        QVERIFY(shop.addFaults(QJsonArray{
            QJsonObject{{"match", tokenPath}, {"kind", "slow"}, {"delayMs", 1500}},
            statusFault(tokenPath, 200, QJsonObject{{"access_token", "older-token"}, {"token_type", "Bearer"}}),
        }));
        QVERIFY(settled());
        // Advances the clock directly, since pollOnce() would wait for the answer that has to stay
        // outstanding here. The 300 ms that follow let the request reach the shop, well within its
        // 1500 ms delay.
        clock.advance(1s);
        QTest::qWait(300);
        QCOMPARE(account.stateKind(), Kind::waiting);

        QSignalSpy changes(&account, &Account::stateChanged);
        account.signIn();
        QCOMPARE(account.stateKind(), Kind::requesting);
        QVERIFY(waitForState(account, Kind::waiting));
        QVERIFY(account.state().code != older);
        // Just requesting and waiting: dropping the older attempt shows no state of its own.
        QCOMPARE(changes.count(), 2);
        // Together with the 300 ms above this outlasts the 1500 ms delay, so the older token has
        // had its chance to arrive before the keyring is checked.
        QTest::qWait(2000);
        QCOMPARE(Keychain::read(Item::sessionToken), std::nullopt);
        QCOMPARE(account.stateKind(), Kind::waiting);
        // The one sleeper belongs to the new attempt, and the older one has left none behind.
        QCOMPARE(clock.sleeperCount(), 1);
    }

    void cancelWhileRequestingIgnoresTheLateCode()
    {
        QVERIFY(shop.addFault({{"match", codePath}, {"kind", "slow"}, {"delayMs", 800}}));
        Account account(factory());
        account.signIn();
        account.cancelSignIn();
        QCOMPARE(account.stateKind(), Kind::signedOut);
        // Outlasts the 800 ms delay, so a late code would by now have changed the state, started a
        // sleep or opened a page.
        QTest::qWait(1500);
        QCOMPARE(account.stateKind(), Kind::signedOut);
        QCOMPARE(clock.sleeperCount(), 0);
        QVERIFY(opener.opened.isEmpty());
    }

    void cancelWhileSignedInChangesNothing()
    {
        QVERIFY(Keychain::save(u"stored"_s, Item::sessionToken));
        Account account(factory());
        const QUuid attempt = account.attempt();
        QSignalSpy changes(&account, &Account::stateChanged);
        account.cancelSignIn();
        QCOMPARE(account.stateKind(), Kind::signedIn);
        // Even the attempt id stays, so the call has no effect at all on a finished sign-in.
        QCOMPARE(account.attempt(), attempt);
        QCOMPARE(changes.count(), 0);
    }

    void signOutRevokesTheTokenAtTheShop()
    {
        const QString token = shop.issueToken();
        QVERIFY(Keychain::save(token, Item::sessionToken));
        Account account(factory());
        account.setEmail(u"reader@example.com"_s);
        int hooks = 0;
        account.setOnSignOut([&] { ++hooks; });
        const QUuid generation = account.generation();

        account.signOut();
        // These checks run as soon as signOut() returns: the person is signed out locally and the
        // token is queued without waiting for the shop's answer.
        QCOMPARE(account.stateKind(), Kind::signedOut);
        QCOMPARE(account.email(), std::nullopt);
        QCOMPARE(hooks, 1);
        QVERIFY(account.generation() != generation);
        QCOMPARE(Keychain::read(Item::sessionToken), std::nullopt);
        QCOMPARE(Account::pendingRevocations(), QStringList{token});

        // An emptied queue is a removed item, not an empty string.
        QVERIFY(QTest::qWaitFor([] { return Keychain::read(Item::pendingRevocation) == std::nullopt; }, 15000));
        const QJsonArray requests = shop.requests(signOutPath);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0)["headers"]["authorization"].toString(), u"Bearer "_s + token);
        QVERIFY(!tokenWorks(token));
    }

    // Unconfirmed, the token stays queued, and the flush at the next start revokes it.
    void shopDownKeepsTheTokenQueuedUntilTheNextStart()
    {
        const QString token = shop.issueToken();
        QVERIFY(Keychain::save(token, Item::sessionToken));
        {
            LogCapture log;
            Account account(unreachableClients());
            account.signOut();
            QVERIFY(QTest::qWaitFor(
                [&] { return log.all().contains(u"Sign-out not confirmed yet; will retry at the next launch"_s); },
                15000));
            drainEvents();
            QCOMPARE(Account::pendingRevocations(), QStringList{token});
            // The account spoke to an unreachable address, so the real shop never heard of the
            // sign-out and still accepts the token.
            QVERIFY(tokenWorks(token));
        }

        // The first account was destroyed with its scope, so this one plays the next start and has
        // only the keyring to go by.
        Account next(factory());
        QCOMPARE(next.stateKind(), Kind::signedOut);
        const QStringList pending = Account::pendingRevocations();
        QCOMPARE(pending, QStringList{token});
        QVERIFY(awaitTask(next.flushRevocations(pending)).finished);
        QCOMPARE(Keychain::read(Item::pendingRevocation), std::nullopt);
        QVERIFY(!tokenWorks(token));
    }

    // Unconfirmed tokens stay, in order, with whatever was queued while the flush ran.
    void flushKeepsUnconfirmedAndNewlyQueuedTokens()
    {
        const QString a = shop.issueToken(), b = shop.issueToken(), c = shop.issueToken();
        // The queue is a single keyring item with one token per line, oldest first.
        QVERIFY(Keychain::save(a + u'\n' + b, Item::pendingRevocation));
        // Both faults apply to the first sign-out request: it is held for 500 ms and then answered
        // with 503. The second request, for b, meets no fault.
        QVERIFY(shop.addFaults(QJsonArray{
            QJsonObject{{"match", signOutPath}, {"kind", "slow"}, {"delayMs", 500}},
            statusFault(signOutPath, 503, QJsonObject{{"error", "unavailable"}}),
        }));
        Account account(factory());
        auto outcome = std::make_shared<bool>(false);
        // The test has to change the queue while the flush runs, so it can't simply await the
        // task. The flag is shared, and task and flag are parameters, not captures, so they live
        // in the coroutine's frame even if the test function returns early.
        auto flushing = [](QCoro::Task<> task, std::shared_ptr<bool> done) -> QCoro::Task<> {
            co_await task;
            *done = true;
        };
        Platform::spawn(flushing(account.flushRevocations(Account::pendingRevocations()), outcome));
        QTest::qWait(200); // the first sign-out is held at the shop
        QVERIFY(Keychain::save(a + u'\n' + b + u'\n' + c, Item::pendingRevocation));
        QVERIFY(QTest::qWaitFor([&] { return *outcome; }, 15000));
        // a got a 503, b was confirmed, and c was queued after the flush received its list. The
        // flush must therefore take b out of the queue as it stands now; writing back its own
        // remainder, a alone, would lose c.
        QCOMPARE(Account::pendingRevocations(), QStringList({a, c}));
        QVERIFY(tokenWorks(a));
        QVERIFY(!tokenWorks(b));
    }

    // A queue that can't be written: the token still goes, one unverified sign-out is
    // sent, and only an older queue is flushed.
    void signOutWithoutAQueue_data()
    {
        QTest::addColumn<bool>("olderQueue");
        QTest::newRow("no older queue") << false;
        QTest::newRow("older queue") << true;
    }
    void signOutWithoutAQueue()
    {
        QFETCH(bool, olderQueue);
        const QString token = shop.issueToken(), older = shop.issueToken();
        Platform::FakeSecretStore first, second;
        first.items.insert(u"session-token"_s, token.toUtf8());
        if (olderQueue)
            first.items.insert(u"pending-revocation"_s, older.toUtf8());
        // With both adding and updating failing, the queue can be neither created nor extended.
        // Reading and removing are left working, so the session token can still be found and
        // deleted.
        first.updateAnswer = Platform::SecretStatus::failed(9);
        first.addAnswer = Platform::SecretStatus::failed(9);
        // The fakes must be in place before the account is made, because its constructor reads the
        // stored token.
        Keychain::setStores(&first, &second);

        Account account(factory());
        account.signOut();
        QCOMPARE(Keychain::read(Item::sessionToken), std::nullopt);
        const int expected = olderQueue ? 2 : 1;
        QVERIFY(QTest::qWaitFor([&] { return shop.requestCount(signOutPath) == expected; }, 15000));
        drainEvents();
        // The expected count has been reached already, so this extra time is there to reveal a
        // surplus request, such as a repeated sign-out.
        QTest::qWait(300);
        QCOMPARE(shop.requestCount(signOutPath), expected);
        QVERIFY(!tokenWorks(token));
        // Without an older queue nothing ever told the account about this token, so it must still
        // work.
        QCOMPARE(tokenWorks(older), !olderQueue);
    }

    void tokenRejected_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("rejected");
        QTest::addColumn<bool>("signsOut");
        QTest::newRow("the stored token") << "t-1" << "t-1" << true;
        QTest::newRow("an older token") << "t-2" << "t-1" << false;
        QTest::newRow("nothing stored") << "" << "t-1" << false;
    }
    void tokenRejected()
    {
        QFETCH(QString, stored);
        QFETCH(QString, rejected);
        QFETCH(bool, signsOut);
        if (!stored.isEmpty())
            QVERIFY(Keychain::save(stored, Item::sessionToken));
        Account account(factory());
        account.setEmail(u"reader@example.com"_s);
        int hooks = 0;
        account.setOnSignOut([&] { ++hooks; });
        const QUuid generation = account.generation();
        const QUuid attempt = account.attempt();
        const Kind before = account.stateKind();

        // Only a refusal of the token now stored signs out. With t-2 stored, a late refusal of t-1
        // says nothing about the current sign-in and must leave it alone.
        account.tokenRejected(rejected);
        QCOMPARE(hooks, signsOut ? 1 : 0);
        QCOMPARE(account.generation() != generation, signsOut);
        QCOMPARE(account.stateKind(), signsOut ? Kind::signedOut : before);
        QCOMPARE(account.email().has_value(), !signsOut);
        QCOMPARE(account.attempt(), attempt);
        QCOMPARE(Keychain::read(Item::sessionToken).has_value(), !stored.isEmpty() && !signsOut);
        // The shop has already refused the token, so unlike signOut() this queues nothing for
        // revocation.
        QCOMPARE(Keychain::read(Item::pendingRevocation), std::nullopt);
        QCOMPARE(account.lossNote(), signsOut ? Account::rejectedNote() : QString());
    }

    // What the next launch is told follows the sign-ins: a rejected token's note stays
    // until a sign-in succeeds; a sign-out the person chose leaves nothing to explain.
    void theLossNoteFollowsTheSignIns()
    {
        QVERIFY(Keychain::save(u"t-1"_s, Item::sessionToken));
        Account account(factory());
        // init() cleared the flag, so it was the account's constructor that set it on finding a
        // stored token.
        QVERIFY(Platform::UserDefaults::standard().boolValue(Account::signedInKey).value_or(false));
        QSignalSpy notes(&account, &Account::lossNoteChanged);
        account.tokenRejected(u"t-1"_s);
        QCOMPARE(notes.count(), 1);
        QCOMPARE(account.lossNote(), Account::rejectedNote());
        // Already explained: the next launch has nothing to add.
        QCOMPARE(Account(factory()).lossNote(), QString());

        account.signIn();
        QVERIFY(waitForState(account, Kind::waiting));
        QCOMPARE(account.lossNote(), Account::rejectedNote());
        QVERIFY(shop.approve(account.userCode()));
        QVERIFY(pollOnce(account, 1s));
        QVERIFY(waitForState(account, Kind::signedIn));
        QCOMPARE(account.lossNote(), QString());
        // One signal for the note appearing and one for the successful sign-in clearing it.
        QCOMPARE(notes.count(), 2);

        // The token vanishes from the keyring between launches: the next launch says so.
        Keychain::remove(Item::sessionToken);
        QCOMPARE(Account(factory()).lossNote(), Account::missingNote());
        // The note is given once: the launch before has already reported the loss.
        QCOMPARE(Account(factory()).lossNote(), QString());

        QVERIFY(Keychain::save(u"t-2"_s, Item::sessionToken));
        Account again(factory());
        again.signOut();
        QCOMPARE(again.lossNote(), QString());
        // The chosen sign-out also keeps the next launch quiet, although the token is gone from
        // the keyring just as in the missing case above.
        QCOMPARE(Account(factory()).lossNote(), QString());
    }
};

// Q_OBJECT is used in a .cpp file here, so the generated moc code is included at the end, where
// the class is already defined.
PELMORA_TEST_MAIN_CORE(AccountTest)
#include "tst_Account.moc"
