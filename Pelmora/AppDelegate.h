#pragma once

#include "CorvelKit/settings/SettingsWindow.h"
#include "Pelmora/desktop/Displays.h"
#include "Pelmora/desktop/Favourites.h"
#include "Pelmora/desktop/Shuffle.h"
#include "Pelmora/desktop/SpacesHelper.h"
#include "Pelmora/shop/Account.h"
#include "Pelmora/shop/Shop.h"
#include "Pelmora/views/ViewContext.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class IdleRelease;
class MainWindowScene;
class QQmlEngine;
class QQuickItem;
class StatusItemController;

// The composition root: builds every model object once and owns it for the life of the
// process, runs the start-up, and opens or raises the main window when asked.
class AppDelegate : public QObject, public ViewContext
{
    Q_OBJECT
    Q_PROPERTY(QString displayName READ displayName CONSTANT)

public:
    // How each model object is made; tests put their own in.
    struct Builders {
        std::function<std::unique_ptr<Displays>()> displays;
        std::function<std::unique_ptr<SpacesHelper>()> helper;
        std::function<std::unique_ptr<Favourites>()> favourites;
        std::function<std::unique_ptr<Account>()> account;
        std::function<std::unique_ptr<Shop>(AppDelegate &)> shop;
        std::function<std::unique_ptr<Shuffle>(AppDelegate &)> shuffle;

        static Builders standard();
    };

    // What the start-up asks of the kit, the updater and the model objects, one call a
    // step; tests record the calls.
    class Steps
    {
    public:
        virtual ~Steps() = default;
        virtual void enforceSingleInstance();
        virtual bool launchedAtLogin();
        virtual void presentWhatsNew(const QString &name);
        virtual void prepareFeedback();
        virtual void startUpdater();
        virtual QStringList pendingRevocations();
        virtual QCoro::Task<> flushRevocations(Account &account, QStringList tokens);
        virtual QCoro::Task<> startShop(Shop &shop);
        virtual void startChecking(Shop &shop);
        virtual void startShuffle(Shuffle &shuffle);
        virtual void createStatusItem(AppDelegate &delegate);
        virtual QCoro::Task<> restorePending(Shuffle &shuffle);
        virtual QCoro::Task<> checkFocus(Shuffle &shuffle);
        virtual void setHelperWanted(SpacesHelper &helper, bool wanted);
        virtual void openMainWindow(AppDelegate &delegate);
    };

    // What the launch itself says: a launch the desktop does not count as the default one
    // opens no window.
    struct Launch {
        bool isDefault = true;
    };

    explicit AppDelegate(QObject *parent = nullptr);
    AppDelegate(Builders builders, std::unique_ptr<Steps> steps, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Empty until a delegate exists; never cleared.
    static AppDelegate *shared();

    Displays &displays() override { return *m_displays; }
    SpacesHelper &helper() override { return *m_helper; }
    Favourites &favourites() override { return *m_favourites; }
    Account &account() override;
    Shop &shop() override;
    Shuffle &shuffle() override;
    bool openedAtLogin() const { return m_openedAtLogin; }

    // The tray icon and its panel; absent until launch finishes.
    StatusItemController *statusItem() const { return m_statusItem.get(); }
    IdleRelease &idleRelease() const { return *m_idleRelease; }
    void setStatusItem(std::unique_ptr<StatusItemController> item);

    // The main window's scene; absent in tests that run without windows.
    MainWindowScene *scene() const { return m_scene; }
    void setScene(MainWindowScene *scene) { m_scene = scene; }

    // Before the event loop runs.
    void willFinishLaunching();
    // From the event loop's first pass.
    void didFinishLaunching() { didFinishLaunching(Launch()); }
    void didFinishLaunching(Launch launch);
    // Another copy asked this one to come forward.
    void reopen();
    // "Check for New Files": a refresh of its own each time.
    Q_INVOKABLE void checkForNewFiles();
    // Opens the main window, or brings it to the front.
    Q_INVOKABLE void openMainWindow() override;

    // The settings window, made on first use; its content is built each time it opens.
    CorvelKit::SettingsWindowController &settings();
    // "Settings…": the window on the pane last chosen.
    Q_INVOKABLE void openSettings() override;
    // "About": the window on its About pane.
    Q_INVOKABLE void showAbout();
    static inline const QUrl settingsViewSource{QStringLiteral("qrc:/qt-project.org/imports/Pelmora/views/settings/SettingsView.qml")};

    // The display name from the build settings; "Pelmora" when it has none.
    static QString displayName();

    // The launch waits: how often and how long they look.
    static constexpr int shopLooks = 150;
    static constexpr std::chrono::milliseconds shopLookInterval{100};
    static constexpr int windowLooks = 40;
    static constexpr std::chrono::milliseconds windowLookInterval{25};

private:
    static QCoro::Task<> flushTask(QPointer<AppDelegate> self, QStringList tokens);
    static QCoro::Task<> startShopTask(QPointer<AppDelegate> self);
    static QCoro::Task<> shopWaitTask(QPointer<AppDelegate> self);
    static QCoro::Task<> windowWaitTask(QPointer<AppDelegate> self);
    // The tray's panel is built once the main window has drawn its first frame, or at
    // the next pass when no window is opening.
    void preparePanelAfterFirstFrame();
    void accountStateChanged();
    QQuickItem *makeSettingsContent(QQuickItem *parent);

    Builders m_builders;
    std::unique_ptr<Steps> m_steps;
    std::unique_ptr<Displays> m_displays;
    std::unique_ptr<SpacesHelper> m_helper;
    std::unique_ptr<Favourites> m_favourites;
    std::unique_ptr<Account> m_account;
    std::unique_ptr<Shop> m_shop;
    std::unique_ptr<Shuffle> m_shuffle;
    std::unique_ptr<StatusItemController> m_statusItem;
    Account::StateKind m_accountState = Account::StateKind::signedOut;
    bool m_openedAtLogin = false;
    MainWindowScene *m_scene = nullptr;
    // Declared before the window so the window's items go first.
    std::unique_ptr<QQmlEngine> m_settingsEngine;
    std::unique_ptr<CorvelKit::SettingsWindowController> m_settings;
    std::unique_ptr<IdleRelease> m_idleRelease;
};
