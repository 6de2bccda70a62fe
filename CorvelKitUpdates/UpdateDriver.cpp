/*
 * Turns the backend's callbacks into a phase, a version, release notes and a kind that the screen
 * reads through change signals. Blocks that arrive with a callback are parked in fields until a
 * button method such as install or cancel, or screenClosed, takes and runs them. An offer from a
 * scheduled check with no screen up waits, unseen, until showUpdateInFocus shows it. The showing
 * flag rises in show and falls only in screenClosed, so a close request alone doesn't change it.
 * Download and extraction share one bar, split at 0.9.
 */
#include "CorvelKitUpdates/UpdateDriver.h"

#include "CorvelKitUpdates/UpdateWindow.h"
#include "Platform/Async.h"
#include "Platform/session/UrlOpener.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace CorvelKitUpdates {

namespace {
// Clears the field before the block runs, so a block that calls back in finds it gone.
template<typename B>
B take(B &field)
{
    return std::exchange(field, B());
}
} // namespace

UpdateDriver::UpdateDriver(Present present, Close close, LoadChangelog loadChangelog, QObject *parent)
    : QObject(parent)
    , m_present(std::move(present))
    , m_close(std::move(close))
    , m_loadChangelog(std::move(loadChangelog))
{
}

UpdateDriver::~UpdateDriver() = default;

void UpdateDriver::setPhase(const Phase &phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    emit phaseChanged();
}

void UpdateDriver::setVersion(const QString &version)
{
    if (m_version == version)
        return;
    m_version = version;
    emit versionChanged();
}

void UpdateDriver::setReleases(const QList<CorvelKit::Changelog::Release> &releases)
{
    if (m_releases == releases)
        return;
    m_releases = releases;
    emit releasesChanged();
}

void UpdateDriver::setKind(CorvelKit::UpdateKind kind)
{
    if (m_kind == kind)
        return;
    m_kind = kind;
    emit kindChanged();
}

void UpdateDriver::setWaitingVersion(const std::optional<QString> &version)
{
    if (m_waitingVersion == version)
        return;
    m_waitingVersion = version;
    emit waitingVersionChanged();
}

void UpdateDriver::setShowing(bool showing)
{
    if (m_isShowing == showing)
        return;
    m_isShowing = showing;
    emit isShowingChanged();
}

UpdateDriver::Phase UpdateDriver::foundPhase() const
{
    // Stage 2 needs only a restart, so it skips the install offer; stages 0 and 1 both start from
    // the available phase.
    return m_stage == 2 ? Phase::ready() : Phase::available();
}

void UpdateDriver::show()
{
    if (m_isShowing)
        return;
    // The flag rises before the present closure runs, so a nested call to show from inside it
    // returns at once.
    setShowing(true);
    if (m_present)
        m_present(*this);
}

void UpdateDriver::showUpdatePermissionRequest(PermissionReply reply)
{
    // Answered at once without asking the user: automatic checks on, no system profile sent.
    reply(PermissionResponse{true, false});
}

void UpdateDriver::showUserInitiatedUpdateCheck(Action cancellation)
{
    m_cancellation = std::move(cancellation);
    setPhase(Phase::checking());
    show();
}

void UpdateDriver::showUpdateFound(const UpdateItem &item, const UpdateState &state, Reply reply)
{
    m_infoURL = item.infoURL;
    // The check is over, so closing the screen must now answer the offer through m_choice and not
    // cancel a check.
    m_cancellation = Action();
    m_choice = std::move(reply);
    m_stage = state.stage;
    setKind({item.isCritical, item.isInformationOnly});
    setVersion(item.displayVersionString);
    // Notes of an earlier offer go now; if the changelog can't be loaded, the list stays empty.
    setReleases({});

    // The coroutine gets a weak pointer and its own copy of the version, since the driver may go
    // and m_version may change while it waits.
    Platform::spawn(loadReleases(QPointer<UpdateDriver>(this), m_version));

    // A scheduled check opens no window. The reply stays in m_choice and the phase is untouched
    // until showUpdateInFocus; if a screen is already up, the offer takes it over instead.
    if (!state.userInitiated && !m_isShowing) {
        setWaitingVersion(m_version);
        return;
    }
    setPhase(foundPhase());
    show();
}

QCoro::Task<> UpdateDriver::loadReleases(QPointer<UpdateDriver> self, QString version)
{
    if (!self || !self->m_loadChangelog)
        co_return;
    // The driver can be deleted during this wait, which is why self is tested again afterwards.
    std::optional<CorvelKit::Changelog> changelog = co_await self->m_loadChangelog();
    // Another update found meanwhile owns the notes now.
    if (!self || !changelog || self->m_version != version)
        co_return;
    self->setReleases(changelog->releasesAfter(CorvelKit::WhatsNewLaunch::currentVersion(), version));
}

