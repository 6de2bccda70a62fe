/*
 * Makes the main window from its QML source on demand, drops it once it is hidden, and backs the
 * command that signs the account in or out. The QML engine is created at the first opening and
 * reused, while each closing discards the window, so the next open() builds a new one. The command
 * remembers the signed-in state for its title, but asks the account again before acting.
 */
#include "Pelmora/MainWindowScene.h"

#include "CorvelKit/SettingsWindow.h"
#include "Pelmora/AppDelegate.h"
#include "Platform/Logging.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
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
        // Members are destroyed after this body, so the window goes while its engine still exists.
        delete window;
    }
}

QQmlApplicationEngine &MainWindowScene::engine()
{
    if (!m_engine)
        m_engine = std::make_unique<QQmlApplicationEngine>();
    return *m_engine;
}

void MainWindowScene::open()
{
    if (!m_window) {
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
            // The comparison keeps a late hide of a window already given up from clearing its
            // successor.
            if (!window->isVisible() && m_window == window) {
                m_window = nullptr;
                // The window is still emitting visibleChanged here, so its deletion waits for the
                // event loop.
                window->deleteLater();
                emit windowChanged();
            }
        });
        emit windowChanged();
    }
    // The window makes a tray application an ordinary one while it is open.
    CorvelKit::AppActivationPolicy::showInDock(false);
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

// MARK: Commands

MainCommands::MainCommands(QObject *parent)
    : MainCommands(AppDelegate::shared()->account(), parent)
{
}

MainCommands::MainCommands(Account &account, QObject *parent)
    : QObject(parent)
    , m_account(&account)
    , m_signedIn(account.stateKind() == Account::StateKind::signedIn)
{
    connect(&account, &Account::stateChanged, this, [this] {
        const bool signedIn = m_account->stateKind() == Account::StateKind::signedIn;
        // Changes between two states that are both not signed in leave the title alone.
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
