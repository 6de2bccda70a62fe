#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

// The update backend as the driver and the updater see it: an updater object that checks,
// downloads, verifies and installs, and calls a user driver back on the main thread.
namespace CorvelKitUpdates {

// Errors of the backend carry this domain; the driver picks its sentences by code.
inline constexpr char errorDomain[] = "CorvelKitUpdates";
// In an update-not-found error: the reason, under this user-info key, as a number.
inline constexpr char noUpdateFoundReasonKey[] = "noUpdateFoundReason";

enum ErrorCode : int {
    noUpdateError = 1001,
    feedError = 1002,        // the feed couldn't be had or read
    downloadError = 2001,
    unarchivingError = 3000, // the archive couldn't be unpacked or holds a member it may not
    signatureError = 3001,
    validationError = 3002,  // wrong length, no key to check with
    installationError = 4000,
};

enum NoUpdateFoundReason : int {
    unknownReason = 0,
    onLatestVersion = 1,
    onNewerThanLatestVersion = 2,
};

struct UpdateError {
    QString domain = QString::fromLatin1(errorDomain);
    int code = 0;
    QString localizedDescription;
    QString localizedRecoverySuggestion;
    QVariantMap userInfo;
};

struct UpdateItem {
    bool isCritical = false;
    bool isInformationOnly = false;
    QUrl infoURL; // empty when none
    QString displayVersionString;
};

struct UpdateState {
    int stage = 0; // 0 not downloaded, 1 downloaded, 2 ready to install on relaunch
    bool userInitiated = false;
};

// A choice handed back for an update on offer.
enum class Choice : int { skip = 0, install = 1, dismiss = 2 };

struct PermissionResponse {
    bool automaticUpdateChecks = true;
    bool sendSystemProfile = false;
};

// A block the backend hands the driver. A one-shot block runs at most once; a block whose
// last copy goes away without having run runs its fallback instead (when it has one), so
// the backend never waits on a reply the driver dropped.
template<typename... Args>
class Block
{
    struct State {
        std::function<void(Args...)> action;
        std::function<void()> fallback;
        bool repeatable = false;
        bool ran = false;
        ~State()
        {
            if (!ran && fallback)
                fallback();
        }
    };

public:
    Block() = default;
    explicit Block(std::function<void(Args...)> action, std::function<void()> fallback = {}, bool repeatable = false)
        : d(std::make_shared<State>())
    {
        d->action = std::move(action);
        d->fallback = std::move(fallback);
        d->repeatable = repeatable;
    }
    static Block repeating(std::function<void(Args...)> action) { return Block(std::move(action), {}, true); }

    void operator()(Args... args) const
    {
        if (!d || (d->ran && !d->repeatable))
            return;
        d->ran = true;
        if (d->repeatable) {
            d->action(args...);
            return;
        }
        auto action = std::move(d->action);
        if (action)
            action(args...);
    }
    explicit operator bool() const { return d != nullptr; }

private:
    std::shared_ptr<State> d;
};

using Reply = Block<Choice>;
using PermissionReply = Block<PermissionResponse>;
using Action = Block<>;

// The seventeen callbacks, on the main thread, in the order the backend knows them.
class UserDriver
{
public:
    virtual ~UserDriver() = default;
    virtual void showUpdatePermissionRequest(PermissionReply reply) = 0;
    virtual void showUserInitiatedUpdateCheck(Action cancellation) = 0;
    virtual void showUpdateFound(const UpdateItem &item, const UpdateState &state, Reply reply) = 0;
    virtual void showUpdateInFocus() = 0;
    virtual void showUpdateReleaseNotes(const QByteArray &data) = 0;
    virtual void showUpdateReleaseNotesFailedToDownload(const UpdateError &error) = 0;
    virtual void showUpdateNotFound(const UpdateError &error, Action acknowledgement) = 0;
    virtual void showUpdaterError(const UpdateError &error, Action acknowledgement) = 0;
    virtual void showDownloadInitiated(Action cancellation) = 0;
    virtual void showDownloadDidReceiveExpectedContentLength(quint64 expectedContentLength) = 0;
    virtual void showDownloadDidReceiveData(quint64 length) = 0;
    virtual void showDownloadDidStartExtractingUpdate() = 0;
    virtual void showExtractionReceivedProgress(double progress) = 0;
    virtual void showReadyToInstallAndRelaunch(Reply reply) = 0;
    virtual void showInstallingUpdate(bool applicationTerminated, Action retryTerminatingApplication) = 0;
    virtual void showUpdateInstalledAndRelaunched(bool relaunched, Action acknowledgement) = 0;
    virtual void dismissUpdateInstallation() = 0;
};

// The backend's updater object, one per process.
class UpdaterObject : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // None when it started; otherwise why not.
    virtual std::optional<UpdateError> start() = 0;
    virtual void checkForUpdates() = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool checks) = 0;
    virtual std::optional<QDateTime> lastUpdateCheckDate() const = 0;

signals:
    void lastUpdateCheckDateChanged();
    void canCheckForUpdatesChanged();
};

// Makes the updater object for a driver; the updater owns what it returns.
using UpdaterFactory = std::function<std::unique_ptr<UpdaterObject>(UserDriver &driver)>;

} // namespace CorvelKitUpdates
