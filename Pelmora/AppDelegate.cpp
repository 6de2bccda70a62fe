/*
 * Puts the application together: makes the model objects, runs the launch and opens the windows.
 * Builders make the objects and Steps carry out the launch's effects, so both can be swapped
 * through the second constructor. Account, shop and shuffle are made on first use, each asking for
 * the one before it. willFinishLaunching() must run before didFinishLaunching(), which reads the
 * login flag it sets. Slow work is spawned as tasks that hold the delegate weakly and look again
 * after a wait whether it still exists.
 */
#include "Pelmora/AppDelegate.h"

#include "CorvelKit/Feedback.h"
#include "CorvelKit/SingleInstance.h"
#include "CorvelKit/onboarding/OnboardingWindow.h"
#include "CorvelKitUpdates/Updater.h"
#include "Pelmora/desktop/LoginItem.h"
#include "Pelmora/views/IdleRelease.h"
#include "Pelmora/views/settings/SettingsView.h"
#include "Pelmora/views/tray/StatusItemController.h"
#include "Pelmora/views/window/MainWindowScene.h"
#include "Platform/Async.h"
#include "Platform/BuildSettings.h"
#include "Platform/Logging.h"
#include "Platform/TerminationSignals.h"
#include "Platform/UserDefaults.h"

#include <QCoroTimer>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

namespace {

// Weak, so shared() gives null once the delegate is gone; the delegate made last is the one it
// gives.
QPointer<AppDelegate> sharedDelegate;

// One turn of the event loop: the start-up's tasks never run inside the launch callback.
QCoro::Task<> nextPass()
{
    // A sleep of zero still suspends, so what follows resumes from the event loop and not from the
    // caller's stack.
    auto pass = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await pass;
}

} // namespace

// MARK: Builders

AppDelegate::Builders AppDelegate::Builders::standard()
{
    Builders builders;
    builders.displays = [] { return std::make_unique<Displays>(); };
    builders.helper = [] { return std::make_unique<SpacesHelper>(); };
    builders.favourites = [] { return std::make_unique<Favourites>(Platform::UserDefaults::standard()); };
    // Every request of the account goes out on a session of its own: no cookies, no cache.
    builders.account = [] {
        // The account gets a maker, not a client: each call of it builds a client over a new
        // session.
        return std::make_unique<Account>([] { return APIClient(APIClient::defaultBase(), APIClient::makeSession()); });
    };
    // The shop and shuffle builders take the delegate because they draw on objects it already
    // holds or makes on demand.
    builders.shop = [](AppDelegate &delegate) {
        return std::make_unique<Shop>(delegate.account(), delegate.displays(), delegate.helper());
    };
    builders.shuffle = [](AppDelegate &delegate) {
        return std::make_unique<Shuffle>(delegate.shop(), delegate.displays(), delegate.favourites(),
                                         Platform::UserDefaults::standard());
    };
    return builders;
}

// MARK: Steps

void AppDelegate::Steps::enforceSingleInstance() { CorvelKit::SingleInstance::enforce(); }
bool AppDelegate::Steps::launchedAtLogin() { return LoginItems::launchedAtLogin(); }

void AppDelegate::Steps::presentWhatsNew(const QString &name)
{
    const QColor tint = QGuiApplication::palette().color(QPalette::Highlight);
    const auto changelog = CorvelKit::Changelog::load(QStringLiteral("CHANGELOG"), QStringLiteral("md"));
    const QString identifier = Platform::BuildSettings::bundleIdentifier();
    CorvelKit::OnboardingWindow::showWhatsNewIfNeeded(name, CorvelKit::HeroIcon::appIcon(), tint, changelog,
                                                      Platform::UserDefaults::standard(),
                                                      identifier.isEmpty() ? std::nullopt : std::optional(identifier));
}

void AppDelegate::Steps::prepareFeedback() { CorvelKit::Feedback::prepare(); }
// The result isn't needed: the first call of shared() makes the updater and starts it.
void AppDelegate::Steps::startUpdater() { CorvelKitUpdates::Updater::shared(); }
QStringList AppDelegate::Steps::pendingRevocations() { return Account::pendingRevocations(); }

