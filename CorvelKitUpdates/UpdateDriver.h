/*
 * Keeps the state of the update flow in one object: what the screen displays, and the blocks the
 * backend handed over and may be waiting on. The callback overrides fill these, while the screen's
 * actions and screenClosed use them up. Private setters emit a signal only on a real change, so
 * listeners can refresh on each one. After a close the owner has to call screenClosed, or the
 * driver goes on believing a screen is up and presents no other.
 */
#pragma once

#include "CorvelKit/onboarding/UpdatePrompt.h"
#include "CorvelKit/onboarding/WhatsNew.h"
#include "CorvelKitUpdates/UpdateFramework.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace CorvelKitUpdates {

// The user driver: turns the backend's callbacks into the update screen's state, keeps the
// backend's blocks until the user acts or the screen closes, and opens and closes the
// screen through its owner's closures. Main thread only.
class UpdateDriver : public QObject, public UserDriver
{
    Q_OBJECT
    Q_PROPERTY(QString version READ version NOTIFY versionChanged)
    Q_PROPERTY(QString waitingVersion READ waitingVersionText NOTIFY waitingVersionChanged)
    Q_PROPERTY(bool isShowing READ isShowing NOTIFY isShowingChanged)

public:
    using Present = std::function<void(UpdateDriver &)>;
    using Close = std::function<void()>;
    using LoadChangelog = std::function<QCoro::Task<std::optional<CorvelKit::Changelog>>()>;
    using Phase = CorvelKit::UpdatePhase;

    // Each closure may be empty; presenting, closing or loading notes is then left out.
    UpdateDriver(Present present, Close close, LoadChangelog loadChangelog, QObject *parent = nullptr);
    ~UpdateDriver() override;

    // A reference to the live field: the next phase change shows through it, so copy it to keep a
    // value.
    const Phase &phase() const { return m_phase; }
    QString version() const { return m_version; }
    const QList<CorvelKit::Changelog::Release> &releases() const { return m_releases; }
    CorvelKit::UpdateKind kind() const { return m_kind; }
    std::optional<QString> waitingVersion() const { return m_waitingVersion; }
    // For QML, where no waiting version reads as empty text.
    QString waitingVersionText() const { return m_waitingVersion.value_or(QString()); }
    bool isShowing() const { return m_isShowing; }
    // The held blocks have no change signal of their own; a caller has to ask again after some
    // other change.
    bool hasRetryTermination() const { return bool(m_retryTermination); }
    bool hasChoice() const { return bool(m_choice); }
    bool hasCancellation() const { return bool(m_cancellation); }
    bool hasAcknowledgement() const { return bool(m_acknowledgement); }
    bool cancelledWhileExtracting() const { return m_cancelledWhileExtracting; }
    QUrl infoURL() const { return m_infoURL; }

    // UserDriver
    void showUpdatePermissionRequest(PermissionReply reply) override;
    void showUserInitiatedUpdateCheck(Action cancellation) override;
    void showUpdateFound(const UpdateItem &item, const UpdateState &state, Reply reply) override;
    void showUpdateInFocus() override;
    void showUpdateReleaseNotes(const QByteArray &data) override;
    void showUpdateReleaseNotesFailedToDownload(const UpdateError &error) override;
    void showUpdateNotFound(const UpdateError &error, Action acknowledgement) override;
    void showUpdaterError(const UpdateError &error, Action acknowledgement) override;
    void showDownloadInitiated(Action cancellation) override;
    void showDownloadDidReceiveExpectedContentLength(quint64 expectedContentLength) override;
    void showDownloadDidReceiveData(quint64 length) override;
    void showDownloadDidStartExtractingUpdate() override;
    void showExtractionReceivedProgress(double progress) override;
    void showReadyToInstallAndRelaunch(Reply reply) override;
    void showInstallingUpdate(bool applicationTerminated, Action retryTerminatingApplication) override;
    void showUpdateInstalledAndRelaunched(bool relaunched, Action acknowledgement) override;
    void dismissUpdateInstallation() override;

    // The owner calls this once each time the update window has closed, however it closed.
    void screenClosed();

    // The screen's actions.
    void install();
    void skip();
    void later();
    void restart();
    void cancel();
    void dismiss();
    void learnMore();
    CorvelKit::UpdateActions actions();

    static QString errorMessage(const UpdateError &error);

signals:
    void phaseChanged();
    void versionChanged();
    void releasesChanged();
    void kindChanged();
    void waitingVersionChanged();
    void isShowingChanged();

private:
    void show();
    void respond(Choice choice, bool closing);
    void setPhase(const Phase &phase);
    void setVersion(const QString &version);
    void setReleases(const QList<CorvelKit::Changelog::Release> &releases);
    void setKind(CorvelKit::UpdateKind kind);
    void setWaitingVersion(const std::optional<QString> &version);
    void setShowing(bool showing);
    Phase foundPhase() const;
    // Static and taking its arguments by value, so the coroutine keeps its own copies and never
    // leans on a driver deleted while it waits.
    static QCoro::Task<> loadReleases(QPointer<UpdateDriver> self, QString version);

    // Starts as checking, so a first check by the user sets an equal phase and emits no change.
    Phase m_phase = Phase::checking();
    QString m_version;
    QList<CorvelKit::Changelog::Release> m_releases;
    CorvelKit::UpdateKind m_kind;
    // Set when a scheduled check finds an update with no screen up; m_choice holds the matching
    // reply meanwhile.
    std::optional<QString> m_waitingVersion;
    bool m_isShowing = false;
    // The answer to an offer, either to install a found update or to relaunch into a ready one.
    // Storing a new one lets go of this copy of the old.
    Reply m_choice;
    // Belongs to a running check or download and is empty during extraction, which cancel relies
    // on.
    Action m_cancellation;
    // Held while an error or a no-update result is on screen; screenClosed runs it.
    Action m_acknowledgement;
    // Outlives the screen and repeated use; dismissUpdateInstallation clears it.
    Action m_retryTermination;
    // Set by cancel, used up by showReadyToInstallAndRelaunch and reset by
    // dismissUpdateInstallation.
    bool m_cancelledWhileExtracting = false;
    QUrl m_infoURL;
    // Kept from showUpdateFound so that a waiting offer can still pick its phase when it is shown
    // later.
    int m_stage = 0;
    // Zero stands for an unknown length, for which no progress is worked out.
    quint64 m_expectedLength = 0;
    quint64 m_receivedLength = 0;
    Present m_present;
    Close m_close;
    LoadChangelog m_loadChangelog;
};

} // namespace CorvelKitUpdates
