#pragma once

#include "CorvelKit/onboarding/WhatsNew.h"
#include "CorvelKitUpdates/UpdateDriver.h"
#include "CorvelKitUpdates/UpdateFramework.h"

#include <QColor>
#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace CorvelKitUpdates {

// The application's one entry to updates, on the main thread: owns the backend's updater
// object and the driver, shows the update screen, tells the menus whether they can check,
// and fetches the release notes that lie beside the feed.
class Updater : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isAvailable READ isAvailable CONSTANT)
    Q_PROPERTY(QColor tint READ tint CONSTANT)
    Q_PROPERTY(QString waitingVersion READ waitingVersionText NOTIFY waitingVersionChanged)
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged)
    Q_PROPERTY(QDateTime lastChecked READ lastCheckedDate NOTIFY lastCheckedChanged)

public:
    struct Configuration {
        UpdaterFactory makeUpdater;
        std::optional<QUrl> feedURL;
        QString appName;
    };

    // Made, and started, on first use.
    static Updater &shared();
    // The feed URL: PELMORA_FEED_URL when it is an https URL, else the build's setting;
    // none when neither is an https URL.
    static std::optional<QUrl> configuredFeedURL();
    // "CFBundleName", else the process name.
    static QString applicationName();

    explicit Updater(Configuration configuration, QObject *parent = nullptr);
    ~Updater() override;

    bool isAvailable() const { return true; }
    QColor tint() const { return m_tint; }
    std::optional<QDateTime> lastChecked() const { return m_lastChecked; }
    QDateTime lastCheckedDate() const { return m_lastChecked.value_or(QDateTime()); }
    std::optional<QString> waitingVersion() const { return m_driver->waitingVersion(); }
    QString waitingVersionText() const { return m_driver->waitingVersionText(); }
    bool canCheck() const;
    bool validateMenuItem() const { return canCheck(); }
    UpdaterObject &updater() const { return *m_updater; }
    UpdateDriver &driver() const { return *m_driver; }
    QString appName() const { return m_appName; }

    Q_INVOKABLE void checkForUpdates();

    static QCoro::Task<std::optional<CorvelKit::Changelog>> fetchChangelog(std::optional<QUrl> feedURL);
    static QUrl changelogURL(const QUrl &feedURL);

signals:
    void waitingVersionChanged();
    void canCheckChanged();
    void lastCheckedChanged();

private:
    void showScreen(UpdateDriver &driver);
    void updateCanCheck();
    void setLastChecked(const std::optional<QDateTime> &date);

    QColor m_tint;
    std::optional<QDateTime> m_lastChecked;
    QString m_appName;
    std::unique_ptr<UpdateDriver> m_driver;
    std::unique_ptr<UpdaterObject> m_updater;
    std::function<void()> m_closeScreen;
    std::function<void(UpdateDriver &)> m_present;
    std::function<void()> m_close;
    bool m_canCheck = false;
};

} // namespace CorvelKitUpdates
