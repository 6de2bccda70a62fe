#include "Pelmora/views/window/MainWindowScene.h"

#include "CorvelKit/settings/SettingsWindow.h"
#include "Pelmora/shop/Account.h"
#include "Pelmora/views/ViewContext.h"
#include "Platform/IdleMemory.h"
#include "Platform/Logging.h"
#include "Platform/TerminationSignals.h"
#include "Platform/session/StartupNotification.h"

#include <QGuiApplication>

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QOpenGLContext>
#include <QQuickWindow>

MainWindowScene::MainWindowScene(QUrl source, QObject *parent)
    : QObject(parent)
    , m_source(std::move(source))
{
}

MainWindowScene::~MainWindowScene()
{
    if (QQuickWindow *window = m_window) {
        // A window being destroyed reports itself hidden; nothing here must hear it.
        disconnect(window, nullptr, this, nullptr);
        delete window;
    }
}

QQmlApplicationEngine &MainWindowScene::engine()
{
    if (!m_engine) {
        m_engine = std::make_unique<QQmlApplicationEngine>();
        // "Quit" in the window's menu and its key.
        connect(m_engine.get(), &QQmlEngine::quit, this, [] { Platform::requestQuit(); });
    }
    return *m_engine;
}

void MainWindowScene::open()
{
    if (!m_window) {
        // The views load in the QML loader's thread while this one loads the GL driver, which
        // the window's render loop would otherwise load first when the window is made; the
        // synchronous component then waits for the same load to finish.
        QQmlComponent loading(&engine(), m_source, QQmlComponent::Asynchronous);
        if (QQuickWindow::graphicsApi() == QSGRendererInterface::OpenGL)
            (void)QOpenGLContext::supportsThreadedOpenGL();
        QQmlComponent component(&engine(), m_source);
        QObject *made = component.create();
        auto *window = qobject_cast<QQuickWindow *>(made);
        if (!window) {
            qCCritical(lcPlatform, "The main window couldn't be made: %s", qUtf8Printable(component.errorString()));
            delete made;
            return;
        }
        m_window = window;
        // Closing ends the window; its content is built afresh next time.
        connect(window, &QQuickWindow::visibleChanged, this, [this, window] {
            if (!window->isVisible() && m_window == window) {
                m_window = nullptr;
                // The engine goes after the window, with all it compiled and cached: the
                // process may now stay in the tray for hours.
                connect(window, &QObject::destroyed, this, [this] {
                    QMetaObject::invokeMethod(this, &MainWindowScene::releaseEngine, Qt::QueuedConnection);
                });
                window->deleteLater();
                emit windowChanged();
            }
        });
        emit windowChanged();
    }
    // The window makes a tray application an ordinary one while it is open.
    CorvelKit::AppActivationPolicy::showInDock(false);
    Platform::StartupNotification::beforeShow(m_window);
    m_window->show();
    m_window->raise();
    Platform::StartupNotification::requestActivate(m_window);
}

void MainWindowScene::releaseEngine()
{
    if (m_window)
        return;
    m_engine.reset();
    // With no view of ours left on screen (the tray's icon is no view), what the views
    // needed is given back.
    const auto windows = QGuiApplication::topLevelWindows();
    if (std::none_of(windows.begin(), windows.end(),
                     [](QWindow *other) { return other->isVisible() && qobject_cast<QQuickWindow *>(other); }))
        Platform::IdleMemory::release();
}

// MARK: Commands

MainCommands::MainCommands(QObject *parent)
    : MainCommands(ViewContext::installed()->account(), parent)
{
}

MainCommands::MainCommands(Account &account, QObject *parent)
    : QObject(parent)
    , m_account(&account)
    , m_signedIn(account.stateKind() == Account::StateKind::signedIn)
{
    connect(&account, &Account::stateChanged, this, [this] {
        const bool signedIn = m_account->stateKind() == Account::StateKind::signedIn;
        if (signedIn != m_signedIn) {
            m_signedIn = signedIn;
            emit signInTitleChanged();
        }
    });
}

QString MainCommands::signInTitle() const
{
    return m_signedIn ? QStringLiteral("Sign Out") : QStringLiteral("Sign In…");
}

void MainCommands::signInOrOut()
{
    if (!m_account)
        return;
    if (m_account->stateKind() == Account::StateKind::signedIn)
        m_account->signOut();
    else
        m_account->signIn();
}
