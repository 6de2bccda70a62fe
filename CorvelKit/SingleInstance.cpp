/*
 * Decides at launch whether this copy of the program may run, and lets the running copy be called
 * forward over D-Bus. enforce() opens the lock file, lists the other live copies, tries the lock
 * and passes all this to decide(), which touches no system state. The winner keeps the lock and
 * registers the Activation object; a loser calls Activate on the winner's name, or skips that, and
 * ends the process. On the winner's side, a bus call leads to a signal only after the caller's
 * user id matches the served one.
 */
#include "CorvelKit/SingleInstance.h"

#include "Platform/Async.h"
#include "Platform/BuildSettings.h"
#include "Platform/Paths.h"
#include "Platform/RunningProcesses.h"
#include "Platform/session/IntentsHost.h"
#include "Platform/session/StartupNotification.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QPointer>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace CorvelKit::SingleInstance {

namespace {
// Set once, when this copy is cleared to run. Closing the descriptor would give up the lock.
int heldLock = -1;

struct ProcessState {
    std::optional<quint64> launchTime;
    // A process whose stat file cannot be read gets these defaults, so a copy that vanished after
    // being listed is not counted.
    bool terminated = true;
};

// /proc/<pid>/stat: "pid (comm) state … starttime" with starttime the 22nd field. The
// command name may hold blanks and parentheses, so fields count from the last ')'.
ProcessState readState(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return {};
    // Skipping ") " makes the state, field 3, index 0, so field 22 is index 19.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    ProcessState state;
    if (!fields.isEmpty() && !fields[0].isEmpty()) {
        const char code = fields[0][0];
        // Zombies and the dead no longer count, whatever they still hold.
        state.terminated = code == 'Z' || code == 'X' || code == 'x';
    }
    if (fields.size() > 19) {
        bool ok = false;
        const quint64 ticks = fields[19].toULongLong(&ok);
        if (ok)
            state.launchTime = ticks;
    }
    return state;
}

[[noreturn]] void endProcess()
{
    // Nothing of this copy needs saving yet: leave without running exit handlers, which
    // could touch state the running copy owns.
    std::fflush(nullptr);
    ::_exit(0);
}

[[noreturn]] void handOver(const Options &options)
{
    if (options.bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(options.bundleIdentifier, objectPath(options.bundleIdentifier),
                                                           QStringLiteral("org.freedesktop.Application"),
                                                           QStringLiteral("Activate"));
        // The launcher's token, so that the window brought forward may take the focus.
        call << Platform::StartupNotification::launchPlatformData();
        // Never start a copy through bus activation: we are one.
        call.setAutoStartService(false);
        // Blocks for at most the timeout; this copy then ends whatever the outcome.
        options.bus.call(call, QDBus::Block, options.handOverTimeoutMs);
    }
    endProcess();
}

void listen(const Options &options)
{
    if (!options.bus.isConnected())
        return;
    QDBusConnection bus = options.bus;
    // The object goes first, so that whoever sees the name on the bus also finds the object behind
    // it.
    bus.registerObject(objectPath(options.bundleIdentifier), &Activation::shared(), QDBusConnection::ExportScriptableSlots);
    bus.registerService(options.bundleIdentifier);
}
} // namespace

bool launchedBefore(const RunningCopy &other, const RunningCopy &self)
{
    if (!other.launchTime || !self.launchTime)
        return true;
    return *other.launchTime < *self.launchTime;
}

// An earlier copy wins even over the lock: with another at tick 500 and this one at 900, this one
// hands over although it took the lock. If both started at 900, neither is earlier and the lock
// decides: its holder runs, the other hands over to the first copy found. Without the lock and
// with no other copy found, there is no one to call, so the process just exits.
Decision decide(const QList<RunningCopy> &others, const RunningCopy &self, bool tookLock)
{
    for (const RunningCopy &other : others) {
        if (launchedBefore(other, self))
            return {Decision::Action::HandOver, other};
    }
    if (tookLock)
        return {Decision::Action::Run, std::nullopt};
    if (!others.isEmpty())
        return {Decision::Action::HandOver, others.first()};
    return {Decision::Action::Exit, std::nullopt};
}

Options defaultOptions()
{
    Options options;
    options.bundleIdentifier = Platform::BuildSettings::bundleIdentifier();
    options.lockFolder = Platform::Paths::runtime();
    options.executable = QCoreApplication::applicationFilePath();
    return options;
}

void enforce()
{
    enforce(defaultOptions());
}

