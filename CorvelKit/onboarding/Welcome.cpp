/*
 * Drives a checklist of welcome steps as a list model, with a timed entrance and feedback on
 * completion. The caller owns the truth about which steps are done and passes new lists to
 * setSteps, which swaps the rows and signals what differs. The first unfinished step is the
 * current one, and the hero, badges, controls and opacity follow from it. runStep starts a step's
 * action and marks it as working, but the action's return does not mark it done; only a new list
 * does. Sounds wait until the entrance has settled.
 */
#include "CorvelKit/onboarding/Welcome.h"

#include <QCoreApplication>

#include <chrono>

namespace CorvelKit {

using namespace std::chrono_literals;

WelcomeModel::WelcomeModel(Texts texts, QList<WelcomeStep> steps, Callback onFinish, std::optional<Callback> onSkip,
                           QObject *parent)
    : QAbstractListModel(parent),
      m_texts(std::move(texts)),
      m_steps(std::move(steps)),
      m_onFinish(std::move(onFinish)),
      m_onSkip(std::move(onSkip)),
      m_play([](FeedbackEvent event) { Feedback::play(event); })
{
}

// The entrance may still be waiting. It resumes, finds its QPointer empty and stops without
// touching the model.
WelcomeModel::~WelcomeModel()
{
    if (m_entrance)
        m_entrance->cancel();
}

int WelcomeModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, so a valid parent has none to report.
    return parent.isValid() ? 0 : int(m_steps.size());
}

QHash<int, QByteArray> WelcomeModel::roleNames() const
{
    return {
        {IdRole, "stepId"},
        {TitleRole, "title"},
        {DetailRole, "detail"},
        {ActionTitleRole, "actionTitle"},
        {NumberRole, "number"},
        {IsDoneRole, "isDone"},
        {IsCurrentRole, "isCurrent"},
        {IsWorkingRole, "isWorking"},
        {ProgressRole, "progress"},
        {BadgeSymbolRole, "badgeSymbol"},
        {BadgeColorRole, "badgeColor"},
        {BadgeLabelRole, "badgeLabel"},
        {ControlRole, "control"},
        {OpacityRole, "rowOpacity"},
    };
}

QVariant WelcomeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_steps.size())
        return {};
    const WelcomeStep &step = m_steps.at(index.row());
    const int number = index.row() + 1;
    // The isDone check keeps a finished step from passing as current when it shares its id with an
    // unfinished one.
    const bool isCurrent = step.id == currentStepId() && !step.isDone;
    // A step already done is not shown as working even if its action has yet to return.
    const bool isWorking = m_working == step.id && !step.isDone;
    switch (role) {
    case IdRole:
        return step.id;
    case TitleRole:
        return step.title;
    case DetailRole:
        return step.detail;
    case ActionTitleRole:
        return step.actionTitle;
    case NumberRole:
        return number;
    case IsDoneRole:
        return step.isDone;
    case IsCurrentRole:
        return isCurrent;
    case IsWorkingRole:
        return isWorking;
    case ProgressRole:
        // An invalid QVariant reaches QML as undefined, which keeps "no progress" distinct from a
        // progress of 0.
        return step.progress ? QVariant(*step.progress) : QVariant();
    case BadgeSymbolRole:
        return badgeSymbol(step, number, isCurrent);
    case BadgeColorRole:
        return int(badgeColor(step, isCurrent));
    case BadgeLabelRole:
        return badgeLabel(step, number);
    case ControlRole:
        return int(control(step, isCurrent, isWorking));
    case OpacityRole:
        return rowOpacity(step, isCurrent);
    default:
        return {};
    }
}

QString WelcomeModel::welcomeTitle() const
{
    return tr("Welcome to ") + m_texts.appName;
}

QString WelcomeModel::finishedTitle() const
{
    return tr("You’re all set");
}

// Goes by list order, not by when steps were completed: with done, open, done, the second is
// current. Empty when all are done or there are no steps.
std::optional<WelcomeStep> WelcomeModel::currentStep() const
{
    for (const WelcomeStep &step : m_steps)
        if (!step.isDone)
            return step;
    return std::nullopt;
}

QString WelcomeModel::currentStepId() const
{
    const auto step = currentStep();
    return step ? step->id : QString();
}

QStringList WelcomeModel::doneStepIds() const
{
    QStringList ids;
    for (const WelcomeStep &step : m_steps)
        if (step.isDone)
            ids.append(step.id);
    return ids;
}

// Only a symbol icon gives way to the current step's symbol; another kind stays put. With no step
// left it returns to the configured icon.
HeroIcon WelcomeModel::heroIcon() const
{
    const auto step = currentStep();
    if (m_texts.icon.kind == HeroIcon::Kind::Symbol && step)
        return HeroIcon::symbol(step->systemImage);
    return m_texts.icon;
}

