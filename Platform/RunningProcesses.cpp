/*
 * Finds and signals this user's processes by the program file they run, read from /proc. One check
 * of owner and executable serves both the listing and the signalling, and the signalling repeats
 * it on a pinned process, so a pid from an earlier listing may be stale without harm.
 */
#include "Platform/RunningProcesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform::RunningProcesses {

namespace {
QString canonical(const QString &path)
{
    // The kernel reports the resolved path of a running program, so links in the caller's path
    // must be resolved before comparing. A path that doesn't exist resolves to nothing and is then
    // compared as given.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

bool isOursRunning(pid_t pid, const QString &wanted)
{
    const QString proc = QStringLiteral("/proc/") + QString::number(pid);
    struct stat info {};
    // The owner of /proc/<pid> stands for the owner of the process; stat also fails here when the
    // process has ended since it was listed.
    if (::stat(QFile::encodeName(proc).constData(), &info) != 0 || info.st_uid != ::getuid())
        return false;
    // A running program whose file was replaced reads as "<path> (deleted)": not ours any more.
    const QString exe = QFile::symLinkTarget(proc + QStringLiteral("/exe"));
    return !exe.isEmpty() && exe == wanted;
}
} // namespace

QList<pid_t> withExecutable(const QString &executable)
{
    const QString wanted = canonical(executable);
    QList<pid_t> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        // Names such as "self" fail the conversion and are skipped; "1234" gives pid 1234.
        const pid_t pid = pid_t(entry.toInt(&ok));
        if (ok && pid > 0 && isOursRunning(pid, wanted))
            found.append(pid);
    }
    // The folder listing sorts by name, which puts "1000" before "999", so the numbers are sorted
    // again.
    std::sort(found.begin(), found.end());
    return found;
}

bool sendSignal(pid_t pid, const QString &executable, int signal)
{
    // Zero and negative numbers name process groups in the older kill call, never a single
    // process.
    if (pid <= 0)
        return false;
    // The pidfd pins the process: checked after it is open, the pid cannot be reused under us.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return false;
    // Stays false both when the check refuses the process and when the kernel refuses the signal;
    // the descriptor is closed either way.
    bool sent = false;
    if (isOursRunning(pid, canonical(executable)))
        sent = ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
    ::close(pidfd);
    return sent;
}

bool forceTerminate(pid_t pid, const QString &executable)
{
    return sendSignal(pid, executable, SIGKILL);
}

} // namespace Platform::RunningProcesses
