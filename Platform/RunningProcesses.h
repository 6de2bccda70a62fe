#pragma once

#include <QList>
#include <QString>

#include <sys/types.h>

namespace Platform::RunningProcesses {

// This user's processes whose executable is the file at `executable` (compared by
// the resolved path of /proc/<pid>/exe), in ascending pid order.
QList<pid_t> withExecutable(const QString &executable);

// Sends the signal only after checking through a pidfd that the process is still
// this user's and still runs `executable`, so a reused pid is never hit.
bool sendSignal(pid_t pid, const QString &executable, int signal);

// Ends the process at once, without asking it (SIGKILL).
bool forceTerminate(pid_t pid, const QString &executable);

} // namespace Platform::RunningProcesses
