#pragma once

#include <QByteArray>
#include <QString>

// Files the programs own: whole-file replacement, folders 0700, files 0600.
namespace Platform::Files {

// Creates the folder and any missing parents, each new one with mode 0700.
bool ensureDirectory(const QString &path, QString *error = nullptr);

// Replaces the file in one step; a reader sees the old bytes or the new, never a mix.
// `errorCode` gets the errno of a failed write (ENOSPC for a full disk), when known.
bool writeAtomically(const QString &path, const QByteArray &data, QString *error = nullptr, int *errorCode = nullptr);

// A name beside `path` that no file has yet: path + suffix, then path + suffix + "-2", "-3"…
QString unusedName(const QString &path, const QString &suffix);

// One read of a record file. Missing when nothing has the name; unreadable when
// something does but can't be opened or read (a folder, no permission).
struct RecordBytes {
    enum class State { missing, read, unreadable };
    State state = State::missing;
    QByteArray bytes;
};
RecordBytes readRecord(const QString &path);

// True the first time this process asks about the thing now at `path` (told apart by
// device, inode, size and times), so a record read on every tick is reported once.
bool isFirstReport(const QString &path);

// Renames `path` to unusedName(path, suffix) without ever replacing another file; the
// name taken in `aside`. False, with the reason, when the file stays where it is.
bool setAside(const QString &path, const QString &suffix, QString *aside = nullptr, QString *error = nullptr);

// Opens the regular file at the absolute `path` for reading, only if it lies beneath
// `folder` once resolved, and only ever beneath it: the folder names the path's parent
// resolves to decide which file is meant, and the open itself never leaves the folder,
// whatever is swapped in meanwhile (openat2 with RESOLVE_BENEATH and no magic links; on
// a kernel without it, openBeneathByComponents). Non-blocking, so a FIFO fails at once
// instead of waiting for a writer. The descriptor (close-on-exec), or -1 with the reason.
int openBeneath(const QString &folder, const QString &path, QString *error = nullptr);
// The same, each folder below `folder` and the file opened one at a time, following no
// link at all.
int openBeneathByComponents(const QString &folder, const QString &path, QString *error = nullptr);

} // namespace Platform::Files