QCoro::Task<> AppDelegate::Steps::flushRevocations(Account &account, QStringList tokens)
{
    auto flushing = account.flushRevocations(std::move(tokens));
    co_await flushing;
}

QCoro::Task<> AppDelegate::Steps::startShop(Shop &shop)
{
    auto starting = shop.start();
    co_await starting;
}
void AppDelegate::Steps::startChecking(Shop &shop) { shop.startChecking(); }
void AppDelegate::Steps::startShuffle(Shuffle &shuffle) { shuffle.start(); }
void AppDelegate::Steps::createStatusItem(AppDelegate &delegate)
{
    // The delegate owns the item, so its destructor can drop the tray before the models the tray
    // reads.
    delegate.setStatusItem(std::make_unique<StatusItemController>(delegate, UpdateCommands::standard()));
}
QCoro::Task<> AppDelegate::Steps::restorePending(Shuffle &shuffle)
{
    auto restoring = shuffle.restorePending();
    co_await restoring;
}
QCoro::Task<> AppDelegate::Steps::checkFocus(Shuffle &shuffle)
{
    auto checking = shuffle.checkFocus();
    co_await checking;
}
void AppDelegate::Steps::setHelperWanted(SpacesHelper &helper, bool wanted) { helper.setWanted(wanted); }

void AppDelegate::Steps::openMainWindow(AppDelegate &delegate)
{
    // Before the scene exists this does nothing and reports nothing, which is why windowWaitTask()
    // waits for the scene first.
    MainWindowScene *scene = delegate.scene();
    if (!scene)
        return;
    scene->open();
}


// MARK: Delegate

AppDelegate::AppDelegate(QObject *parent)
    : AppDelegate(Builders::standard(), std::make_unique<Steps>(), parent)
{
}

AppDelegate::AppDelegate(Builders builders, std::unique_ptr<Steps> steps, QObject *parent)
    : QObject(parent)
    , m_builders(std::move(builders))
    , m_steps(std::move(steps))
{
    // These three are made at once because the shop and shuffle builders reach for them through
    // the delegate. Account, shop and shuffle wait for their first use.
    m_displays = m_builders.displays();
    m_helper = m_builders.helper();
    m_favourites = m_builders.favourites();
    m_idleRelease = std::make_unique<IdleRelease>();
    // With no settings window left (its content goes with it), its engine and all it
    // compiled go too; the next window makes them anew.
    m_idleRelease->addStep([this] {
        // A settings controller without a window counts as no window. While one is open the engine
        // must stay, since the content runs on it.
        if (m_settingsEngine && (!m_settings || !m_settings->window()))
            m_settingsEngine.reset();
    });
    sharedDelegate = this;
}

AppDelegate::~AppDelegate()
{
    // The tray's panel reads the model objects: it goes first.
    m_statusItem.reset();
}

void AppDelegate::setStatusItem(std::unique_ptr<StatusItemController> item)
{
    m_statusItem = std::move(item);
}

AppDelegate *AppDelegate::shared()
{
    return sharedDelegate;
}

Account &AppDelegate::account()
{
    if (!m_account) {
        m_account = m_builders.account();
        // The starting state is noted before the signal is connected, so an account that begins
        // signed in isn't mistaken for a fresh sign-in at its first change.
        m_accountState = m_account->stateKind();
        // A sign-in that completes loads the library at once, whichever window it came from.
        connect(m_account.get(), &Account::stateChanged, this, &AppDelegate::accountStateChanged);
    }
    return *m_account;
}

// m_shop is set only after the builder returns, so a builder must not ask the delegate for the
// shop: the call would come back here without end. The same holds for account() and shuffle().
Shop &AppDelegate::shop()
{
    if (!m_shop) {
        account(); // the shop is built over the account
        m_shop = m_builders.shop(*this);
    }
    return *m_shop;
}

Shuffle &AppDelegate::shuffle()
{
    if (!m_shuffle) {
        shop();
        m_shuffle = m_builders.shuffle(*this);
    }
    return *m_shuffle;
}

QString AppDelegate::displayName()
{
    const QVariant name = Platform::BuildSettings::infoValue(u"CFBundleDisplayName");
    // A missing key or a value that isn't a string falls through to the built-in name.
    if (name.typeId() == QMetaType::QString)
        return name.toString();
    return QStringLiteral("Pelmora");
}