void UpdateDriver::showUpdateInFocus()
{
    // An open screen is only raised. Otherwise a parked offer comes first, shown in the phase of
    // its stage; with no offer left, a retry block brings back the ready phase, whose restart runs
    // that block.
    if (m_isShowing) {
        UpdateWindow::host().bringToFront();
    } else if (m_choice) {
        setWaitingVersion(std::nullopt);
        setPhase(foundPhase());
        show();
    } else if (m_retryTermination) {
        setPhase(Phase::ready());
        show();
    }
}

void UpdateDriver::showUpdateReleaseNotes(const QByteArray &) {}

void UpdateDriver::showUpdateReleaseNotesFailedToDownload(const UpdateError &) {}

void UpdateDriver::showUpdateNotFound(const UpdateError &error, Action acknowledgement)
{
    m_cancellation = Action();
    m_acknowledgement = std::move(acknowledgement);
    const QVariant reason = error.userInfo.value(QString::fromLatin1(noUpdateFoundReasonKey));
    bool isNumber = false;
    // A reason stored as text is not taken as a number, even if it would parse as one.
    const qlonglong number = reason.isValid() && reason.typeId() != QMetaType::QString ? reason.toLongLong(&isNumber) : 0;
    // Reasons 3 to 5 show as a failure, everything else as up to date: 4 gives failed, while 2, a
    // missing reason or text gives upToDate.
    if (isNumber && number >= 3 && number <= 5) {
        setPhase(Phase::failed(error.localizedRecoverySuggestion.isEmpty() ? error.localizedDescription
                                                                          : error.localizedRecoverySuggestion));
    } else {
        setPhase(Phase::upToDate());
    }
    show();
}

void UpdateDriver::showUpdaterError(const UpdateError &error, Action acknowledgement)
{
    m_cancellation = Action();
    m_choice = Reply();
    setWaitingVersion(std::nullopt);
    // With no screen up the error opens none; it is acknowledged at once so the backend can go on.
    if (!m_isShowing) {
        acknowledgement();
        return;
    }
    m_acknowledgement = std::move(acknowledgement);
    setPhase(Phase::failed(errorMessage(error)));
}

void UpdateDriver::showDownloadInitiated(Action cancellation)
{
    m_cancellation = std::move(cancellation);
    // Both counts restart, so a second download doesn't begin with the bytes of the one before.
    m_expectedLength = 0;
    m_receivedLength = 0;
    setPhase(Phase::downloading());
}

void UpdateDriver::showDownloadDidReceiveExpectedContentLength(quint64 expectedContentLength)
{
    m_expectedLength = expectedContentLength;
}

void UpdateDriver::showDownloadDidReceiveData(quint64 length)
{
    m_receivedLength += length;
    // Without an expected length there is no share to work out, so the bar stays where
    // showDownloadInitiated put it.
    if (m_expectedLength == 0)
        return;
    // Capped at 1 so that more data than announced can't run into the extraction's part of the
    // bar. With 50 of 200 bytes, done is 0.25 and the phase gets 0.225.
    const double done = std::min(double(m_receivedLength) / double(m_expectedLength), 1.0);
    setPhase(Phase::downloading(done * 0.9));
}

void UpdateDriver::showDownloadDidStartExtractingUpdate()
{
    // From here on cancel finds no block, which is what makes it set m_cancelledWhileExtracting
    // instead.
    m_cancellation = Action();
    setPhase(Phase::downloading(0.9));
}

void UpdateDriver::showExtractionReceivedProgress(double progress)
{
    // The bar never runs outside [0, 1], whatever the backend reports.
    const double p = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    // Extraction fills the last tenth: a progress of 0.5 gives 0.95. NaN has to be caught above
    // because clamp would let it through.
    setPhase(Phase::downloading(0.9 + p * 0.1));
}

void UpdateDriver::showReadyToInstallAndRelaunch(Reply reply)
{
    // A cancel made during extraction had no block to run, so it is honoured here, once, as a
    // skip. A screen closed without that flag gets a dismiss, as nobody is there to press restart.
    if (m_cancelledWhileExtracting) {
        m_cancelledWhileExtracting = false;
        reply(Choice::skip);
    } else if (!m_isShowing) {
        reply(Choice::dismiss);
    } else {
        m_choice = std::move(reply);
        setPhase(Phase::ready());
    }
}

