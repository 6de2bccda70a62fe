/*
 * Checks the models behind the settings window: tab selection, the General, Account and Storage
 * panes, byte-size text and the choice of an autostart tool. Tests that need stored state build a
 * defaults file or a ShuffleFixture, put a model on top, drive its setters, then compare what the
 * model reports with what reached the defaults, the disk or a scripted service. The secret stores
 * and the URL opener are shared by the whole class, installed before the first test and withdrawn
 * after the last, so what they hold carries from one test to the next. A test that installs its
 * own login service or launcher has to withdraw it again.
 */
#include "Pelmora/desktop/ShuffleTestSupport.h"
#include "Pelmora/shop/AccountTestSupport.h"
#include "Pelmora/shop/Keychain.h"
#include "Pelmora/views/settings/SettingsView.h"
#include "Platform/session/AutostartSettings.h"
#include "Platform/session/SecretService.h"
#include "Platform/session/UrlOpener.h"
#include "support/ClientTestSupport.h"
#include "support/TestEnvironment.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace {

// The application's own login item as the pane sees it.
class ScriptedLoginItem final : public Platform::LoginItemService
{
public:
    Status status() const override { return current; }
    std::optional<QString> registerItem() override
    {
        // Counted before the refusal check, so a refused attempt still shows that the pane reached
        // the service.
        ++registers;
        // A returned string is an error and an empty optional is success. A refusal leaves current
        // alone, so a pane that reads the status again finds the old one.
        if (failing)
            return u"refused"_s;
        current = afterRegister;
        return std::nullopt;
    }
    std::optional<QString> unregisterItem() override
    {
        ++unregisters;
        current = Status::NotRegistered;
        return std::nullopt;
    }
    // Goes through the synchronous version, so both ways of unregistering raise the same counter.
    // Nothing is awaited, so the task is already finished when the caller receives it.
    QCoro::Task<std::optional<QString>> unregisterItemAsync() override { co_return unregisterItem(); }

    // Public so that a test can change the status behind the pane's back, as a system settings
    // tool would.
    Status current = Status::NotRegistered;
    // The status a successful registerItem() leaves behind.
    Status afterRegister = Status::Enabled;
    bool failing = false;
    int registers = 0;
    int unregisters = 0;
};

// The keys written to a defaults file, in order.
struct Writes {
    // Recording starts at construction. Build this after a test's own preparatory writes, or they
    // turn up in the first take().
    explicit Writes(Platform::UserDefaults &defaults)
        : spy(&defaults, &Platform::UserDefaults::changed)
    {
    }
    // Hands over the keys since the last call and forgets them, so each step of a test sees only
    // its own writes. A key written twice is listed twice.
    QStringList take()
    {
        QStringList keys;
        // The key is the signal's first argument. std::as_const keeps the loop from detaching the
        // spy's list.
        for (const QList<QVariant> &call : std::as_const(spy))
            keys.append(call.at(0).toString());
        spy.clear();
        return keys;
    }
    QSignalSpy spy;
};

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills a
// table for the slot of the same name without the ending, which then runs once per row.
class SettingsViewTest : public QObject
{
    Q_OBJECT

    Platform::FakeSecretStore first;
    Platform::FakeSecretStore second;
    // The opened list grows across tests. accountRows() expects its address at position 0, so an
    // earlier test that opens a URL through this would break it, while showInFilesMakesTheFolder()
    // clears the list first.
    Platform::RecordingUrlOpener opener;

private slots:
    void initTestCase()
    {
        // Plain pointers are handed over, which is why the stores and the opener are members: they
        // have to outlive every test that reaches them.
        Keychain::setStores(&first, &second);
        Platform::UrlOpener::setShared(&opener);
    }
    void cleanupTestCase()
    {
        Keychain::setStores(nullptr, nullptr);
        Platform::UrlOpener::setShared(nullptr);
        // openAtLogin() resets the service itself, but a failing check returns from the slot
        // before that point, so it is reset here as well.
        LoginItems::setService(nullptr);
    }

    // MARK: Tabs