void AppDelegate::willFinishLaunching()
{
    // Comes first, ahead of everything the launch builds or shows.
    m_steps->enforceSingleInstance();
    m_openedAtLogin = m_steps->launchedAtLogin();
}

// The spawned tasks give way to the event loop before doing their work, so the plain calls here
// all come first: startChecking(), startShuffle() and the making of the tray item run before
// startShop(). Code added here must not count on the shop having started.
void AppDelegate::didFinishLaunching(Launch launch)
{
    const QPointer<AppDelegate> self(this);
    m_steps->presentWhatsNew(displayName());
    m_steps->prepareFeedback();
    m_steps->startUpdater();

    account();
    const QStringList revocations = m_steps->pendingRevocations();
    if (!revocations.isEmpty())
        Platform::spawn(flushTask(self, revocations));

    Shop &store = shop();
    Platform::spawn(startShopTask(self));
    m_steps->startChecking(store);
    m_steps->startShuffle(shuffle());
    m_steps->createStatusItem(*this);
    Platform::spawn(shopWaitTask(self));

    // A default launch by the user opens the main window, and the tray's panel follows its first
    // frame. A launch at login, or one that isn't the default kind, opens no window from here, so
    // the panel is prepared on the next pass.
    if (launch.isDefault && !m_openedAtLogin)
        Platform::spawn(windowWaitTask(self));
    else
        QTimer::singleShot(0, this, &AppDelegate::preparePanelAfterFirstFrame);

    const PlacementFile &file = m_displays->file();
    // The helper is wanted only when both hold: with the setting on but no placements there is
    // nothing for it to do.
    m_steps->setHelperWanted(*m_helper, file.useOnAllSpaces && !file.placements.isEmpty());
}

void AppDelegate::reopen()
{
    openMainWindow();
}

void AppDelegate::checkForNewFiles()
{
    Platform::spawn(shop().refresh());
}

void AppDelegate::openMainWindow()
{
    m_steps->openMainWindow(*this);
}

CorvelKit::SettingsWindowController &AppDelegate::settings()
{
    if (!m_settings) {
        // The controller keeps this function and may call it much later, so it holds the delegate
        // weakly and makes no content once the delegate is gone.
        const QPointer<AppDelegate> self(this);
        m_settings = std::make_unique<CorvelKit::SettingsWindowController>(
            QStringLiteral("Settings"), 700, 540, 460,
            [self](QQuickItem *parent) { return self ? self->makeSettingsContent(parent) : nullptr; });
    }
    return *m_settings;
}

void AppDelegate::openSettings()
{
    settings().show();
}

void AppDelegate::showAbout()
{
    selectAboutTab(Platform::UserDefaults::standard());
    settings().show();
}

QQuickItem *AppDelegate::makeSettingsContent(QQuickItem *parent)
{
    // The panes read every model object; they exist before the view does.
    shuffle();
    // An engine of the window's own: it outlives every settings window, whatever
    // becomes of the main window's.
    if (!m_settingsEngine) {
        m_settingsEngine = std::make_unique<QQmlEngine>();
        // A new engine is made after each idle release, so it must be registered and connected
        // here each time and not once in the constructor.
        m_idleRelease->addEngine(m_settingsEngine.get());
        connect(m_settingsEngine.get(), &QQmlEngine::quit, this, [] { Platform::requestQuit(); });
    }
    QQmlComponent component(m_settingsEngine.get(), settingsViewSource);
    // Creation is split in two so that the item has its parent before completeCreate() finishes
    // the bindings and runs the completion handlers; in one step those would see no parent.
    QObject *made = component.beginCreate(m_settingsEngine->rootContext());
    auto *item = qobject_cast<QQuickItem *>(made);
    // Null covers both a component that failed to build and a root that isn't an item. Only in the
    // second case is there an object to delete; deleting null does nothing.
    if (!item) {
        qCCritical(lcPlatform, "The settings couldn't be made: %s", qUtf8Printable(component.errorString()));
        delete made;
        return nullptr;
    }
    item->setParentItem(parent);
    component.completeCreate();
    return item;
}

