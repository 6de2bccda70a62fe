/*
 * Holds the update screen's rules and the code that paces its build-up. Inputs arrive whole
 * through setInputs, and the getters derive titles, pill, buttons and progress from them on
 * demand, so no derived text is stored that could go stale. Presses run the other way: pressMain
 * and pressSecondary pick an action by phase. Two coroutines, started by appeared, raise the stage
 * and the revealed count over time; they reach the view through a QPointer because they can
 * outlast it.
 */
#include "CorvelKit/onboarding/UpdatePrompt.h"

#include "CorvelKit/Feedback.h"
#include "Platform/Async.h"

#include <QLocale>
#include <QPointer>
#include <QVariantMap>

#include <chrono>

using namespace std::chrono_literals;

namespace CorvelKit {

using Kind = UpdatePhase::Kind;

// One token per run, so restarting the notes leaves the header's run alone.
struct UpdatePromptView::Tasks {
    Platform::Cancellation appearance;
    Platform::Cancellation notes;
};

UpdatePromptView::UpdatePromptView(QObject *parent)
    : QObject(parent)
    , m_tasks(std::make_unique<Tasks>())
{
}

// The runs are not awaited here. Cancelling ends their waits early, and their QPointer checks stop
// them once the view is gone.
UpdatePromptView::~UpdatePromptView()
{
    m_tasks->appearance.cancel();
    m_tasks->notes.cancel();
}

// Equal inputs emit nothing, so repeated calls with the same state are cheap. The old phase and
// group count must be read before m_inputs is overwritten, since both later checks compare against
// them.
void UpdatePromptView::setInputs(const Inputs &inputs)
{
    if (m_inputs == inputs)
        return;
    const Kind before = m_inputs.phase.kind;
    const int groupsBefore = groupCount();
    m_inputs = inputs;
    emit inputsChanged();
    // Only the step from Downloading to Ready plays the sound and speaks. Starting out in Ready,
    // or reaching it from Available, stays silent.
    if (before == Kind::Downloading && inputs.phase.kind == Kind::Ready) {
        Feedback::play(FeedbackEvent::Success);
        emit announcement(inputs.appName + u' ' + inputs.to + QStringLiteral(" is ready. Restart to finish updating."));
    }
    // A run stops once all groups are revealed, so groups added later need a new one. Off screen
    // nothing starts; the next appeared does it.
    if (m_onScreen && groupCount() != groupsBefore)
        startNotesTask();
}

QVariantList UpdatePromptView::groupsVariant() const
{
    QVariantList list;
    for (const NotesGroup &group : groups())
        list.append(QVariantMap{{QStringLiteral("kind"), int(group.kind)}, {QStringLiteral("notes"), group.notes}});
    return list;
}

// Also decides the height, which drops when the notes go, for example on the move from Downloading
// to Ready.
bool UpdatePromptView::showsNotes() const
{
    const Kind kind = m_inputs.phase.kind;
    return (kind == Kind::Downloading || kind == Kind::Available) && groupCount() > 0;
}

// The switch has no default: a Kind added without a case here falls through to the empty title at
// the end.
QString UpdatePromptView::title() const
{
    const QString &name = m_inputs.appName;
    switch (m_inputs.phase.kind) {
    case Kind::Checking:
        return QStringLiteral("Checking for Updates…");
    case Kind::Available:
    case Kind::Downloading:
        return m_inputs.kind.isImportant ? QStringLiteral("An important update to ") + name + QStringLiteral(" is available")
                                         : QStringLiteral("A new version of ") + name + QStringLiteral(" is available");
    case Kind::Ready:
        return name + u' ' + m_inputs.to + QStringLiteral(" is ready");
    case Kind::Installing:
        return QStringLiteral("Installing ") + name + u' ' + m_inputs.to + u'…';
    case Kind::UpToDate:
        return name + QStringLiteral(" is up to date");
    case Kind::Failed:
        return QStringLiteral("Couldn’t update ") + name;
    }
    return {};
}

QString UpdatePromptView::subtitle() const
{
    switch (m_inputs.phase.kind) {
    case Kind::Failed:
        return m_inputs.phase.message;
    case Kind::Ready:
        return QStringLiteral("Restart now, or it finishes installing when you quit.");
    default:
        return {};
    }
}

bool UpdatePromptView::showsPill() const
{
    return m_inputs.phase.kind != Kind::Failed && m_inputs.phase.kind != Kind::Ready;
}

// With versions 1.2 and 1.3, Available gives 1.2 and 1.3, Installing gives 1.3 for both ends, and
// Checking gives 1.2 for both. Keep this in step with pillTo.
QString UpdatePromptView::pillFrom() const
{
    return m_inputs.phase.kind == Kind::Installing ? m_inputs.to : m_inputs.from;
}

QString UpdatePromptView::pillTo() const
{
    switch (m_inputs.phase.kind) {
    case Kind::Downloading:
    case Kind::Available:
    case Kind::Installing:
        return m_inputs.to;
    default:
        return m_inputs.from;
    }
}

// Only the two phases in which the pill's ends come from different inputs get a sentence of their
// own.
QString UpdatePromptView::pillAccessibilityLabel() const
{
    const Kind kind = m_inputs.phase.kind;
    if (kind == Kind::Downloading || kind == Kind::Available)
        return QStringLiteral("Update from ") + m_inputs.from + QStringLiteral(" to ") + m_inputs.to;
    return {};
}

bool UpdatePromptView::showsOKOnly() const
{
    return m_inputs.phase.kind == Kind::UpToDate || m_inputs.phase.kind == Kind::Failed;
}

bool UpdatePromptView::showsChecking() const { return m_inputs.phase.kind == Kind::Checking; }

bool UpdatePromptView::skipVisible() const
{
    return m_inputs.phase.kind == Kind::Available && !m_inputs.kind.isImportant;
}

QString UpdatePromptView::secondaryTitle() const
{
    switch (m_inputs.phase.kind) {
    case Kind::Available:
    case Kind::Installing:
        return QStringLiteral("Remind Me Later");
    case Kind::Downloading:
    case Kind::Checking:
        return QStringLiteral("Cancel");
    case Kind::Ready:
        return QStringLiteral("Later");
    case Kind::UpToDate:
    case Kind::Failed:
        return QStringLiteral("OK");
    }
    return {};
}

bool UpdatePromptView::secondaryEnabled() const { return m_inputs.phase.kind != Kind::Installing; }

bool UpdatePromptView::secondaryIsCancel() const
{
    return m_inputs.phase.kind == Kind::Downloading || m_inputs.phase.kind == Kind::Checking;
}

// Phases other than Available all get the restart title, even those whose label is hidden;
// mainAccessibleName covers these.
QString UpdatePromptView::mainTitle() const
{
    if (m_inputs.phase.kind == Kind::Available)
        return m_inputs.kind.isInformationOnly ? QStringLiteral("Learn More…") : QStringLiteral("Install Update");
    return QStringLiteral("Restart ") + m_inputs.appName;
}

bool UpdatePromptView::mainLabelVisible() const
{
    return m_inputs.phase.kind != Kind::Downloading && m_inputs.phase.kind != Kind::Installing;
}

// A download without a known fraction gets the spinner, since a bar would have nothing to measure.
int UpdatePromptView::mainOverlay() const
{
    if (m_inputs.phase.kind == Kind::Downloading)
        return m_inputs.phase.fraction ? ProgressBar : Spinner;
    if (m_inputs.phase.kind == Kind::Installing)
        return Spinner;
    return NoOverlay;
}

bool UpdatePromptView::mainTakesClicks() const { return mainLabelVisible(); }

// While an overlay replaces the label, assistive technology would otherwise read a restart title
// that is not on display.
QString UpdatePromptView::mainAccessibleName() const
{
    return mainLabelVisible() ? mainTitle() : QStringLiteral("Installing Update");
}

// Empty unless a fraction is known. A fraction of 0.426 becomes 42.6, rounds to 43 and is followed
// by the locale's percent sign.
QString UpdatePromptView::mainAccessibleValue() const
{
    if (m_inputs.phase.kind != Kind::Downloading || !m_inputs.phase.fraction)
        return {};
    const QLocale locale;
    return locale.toString(qRound(*m_inputs.phase.fraction * 100)) + locale.percent();
}

// Follows the same phases as mainTitle, so the action matches the label: Learn More for
// information-only updates, Install for the rest.
void UpdatePromptView::pressMain()
{
    switch (m_inputs.phase.kind) {
    case Kind::Available:
        if (m_inputs.kind.isInformationOnly)
            learnMore();
        else
            install();
        break;
    case Kind::Ready:
    case Kind::Downloading:
    case Kind::Installing:
        // While it shows progress the button takes no clicks, but Return still reaches it.
        restart();
        break;
    case Kind::UpToDate:
    case Kind::Failed:
        dismiss();
        break;
    case Kind::Checking:
        break;
    }
}

// Must agree with secondaryTitle: "Remind Me Later" and "Later" lead to later, "Cancel" to cancel
// and "OK" to dismiss.
void UpdatePromptView::pressSecondary()
{
    switch (m_inputs.phase.kind) {
    case Kind::Available:
    case Kind::Ready:
        later();
        break;
    case Kind::Downloading:
    case Kind::Checking:
        cancel();
        break;
    case Kind::UpToDate:
    case Kind::Failed:
        dismiss();
        break;
    case Kind::Installing:
        break; // disabled
    }
}

// The stage only rises, so a second appeared, whose run asks for stage 1 again, does not replay
// the header.
void UpdatePromptView::setStage(int stage)
{
    if (stage <= m_stage)
        return;
    m_stage = stage;
    emit stageChanged();
}

// The count only rises. If the groups shrink it stays above their number, and the notes loop then
// has nothing to do.
void UpdatePromptView::setRevealed(int revealed)
{
    if (revealed <= m_revealed)
        return;
    m_revealed = revealed;
    emit revealedChanged();
}

namespace {
// A cancelled wait is ignored: the run takes its remaining steps at once.
QCoro::Task<> headerTask(QPointer<UpdatePromptView> self, Platform::Cancellation cancellation,
                         std::function<void(int)> setStage)
{
    setStage(1);
    co_await Platform::sleep(200ms, cancellation);
    if (self)
        setStage(2);
}

QCoro::Task<> notesTask(QPointer<UpdatePromptView> self, Platform::Cancellation cancellation,
                        std::function<void(int)> setRevealed)
{
    if (!self)
        co_return;
    // On first appearance the header is still at stage 1, so the first group waits 400 ms, which
    // is 200 ms after stage 2. Once the header is complete, new groups start without this delay.
    if (self->stage() < 2) {
        co_await Platform::sleep(400ms, cancellation);
        if (!self)
            co_return;
    }
    // The count is read again on each pass, so groups arriving during the run are included. From a
    // fresh start, three groups show at about 400, 490 and 580 ms. The view is checked again after
    // every wait.
    while (self && self->revealed() < self->groupCount()) {
        setRevealed(self->revealed() + 1);
        co_await Platform::sleep(90ms, cancellation);
    }
}
} // namespace

void UpdatePromptView::startNotesTask()
{
    m_tasks->notes.cancel();
    // A new token is needed, because a run handed the cancelled one would not pause between
    // groups.
    m_tasks->notes = Platform::Cancellation();
    QPointer<UpdatePromptView> self(this);
    Platform::spawn(notesTask(self, m_tasks->notes, [self](int revealed) {
        if (self)
            self->setRevealed(revealed);
    }));
}

void UpdatePromptView::appeared()
{
    // A repeated call while on screen must not start a second pair of runs.
    if (m_onScreen)
        return;
    m_onScreen = true;
    m_tasks->appearance = Platform::Cancellation();
    QPointer<UpdatePromptView> self(this);
    Platform::spawn(headerTask(self, m_tasks->appearance, [self](int stage) {
        if (self)
            self->setStage(stage);
    }));
    // Comes after the header's run, as notesTask looks at the stage to decide on its first wait.
    startNotesTask();
}

// Clearing the flag lets a later appeared start again and keeps setInputs from starting a notes
// run meanwhile.
void UpdatePromptView::disappeared()
{
    m_onScreen = false;
    m_tasks->appearance.cancel();
    m_tasks->notes.cancel();
}

} // namespace CorvelKit