void UpdateDriver::showInstallingUpdate(bool applicationTerminated, Action retryTerminatingApplication)
{
    if (!applicationTerminated) {
        // Stored before the screen closes; screenClosed leaves this block alone, so restart can
        // still use it after showUpdateInFocus reopens the screen.
        m_retryTermination = std::move(retryTerminatingApplication);
        if (m_close)
            m_close();
    } else {
        setPhase(Phase::installing());
    }
}

void UpdateDriver::showUpdateInstalledAndRelaunched(bool, Action acknowledgement)
{
    acknowledgement();
}

void UpdateDriver::dismissUpdateInstallation()
{
    // The blocks are emptied before the close request, so the screenClosed that follows finds
    // nothing to answer.
    m_choice = Reply();
    m_cancellation = Action();
    m_acknowledgement = Action();
    m_retryTermination = Action();
    m_cancelledWhileExtracting = false;
    setWaitingVersion(std::nullopt);
    if (m_isShowing && m_close)
        m_close();
}

void UpdateDriver::screenClosed()
{
    // The flag falls first, so a block that calls back into the driver finds the screen closed.
    // Closing the window then counts as cancelling a running check or download, dismissing an open
    // offer and acknowledging a shown result.
    setShowing(false);
    if (Action cancellation = take(m_cancellation))
        cancellation();
    if (Reply choice = take(m_choice))
        choice(Choice::dismiss);
    if (Action acknowledgement = take(m_acknowledgement))
        acknowledgement();
}

void UpdateDriver::respond(Choice choice, bool closing)
{
    // The reply is taken before the close request, so screenClosed has no choice left and doesn't
    // send a dismiss after this answer.
    if (Reply reply = take(m_choice)) {
        if (choice == Choice::install && m_phase.kind == Phase::Kind::Available)
            setPhase(Phase::downloading());
        reply(choice);
    }
    if (closing && m_close)
        m_close();
}

void UpdateDriver::install()
{
    Reply reply = take(m_choice);
    // A second press finds the reply already taken and does nothing.
    if (!reply)
        return;
    // The phase changes before the reply runs, so callbacks made from inside the reply build on
    // it. An offer in the ready phase keeps that phase.
    if (m_phase.kind == Phase::Kind::Available)
        setPhase(Phase::downloading());
    reply(Choice::install);
}

void UpdateDriver::skip() { respond(Choice::skip, true); }

void UpdateDriver::later() { respond(Choice::dismiss, true); }

void UpdateDriver::restart()
{
    if (m_choice)
        install();
    else if (m_retryTermination)
        m_retryTermination(); // kept for a further try
}

void UpdateDriver::cancel()
{
    // A check or download is cancelled now; in the downloading phase with no block held, the wish
    // is remembered until showReadyToInstallAndRelaunch.
    if (Action cancellation = take(m_cancellation))
        cancellation();
    else if (m_phase.kind == Phase::Kind::Downloading)
        m_cancelledWhileExtracting = true;
    if (m_close)
        m_close();
}

void UpdateDriver::dismiss()
{
    if (m_close)
        m_close();
}

void UpdateDriver::learnMore()
{
    // Only a secure page is opened; the feed is outside input.
    if (m_infoURL.isValid() && m_infoURL.scheme() == QLatin1String("https"))
        Platform::UrlOpener::shared().open(m_infoURL);
    // The offer is put off and the screen closed whether or not a page was opened.
    respond(Choice::dismiss, true);
}

CorvelKit::UpdateActions UpdateDriver::actions()
{
    QPointer<UpdateDriver> self(this);
    auto bind = [self](void (UpdateDriver::*member)()) {
        return [self, member] {
            if (self)
                (self.data()->*member)();
        };
    };
    // The order is positional and has to match the members of UpdateActions.
    return {bind(&UpdateDriver::install), bind(&UpdateDriver::skip),   bind(&UpdateDriver::later),
            bind(&UpdateDriver::restart), bind(&UpdateDriver::cancel), bind(&UpdateDriver::dismiss),
            bind(&UpdateDriver::learnMore)};
}

QString UpdateDriver::errorMessage(const UpdateError &error)
{
    // The codes mean something only within this domain. Errors from elsewhere, and codes without a
    // sentence here, keep their own description.
    if (error.domain == QLatin1String(errorDomain)) {
        switch (error.code) {
        case 1002:
        case 2001:
            return QStringLiteral("The update server can’t be reached. Check your connection and try again.");
        case 3001:
        case 3002:
        case 4009:
            return QStringLiteral("The update couldn’t be verified, so nothing was installed.");
        default:
            break;
        }
    }
    return error.localizedDescription;
}

} // namespace CorvelKitUpdates
