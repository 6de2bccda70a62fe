/*
 * Exercises the sign-in sheet and banner models, first as plain mappings from an account state to
 * text, then against an Account that talks to a local shop server. State flows from the account
 * into the sheet through setAccount, change signals are counted, and the sheet's buttons act back
 * on the account. A manual clock, a recording URL opener and two fake secret stores are installed
 * once for the suite and removed at its end. Because the cases share them and the one server, init
 * clears server state, token, stored defaults and opened links before each case.
 */
#include "Pelmora/shop/AccountTestSupport.h"
#include "Pelmora/shop/Keychain.h"
#include "Pelmora/views/signin/SignInView.h"
#include "Platform/UserDefaults.h"
#include "Platform/session/SecretService.h"
#include "Platform/session/UrlOpener.h"
#include "support/LocalShop.h"
#include "support/TestEnvironment.h"

#include "support/ClientTestSupport.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;
using Kind = Account::StateKind;
using Content = SignInSheetModel::Content;

namespace {

// Builds a code for the data tables without a server. The device code derives from the user code,
// so ABCD-EFGH gives dc-ABCD-EFGH and different user codes never compare equal.
APIClient::DeviceCode deviceCode(const QString &userCode)
{
    APIClient::DeviceCode code;
    code.deviceCode = u"dc-"_s + userCode;
    code.userCode = userCode;
    code.verificationURI = QUrl(u"https://127.0.0.1/device"_s);
    code.expiresIn = 600;
    return code;
}

// The sheet's change signals, by name.
struct Spies {
    // Counting starts when the struct is built, so a case creates it after setAccount to leave the
    // initial binding out.
    QSignalSpy presented, content, revision, title, message, code, secondary;
    explicit Spies(SignInSheetModel &sheet)
        : presented(&sheet, &SignInSheetModel::isPresentedChanged)
        , content(&sheet, &SignInSheetModel::contentChanged)
        , revision(&sheet, &SignInSheetModel::revisionChanged)
        , title(&sheet, &SignInSheetModel::titleChanged)
        , message(&sheet, &SignInSheetModel::messageChanged)
        , code(&sheet, &SignInSheetModel::codeChanged)
        , secondary(&sheet, &SignInSheetModel::secondaryButtonTextChanged)
    {
    }
    QList<int> counts() const
    {
        // The order here is what the expected lists rely on: presented, content, revision, title,
        // message, code, secondary. The casts are needed because count() returns a wider type,
        // which braces refuse to narrow to int.
        return {int(presented.count()), int(content.count()), int(revision.count()), int(title.count()),
                int(message.count()), int(code.count()), int(secondary.count())};
    }
};

} // namespace

class SignInViewTest : public QObject
{
    Q_OBJECT

    LocalShop shop;
    Platform::ManualClock clock;
    Platform::RecordingUrlOpener opener;
    Platform::FakeSecretStore first;
    Platform::FakeSecretStore second;

