#pragma once

#include "CorvelKitUpdates/UpdateArchive.h"
#include "CorvelKitUpdates/UpdateFramework.h"
#include "Platform/Async.h"
#include "Platform/UserDefaults.h"

#include <QByteArray>
#include <QStringList>
#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace CorvelKitUpdates {

// Where a replaceable copy of the programs lives: <root>/<version>/bin/… for each version
// and the link <root>/current naming the one that starts.
struct Installation {
    QString root;
    QString version;

    // The installation the program at `programPath` runs from, when it runs from a
    // version folder that "current" names and the root can be written; else none (a
    // system package, the build tree), and updates are offered for information only.
    static std::optional<Installation> locate(const QString &programPath);
    QString currentLink() const;
    QString versionFolder(const QString &version) const;
    // Points "current" at `version` in one step, keeping every other version folder;
    // "previous" then names the version "current" named before.
    bool switchTo(const QString &version, QString *error = nullptr) const;
    // The version "current" names now.
    QString currentVersion() const;
    QString previousLink() const;
    QString previousVersion() const;
    // Once this version runs after an update: removes every version folder but this one
    // and the one it replaced. The versions removed.
    QStringList removeOldVersions() const;
    // `program` in a version folder as reached through "current", when "current" names
    // that folder, so what starts it later starts the version then current; else
    // `program` unchanged.
    static QString throughCurrent(const QString &program);
};

// One version the feed lists.
struct FeedEntry {
    QString version;
    QUrl archive;      // empty: information only
    qint64 length = 0;
    QByteArray sha256; // raw
    qint64 unpackedBytes = 0;
    qint64 members = 0;
    QByteArray signature;
    bool isCritical = false;
    QUrl infoURL;      // https only

    // What the signature covers, as this entry states it.
    UpdateArchive::Statement statement() const;
    bool isSignedBy(const QByteArray &publicKey) const;
    bool operator==(const FeedEntry &) const = default;
};

// The feed: {"versions": [{"version", "archive", "length", "sha256", "unpacked", "members",
// "signature", "critical", "infoURL"}]}. The signature covers the version, the critical
// flag, the archive's length and SHA-256 and what it unpacks (`UpdateArchive::signedBytes`).
// The archive's address is read against the feed's own and must be https. Entries that
// break a rule are left out; none at all when the text is no such object.
std::optional<QList<FeedEntry>> parseFeed(const QByteArray &json, const QUrl &feedURL);
// The newest entry later than `current`, skipping `skipped`.
std::optional<FeedEntry> newestEntry(const QList<FeedEntry> &entries, const QString &current,
                                     const std::optional<QString> &skipped);

// The real backend: reads the HTTPS feed, checks the entry's Ed25519 signature before it
// offers it, downloads the archive, checks its length and digest against the signed ones
// before a byte is unpacked, unpacks it into a version folder of its own, switches the
// "current" link and relaunches. An address that is not https is never read.
class FeedUpdater final : public UpdaterObject
{
    Q_OBJECT
public:
    struct Configuration {
        std::optional<QUrl> feedURL; // https only: any other is refused
        QByteArray publicKey; // raw 32 bytes; without one nothing is installed
        QString currentVersion;
        std::optional<Installation> installation;
        QString settingsPath;
        // Starts the program once this process has ended, then ends this one.
        std::function<void(const QString &program)> relaunch;
        std::chrono::milliseconds checkInterval = std::chrono::hours(24);

        static Configuration fromBuild();
    };

    // The settings keys, kept in a file of the updater's own.
    static constexpr char automaticKey[] = "automaticallyChecksForUpdates";
    static constexpr char lastCheckKey[] = "lastUpdateCheckDate";
    static constexpr char skippedKey[] = "skippedVersion";
    static constexpr char firstStartKey[] = "firstStartDate";
    // The program a version folder starts.
    static constexpr char programName[] = "bin/Pelmora";

    FeedUpdater(Configuration configuration, UserDriver &driver, QObject *parent = nullptr);
    ~FeedUpdater() override;

    static UpdaterFactory factory(Configuration configuration);
    // Ends this process and starts `program` once it has gone.
    static void relaunchAfterExit(const QString &program);
    static QByteArray publicKeyFromText(const QString &base64);

    std::optional<UpdateError> start() override;
    void checkForUpdates() override;
    bool canCheckForUpdates() const override { return !m_busy && m_configuration.feedURL.has_value(); }
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool checks) override;
    std::optional<QDateTime> lastUpdateCheckDate() const override;

    // A check as the daily timer makes it.
    void checkInBackground();
    // The version unpacked and waiting to be switched to at quit, if any.
    std::optional<QString> stagedVersion() const { return m_staged; }
    // Switches to the staged version without relaunching (the application is quitting).
    void installStagedOnQuit();

private:
    void begin(bool userInitiated);
    void end(quint64 generation);
    // Ends that session on a later turn of the event loop, once the driver is done with it.
    std::function<void()> endLater(quint64 generation);
    void fail(quint64 generation, int code, const QString &description);
    void offer(quint64 generation, const FeedEntry &entry);
    void chose(quint64 generation, const FeedEntry &entry, Choice choice);
    void readyChose(quint64 generation, const QString &version, Choice choice);
    void installNow(quint64 generation, const QString &version);
    void discardStaged();
    void setBusy(bool busy);
    Action acknowledgement(quint64 generation);
    static QCoro::Task<> checkFlow(QPointer<FeedUpdater> self, quint64 generation, Platform::Cancellation cancel);
    static QCoro::Task<> downloadFlow(QPointer<FeedUpdater> self, quint64 generation, FeedEntry entry,
                                      Platform::Cancellation cancel);
    void scheduleNextCheck();

    Configuration m_configuration;
    UserDriver &m_driver;
    std::unique_ptr<Platform::UserDefaults> m_settings;
    bool m_busy = false;
    bool m_userInitiated = false;
    quint64 m_generation = 0;
    Platform::Cancellation m_cancel;
    QTimer m_timer;
    std::optional<QString> m_staged;
    bool m_insecureFeed = false;
};

} // namespace CorvelKitUpdates