void AppDelegate::accountStateChanged()
{
    const Account::StateKind now = m_account->stateKind();
    // Only the step into signedIn counts: a change signal that finds the account signed in both
    // before and after loads nothing again.
    const bool signedInNow = now == Account::StateKind::signedIn && m_accountState != Account::StateKind::signedIn;
    // Stored before the refresh is spawned, so a state change raised during it is compared with
    // the new state.
    m_accountState = now;
    if (signedInNow)
        Platform::spawn(shop().refresh());
}

// MARK: Tasks

// Each task first lets the launch callback return, as the start-up's tasks never run inside it.
QCoro::Task<> AppDelegate::flushTask(QPointer<AppDelegate> self, QStringList tokens)
{
    auto pass = nextPass();
    co_await pass;
    // The delegate may have gone during the wait, so it is checked before its members are touched.
    if (!self)
        co_return;
    auto flushing = self->m_steps->flushRevocations(self->account(), std::move(tokens));
    co_await flushing;
}

QCoro::Task<> AppDelegate::startShopTask(QPointer<AppDelegate> self)
{
    auto pass = nextPass();
    co_await pass;
    if (!self)
        co_return;
    auto starting = self->m_steps->startShop(self->shop());
    co_await starting;
}

QCoro::Task<> AppDelegate::shopWaitTask(QPointer<AppDelegate> self)
{
    auto pass = nextPass();
    co_await pass;
    // Waits for the shop to leave its loading state, but for no more than shopLooks looks. When
    // they run out the steps below go ahead all the same, so they may meet a shop that is still
    // loading.
    for (int look = 0; look < shopLooks; ++look) {
        if (!self)
            co_return;
        if (self->shop().stateKind() != Shop::StateKind::loading)
            break;
        auto waiting = Platform::sleep(shopLookInterval);
        co_await waiting; // a failed sleep counts as a look
    }
    // The loop can end just after a sleep, so the check inside it doesn't cover this point.
    if (!self)
        co_return;
    // The focus is checked only after the pending work has been restored; the two don't overlap.
    auto restoring = self->m_steps->restorePending(self->shuffle());
    co_await restoring;
    if (!self)
        co_return;
    auto checking = self->m_steps->checkFocus(self->shuffle());
    co_await checking;
}

QCoro::Task<> AppDelegate::windowWaitTask(QPointer<AppDelegate> self)
{
    auto pass = nextPass();
    co_await pass;
    // The scene may be set after the launch callback, so this looks for it a limited number of
    // times. If none turns up, openMainWindow() does nothing and the panel is still prepared
    // below.
    for (int look = 0; look < windowLooks; ++look) {
        if (!self)
            co_return;
        if (self->m_scene)
            break;
        auto waiting = Platform::sleep(windowLookInterval);
        co_await waiting;
    }
    if (!self)
        co_return;
    self->openMainWindow();
    // What's new was shown as the launch began: the window opened after it doesn't cover
    // it (it still takes no focus of its own).
    if (QQuickWindow *notes = CorvelKit::OnboardingWindow::current())
        notes->raise();
    // Comes after the window is opened, so that there can be a visible window whose first frame it
    // waits for.
    self->preparePanelAfterFirstFrame();
}

// With a visible window the panel waits for a frame, so that making it doesn't hold up the
// window's first drawing. With none there is nothing to wait for, and it is made at once.
void AppDelegate::preparePanelAfterFirstFrame()
{
    if (!m_statusItem)
        return;
    QQuickWindow *window = m_scene ? m_scene->window() : nullptr;
    if (!window || !window->isVisible()) {
        m_statusItem->preparePanel();
        return;
    }
    // The render thread swaps; the panel is made on this thread at its next pass. A
    // window that goes before it draws leaves the panel to its first use.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(window, &QQuickWindow::frameSwapped, this, [this, once] {
        // The lambda needs its own connection, which exists only after connect() returns, hence
        // the shared holder filled from outside. Frames swapped after this point no longer call
        // it. The tray item is looked up afresh because it may have been dropped during the wait.
        disconnect(*once);
        if (m_statusItem)
            m_statusItem->preparePanel();
    }, Qt::QueuedConnection);
}