    Account::ClientFactory factory()
    {
        // Captures this and asks for the base URL on each call, so the test object must outlive
        // every account built from it. Each client gets a session of its own.
        return [this] { return APIClient(shop.baseURL(), APIClient::makeSession()); };
    }

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the cases, so none of them runs without its server.
        QVERIFY(shop.start());
        // The polls sleep on this clock, which never moves: a code stays pending.
        Platform::Clock::setShared(&clock);
        Platform::UrlOpener::setShared(&opener);
        Keychain::setStores(&first, &second);
    }
    void cleanupTestCase()
    {
        // The shared pointers refer to members of this object, so they are cleared before it is
        // destroyed.
        Keychain::setStores(nullptr, nullptr);
        Platform::Clock::setShared(nullptr);
        Platform::UrlOpener::setShared(nullptr);
    }
    void init()
    {
        QVERIFY(shop.reset());
        // A token left in the store would make the next case's account start signed in, as the
        // second row of dismissal shows.
        Keychain::remove(Keychain::Item::sessionToken);
        // Each case starts on a computer that has lost no sign-in.
        Platform::UserDefaults::standard().remove(Account::signedInKey);
        // Cases compare absolute sizes and positions in this list, so a link left from an earlier
        // case would shift them.
        opener.opened.clear();
    }
    // Runs after the case has returned, when its local account and sheet are already destroyed.
    void cleanup() { drainEvents(); }

    void content_data()
    {
        QTest::addColumn<Account::State>("state");
        QTest::addColumn<Content>("content");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("secondary");
        // Both ends of the flow, signed out and signed in, map to no content and empty texts.
        QTest::newRow("signed out") << Account::State::signedOut() << Content::None << QString() << QString()
                                    << QString();
        QTest::newRow("requesting: the spinner only")
            << Account::State::requesting() << Content::Requesting << QString() << QString() << QString();
        QTest::newRow("waiting") << Account::State::waiting(deviceCode(u"ABCD-EFGH"_s)) << Content::Waiting
                                 << u"Approve this computer in your browser"_s
                                 << u"Check the code there matches this one."_s << u"Open Browser Again"_s;
        // The %1 and the tag in the message show that it passes through with no argument
        // substitution and no escaping.
        QTest::newRow("failed, verbatim") << Account::State::failed(u"That code expired. %1 <i>"_s) << Content::Failed
                                          << u"Not signed in"_s << u"That code expired. %1 <i>"_s
                                          << u"Start Again"_s;
        QTest::newRow("signed in") << Account::State::signedIn() << Content::None << QString() << QString()
                                   << QString();
    }
    void content()
    {
        QFETCH(Account::State, state);
        QFETCH(Content, content);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(QString, secondary);
        // These functions need only a state, so the table runs without an account or the server.
        QCOMPARE(SignInSheetModel::contentFor(state), content);
        QCOMPARE(SignInSheetModel::titleFor(state), title);
        QCOMPARE(SignInSheetModel::messageFor(state), message);
        QCOMPARE(SignInSheetModel::secondaryButtonFor(state), secondary);
    }

    void spelledOut_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("label");
        QTest::newRow("letters and a hyphen") << u"ABCD-EFGH"_s << u"A B C D - E F G H"_s;
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("one character") << u"Q"_s << u"Q"_s;
        // The accent is a code point of its own that combines with the E. The separator has to
        // follow the pair; splitting by code point would part them.
        QTest::newRow("accent as a second code point") << u"E\u0301F"_s << u"E\u0301 F"_s;
        // The emoji takes two UTF-16 units, so a split by QChar would cut it in half.
        QTest::newRow("outside the basic plane") << u"A😀B"_s << u"A 😀 B"_s;
        // The space is a character like the others: B, separator, space, separator, C, which makes
        // three spaces in a row.
        QTest::newRow("spaces count too") << u"AB CD"_s << u"A B   C D"_s;
    }
    void spelledOut()
    {
        QFETCH(QString, code);
        QFETCH(QString, label);
        QCOMPARE(SignInSheetModel::spelledOut(code), label);
    }

    // The sheet against a real sign-in: its states, its buttons and when it is presented.
    void followsASignIn()
    {
        Account account(factory());
        SignInSheetModel sheet;
        sheet.setAccount(&account);
        QVERIFY(!sheet.isPresented());
        Spies spies(sheet);

        account.signIn();
        QVERIFY(sheet.isPresented());
        QCOMPARE(sheet.content(), Content::Requesting);
        // Only presented, content and revision have moved. Title, message, code and button text
        // are empty both before and while requesting, so they must not signal.
        QCOMPARE(spies.counts(), (QList<int>{1, 1, 1, 0, 0, 0, 0}));

        QVERIFY(waitForState(account, Kind::waiting));
        // Copied, because it is compared with the account's state again after further button
        // calls.
        const APIClient::DeviceCode code = *account.state().code;
        QCOMPARE(sheet.content(), Content::Waiting);
        QCOMPARE(sheet.code(), code.userCode);
        QCOMPARE(sheet.codeAccessibleName(), SignInSheetModel::spelledOut(code.userCode));
        QCOMPARE(sheet.title(), u"Approve this computer in your browser"_s);
        QCOMPARE(sheet.secondaryButtonText(), u"Open Browser Again"_s);
        QVERIFY(!sheet.secondaryButtonIsDefault());
        // The sheet was already presented, so that count stays at 1, while content and revision
        // reach 2 and the four texts signal once on going from empty to filled.
        QCOMPARE(spies.counts(), (QList<int>{1, 2, 2, 1, 1, 1, 1}));
        QCOMPARE(opener.opened.size(), 1); // the account opened it by itself

        // Open Browser Again: the page once more, the state unchanged.
        sheet.activateSecondary();
        QCOMPARE(opener.opened.size(), 2);
        QCOMPARE(opener.opened.at(1), opener.opened.at(0));
        // Start Again belongs to the failed layout only.
        sheet.startAgain();
        QCOMPARE(account.state(), Account::State::waiting(code));
        QCOMPARE(spies.counts(), (QList<int>{1, 2, 2, 1, 1, 1, 1}));

        // Cancel: signed out, the presenter closes the sheet.
        sheet.cancel();
        QCOMPARE(account.stateKind(), Kind::signedOut);
        QVERIFY(!sheet.isPresented());
        QCOMPARE(sheet.code(), QString());
        // Cancelling adds one to every count: the sheet closes, the content goes back to None and
        // the four texts become empty again.
        QCOMPARE(spies.counts(), (QList<int>{2, 3, 3, 2, 2, 2, 2}));
        // The cancel came before the first poll's wait had ended, so the server never saw a token
        // request.
        QCOMPARE(shop.requestCount(u"/api/app/v1/device/token"_s), 0);
    }

    // A new code replaces the old one: a new revision, so the swap animates.
    void anotherCodeIsANewState()
    {
        Account account(factory());
        SignInSheetModel sheet;
        sheet.setAccount(&account);
        account.signIn();
        QVERIFY(waitForState(account, Kind::waiting));
        const QString firstCode = sheet.code();
        const int revision = sheet.revision();
        account.signIn();
        QCOMPARE(sheet.content(), Content::Requesting);
        QVERIFY(waitForState(account, Kind::waiting));
        QVERIFY(sheet.code() != firstCode);
        // One step for going back to requesting and one for the new waiting state.
        QCOMPARE(sheet.revision(), revision + 2);
        account.cancelSignIn();
    }

    void failedOffersStartAgain()
    {
        // Clients from this factory fail their request, which takes the account from requesting to
        // failed without the local shop.
        Account account(unreachableClients());
        SignInSheetModel sheet;
        sheet.setAccount(&account);
        account.signIn();
        QVERIFY(waitForState(account, Kind::failed));
        QVERIFY(sheet.isPresented());
        QCOMPARE(sheet.title(), u"Not signed in"_s);
        QCOMPARE(sheet.message(), u"Couldn't reach the shop. Check your connection and try again."_s);
        QCOMPARE(sheet.secondaryButtonText(), u"Start Again"_s);
        QVERIFY(sheet.secondaryButtonIsDefault());
        // Open Browser Again has no code to open here.
        sheet.openBrowserAgain();
        QVERIFY(opener.opened.isEmpty());

        Spies spies(sheet);
        sheet.activateSecondary();
        QCOMPARE(account.stateKind(), Kind::requesting);
        QCOMPARE(sheet.content(), Content::Requesting);
        // The sheet stays presented and had no code to lose, so those two counts stay 0. Title,
        // message and button text each go from filled to empty.
        QCOMPARE(spies.counts(), (QList<int>{0, 1, 1, 1, 1, 0, 1}));
        // A second failure shows that Start Again made a real new attempt; cancelling then has to
        // work from the failed state too.
        QVERIFY(waitForState(account, Kind::failed));
        sheet.cancel();
        QCOMPARE(account.stateKind(), Kind::signedOut);
        QVERIFY(!sheet.isPresented());
    }

    // The presenter's dismissal cancels a sign-in under way, but never a finished one.
    void dismissal_data()
    {
        QTest::addColumn<bool>("storedToken");
        QTest::addColumn<Kind>("after");
        QTest::newRow("requesting") << false << Kind::signedOut;
        QTest::newRow("signed in") << true << Kind::signedIn;
    }
    void dismissal()
    {
        QFETCH(bool, storedToken);
        QFETCH(Kind, after);
        // The token is stored before the account is built and signIn is not called, so the
        // signed-in state comes from the token alone.
        if (storedToken)
            QVERIFY(Keychain::save(u"stored"_s, Keychain::Item::sessionToken));
        Account account(factory());
        SignInSheetModel sheet;
        sheet.setAccount(&account);
        if (!storedToken)
            account.signIn();
        sheet.dismissed();
        QCOMPARE(account.stateKind(), after);
        QVERIFY(!sheet.isPresented());
    }

    // Without setAccount each action has to do nothing. Reaching the end without a crash is most
    // of what this case checks.
    void noAccount()
    {
        SignInSheetModel sheet;
        QVERIFY(!sheet.isPresented());
        sheet.cancel();
        sheet.activateSecondary();
        sheet.dismissed();
        SignInBannerModel banner;
        banner.signIn();
        QVERIFY(opener.opened.isEmpty());
    }

    // The banner's button starts the sign-in whatever the state, and it never changes; its
    // second line says why when a sign-in was lost.
    void bannerStartsASignIn_data()
    {
        QTest::addColumn<bool>("storedToken");
        QTest::newRow("signed out") << false;
        QTest::newRow("signed in") << true;
    }
    void bannerStartsASignIn()
    {
        QFETCH(bool, storedToken);
        if (storedToken)
            QVERIFY(Keychain::save(u"stored"_s, Keychain::Item::sessionToken));
        Account account(factory());
        SignInBannerModel banner;
        banner.setAccount(&account);
        QCOMPARE(banner.title(), u"Sign in to use the packs you've bought"_s);
        QCOMPARE(banner.detail(), u"With the email address you bought them with."_s);
        // A sign-in lost meanwhile is explained in its place.
        QSignalSpy details(&banner, &SignInBannerModel::detailChanged);
        // Only the row with a stored token has a sign-in to lose, so only there does the detail
        // line change, exactly once.
        account.tokenRejected(u"stored"_s);
        QCOMPARE(details.count(), storedToken ? 1 : 0);
        QCOMPARE(banner.detail(), storedToken ? Account::rejectedNote() : u"With the email address you bought them with."_s);
        QCOMPARE(banner.buttonText(), u"Sign In…"_s);
        // Created after the rejection, so that it counts only the step to requesting, which is
        // checked before any event loop runs.
        QSignalSpy changes(&account, &Account::stateChanged);
        banner.signIn();
        QCOMPARE(account.stateKind(), Kind::requesting);
        QCOMPARE(changes.count(), 1);
        QVERIFY(waitForState(account, Kind::waiting));
        account.cancelSignIn();
    }
};

// The class uses Q_OBJECT inside a .cpp file, so its moc output has to be included here, after the
// full definition.
PELMORA_TEST_MAIN_CORE(SignInViewTest)
#include "tst_SignInView.moc"
