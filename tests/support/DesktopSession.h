#pragma once

#include <QDBusConnection>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A desktop's own daemons for a test: a private session bus that starts the desktop's
// services on demand (xfconfd, dconf-service…) with this process's HOME and XDG
// folders, and the programs the test starts on it. Everything it started ends with it,
// the services the bus started too (found by the bus address in their environment).
class DesktopSession
{
public:
    // Null, with the reason, when dbus-daemon can't start. `extra` goes into the
    // environment of the bus and of every program (DISPLAY, XDG_CURRENT_DESKTOP…).
    static std::unique_ptr<DesktopSession> start(const QProcessEnvironment &extra, QString *whyNot);
    ~DesktopSession();

    QString address() const { return m_address; }
    QDBusConnection bus() const;
    QProcessEnvironment environment() const { return m_environment; }
    // A file in the session's own folder, for the programs' logs.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Starts a long-running program on the session, logging into path(log); it ends
    // with the session.
    QProcess *launch(const QString &program, const QStringList &arguments, const QString &log);
    QProcess *launch(const QString &program, const QStringList &arguments, const QString &log,
                     const QProcessEnvironment &environment);
    // Runs a program to its end: true when it exits with 0.
    bool run(const QString &program, const QStringList &arguments, QString *output = nullptr, int timeoutMs = 20000) const;

private:
    DesktopSession() = default;
    void endServices();

    QTemporaryDir m_dir;
    QProcess m_bus;
    QString m_address;
    QString m_connectionName;
    QProcessEnvironment m_environment;
    QList<QProcess *> m_programs;
};
