#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

namespace CorvelKit {

// Lets one copy of the application run per user. The copy that runs holds an flock on
// "<bundle id>.lock" in the per-user runtime folder and answers hand-overs on the
// session bus under its bundle identifier (org.freedesktop.Application.Activate); a
// later copy asks it to come forward, handing on the launcher's token it was started
// with, waits at most 2.0 s, and exits with status 0.
// The lock dies with its process, so a lock file left by a crash stops no one.
namespace SingleInstance {

// This user's copy of the program as the guard sees it. The launch time is in clock
// ticks since boot; none when it could not be read.
struct RunningCopy {
    pid_t pid = 0;
    std::optional<quint64> launchTime;
    bool operator==(const RunningCopy &) const = default;
};

// The other copy started strictly earlier; a copy without a launch time counts as
// started at the dawn of time, this one without as started at its end.
bool launchedBefore(const RunningCopy &other, const RunningCopy &self);

struct Decision {
    enum class Action { Run, HandOver, Exit } action = Action::Run;
    std::optional<RunningCopy> target; // for HandOver
    bool operator==(const Decision &) const = default;
};
// `others`: the other live copies in the order found; `tookLock`: the flock worked.
Decision decide(const QList<RunningCopy> &others, const RunningCopy &self, bool tookLock);

struct Options {
    QString bundleIdentifier;       // empty: no guard
    QString lockFolder;             // the runtime folder
    QString executable;             // what the copies run
    QDBusConnection bus = QDBusConnection::sessionBus();
    int handOverTimeoutMs = 2000;
};
// Options for this process from its build settings.
Options defaultOptions();

// Returns when this copy may run; otherwise ends the process with status 0. Main
// thread, after the application object exists. "XCTestConfigurationFilePath" in the
// environment switches it off.
void enforce();
void enforce(const Options &options);

// The held lock's descriptor, or -1. Kept open until the process ends.
int lockDescriptor();
QString lockFilePath(const QString &folder, const QString &bundleIdentifier);
// "/com/corvelquillmarsh/Pelmora" for "com.corvelquillmarsh.Pelmora".
QString objectPath(const QString &bundleIdentifier);

// The running copy's end of a hand-over: emits `requested` when a later copy, or a
// launcher of the D-Bus activatable desktop entry, asks this one to come forward, and
// `actionRequested` when such a launcher runs one of the entry's actions. Only processes
// of the user running the application are answered, as the bus itself reports them;
// others get AccessDenied. While these signals are handled, the launcher's token in the
// call's platform data is the one the window brought forward uses.
class Activation : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    static Activation &shared();

    // The user whose processes are answered; the process's own unless a test says otherwise.
    void setServedUser(uint uid) { m_servedUser = uid; }
    // The ids of the desktop entry's actions; a launcher asking for another is refused.
    void setActions(const QStringList &ids) { m_actions = ids; }

public slots:
    Q_SCRIPTABLE void Activate(const QVariantMap &platformData);
    // Only processes of the user running the application may run an action.
    Q_SCRIPTABLE void ActivateAction(const QString &id, const QVariantList &parameter, const QVariantMap &platformData);

signals:
    void requested();
    void actionRequested(const QString &id);

private:
    Activation();

    uint m_servedUser;
    QStringList m_actions;
};

} // namespace SingleInstance

} // namespace CorvelKit
