/*
 * Runs a private D-Bus session for a test and ends what was started on it. start() writes a bus
 * configuration into a temporary folder, starts dbus-daemon with it and reads the address the
 * daemon prints; that address then goes into the environment that launch() and run() give to
 * programs. The same address is the mark by which endServices() finds services the bus started
 * itself. The destructor works from the outside in: programs, services, the test's own connection,
 * then the bus. It also cleans up after a start() that failed halfway.
 */
#include "support/DesktopSession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <csignal>

#include <sys/types.h>
#include <unistd.h>

std::unique_ptr<DesktopSession> DesktopSession::start(const QProcessEnvironment &extra, QString *whyNot)
{
    // The constructor is private, so std::make_unique can't reach it.
    std::unique_ptr<DesktopSession> session(new DesktopSession);
    if (!session->m_dir.isValid()) {
        *whyNot = QStringLiteral("no temporary folder");
        return nullptr;
    }
    QFile config(session->m_dir.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        *whyNot = QStringLiteral("can't write the bus configuration");
        return nullptr;
    }
    // The socket is made in the session's own folder. The standard service directories are what
    // let the daemon find and start installed services on demand, and the policy lets any client
    // own names, send and eavesdrop.
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>session</type>"
                 "<keep_umask/><listen>unix:dir="
                 + QFile::encodeName(session->m_dir.path())
                 + "</listen><standard_session_servicedirs/><auth>EXTERNAL</auth>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    // Closing flushes the buffered text, so the daemon reads a complete file.
    config.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), QDir::homePath());
    // No accessibility bus for the desktop's toolkits: one service less to end.
    environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("GTK_A11Y"), QStringLiteral("none"));
    // Added after the defaults above, so a caller can override them; the bus address is removed
    // afterwards and can't be overridden this way.
    for (const QString &key : extra.keys())
        environment.insert(key, extra.value(key));
    // An outer session's address must not reach the new bus or its services. The new one is known
    // only once the daemon has printed it.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // The services the bus starts take its environment.
    session->m_bus.setProcessEnvironment(environment);
    // --nofork keeps the daemon a direct child that QProcess can stop, and --print-address=1 sends
    // the address to standard output, file descriptor 1.
    session->m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(),
                                                         QStringLiteral("--print-address=1"), QStringLiteral("--nofork")});
    if (!session->m_bus.waitForStarted(5000)) {
        *whyNot = QStringLiteral("dbus-daemon didn't start");
        return nullptr;
    }
    QByteArray line;
    QDeadlineTimer deadline(10000);
    // The address may arrive in pieces, so reading goes on until a line end, the daemon's exit or
    // 10 seconds in all.
    while (!line.contains('\n') && !deadline.hasExpired()
           && session->m_bus.waitForReadyRead(int(deadline.remainingTime())))
        line += session->m_bus.readAllStandardOutput();
    session->m_address = QString::fromUtf8(line).trimmed();
    if (session->m_address.isEmpty()) {
        *whyNot = QStringLiteral("dbus-daemon gave no address");
        return nullptr;
    }
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), session->m_address);
    session->m_environment = environment;
    // The object's own address keeps the names of sessions that live at the same time apart.
    session->m_connectionName = QStringLiteral("desktop-session-") + QString::number(quintptr(session.get()));
    return session;
}

DesktopSession::~DesktopSession()
{
    // Programs end first, so none of them can make the bus start another service after
    // endServices() has looked.
    for (QProcess *program : std::as_const(m_programs)) {
        if (program->state() != QProcess::NotRunning) {
            program->terminate();
            if (!program->waitForFinished(5000)) {
                program->kill();
                program->waitForFinished(2000);
            }
        }
        delete program;
    }
    // Returns at once when start() failed before it had an address.
    endServices();
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
    if (m_bus.state() != QProcess::NotRunning) {
        m_bus.terminate();
        if (!m_bus.waitForFinished(5000)) {
            m_bus.kill();
            m_bus.waitForFinished(2000);
        }
    }
}

// Looks through /proc for processes with this bus address in their environment, asks them to end
// with SIGTERM, and kills those still there when the wait is over.
void DesktopSession::endServices()
{
    if (m_address.isEmpty())
        return;
    // The services the bus started outlive it, reparented: they carry its address.
    const QByteArray mark = "DBUS_SESSION_BUS_ADDRESS=" + m_address.toUtf8();
    QList<pid_t> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (!ok || pid == ::getpid())
            continue;
        QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // A whole entry has to match, so a process with another bus address, or one that merely
        // contains this one, is left alone.
        if (file.readAll().split('\0').contains(mark))
            found.append(pid);
    }
    for (const pid_t pid : std::as_const(found))
        ::kill(pid, SIGTERM);
    // One limit of 5 seconds for all the processes together, not for each.
    QDeadlineTimer deadline(5000);
    for (const pid_t pid : std::as_const(found)) {
        // Signal 0 sends nothing and only tells whether the process exists.
        while (::kill(pid, 0) == 0 && QFile::exists(QStringLiteral("/proc/%1/environ").arg(pid)) && !deadline.hasExpired()) {
            // A zombie still answers signal 0, so its state is read too: in stat it follows the
            // command name's closing parenthesis.
            QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
            if (status.open(QIODevice::ReadOnly) && status.readAll().contains(") Z "))
                break; // a zombie of ours, reaped below
            QThread::msleep(20);
        }
        if (::kill(pid, 0) == 0)
            ::kill(pid, SIGKILL);
    }
}

QDBusConnection DesktopSession::bus() const
{
    // The destructor disconnects by this same name, so the two must stay in step.
    return QDBusConnection::connectToBus(m_address, m_connectionName);
}

QProcess *DesktopSession::launch(const QString &program, const QStringList &arguments, const QString &log)
{
    return launch(program, arguments, log, m_environment);
}

QProcess *DesktopSession::launch(const QString &program, const QStringList &arguments, const QString &log,
                                 const QProcessEnvironment &environment)
{
    // Without a parent, the process belongs to m_programs and the destructor deletes it; callers
    // must not.
    auto *process = new QProcess;
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // Set before start() to take effect. The file is truncated, so a log name used twice keeps the
    // later program's output.
    process->setStandardOutputFile(path(log));
    process->start(program, arguments);
    process->waitForStarted(10000);
    m_programs.append(process);
    return process;
}

bool DesktopSession::run(const QString &program, const QStringList &arguments, QString *output, int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.start(program, arguments);
    // False on a failed start or a timeout; a process still running then is killed when the local
    // QProcess is destroyed.
    const bool finished = process.waitForFinished(timeoutMs);
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
