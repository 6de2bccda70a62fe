// The launch check: what each kind of launch shows, what it records, and the first-run
// welcome bookkeeping that shares its fresh-install verdict.
#include "CorvelKit/onboarding/OnboardingWindow.h"
#include "CorvelKit/onboarding/WelcomeLaunch.h"
#include "support/TestEnvironment.h"

#include <QQuickItem>

#include <dlfcn.h>

using namespace CorvelKit;

namespace {
// The running version is the build's.
const QString running = WhatsNewLaunch::currentVersion();

// Newest first: the running version, then 0.9 and 0.8. The running version is filled in so that
// the text fits the build under test. It has to stay defined above this line, as namespace-scope
// objects in one file are initialised in order.
const QString changelogText = u"# Changelog\n## %1\n### Fixes\n- now\n## 0.9\n### New\n- before\n## 0.8\n### New\n- long ago\n"_qs.arg(running);

// Kept at namespace scope because qInstallMessageHandler() takes a plain function, which has no
// object to store into.
QStringList warnings;
QtMessageHandler previousHandler = nullptr;
// Collects warnings and critical messages for cleanup() to judge and passes every message on, so
// the log still shows the full output.
void recordWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg)
        warnings << message;
    previousHandler(type, context, message);
}

// Reduces releases to their version texts in the same order, so a wrong order fails a comparison
// just as a missing release does.
QStringList versions(const QList<Changelog::Release> &releases)
{
    QStringList list;
    for (const auto &release : releases)
        list << release.version;
    return list;
}
} // namespace

class WhatsNewLaunchTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Rebuilt by init() for each test and data row, and released by cleanup() after the window is
    // gone.
    std::unique_ptr<Platform::UserDefaults> defaults;

    // Stands for a new launch inside one test process: the fresh-install verdict is forgotten, but
    // the stored defaults stay, as they would over a real restart.
    void newProcess()
    {
        WelcomeLaunch::resetForTesting();
    }

