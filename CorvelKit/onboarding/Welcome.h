#pragma once

#include "CorvelKit/Feedback.h"
#include "CorvelKit/onboarding/Hero.h"
#include "Platform/Async.h"

#include <QAbstractListModel>
#include <QColor>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace CorvelKit {

// One step of the welcome checklist. The application marks it done; the checklist
// only runs its action.
struct WelcomeStep {
    QString id;
    QString title;
    QString detail;
    QString actionTitle;
    QString systemImage;
    QColor tint;
    bool isDone = false;
    std::optional<double> progress;
    std::function<QCoro::Task<>()> action;
};

// The welcome checklist's state and rules, for the view in WelcomeView.qml: its steps
// as rows, the staged entrance, the one running action, and the celebration when the
// last step is done. It never marks a step done and keeps nothing between launches.
class WelcomeModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application with its steps")
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY finishedChanged)
    Q_PROPERTY(QString message READ message NOTIFY finishedChanged)
    Q_PROPERTY(QString finishTitle READ finishTitle CONSTANT)
    // The two titles and messages the header switches between.
    Q_PROPERTY(QString welcomeTitle READ welcomeTitle CONSTANT)
    Q_PROPERTY(QString finishedTitle READ finishedTitle CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT)
    Q_PROPERTY(QString finishedMessage READ finishedMessage CONSTANT)
    Q_PROPERTY(bool canSkip READ canSkip CONSTANT)
    Q_PROPERTY(bool isFinished READ isFinished NOTIFY finishedChanged)
    Q_PROPERTY(QString currentStepId READ currentStepId NOTIFY currentStepChanged)
    Q_PROPERTY(QString working READ working NOTIFY workingChanged)
    Q_PROPERTY(int stage READ stage NOTIFY stageChanged)
    Q_PROPERTY(bool settled READ settled NOTIFY settledChanged)
    Q_PROPERTY(qint64 celebration READ celebration NOTIFY celebrationChanged)
    Q_PROPERTY(double tallestSteps READ tallestSteps NOTIFY tallestStepsChanged)
    Q_PROPERTY(double minimumStepsHeight READ minimumStepsHeight NOTIFY tallestStepsChanged)
    Q_PROPERTY(int heroKind READ heroKind NOTIFY heroChanged)
    Q_PROPERTY(QString heroName READ heroName NOTIFY heroChanged)
    Q_PROPERTY(QColor heroTint READ heroTint NOTIFY heroChanged)
    Q_PROPERTY(QStringList actionTitles READ actionTitles NOTIFY actionTitlesChanged)
    // True while the rows take in a change of which steps are done: the rows animate
    // what changes with it, and only that.
    Q_PROPERTY(bool doneStepsChanging READ doneStepsChanging NOTIFY doneStepsChangingChanged)
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        DetailRole,
        ActionTitleRole,
        NumberRole,
        IsDoneRole,
        IsCurrentRole,
        IsWorkingRole,
        ProgressRole, // a number, or undefined when none
        BadgeSymbolRole,
        BadgeColorRole,
        BadgeLabelRole,
        ControlRole,
        OpacityRole,
    };
    // The badge's colour: the desktop's green, its accent, or the secondary text colour.
    enum class BadgeColor { Green, Accent, Secondary };
    Q_ENUM(BadgeColor)
    // What a row's action area shows, first matching rule first.
    enum class Control { ProgressBar, Spinner, None, ProminentButton, DisabledButton };
    Q_ENUM(Control)

    struct Texts {
        QString appName;
        HeroIcon icon;
        QColor tint;
        QString subtitle;
        QString finishedMessage;
        QString finishTitle;
    };

    using Callback = std::function<void()>;
    WelcomeModel(Texts texts, QList<WelcomeStep> steps, Callback onFinish, std::optional<Callback> onSkip,
                 QObject *parent = nullptr);
    ~WelcomeModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString appName() const { return m_texts.appName; }
    QString title() const { return isFinished() ? finishedTitle() : welcomeTitle(); }
    QString message() const { return isFinished() ? finishedMessage() : subtitle(); }
    QString welcomeTitle() const;
    QString finishedTitle() const;
    QString subtitle() const { return m_texts.subtitle; }
    QString finishedMessage() const { return m_texts.finishedMessage; }
    QString finishTitle() const { return m_texts.finishTitle; }
    bool canSkip() const { return m_onSkip.has_value(); }
    const QList<WelcomeStep> &steps() const { return m_steps; }
    // The first step not done; none when every step is done.
    std::optional<WelcomeStep> currentStep() const;
    QString currentStepId() const;
    bool isFinished() const { return !currentStep().has_value(); }
    QStringList doneStepIds() const;
    QString working() const { return m_working.value_or(QString()); }
    std::optional<QString> workingStep() const { return m_working; }
    int stage() const { return m_stage; }
    bool settled() const { return m_settled; }
    qint64 celebration() const { return m_celebration; }
    double tallestSteps() const { return m_tallestSteps; }
    // The step list's least height: 43 pt a row and 20 between, at least 50, and never
    // less than the tallest it has been, so it does not shrink while steps finish.
    double minimumStepsHeight() const { return minimumStepsHeight(m_steps.size(), m_tallestSteps); }
    static double minimumStepsHeight(qsizetype steps, double tallest);
    HeroIcon heroIcon() const;
    int heroKind() const { return int(heroIcon().kind); }
    QString heroName() const { return heroIcon().name; }
    QColor heroTint() const;
    // Every distinct action title, once, in step order: each row's action area is as
    // wide as the widest of them.
    QStringList actionTitles() const;
    bool doneStepsChanging() const { return m_doneStepsChanging; }

    // The application hands in its steps again with what is now done.
    void setSteps(QList<WelcomeStep> steps);
    // What plays the completion sounds; Feedback::play unless a test says otherwise.
    void setFeedback(std::function<void(FeedbackEvent)> play) { m_play = std::move(play); }

    // Runs one step's action unless an action runs already.
    Q_INVOKABLE void runStep(const QString &id);
    Q_INVOKABLE void finish();
    Q_INVOKABLE void skip();
    // The step list reports its height; the largest one is kept.
    Q_INVOKABLE void reportStepsHeight(double height);
    // The staged entrance: stage 1, 0.26 s, 2, 0.18 s, 3, 0.18 s, then 0.5 s until settled.
    // Cancelling it jumps to the end.
    Q_INVOKABLE void startEntrance();
    Q_INVOKABLE void cancelEntrance();

    // The row rules, for one step at its position.
    static QString badgeSymbol(const WelcomeStep &step, int number, bool isCurrent);
    static BadgeColor badgeColor(const WelcomeStep &step, bool isCurrent);
    static QString badgeLabel(const WelcomeStep &step, int number);
    static Control control(const WelcomeStep &step, bool isCurrent, bool isWorking);
    static double rowOpacity(const WelcomeStep &step, bool isCurrent);

signals:
    void finishedChanged();
    void currentStepChanged();
    void workingChanged();
    void stageChanged();
    void settledChanged();
    void celebrationChanged();
    void tallestStepsChanged();
    void heroChanged();
    void actionTitlesChanged();
    void doneStepsChangingChanged();

private:
    QCoro::Task<> entrance(Platform::Cancellation cancellation);
    static QCoro::Task<> runAction(QPointer<WelcomeModel> self, QString id, std::function<QCoro::Task<>()> action);
    void setWorking(std::optional<QString> working);
    void setStage(int stage);
    void completionHandler(const QStringList &before, const QStringList &after);

    Texts m_texts;
    QList<WelcomeStep> m_steps;
    Callback m_onFinish;
    std::optional<Callback> m_onSkip;
    std::function<void(FeedbackEvent)> m_play;
    std::optional<QString> m_working;
    int m_stage = 0;
    bool m_settled = false;
    bool m_doneStepsChanging = false;
    qint64 m_celebration = 0;
    double m_tallestSteps = 0;
    std::optional<Platform::Cancellation> m_entrance;
};

} // namespace CorvelKit