void enforce(const Options &options)
{
    if (qEnvironmentVariableIsSet("XCTestConfigurationFilePath"))
        return;
    if (heldLock >= 0)
        return;
    if (options.bundleIdentifier.isEmpty())
        return;
    if (options.lockFolder.isEmpty())
        return;
    const QByteArray path = QFile::encodeName(lockFilePath(options.lockFolder, options.bundleIdentifier));
    // Close-on-exec keeps the descriptor out of programs this one starts; an inherited one would
    // hold the lock after this process has ended.
    const int descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // If the lock file cannot be opened, the copy runs without the guard.
    if (descriptor < 0)
        return;

    const pid_t ownPid = ::getpid();
    const RunningCopy self{ownPid, readState(ownPid).launchTime};
    QList<RunningCopy> others;
    for (pid_t pid : Platform::RunningProcesses::withExecutable(options.executable)) {
        if (pid == ownPid)
            continue;
        const ProcessState state = readState(pid);
        if (!state.terminated)
            others.append({pid, state.launchTime});
    }

    // Without LOCK_NB this would wait until the copy holding the lock ends.
    const bool tookLock = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    const Decision decision = decide(others, self, tookLock);
    switch (decision.action) {
    case Decision::Action::Run:
        heldLock = descriptor;
        listen(options);
        return;
    case Decision::Action::HandOver:
        // Does not return, so control cannot fall into the next case.
        handOver(options);
    case Decision::Action::Exit:
        endProcess();
    }
}

int lockDescriptor()
{
    return heldLock;
}

QString lockFilePath(const QString &folder, const QString &bundleIdentifier)
{
    return folder + QLatin1Char('/') + bundleIdentifier + QStringLiteral(".lock");
}

QString objectPath(const QString &bundleIdentifier)
{
    QString path = QLatin1Char('/') + bundleIdentifier;
    // Elements of a D-Bus object path allow only letters, digits and underscores:
    // "org.example.my-app" becomes "/org/example/my_app".
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    path.replace(QLatin1Char('-'), QLatin1Char('_'));
    return path;
}

Activation &Activation::shared()
{
    // Never deleted, so the object registered on the bus stays valid until the process ends.
    static Activation *activation = new Activation;
    return *activation;
}

Activation::Activation()
    : m_servedUser(uint(::getuid()))
{
}

namespace {

// The bus says who sent it; nothing the caller writes does.
QCoro::Task<> answerActivation(QPointer<Activation> activation, QDBusConnection bus, QDBusMessage call, uint served,
                               QVariantMap platformData)
{
    // The object may be destroyed during this wait, hence the QPointer and its check below. The
    // other arguments are copies for the same reason.
    const std::optional<uint> caller = co_await Platform::IntentsHost::callerUser(bus, call.service());
    if (!caller || *caller != served) {
        bus.send(call.createErrorReply(QDBusError::AccessDenied,
                                       QStringLiteral("Only the user running the application may call it.")));
        co_return;
    }
    // Sent before the signal, so that a caller blocked on the reply does not also wait for the
    // handlers.
    bus.send(call.createReply());
    if (activation) {
        const Platform::StartupNotification::Scope launch(platformData);
        emit activation->requested();
    }
}

} // namespace

void Activation::Activate(const QVariantMap &platformData)
{
    if (!calledFromDBus()) {
        const Platform::StartupNotification::Scope launch(platformData);
        emit requested();
        return;
    }
    // Answered once the bus has said who asked.
    setDelayedReply(true);
    // The connection and message are taken now because QDBusContext provides them only while the
    // slot runs.
    Platform::spawn(answerActivation(QPointer<Activation>(this), connection(), message(), m_servedUser, platformData));
}

void Activation::ActivateAction(const QString &id, const QVariantList &, const QVariantMap &platformData)
{
    if (calledFromDBus()) {
        // The bus says who sent it; nothing the caller writes does.
        const QDBusReply<uint> user = connection().interface()->serviceUid(message().service());
        if (!user.isValid() || user.value() != m_servedUser) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Only the user running the application may call it."));
            return;
        }
    }
    // Until setActions() has been called the list is empty and each id is refused; a local caller
    // gets no error, just no signal.
    if (!m_actions.contains(id)) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such action."));
        return;
    }
    // An action opens no window of its own; a launcher's feedback for it still ends.
    const Platform::StartupNotification::Scope launch(platformData);
    emit actionRequested(id);
}

} // namespace CorvelKit::SingleInstance
