/*
 * Declares the data an update screen is fed and the object that turns it into bindable properties.
 * A caller fills Inputs, including an UpdatePhase and UpdateKind, and hands it to setInputs; one
 * inputsChanged then refreshes everything derived from it. Button presses leave through the
 * callbacks in UpdateActions. Only the stage and the revealed count change on their own, between
 * appeared and disappeared, and each has its own signal.
 */
#pragma once

#include "CorvelKit/onboarding/WhatsNew.h"

#include <QObject>
#include <QVariantList>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace CorvelKit {

// What the update screen shows, set by the update driver.
struct UpdatePhase {
    // Lets Q_ENUM work in a type that is not a QObject. The macro ends in a private section, hence
    // the explicit public below.
    Q_GADGET
public:
    // phaseKind passes these to QML as plain integers, Downloading being 0 and UpToDate 6, so
    // reordering them changes what QML receives.
    enum class Kind { Downloading, Failed, Checking, Available, Ready, Installing, UpToDate };
    Q_ENUM(Kind)

    Kind kind = Kind::Checking;
    std::optional<double> fraction; // downloading only; none until a total size is known
    QString message;                // failed only

    // The factories fill the members by position (kind, fraction, message), so the order of the
    // fields matters. Using them keeps a fraction or message from being set on a phase that has no
    // use for it.
    static UpdatePhase downloading(std::optional<double> fraction = std::nullopt)
    {
        return {Kind::Downloading, fraction, {}};
    }
    static UpdatePhase failed(const QString &message) { return {Kind::Failed, std::nullopt, message}; }
    static UpdatePhase checking() { return {Kind::Checking, {}, {}}; }
    static UpdatePhase available() { return {Kind::Available, {}, {}}; }
    static UpdatePhase ready() { return {Kind::Ready, {}, {}}; }
    static UpdatePhase installing() { return {Kind::Installing, {}, {}}; }
    static UpdatePhase upToDate() { return {Kind::UpToDate, {}, {}}; }

    // Compares only the payload that belongs to the phase, so leftovers in the other field do not
    // count as a change. Downloading with no fraction differs from downloading at 0.0, which lets
    // the screen move from spinner to bar.
    bool operator==(const UpdatePhase &other) const
    {
        if (kind != other.kind)
            return false;
        if (kind == Kind::Downloading)
            return fraction == other.fraction;
        if (kind == Kind::Failed)
            return message == other.message;
        return true;
    }
};

// The flags of the update on offer.
struct UpdateKind {
    // Changes the title's wording and hides the skip button.
    bool isImportant = false;
    // Turns the main button from installing into learning more.
    bool isInformationOnly = false;
    bool operator==(const UpdateKind &) const = default;
};

// The update screen's seven actions; the screen only calls them.
struct UpdateActions {
    // Each may be left empty; pressing its button then does nothing.
    std::function<void()> install;
    std::function<void()> skip;
    std::function<void()> later;
    std::function<void()> restart;
    std::function<void()> cancel;
    std::function<void()> dismiss;
    std::function<void()> learnMore;
};

// The update screen's rules: what it shows for its inputs, phase by phase, and its staged
// build-up. The QML only lays these out; the driver's owner sets the inputs.
class UpdatePromptView : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(UpdatePromptModel)
    QML_UNCREATABLE("Made by the update screen")
    Q_PROPERTY(QString appName READ appName NOTIFY inputsChanged)
    Q_PROPERTY(QString from READ from NOTIFY inputsChanged)
    Q_PROPERTY(QString to READ to NOTIFY inputsChanged)
    Q_PROPERTY(QVariantList groups READ groupsVariant NOTIFY inputsChanged)
    Q_PROPERTY(int groupCount READ groupCount NOTIFY inputsChanged)
    Q_PROPERTY(QVariant releases READ releasesVariant NOTIFY inputsChanged)
    Q_PROPERTY(int phaseKind READ phaseKind NOTIFY inputsChanged)
    Q_PROPERTY(bool isReady READ isReady NOTIFY inputsChanged)
    Q_PROPERTY(bool showsNotes READ showsNotes NOTIFY inputsChanged)
    Q_PROPERTY(int height READ height NOTIFY inputsChanged)
    Q_PROPERTY(QString title READ title NOTIFY inputsChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY inputsChanged)
    Q_PROPERTY(bool showsPill READ showsPill NOTIFY inputsChanged)
    Q_PROPERTY(QString pillFrom READ pillFrom NOTIFY inputsChanged)
    Q_PROPERTY(QString pillTo READ pillTo NOTIFY inputsChanged)
    Q_PROPERTY(QString pillAccessibilityLabel READ pillAccessibilityLabel NOTIFY inputsChanged)
    Q_PROPERTY(bool showsOKOnly READ showsOKOnly NOTIFY inputsChanged)
    Q_PROPERTY(bool showsChecking READ showsChecking NOTIFY inputsChanged)
    Q_PROPERTY(bool skipVisible READ skipVisible NOTIFY inputsChanged)
    Q_PROPERTY(QString secondaryTitle READ secondaryTitle NOTIFY inputsChanged)
    Q_PROPERTY(bool secondaryEnabled READ secondaryEnabled NOTIFY inputsChanged)
    Q_PROPERTY(bool secondaryIsCancel READ secondaryIsCancel NOTIFY inputsChanged)
    Q_PROPERTY(QString mainTitle READ mainTitle NOTIFY inputsChanged)
    Q_PROPERTY(bool mainLabelVisible READ mainLabelVisible NOTIFY inputsChanged)
    Q_PROPERTY(int mainOverlay READ mainOverlay NOTIFY inputsChanged)
    Q_PROPERTY(bool mainTakesClicks READ mainTakesClicks NOTIFY inputsChanged)
    Q_PROPERTY(QString mainAccessibleName READ mainAccessibleName NOTIFY inputsChanged)
    Q_PROPERTY(QString mainAccessibleValue READ mainAccessibleValue NOTIFY inputsChanged)
    Q_PROPERTY(double fraction READ fraction NOTIFY inputsChanged)
    Q_PROPERTY(double barFillWidth READ barFillWidth NOTIFY inputsChanged)
    Q_PROPERTY(int stage READ stage NOTIFY stageChanged)
    Q_PROPERTY(int revealed READ revealed NOTIFY revealedChanged)

