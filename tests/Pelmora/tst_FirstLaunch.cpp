// A first launch of a fresh installation: nothing the start-up does before the
// what's-new check writes a setting, so the check still sees a fresh installation,
// shows nothing and records the running version.
#include "CorvelKit/onboarding/OnboardingWindow.h"
#include "CorvelKit/onboarding/WelcomeLaunch.h"
#include "Pelmora/AppDelegate.h"
#include "Pelmora/shop/ShopTestSupport.h"
#include "Platform/Async.h"
#include "Platform/BuildSettings.h"
#include "support/ClientTestSupport.h"
#include "support/TestEnvironment.h"

namespace {

const QString appID = QStringLiteral("com.example.test");

// The real launch steps, with the settings looked at as the check starts; the steps
// that reach outside the process are left out.
class WatchedSteps final : public AppDelegate::Steps
{
public:
    std::optional<QStringList> keysAtCheck;

    void enforceSingleInstance() override {}
    void presentWhatsNew(const QString &name) override
    {
        keysAtCheck = Platform::UserDefaults::standard().keys();
        AppDelegate::Steps::presentWhatsNew(name);
    }
    void startUpdater() override {}
    QCoro::Task<> startShop(Shop &) override { co_return; }
    void startChecking(Shop &) override {}
    void startShuffle(Shuffle &) override {}
    void createStatusItem(AppDelegate &) override {}
    void openMainWindow(AppDelegate &) override {}
};

} // namespace

class FirstLaunchTest : public QObject
{
    Q_OBJECT

    Platform::FakeWorkspace workspace;

private slots:
    void writesNoSettingBeforeTheCheck()
    {
        Platform::UserDefaults &defaults = Platform::UserDefaults::standard();
        QVERIFY(defaults.keys().isEmpty());
        QVERIFY(!QFile::exists(defaults.filePath()));

        AppDelegate::Builders b;
        b.displays = [this] { return std::make_unique<Displays>(workspace, appID); };
        b.helper = [] {
            return std::make_unique<SpacesHelper>(std::make_unique<RecordingLoginItem>(),
                                                  std::make_unique<NoHelperProcesses>(), Platform::UserDefaults::standard());
        };
        b.favourites = [] { return std::make_unique<Favourites>(Platform::UserDefaults::standard()); };
        b.account = [] {
            return std::make_unique<Account>(
                [] { return APIClient(QUrl(QStringLiteral("https://127.0.0.1:1/api/app/v1")), APIClient::makeSession()); });
        };
        b.shop = [](AppDelegate &d) { return std::make_unique<Shop>(d.account(), d.displays(), d.helper()); };
        b.shuffle = [](AppDelegate &d) {
            return std::make_unique<Shuffle>(d.shop(), d.displays(), d.favourites(), Platform::UserDefaults::standard());
        };

        Platform::ManualClock clock;
        Platform::Clock::setShared(&clock);
        auto steps = std::make_unique<WatchedSteps>();
        WatchedSteps *watched = steps.get();
        AppDelegate delegate(std::move(b), std::move(steps));
        delegate.willFinishLaunching();
        delegate.didFinishLaunching();

        QVERIFY(watched->keysAtCheck);
        QCOMPARE(*watched->keysAtCheck, QStringList());
        QCOMPARE(defaults.stringValue("lastOpenedVersion"), std::optional(CorvelKit::WhatsNewLaunch::currentVersion()));
        QVERIFY(!CorvelKit::OnboardingWindow::current());
        // The verdict the check fixed: a fresh installation.
        QVERIFY(CorvelKit::WelcomeLaunch::isFreshInstall(defaults, Platform::BuildSettings::bundleIdentifier()));

        // The start-up's waits run out, so nothing is left sleeping at exit.
        clock.advance(AppDelegate::shopLooks * AppDelegate::shopLookInterval + std::chrono::seconds(1));
        clock.advance(AppDelegate::windowLooks * AppDelegate::windowLookInterval + std::chrono::seconds(1));
        drainEvents();
    }
};

PELMORA_TEST_MAIN_GUI(FirstLaunchTest)
#include "tst_FirstLaunch.moc"