    void storedTab_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<SettingsTab>("tab");
        // An invalid QVariant stands for a key that was never written; storedTab() then leaves the
        // file without it.
        QTest::newRow("missing") << QVariant() << SettingsTab::General;
        QTest::newRow("general") << QVariant(u"general"_s) << SettingsTab::General;
        QTest::newRow("account") << QVariant(u"account"_s) << SettingsTab::Account;
        QTest::newRow("storage") << QVariant(u"storage"_s) << SettingsTab::Storage;
        QTest::newRow("about") << QVariant(u"about"_s) << SettingsTab::About;
        // Matching is exact: a different capital or a trailing blank makes the value unknown, and
        // unknown values fall back to General.
        QTest::newRow("capitalised") << QVariant(u"About"_s) << SettingsTab::General;
        QTest::newRow("trailing blank") << QVariant(u"storage "_s) << SettingsTab::General;
        // 2 is Storage's position among the tabs, so this row also shows that a stored index isn't
        // taken for a tab.
        QTest::newRow("a number") << QVariant(qint64(2)) << SettingsTab::General;
    }

    void storedTab()
    {
        QFETCH(QVariant, stored);
        QFETCH(SettingsTab, tab);
        QTemporaryDir dir;
        Platform::UserDefaults defaults(dir.filePath(u"d.json"_s));
        if (stored.isValid())
            defaults.setValue(u"settingsTab"_s, stored);
        // Created after the row's value is stored and before the model, so anything it records was
        // written by the model.
        Writes writes(defaults);
        SettingsViewModel view(defaults);
        QCOMPARE(view.tab(), tab);
        // Reading never writes back.
        QVERIFY(writes.take().isEmpty());
    }

    void tabsAndTheirPanes()
    {
        QCOMPARE(SettingsTabs::all(), (QList<SettingsTab>{SettingsTab::General, SettingsTab::Account,
                                                          SettingsTab::Storage, SettingsTab::About}));
        // These three lists are indexed by int(tab), so the enum has to count up from 0 in the
        // same order as SettingsTabs::all(). A tab added in the middle needs an entry at the same
        // place in each list.
        const QStringList raw{u"general"_s, u"account"_s, u"storage"_s, u"about"_s};
        const QStringList titles{u"General"_s, u"Account"_s, u"Storage"_s, u"About"_s};
        const QStringList symbols{u"gearshape.fill"_s, u"person.crop.circle.fill"_s, u"internaldrive.fill"_s,
                                  u"info.circle.fill"_s};
        for (SettingsTab tab : SettingsTabs::all()) {
            QCOMPARE(SettingsTabs::rawValue(tab), raw.at(int(tab)));
            QCOMPARE(SettingsTabs::fromRawValue(raw.at(int(tab))), std::optional(tab));
            QCOMPARE(SettingsTabs::title(tab), titles.at(int(tab)));
            QCOMPARE(SettingsTabs::systemImage(tab), symbols.at(int(tab)));
        }
        QCOMPARE(SettingsTabs::tint(SettingsTab::General), SettingsTabs::tint(SettingsTab::About));
        QVERIFY(SettingsTabs::tint(SettingsTab::Account) != SettingsTabs::tint(SettingsTab::Storage));
        // One sidebar group of the four, in order.
        QCOMPARE(SettingsViewModel::groups(), (QVariantList{QVariantList{0, 1, 2, 3}}));
    }

    void tabIsStoredAndFollowed()
    {
        QTemporaryDir dir;
        Platform::UserDefaults defaults(dir.filePath(u"d.json"_s));
        // Not a tab's raw value because of the capital, so the view starts on General while the
        // file still holds the unusable string.
        defaults.setValue(u"settingsTab"_s, u"About"_s);
        SettingsViewModel view(defaults);
        QSignalSpy changed(&view, &SettingsViewModel::tabChanged);

        // Choosing the tab shown still replaces a stored value that isn't a tab.
        view.setTab(SettingsTab::General);
        QCOMPARE(defaults.stringValue(u"settingsTab"_s), u"general"_s);
        QCOMPARE(changed.count(), 0);
        view.setTab(SettingsTab::Storage);
        QCOMPARE(defaults.stringValue(u"settingsTab"_s), u"storage"_s);
        QCOMPARE(changed.count(), 1);

        // The About command writes the key while the window is open: the view follows.
        selectAboutTab(defaults);
        QCOMPARE(view.tab(), SettingsTab::About);
        QCOMPARE(changed.count(), 2);
        // A view made later (the window opened again) starts there.
        QCOMPARE(SettingsViewModel(defaults).tab(), SettingsTab::About);
        // Other keys are no change.
        defaults.setValue(u"checksForNewFiles"_s, false);
        // The two are the switch to Storage and the one to About; choosing General while it was
        // already shown added none.
        QCOMPARE(changed.count(), 2);
    }

    void aboutLinks()
    {
        const QList<SettingsViewModel::Link> links = SettingsViewModel::links();
        QCOMPARE(links.size(), 2);
        QVERIFY(links[0].url.isValid());
        QCOMPARE(links[0].url.scheme(), u"https"_s);
        QCOMPARE(links[1].title, u"Email Support"_s);
        QCOMPARE(links[1].url.scheme(), u"mailto"_s);
        // A mailto URL has no host: the whole address is its path.
        QVERIFY(links[1].url.path().contains(u'@'));
        // The expected address is made by joining strings, so the first link must not end in a
        // slash, or a double one would appear before "library".
        QCOMPARE(AccountSettingsModel::libraryPage().toString(), links[0].url.toString() + u"/library"_s);
    }

    // MARK: Sizes

    void sizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // Units step by 1000, not 1024. Zero is worded specially and takes KB rather than bytes.
        QTest::newRow("zero") << qint64(0) << u"Zero KB"_s;
        QTest::newRow("one byte") << qint64(1) << u"1 byte"_s;
        QTest::newRow("bytes") << qint64(999) << u"999 bytes"_s;
        QTest::newRow("a kilobyte") << qint64(1000) << u"1 KB"_s;
        // 1500 / 1000 is 1.5, which rounds to 2 because KB is shown whole.
        QTest::newRow("KB has no decimals") << qint64(1500) << u"2 KB"_s;
        QTest::newRow("just under a megabyte") << qint64(999'499) << u"999 KB"_s;
        // 999'999 is 999.999 KB, which would round to 1000 KB, so the text moves up to 1 MB. The
        // row before, at 999.499 KB, rounds down and stays in KB.
        QTest::newRow("rounds up to the next unit") << qint64(999'999) << u"1 MB"_s;
        QTest::newRow("a megabyte and a half") << qint64(1'500'000) << u"1.5 MB"_s;
        // 12.345678 is cut to one decimal at MB. The GB row keeps two, so 1.23456789 becomes 1.23.
        QTest::newRow("MB has one decimal") << qint64(12'345'678) << u"12.3 MB"_s;
        QTest::newRow("whole MB drops the zero") << qint64(20'000'000) << u"20 MB"_s;
        QTest::newRow("GB has two") << qint64(1'234'567'890) << u"1.23 GB"_s;
        QTest::newRow("TB") << qint64(2'500'000'000'000) << u"2.5 TB"_s;
        // 9,223,372,036,854,775,807 bytes is about 9.22 times 10 to the 18th, the highest unit a
        // qint64 can reach.
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << u"9.22 EB"_s;
        QTest::newRow("negative") << qint64(-1'500'000) << u"-1.5 MB"_s;
    }

    void sizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        // The locale is passed in so that the result doesn't depend on the machine running the
        // test.
        QCOMPARE(ByteCount::fileText(bytes, QLocale(QLocale::English, QLocale::UnitedStates)), text);
    }

    void sizesUseTheLocalesDecimalSign()
    {
        QCOMPARE(ByteCount::fileText(1'500'000, QLocale(QLocale::German, QLocale::Germany)), u"1,5 MB"_s);
    }

    // MARK: General pane

    void shuffleStatus()
    {
        ShuffleFixture f;
        f.connect({u"D1"_s});
        Shuffle &shuffle = f.make();
        // Calendar and clock are both pinned. Otherwise "today", "tomorrow" and the time of the
        // next change would depend on when and where the test runs.
        shuffle.setCalendar(Shuffle::Calendar{QTimeZone::utc(), Qt::Monday});
        const QDateTime now = QDateTime(QDate(2026, 3, 4), QTime(10, 20), QTimeZone::utc());
        shuffle.setNow([now] { return now; });
        GeneralSettingsModel pane(f.displays, f.helper, shuffle, f.favourites, *f.shop, f.defaults);
        QSignalSpy changed(&pane, &GeneralSettingsModel::shuffleStatusChanged);

        // Before the shop has loaded, and off.
        QCOMPARE(pane.shuffleStatus(), u"Changes to another of your wallpapers on a schedule."_s);

        // Favourites without any: said whether shuffle is on or not, loaded or not.
        pane.setSource(1);
        QCOMPARE(pane.shuffleStatus(), u"Add favourites with the heart on a colourway to shuffle from them."_s);
        // The signal came from the change of source alone, with shuffle still off.
        QCOMPARE(changed.count(), 1);

        // Ready with nothing owned: the shuffle's own reason.
        pane.setSource(0);
        f.own({pack(u"a"_s, true, false, {u"x"_s})}, {});
        QCOMPARE(pane.shuffleStatus(), u"There's nothing of yours to shuffle yet."_s);

        // Something to shuffle, on: the next change.
        f.own({pack(u"a"_s, true, false, {u"x"_s, u"y"_s})}, {u"a/x"_s, u"a/y"_s});
        shuffle.setAnchor(now);
        pane.setShuffleIsOn(true);
        pane.setInterval(0);
        // The expected sentence is built with the shuffle's own nextChangeText(), so these
        // comparisons check the moment, not the wording. The startsWith() checks cover the wording
        // separately.
        const auto next = [&](QTime time, int days) {
            return u"Next change "_s
                + Shuffle::nextChangeText(QDateTime(now.date().addDays(days), time, QTimeZone::utc()),
                                          shuffle.calendar(), now)
                + u'.';
        };
        // Interval 0 changes on the full hour: from 10:20 the next is 11:00 the same day.
        QCOMPARE(pane.shuffleStatus(), next(QTime(11, 0), 0));
        QVERIFY(pane.shuffleStatus().startsWith(u"Next change today at "_s));
        // The steps above may have signalled any number of times, so only the difference from here
        // on is checked.
        const qsizetype before = changed.count();
        pane.setInterval(2);
        // Interval 2 changes at midnight: from 10:20 on 4 March that is 00:00 on 5 March, hence
        // one day added.
        QCOMPARE(pane.shuffleStatus(), next(QTime(0, 0), 1));
        QVERIFY(pane.shuffleStatus().startsWith(u"Next change tomorrow at "_s));
        QCOMPARE(changed.count(), before + 1);

        // A Focus wallpaper waits.
        shuffle.setFocus(Shuffle::FocusRecord{u"a/x"_s, {}});
        QCOMPARE(pane.shuffleStatus(), u"Waiting while your Focus wallpaper is on."_s);
        shuffle.setFocus(std::nullopt);

        // Every display showing a picture chosen elsewhere wins over everything.
        f.place(u"D1"_s, u"a/x"_s, false);
        // D1 is the only display connected, so one such picture is enough to count as every
        // display.
        QVERIFY(shuffle.isPausedBySystemSettings());
        QCOMPARE(pane.shuffleStatus(), u"Paused while you use a wallpaper chosen in your desktop's settings."_s);
    }

    void switchesWriteOnlyOnAChange()
    {
        ShuffleFixture f;
        f.connect({u"D1"_s});
        Shuffle &shuffle = f.make();
        GeneralSettingsModel pane(f.displays, f.helper, shuffle, f.favourites, *f.shop, f.defaults);
        // Created after the pane, so writes made while the fixture and the pane are set up don't
        // count.
        Writes writes(f.defaults);

        // Missing keys read as on.
        QVERIFY(pane.checksForNewFiles());
        QVERIFY(pane.playsSounds());
        pane.setChecksForNewFiles(true);
        pane.setPlaysSounds(true);
        pane.setShuffleIsOn(false);
        // The setter takes a position in Shuffle::allIntervals, not an interval, so the current
        // one is looked up first to make this a call without a change.
        pane.setInterval(Shuffle::allIntervals.indexOf(shuffle.interval()));
        pane.setSource(0);
        pane.setDifferentOnEachDisplay(false);
        QCOMPARE(writes.take(), QStringList());

        QSignalSpy checks(&pane, &GeneralSettingsModel::checksForNewFilesChanged);
        QSignalSpy sounds(&pane, &GeneralSettingsModel::playsSoundsChanged);
        pane.setChecksForNewFiles(false);
        pane.setPlaysSounds(false);
        QCOMPARE(f.defaults.boolValue(u"checksForNewFiles"_s), std::optional(false));
        QCOMPARE(f.defaults.boolValue(u"playsFeedbackSounds"_s), std::optional(false));
        QCOMPARE(checks.count(), 1);
        QCOMPARE(sounds.count(), 1);
        // Compared as a whole list: each switch writes its own key once, in the order the setters
        // were called.
        QCOMPARE(writes.take(), (QStringList{u"checksForNewFiles"_s, u"playsFeedbackSounds"_s}));

        pane.setShuffleIsOn(true);
        // Only asks that the key is among those written, so other keys may be stored along with
        // it. take() also empties the record for the next step.
        QVERIFY(writes.take().contains(u"shuffleIsOn"_s));
        // 3 is the week, and the last position setInterval() accepts; 4 is tried below.
        pane.setInterval(3);
        QCOMPARE(shuffle.interval(), Shuffle::Interval::week);
        QVERIFY(writes.take().contains(u"shuffleInterval"_s));
        pane.setSource(1);
        QCOMPARE(shuffle.source(), Shuffle::Source::favourites);
        QVERIFY(writes.take().contains(u"shuffleSource"_s));
        pane.setDifferentOnEachDisplay(true);
        QVERIFY(writes.take().contains(u"shuffleDifferentOnEachDisplay"_s));
        // Out of range picks nothing.
        pane.setInterval(4);
        pane.setSource(-1);
        QCOMPARE(writes.take(), QStringList());
    }

    void perDisplayRowNeedsTwoDisplays()
    {
        ShuffleFixture f;
        f.connect({u"D1"_s});
        GeneralSettingsModel pane(f.displays, f.helper, f.make(), f.favourites, *f.shop, f.defaults);
        QSignalSpy shows(&pane, &GeneralSettingsModel::showsDifferentOnEachDisplayChanged);
        QVERIFY(!pane.showsDifferentOnEachDisplay());
        f.connect({u"D1"_s, u"D2"_s});
        QVERIFY(pane.showsDifferentOnEachDisplay());
        // D2 stays this time instead of D1, so the row has to follow the number of displays and
        // not one particular display.
        f.connect({u"D2"_s});
        QVERIFY(!pane.showsDifferentOnEachDisplay());
        // One signal for going from one display to two and one for going back.
        QCOMPARE(shows.count(), 2);
    }

    void useOnAllSpacesDeclaresTheHelper()
    {
        ShuffleFixture f;
        f.connect({u"D1"_s});
        GeneralSettingsModel pane(f.displays, f.helper, f.make(), f.favourites, *f.shop, f.defaults);
        QSignalSpy changed(&pane, &GeneralSettingsModel::useOnAllSpacesChanged);
        // The starting value is read, not assumed, and the test then goes to its opposite and
        // back, so it holds for either default.
        const bool start = pane.useOnAllSpaces();
        QCOMPARE(start, f.displays.useOnAllSpaces());

        // No placement yet: the helper is wanted all the same.
        for (const QString &id : f.displays.file().placements.keys())
            f.displays.recordPlacement(std::nullopt, id);
        // Recording std::nullopt for a display drops its placement. The loop walks the list that
        // keys() returned, so removing entries on the way doesn't disturb it.
        QVERIFY(f.displays.file().placements.isEmpty());
        pane.setUseOnAllSpaces(!start);
        QCOMPARE(f.displays.useOnAllSpaces(), !start);
        // The helper follows the switch in both directions, even with no placement to look after.
        QCOMPARE(f.helper.isWanted(), !start);
        QCOMPARE(changed.count(), 1);
        pane.setUseOnAllSpaces(start);
        QCOMPARE(f.helper.isWanted(), start);
        QCOMPARE(pane.useOnAllSpaces(), start);
        QCOMPARE(changed.count(), 2);
    }

    void openAtLogin()
    {
        ScriptedLoginItem item;
        // Installed before any pane is made, because a pane takes its first state from the
        // service's status.
        LoginItems::setService(&item);
        ShuffleFixture f;
        f.connect({u"D1"_s});
        Shuffle &shuffle = f.make();

        {
            // This pane lives in its own block so that it is gone before the status is changed
            // below; the next pane then starts from the new status.
            GeneralSettingsModel pane(f.displays, f.helper, shuffle, f.favourites, *f.shop, f.defaults);
            QSignalSpy changed(&pane, &GeneralSettingsModel::loginItemChanged);
            QVERIFY(!pane.opensAtLogin());
            // A failed switch-on springs back to off.
            item.failing = true;
            pane.setOpensAtLogin(true);
            QCOMPARE(item.registers, 1);
            QVERIFY(!pane.opensAtLogin());
            // The pane ended where it began, so no change is announced for the refused attempt.
            QCOMPARE(changed.count(), 0);
            item.failing = false;
            pane.setOpensAtLogin(true);
            QVERIFY(pane.opensAtLogin());
            QVERIFY(!pane.showsLoginApproval());
            QCOMPARE(changed.count(), 1);
            // Already on: nothing registers again.
            pane.setOpensAtLogin(true);
            // The two are the refused attempt and the accepted one. Asking for the state already
            // shown never reaches the service.
            QCOMPARE(item.registers, 2);
        }

        // Held for approval: on, with the approval row, until the state is read again.
        item.current = Platform::LoginItemService::Status::RequiresApproval;
        GeneralSettingsModel pane(f.displays, f.helper, shuffle, f.favourites, *f.shop, f.defaults);
        QVERIFY(pane.opensAtLogin());
        QVERIFY(pane.showsLoginApproval());
        QCOMPARE(GeneralSettingsModel::approvalTitle(), u"Allow Pelmora in Startup Applications"_s);
        item.current = Platform::LoginItemService::Status::Enabled;
        // Assigning current announces nothing, so the pane learns of the new status only by
        // reading it again here.
        pane.refreshLoginItem();
        QVERIFY(!pane.showsLoginApproval());
        QVERIFY(pane.opensAtLogin());
        // Switching off while awaiting approval unregisters it.
        item.current = Platform::LoginItemService::Status::RequiresApproval;
        pane.refreshLoginItem();
        pane.setOpensAtLogin(false);
        QCOMPARE(item.unregisters, 1);
        QVERIFY(!pane.opensAtLogin());
        QVERIFY(!pane.showsLoginApproval());
        // The item is a local variable, so the service has to let go of it before this function
        // returns.
        LoginItems::setService(nullptr);
    }

    void openAtLoginWritesTheAutostartEntry()
    {
        ShuffleFixture f;
        f.connect({u"D1"_s});
        GeneralSettingsModel pane(f.displays, f.helper, f.make(), f.favourites, *f.shop, f.defaults);
        const QString entry = Platform::AutostartSettings::folder() + u"/com.corvelquillmarsh.Pelmora.desktop"_s;
        // A leftover entry would let the later existence check pass without the pane having
        // written anything.
        QVERIFY(!QFile::exists(entry));
        pane.setOpensAtLogin(true);
        QVERIFY(pane.opensAtLogin());
        QVERIFY(QFile::exists(entry));
        pane.setOpensAtLogin(false);
        QVERIFY(!QFile::exists(entry));
    }

    // MARK: Account pane

    void accountRows()
    {
        // Signed in from a stored token: no address until the shop applies a library.
        QVERIFY(Keychain::save(u"stored"_s, Keychain::Item::sessionToken));
        // The token has to be saved before this line, since the account takes its signed-in state
        // from the store as it is constructed.
        Account account(unreachableClients());
        AccountSettingsModel pane(account);
        QSignalSpy signedIn(&pane, &AccountSettingsModel::isSignedInChanged);
        QSignalSpy email(&pane, &AccountSettingsModel::emailTextChanged);
        QVERIFY(pane.isSignedIn());
        // Stands in for the address while none is known. Once set, the address is shown exactly as
        // given, capitals included.
        QCOMPARE(pane.emailText(), u"…"_s);
        account.setEmail(u"Ada@Example.com"_s);
        QCOMPARE(pane.emailText(), u"Ada@Example.com"_s);
        QCOMPARE(email.count(), 1);

        // Signing out switches the pane at once.
        pane.signOut();
        QVERIFY(!pane.isSignedIn());
        QCOMPARE(account.stateKind(), Account::StateKind::signedOut);
        QCOMPARE(signedIn.count(), 1);

        // A sign-in under way still reads as not signed in.
        pane.signIn();
        // Only rules out signedIn, so the test doesn't depend on how far the sign-in has come.
        QVERIFY(account.stateKind() != Account::StateKind::signedIn);
        QVERIFY(!pane.isSignedIn());
        // Ends the attempt before the account goes out of scope.
        account.cancelSignIn();

        pane.openLibrary();
        // value(0) gives an empty QUrl if nothing was opened, so the comparison fails instead of
        // reading past the end of the list.
        QCOMPARE(opener.opened.value(0), AccountSettingsModel::libraryPage());
        drainEvents();
    }

    // MARK: Storage pane

    void storageSizeAndRemoval()
    {
        ShuffleFixture f;
        f.connect({u"D1"_s});
        StorageSettingsModel pane(*f.shop);
        QCOMPARE(pane.sizeText(), u"…"_s);
        QVERIFY(!QFileInfo::exists(StorageSettingsModel::folder()));
        pane.measure();
        // The folder doesn't exist at this point: measuring a missing folder gives zero, not an
        // error.
        QCOMPARE(pane.sizeText(), u"Zero KB"_s);

        // Two downloads, one of them on the display.
        const Pack a = pack(u"a"_s, true, false, {u"x"_s, u"y"_s});
        f.own({a}, {u"a/x"_s, u"a/y"_s});
        const WallpaperFile shown = f.shop->owned().value(u"a"_s).files.value(u"x"_s).value(Edition::automatic);
        const WallpaperFile spare = f.shop->owned().value(u"a"_s).files.value(u"y"_s).value(Edition::automatic);
        f.download(u"a/x"_s);
        f.download(u"a/y"_s);
        const QString shownPath = Shop::fileURL(shown).toLocalFile();
        const QString sparePath = Shop::fileURL(spare).toLocalFile();
        QVERIFY(QFile::exists(shownPath));
        // The display counts as showing the file once the recorded placement and the workspace's
        // picture both name the same path. refresh() then makes the displays take up that state,
        // which the removal below relies on.
        Placement placement;
        placement.pack = u"a"_s;
        placement.colourway = u"x"_s;
        placement.edition = u"appearance"_s;
        placement.path = shownPath;
        f.displays.recordPlacement(placement, u"D1"_s);
        f.workspace.pictures[u"D1"_s] = QUrl::fromLocalFile(shownPath);
        f.displays.refresh();

        // The size stays as measured until asked again.
        QCOMPARE(pane.sizeText(), u"Zero KB"_s);
        pane.measure();
        // Bytes are added before they are turned into text, because rounded texts don't add up:
        // two files of 1500 bytes each read 2 KB, yet together they are 3 KB.
        QCOMPARE(pane.sizeText(), ByteCount::fileText(shown.bytes + spare.bytes));

        // A running download holds removal back.
        QSignalSpy can(&pane, &StorageSettingsModel::canRemoveChanged);
        f.shop->setProgress({{u"f_0123456789ab"_s, 0.5}});
        QVERIFY(!pane.canRemove());
        QCOMPARE(pane.removeHelp(), u"Available once downloads finish"_s);
        // Called although canRemove() is false: the model itself has to refuse, not just the
        // button that calls it.
        pane.removeDownloads();
        QVERIFY(QFile::exists(sparePath));
        f.shop->setProgress({});
        QVERIFY(pane.canRemove());
        QCOMPARE(pane.removeHelp(), QString());
        // One signal when the download started and one when it ended.
        QCOMPARE(can.count(), 2);

        // Removal spares the file on the display and measures again at once.
        pane.removeDownloads();
        QVERIFY(QFile::exists(shownPath));
        QVERIFY(!QFile::exists(sparePath));
        // No measure() call comes before this, so the new size comes from the removal itself.
        QCOMPARE(pane.sizeText(), ByteCount::fileText(shown.bytes));
    }

    void showInFilesMakesTheFolder()
    {
        ShuffleFixture f;
        StorageSettingsModel pane(*f.shop);
        // Earlier tests may have left the folder behind, and it has to be missing for
        // showInFiles() to prove that it makes it.
        QDir(StorageSettingsModel::folder()).removeRecursively();
        // The opener is shared, so an entry from an earlier test would satisfy the wait below too
        // early.
        opener.opened.clear();
        // No file manager answers on this bus: the folder's parent opens instead.
        pane.showInFiles();
        QVERIFY(QFileInfo(StorageSettingsModel::folder()).isDir());
        // The value is octal: read, write and enter for the owner, nothing for anyone else.
        QCOMPARE(fileMode(StorageSettingsModel::folder()), 0700);
        // The URL may arrive only after control returns to the event loop, so this polls instead
        // of checking once.
        QTRY_VERIFY(!opener.opened.isEmpty());
        QCOMPARE(opener.opened.last(), QUrl::fromLocalFile(QFileInfo(StorageSettingsModel::folder()).absolutePath()));
    }

    // MARK: Autostart settings

    void autostartTool_data()
    {
        QTest::addColumn<QString>("desktops");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("program");
        QTest::newRow("none") << QString() << QStringList{u"xfce4-session-settings"_s} << QString();
        QTest::newRow("xfce") << u"XFCE"_s << QStringList{u"xfce4-session-settings"_s} << u"xfce4-session-settings"_s;
        QTest::newRow("not installed") << u"XFCE"_s << QStringList{} << QString();
        // Both tools are installed here, so the row fixes the order in which they are tried.
        QTest::newRow("plasma 6 tool first") << u"KDE"_s << QStringList{u"systemsettings"_s, u"systemsettings5"_s}
                                             << u"systemsettings"_s;
        QTest::newRow("plasma 5") << u"KDE"_s << QStringList{u"systemsettings5"_s} << u"systemsettings5"_s;
        // The desktop variable may hold several names separated by colons. "ubuntu" leads nowhere
        // by itself, and the match comes from "GNOME".
        QTest::newRow("ubuntu's list") << u"ubuntu:GNOME"_s << QStringList{u"gnome-tweaks"_s} << u"gnome-tweaks"_s;
        // The tool is installed, but sway isn't tied to any, so installation alone doesn't select
        // one.
        QTest::newRow("unknown desktop") << u"sway"_s << QStringList{u"gnome-tweaks"_s} << QString();
    }

    void autostartTool()
    {
        QFETCH(QString, desktops);
        QFETCH(QStringList, installed);
        QFETCH(QString, program);
        // The lookup for installed programs is passed in, so the rows don't depend on what the
        // test machine has.
        const auto tool = Platform::AutostartSettings::toolFor(
            desktops, [&](const QString &name) { return installed.contains(name); });
        // No tool is compared as an empty string, which lets the table use one column for both
        // outcomes.
        QCOMPARE(tool ? tool->program : QString(), program);
    }

    void autostartFolderWithoutATool()
    {
        QStringList folders;
        QList<Platform::AutostartSettings::Tool> started;
        // Two callbacks, one to start a tool and one to open a folder. Both capture local lists by
        // reference, so the launcher has to be withdrawn before this function returns.
        Platform::AutostartSettings::setLauncher(Platform::AutostartSettings::Launcher{
            [&](const Platform::AutostartSettings::Tool &tool) {
                started.append(tool);
                return false; // it didn't start
            },
            [&](const QString &folder) {
                folders.append(folder);
                return true;
            }});
        // The variable belongs to the whole process, so it is removed again at the end.
        qputenv("XDG_CURRENT_DESKTOP", "sway");
        Platform::AutostartSettings::open();
        // Comparing with a one-element list also proves that the folder was opened only once.
        QCOMPARE(folders, QStringList{Platform::AutostartSettings::folder()});
        QVERIFY(QFileInfo(Platform::AutostartSettings::folder()).isDir());
        // No tool matches sway, so open() goes straight to the folder without trying to start
        // anything.
        QVERIFY(started.isEmpty());
        Platform::AutostartSettings::setLauncher(std::nullopt);
        qunsetenv("XDG_CURRENT_DESKTOP");
    }
};

// The include after this brings in the meta-object code that Q_OBJECT needs for a class defined in
// a source file; without it the test wouldn't link.
PELMORA_TEST_MAIN_GUI(SettingsViewTest)
#include "tst_SettingsView.moc"