public:
    static constexpr int width = 460;
    // The bar's full length, reached at a fraction of 1.0; barFillWidth scales it.
    static constexpr double barWidth = 96;
    // What covers the main button's label. Unscoped, so mainOverlay can return a value as the int
    // its property declares.
    enum Overlay { NoOverlay, ProgressBar, Spinner };
    Q_ENUM(Overlay)

    struct Inputs {
        QString appName;
        QString from;
        QString to;
        QList<Changelog::Release> releases;
        UpdateKind kind;
        UpdatePhase phase;
        // Member by member; setInputs relies on this to drop updates that change nothing.
        bool operator==(const Inputs &) const = default;
    };

    explicit UpdatePromptView(QObject *parent = nullptr);
    // Defined in the source file, because destroying the unique_ptr needs the complete Tasks type.
    ~UpdatePromptView() override;

    void setInputs(const Inputs &inputs);
    const Inputs &inputs() const { return m_inputs; }
    // Replaces the whole set without a signal, since no property depends on the actions.
    void setActions(UpdateActions actions) { m_actions = std::move(actions); }

    QString appName() const { return m_inputs.appName; }
    QString from() const { return m_inputs.from; }
    QString to() const { return m_inputs.to; }
    // Regrouped from the releases on every call. groupCount, showsNotes and height all go through
    // it, so keep a result rather than calling repeatedly in a loop.
    QList<NotesGroup> groups() const { return groupNotes(m_inputs.releases); }
    QVariantList groupsVariant() const;
    // The list wrapped in a QVariant, the form in which ReleaseNotesModel takes its releases.
    QVariant releasesVariant() const { return QVariant::fromValue(m_inputs.releases); }
    int groupCount() const { return int(groups().size()); }
    int phaseKind() const { return int(m_inputs.phase.kind); }
    bool isReady() const { return m_inputs.phase.kind == UpdatePhase::Kind::Ready; }
    bool showsNotes() const;
    // Two fixed heights, with and without notes, so the screen does not grow with the amount of
    // text.
    int height() const { return showsNotes() ? 640 : 330; }
    QString title() const;
    QString subtitle() const;
    bool showsPill() const;
    QString pillFrom() const;
    QString pillTo() const;
    QString pillAccessibilityLabel() const;
    bool showsOKOnly() const;
    bool showsChecking() const;
    bool skipVisible() const;
    QString secondaryTitle() const;
    bool secondaryEnabled() const;
    bool secondaryIsCancel() const;
    QString mainTitle() const;
    bool mainLabelVisible() const;
    int mainOverlay() const;
    bool mainTakesClicks() const;
    QString mainAccessibleName() const;
    QString mainAccessibleValue() const;
    // An unknown fraction reads as 0.0 here; mainOverlay is what tells unknown from not yet begun.
    double fraction() const { return m_inputs.phase.fraction.value_or(0.0); }
    // At a fraction of 0.25 this is 24 of the 96 units. The fraction is not clamped, so the setter
    // of the inputs must keep it between 0 and 1.
    double barFillWidth() const { return fraction() * barWidth; }
    int stage() const { return m_stage; }
    int revealed() const { return m_revealed; }

    // The buttons.
    Q_INVOKABLE void install() { call(m_actions.install); }
    Q_INVOKABLE void skip() { call(m_actions.skip); }
    Q_INVOKABLE void later() { call(m_actions.later); }
    Q_INVOKABLE void restart() { call(m_actions.restart); }
    Q_INVOKABLE void cancel() { call(m_actions.cancel); }
    Q_INVOKABLE void dismiss() { call(m_actions.dismiss); }
    Q_INVOKABLE void learnMore() { call(m_actions.learnMore); }
    // The main button (or Return) and the secondary button (or Esc) of the phase.
    Q_INVOKABLE void pressMain();
    Q_INVOKABLE void pressSecondary();

    // The screen came on or left the screen: the staged build-up runs between the two.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();

signals:
    // Shared by every property derived from the inputs, so a getter that starts to depend on other
    // state needs another signal.
    void inputsChanged();
    void stageChanged();
    void revealedChanged();
    // A spoken announcement for assistive technology.
    void announcement(const QString &text);

private:
    // Calling an empty std::function throws, so an action that was not set is passed over here.
    static void call(const std::function<void()> &action)
    {
        if (action)
            action();
    }
    void setStage(int stage);
    void setRevealed(int revealed);
    void startNotesTask();
    // Only declared here, which keeps the cancellation type and its header out of this one.
    struct Tasks;

    Inputs m_inputs;
    UpdateActions m_actions;
    // 0 before the first appearance, then 1 and 2 as the header builds up; it never falls.
    int m_stage = 0;
    // How many note groups have been revealed so far, counted from the first.
    int m_revealed = 0;
    // True between appeared and disappeared; guards against double starts and against notes
    // running off screen.
    bool m_onScreen = false;
    std::unique_ptr<Tasks> m_tasks;
};

} // namespace CorvelKit