private slots:
    // The results of the dlopen() calls are ignored, so a library missing under either name is no
    // error here. RTLD_NODELETE keeps whatever was loaded mapped for the rest of the process.
    void initTestCase()
    {
        ::dlopen("swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
        ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
        // A precondition of the data: the update rows expect the running release to come after
        // 0.9, and with an older build version they would fail for a reason that has nothing to do
        // with the launch check.
        QVERIFY(Changelog::compare(running, u"0.9") > 0);
        previousHandler = qInstallMessageHandler(recordWarnings);
    }

    void init()
    {
        // The file has to go before the new UserDefaults opens it. Otherwise the keys of the
        // previous row would turn a fresh install into an update.
        QFile::remove(dir.filePath("defaults.json"));
        defaults = std::make_unique<Platform::UserDefaults>(dir.filePath("defaults.json"));
        newProcess();
    }

    void cleanup()
    {
        // decides() leaves its window open, so it is closed here. The wait that follows keeps the
        // defaults alive until the window is no longer current.
        if (QQuickWindow *window = OnboardingWindow::current())
            window->close();
        QTRY_VERIFY(!OnboardingWindow::current());
        defaults.reset();
        // Taking the list out empties it before the check, so one test's warnings fail that test
        // and do not carry over into the next.
        const QStringList seen = std::exchange(warnings, {});
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join('\n')));
    }

    void cleanupTestCase()
    {
        // The windows' entrances end once their cancelled waits come back.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_COMPARE(WhatsNewEntrance::runningFlows(), 0);
        // Put back last, so that messages from flows that are still ending go through the
        // recorder.
        qInstallMessageHandler(previousHandler);
    }

    // The "from" column is the version the update is said to start at, and "shown" holds the
    // releases in display order. An empty "shown" also stands for no window and a false result.
    void decides_data()
    {
        QTest::addColumn<bool>("hasChangelog");
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<bool>("hasDomain");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QStringList>("shown");

        const QString v = running;
        // The "from" value is not compared in this row, since decides() skips releasesToShow()
        // when there is no changelog.
        QTest::newRow("no changelog") << false << QVariantMap{{"lastOpenedVersion", "0.8"}} << true << v << QStringList{};
        QTest::newRow("fresh install") << true << QVariantMap{} << true << v << QStringList{};
        // These two keys do not count as signs of earlier use, so the install is still fresh.
        QTest::newRow("fresh with the updater's and status item keys")
            << true << QVariantMap{{"updaterHasLaunchedBefore", true}, {"NSStatusItem Visible Item-0", true}} << true << v
            << QStringList{};
        // Another key without lastOpenedVersion means an earlier launch of unknown version. The
        // running release alone is shown, without 0.9 or 0.8, and "from" is the running version.
        QTest::newRow("settings from before the key was kept")
            << true << QVariantMap{{"updaterHasLaunchedBefore", true}, {"favouriteColourways", QStringList{"a/b"}}}
            << true << v << QStringList{v};
        QTest::newRow("settings but no domain counts as fresh")
            << true << QVariantMap{{"favouriteColourways", QStringList{"a/b"}}} << false << v << QStringList{};
        QTest::newRow("same version") << true << QVariantMap{{"lastOpenedVersion", v}} << true << v << QStringList{};
        // A trailing ".0" makes no difference to the comparison, so nothing is shown, but "from"
        // keeps the stored spelling.
        QTest::newRow("same version written differently")
            << true << QVariantMap{{"lastOpenedVersion", v + ".0"}} << true << v + ".0" << QStringList{};
        // What counts is each release after the stored version, up to and including the running
        // one: from 0.8 that gives the running version and 0.9, but not 0.8 itself.
        QTest::newRow("update from 0.8") << true << QVariantMap{{"lastOpenedVersion", "0.8"}} << true << "0.8"
                                         << QStringList{v, "0.9"};
        QTest::newRow("update from 0.9") << true << QVariantMap{{"lastOpenedVersion", "0.9"}} << true << "0.9"
                                         << QStringList{v};
        // No release in the changelog is newer than 99.0, and "from" still reports the stored
        // version.
        QTest::newRow("downgrade") << true << QVariantMap{{"lastOpenedVersion", "99.0"}} << true << "99.0"
                                   << QStringList{};
        // The number 7 is treated as if no version were stored, while "other" shows that the
        // install is not fresh, so the row ends like the one for settings from before the key was
        // kept.
        QTest::newRow("stored version not a text") << true
                                                    << QVariantMap{{"lastOpenedVersion", 7}, {"other", 1}} << true << v
                                                    << QStringList{v};
    }

    void decides()
    {
        QFETCH(bool, hasChangelog);
        QFETCH(QVariantMap, stored);
        QFETCH(bool, hasDomain);
        QFETCH(QString, from);
        QFETCH(QStringList, shown);
        // Ints from the map are stored as qint64 and other values as they are, so the 7 arrives as
        // an integer and not as a text.
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            QVERIFY(defaults->setValue(it.key(), it.value().typeId() == QMetaType::Int ? QVariant(qint64(it.value().toInt())) : it.value()));

        const std::optional<Changelog> changelog =
            hasChangelog ? std::optional(Changelog::fromMarkdown(changelogText)) : std::nullopt;
        const std::optional<QString> domain = hasDomain ? std::optional(u"com.example.test"_qs) : std::nullopt;

        // The choice has to be asked before showWhatsNewIfNeeded(), which records the running
        // version: asked afterwards, it would see the same version and give no releases.
        if (changelog) {
            const WhatsNewLaunch::Choice choice = WhatsNewLaunch::releasesToShow(*changelog, *defaults, domain);
            QCOMPARE(choice.from, from);
            QCOMPARE(versions(choice.releases), shown);
            newProcess(); // the choice asked the fresh-install question; the check asks afresh
        }
        const bool result = OnboardingWindow::showWhatsNewIfNeeded("Pelmora", HeroIcon::appIcon(), Qt::blue, changelog,
                                                                   *defaults, domain);
        QCOMPARE(result, !shown.isEmpty());
        // Recorded in every case.
        QCOMPARE(defaults->stringValue("lastOpenedVersion"), std::optional(running));

        QQuickWindow *window = OnboardingWindow::current();
        // A window exists exactly when the check returned true, so rows that show nothing end
        // here.
        QCOMPARE(window != nullptr, result);
        if (!window)
            return;
        QQuickItem *view = qobject_cast<OnboardingQuickWindow *>(window)->content();
        QVERIFY(view);
        QCOMPARE(view->property("from").toString(), from);
        QCOMPARE(view->property("to").toString(), running);
        // The releases are read back from the view's own property, so this checks what the view
        // received and not just what was chosen.
        QCOMPARE(versions(Changelog::releasesFrom(view->property("releases"))), shown);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->size(), QSize(460, 640));
    }

    void continueClosesAndTheNextLaunchShowsNothing()
    {
        defaults->setValue("lastOpenedVersion", "0.8");
        const auto changelog = Changelog::fromMarkdown(changelogText);
        QVERIFY(OnboardingWindow::showWhatsNewIfNeeded("Pelmora", HeroIcon::appIcon(), Qt::blue, changelog, *defaults,
                                                       u"com.example.test"_qs));
        // A QPointer turns null when the window is deleted. That separates two moments: current()
        // is cleared within the click, while the object itself goes later, through the event loop.
        QPointer<QQuickWindow> window = OnboardingWindow::current();
        QQuickItem *view = qobject_cast<OnboardingQuickWindow *>(window.data())->content();
        QMetaObject::invokeMethod(view, "continueClicked");
        QVERIFY(!OnboardingWindow::current());
        QTRY_VERIFY(!window);

        // The defaults are kept, so the second launch finds the running version that the first one
        // recorded.
        newProcess();
        QVERIFY(!OnboardingWindow::showWhatsNewIfNeeded("Pelmora", HeroIcon::appIcon(), Qt::blue, changelog, *defaults,
                                                        u"com.example.test"_qs));
        QVERIFY(!OnboardingWindow::current());
    }

    void welcomeAfterAFreshLaunch()
    {
        const auto changelog = Changelog::fromMarkdown(changelogText);
        QVERIFY(!OnboardingWindow::showWhatsNewIfNeeded("Pelmora", HeroIcon::appIcon(), Qt::blue, changelog, *defaults,
                                                        u"com.example.test"_qs));
        // By itself this key would make the installation look used. The next check still holds
        // because the verdict was reached before the key was written.
        QVERIFY(defaults->contains("lastOpenedVersion"));
        // Same process: still the fresh installation the check saw.
        QVERIFY(WelcomeLaunch::isPending(*defaults, u"com.example.test"_qs));
        // The owed welcome is stored by now together with the version it belongs to, so it no
        // longer rests on the verdict kept in memory.
        QCOMPARE(defaults->boolValue("welcomePending"), std::optional(true));
        QCOMPARE(defaults->stringValue("welcomeVersion"), std::optional(running));
        QVERIFY(WelcomeLaunch::isPending(*defaults, u"com.example.test"_qs));

        // A later launch of another version lets it lapse.
        newProcess();
        // Pretends that the welcome was owed by 0.9. markSeen() then meets a version other than
        // the running one and stores false, rather than leaving the welcome owed.
        defaults->setValue("welcomeVersion", "0.9");
        WhatsNewLaunch::markSeen(*defaults, u"com.example.test"_qs);
        QCOMPARE(defaults->boolValue("welcomePending"), std::optional(false));
        QVERIFY(!WelcomeLaunch::isPending(*defaults, u"com.example.test"_qs));
    }

    void welcomeBookkeeping()
    {
        // Not fresh: nothing owed, and that is recorded.
        defaults->setValue("lastOpenedVersion", running);
        // There is no domain here, which for other settings counts as fresh, but a stored
        // lastOpenedVersion still means an earlier launch.
        QVERIFY(!WelcomeLaunch::isPending(*defaults, std::nullopt));
        QCOMPARE(defaults->boolValue("welcomePending"), std::optional(false));
        QVERIFY(!defaults->contains("welcomeVersion"));

        // Owed and current until finished.
        defaults->setValue("welcomePending", true);
        defaults->setValue("welcomeVersion", running);
        QVERIFY(WelcomeLaunch::isPending(*defaults, std::nullopt));
        WelcomeLaunch::finish(*defaults);
        QVERIFY(!WelcomeLaunch::isPending(*defaults, std::nullopt));

        // Stale: without a welcome version the last opened one counts.
        defaults->setValue("welcomePending", true);
        defaults->remove("welcomeVersion");
        defaults->setValue("lastOpenedVersion", "0.1");
        // Asked before isPending(), because that call writes false over the stale mark. With
        // welcomeVersion removed, it is 0.1 that differs from the running version.
        QVERIFY(WelcomeLaunch::isStale(*defaults, running));
        QVERIFY(!WelcomeLaunch::isPending(*defaults, std::nullopt));
        QCOMPARE(defaults->boolValue("welcomePending"), std::optional(false));
        defaults->remove("lastOpenedVersion");
        QVERIFY(WelcomeLaunch::isStale(*defaults, running)); // neither key
    }

    void freshVerdictHoldsForTheProcess()
    {
        // The first question is asked while the defaults are empty and fixes the verdict for this
        // domain. The two keys written next would make it false, as the last check shows once
        // newProcess() has cleared the verdict.
        QVERIFY(WelcomeLaunch::isFreshInstall(*defaults, u"com.example.test"_qs));
        defaults->setValue("lastOpenedVersion", running);
        defaults->setValue("other", true);
        QVERIFY(WelcomeLaunch::isFreshInstall(*defaults, u"com.example.test"_qs));
        // Another domain asks afresh.
        QVERIFY(!WelcomeLaunch::isFreshInstall(*defaults, u"com.example.other"_qs));
        newProcess();
        QVERIFY(!WelcomeLaunch::isFreshInstall(*defaults, u"com.example.test"_qs));
    }
};

PELMORA_TEST_MAIN_GUI(WhatsNewLaunchTest)
#include "tst_WhatsNewLaunch.moc"
