#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QQmlApplicationEngine;

// The host of the one main window: makes it from its QML when asked, raises it when it
// exists, and drops it when it closes, so the next window starts with fresh content.
class MainWindowScene : public QObject
{
    Q_OBJECT

public:
    explicit MainWindowScene(QUrl source, QObject *parent = nullptr);
    ~MainWindowScene() override;

    // Shows the window (made anew when there is none) and brings it to the front.
    void open();
    // The window while it exists.
    QQuickWindow *window() const { return m_window; }
    QQmlApplicationEngine &engine();
    // Whether the engine exists: from the first window until a while after the last closed.
    bool hasEngine() const { return m_engine != nullptr; }

signals:
    void windowChanged();

private:
    void releaseEngine();

    QUrl m_source;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QPointer<QQuickWindow> m_window;
};

class Account;

// The window's menu commands that depend on the account.
class MainCommands : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(MainCommands)
    Q_PROPERTY(QString signInTitle READ signInTitle NOTIFY signInTitleChanged)

public:
    explicit MainCommands(QObject *parent = nullptr);
    MainCommands(Account &account, QObject *parent = nullptr);

    // "Sign Out" while signed in, "Sign In…" in every other state.
    QString signInTitle() const;
    Q_INVOKABLE void signInOrOut();

signals:
    void signInTitleChanged();

private:
    QPointer<Account> m_account;
    bool m_signedIn = false;
};