QColor WelcomeModel::heroTint() const
{
    const auto step = currentStep();
    // The same condition as in heroIcon, so symbol and tint switch together.
    if (m_texts.icon.kind == HeroIcon::Kind::Symbol && step)
        return step->tint;
    return m_texts.tint;
}

// Each distinct title once, in order of first appearance, for done steps as well.
QStringList WelcomeModel::actionTitles() const
{
    QStringList titles;
    for (const WelcomeStep &step : m_steps)
        if (!titles.contains(step.actionTitle))
            titles.append(step.actionTitle);
    return titles;
}

// Takes a snapshot of the derived values, swaps the list, then emits only the signals whose value
// changed. The snapshot has to come first, because these values are computed from m_steps.
void WelcomeModel::setSteps(QList<WelcomeStep> steps)
{
    const QStringList doneBefore = doneStepIds();
    const QString currentBefore = currentStepId();
    const bool finishedBefore = isFinished();
    const int heroKindBefore = heroKind();
    const QString heroNameBefore = heroName();
    const QColor heroTintBefore = heroTint();
    const QStringList titlesBefore = actionTitles();
    // Said before the rows change, so that they know how to show it; a new list of
    // rows is made anew and shows itself at once.
    QStringList doneNext;
    for (const WelcomeStep &step : steps)
        if (step.isDone)
            doneNext.append(step.id);
    // Rows animate only if the count is unchanged and the done ids differ; a mere change of title
    // or progress does not count.
    const bool rowsAnimate = steps.size() == m_steps.size() && doneNext != doneBefore;
    if (rowsAnimate) {
        m_doneStepsChanging = true;
        emit doneStepsChangingChanged();
    }

    // A different count resets the model, which rebuilds the rows. The same count keeps them and
    // reports changed data, even if the ids are different.
    if (steps.size() != m_steps.size()) {
        beginResetModel();
        m_steps = std::move(steps);
        endResetModel();
        // The minimum height depends on the number of rows too, so it is announced although no new
        // height was reported.
        emit tallestStepsChanged();
    } else {
        m_steps = std::move(steps);
        // An empty list has no first or last index to report.
        if (!m_steps.isEmpty())
            emit dataChanged(index(0), index(int(m_steps.size()) - 1));
    }

    // From here on the new list is in place, so handlers of these signals read the new state.
    if (finishedBefore != isFinished())
        emit finishedChanged();
    if (currentBefore != currentStepId())
        emit currentStepChanged();
    if (heroKindBefore != heroKind() || heroNameBefore != heroName() || heroTintBefore != heroTint())
        emit heroChanged();
    if (titlesBefore != actionTitles())
        emit actionTitlesChanged();
    const QStringList doneAfter = doneStepIds();
    if (doneAfter != doneBefore)
        completionHandler(doneBefore, doneAfter);
    // Lowered last, so the flag holds throughout the row update and the signals that follow it.
    if (rowsAnimate) {
        m_doneStepsChanging = false;
        emit doneStepsChangingChanged();
    }
}

void WelcomeModel::completionHandler(const QStringList &before, const QStringList &after)
{
    // A step that became done stops counting as working even before its action returns.
    if (m_working && after.contains(*m_working))
        setWorking(std::nullopt);
    // Only a growing number of done steps earns feedback. Undoing a step, or swapping one done
    // step for another, passes quietly.
    if (after.size() <= before.size())
        return;
    const bool finished = isFinished();
    if (finished) {
        // A counter rather than a flag, so finishing a second time is also seen as a change.
        ++m_celebration;
        emit celebrationChanged();
    }
    // Steps found done while the entrance still runs make no sound. Going from two to three done
    // of three plays Celebrate, from one to two Selection. The celebration count above rises
    // either way.
    if (m_settled && m_play)
        m_play(finished ? FeedbackEvent::Celebrate : FeedbackEvent::Selection);
}

void WelcomeModel::setWorking(std::optional<QString> working)
{
    if (working == m_working)
        return;
    m_working = std::move(working);
    emit workingChanged();
    // Only these two roles depend on m_working. All rows are reported, as both the step that
    // stopped and the one that started may need redrawing.
    if (!m_steps.isEmpty())
        emit dataChanged(index(0), index(int(m_steps.size()) - 1), {IsWorkingRole, ControlRole});
}

void WelcomeModel::runStep(const QString &id)
{
    if (m_working)
        return; // one action at a time; presses meanwhile are ignored
    const auto found = std::find_if(m_steps.cbegin(), m_steps.cend(), [&](const WelcomeStep &step) { return step.id == id; });
    if (found == m_steps.cend())
        return;
    // Must precede the spawn: an action that finishes at once clears the mark in runAction, and
    // setting it afterwards would leave the step working for good.
    setWorking(id);
    Platform::spawn(runAction(QPointer<WelcomeModel>(this), id, found->action));
}

