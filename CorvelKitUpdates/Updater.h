#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace CorvelKitUpdates {

// The application's one update controller, on the main thread. This build carries no
// update service: the updater exists and says so, and never offers a check.
class Updater : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isAvailable READ isAvailable CONSTANT)
    Q_PROPERTY(QString waitingVersion READ waitingVersionText NOTIFY waitingVersionChanged)
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged)

public:
    // Made, and started, on first use.
    static Updater &shared();

    bool isAvailable() const { return true; }
    // The version a background check found while no update window was open.
    std::optional<QString> waitingVersion() const { return m_waitingVersion; }
    QString waitingVersionText() const { return m_waitingVersion.value_or(QString()); }
    // Whether "Check for Updates…" is enabled now.
    bool canCheck() const;

    Q_INVOKABLE void checkForUpdates();

signals:
    void waitingVersionChanged();
    void canCheckChanged();

private:
    explicit Updater(QObject *parent = nullptr);

    std::optional<QString> m_waitingVersion;
};

} // namespace CorvelKitUpdates