// The action is taken by value so that it, and whatever its lambda captured, lives in the
// coroutine until the work is finished, even if the steps are replaced meanwhile.
QCoro::Task<> WelcomeModel::runAction(QPointer<WelcomeModel> self, QString id, std::function<QCoro::Task<>()> action)
{
    // A step without an action is simply released again.
    if (action)
        co_await action();
    // The action may outlive the checklist, and another step may be working by now.
    if (!self || self->m_working != id)
        co_return;
    self->setWorking(std::nullopt);
}

void WelcomeModel::finish()
{
    if (m_onFinish)
        m_onFinish();
}

void WelcomeModel::skip()
{
    // Two checks: there may be no skip callback, or one that holds no function.
    if (m_onSkip && *m_onSkip)
        (*m_onSkip)();
}

void WelcomeModel::reportStepsHeight(double height)
{
    // Written as a negation so that NaN is turned away as well. The height only grows, which keeps
    // the layout from shrinking when a shorter step is shown.
    if (!(height > m_tallestSteps))
        return;
    m_tallestSteps = height;
    emit tallestStepsChanged();
}

// Allows 43 per row and 20 per gap: three steps need 129 + 40 = 169. One step comes to 43 and is
// raised to the floor of 50, as is an empty list, whose gap count is held at 0. A taller reported
// height wins.
double WelcomeModel::minimumStepsHeight(qsizetype steps, double tallest)
{
    const double rows = 43.0 * double(steps) + 20.0 * double(std::max<qsizetype>(steps - 1, 0));
    return std::max({50.0, rows, tallest});
}

void WelcomeModel::setStage(int stage)
{
    if (stage <= m_stage)
        return; // never back
    m_stage = stage;
    emit stageChanged();
}

void WelcomeModel::startEntrance()
{
    // The token stays set after the entrance ends or is cancelled, so later calls do not replay
    // it.
    if (m_entrance)
        return;
    m_entrance = Platform::Cancellation();
    Platform::spawn(entrance(*m_entrance));
}

// Does not stop the entrance but hurries it: the remaining waits are cut short and the model still
// settles.
void WelcomeModel::cancelEntrance()
{
    if (m_entrance)
        m_entrance->cancel();
}

// Stages 1, 2 and 3 come at about 0, 260 and 440 ms, and the model settles at about 1120 ms. After
// each wait the model may be gone, so self is tested before any member is used.
QCoro::Task<> WelcomeModel::entrance(Platform::Cancellation cancellation)
{
    QPointer<WelcomeModel> self(this);
    // A wait cut short by cancellation is ignored: the stages go on at once.
    setStage(1);
    co_await Platform::sleep(260ms, cancellation);
    if (!self)
        co_return;
    setStage(2);
    co_await Platform::sleep(180ms, cancellation);
    if (!self)
        co_return;
    setStage(3);
    co_await Platform::sleep(180ms, cancellation);
    if (!self)
        co_return;
    co_await Platform::sleep(500ms, cancellation);
    if (!self)
        co_return;
    // From now on completionHandler plays its sounds.
    m_settled = true;
    emit settledChanged();
}

// Builds a symbol name from the step's number: step 2 gives "2.circle.fill" when current and
// "2.circle" otherwise. A done step loses its number to the checkmark.
QString WelcomeModel::badgeSymbol(const WelcomeStep &step, int number, bool isCurrent)
{
    if (step.isDone)
        return QStringLiteral("checkmark.circle.fill");
    return QString::number(number) + (isCurrent ? QStringLiteral(".circle.fill") : QStringLiteral(".circle"));
}

WelcomeModel::BadgeColor WelcomeModel::badgeColor(const WelcomeStep &step, bool isCurrent)
{
    if (step.isDone)
        return BadgeColor::Green;
    return isCurrent ? BadgeColor::Accent : BadgeColor::Secondary;
}

QString WelcomeModel::badgeLabel(const WelcomeStep &step, int number)
{
    return step.isDone ? tr("Done") : tr("Step %1").arg(number);
}

// The order decides: known progress beats the spinner, and an unfinished step shows its bar even
// when not current. A step that is neither done nor current keeps its button, but disabled.
WelcomeModel::Control WelcomeModel::control(const WelcomeStep &step, bool isCurrent, bool isWorking)
{
    if (!step.isDone && step.progress)
        return Control::ProgressBar;
    if (isWorking)
        return Control::Spinner;
    if (step.isDone)
        return Control::None;
    return isCurrent ? Control::ProminentButton : Control::DisabledButton;
}

// Only steps still ahead are dimmed.
double WelcomeModel::rowOpacity(const WelcomeStep &step, bool isCurrent)
{
    return isCurrent || step.isDone ? 1.0 : 0.6;
}

} // namespace CorvelKit
