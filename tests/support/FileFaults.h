#pragma once

#include <QString>

#include <climits>
#include <sys/resource.h>

// Keeps every file write of this process from growing a file past 0 bytes while it lives.
class FilesCannotGrow
{
public:
    FilesCannotGrow();
    ~FilesCannotGrow();
    FilesCannotGrow(const FilesCannotGrow &) = delete;
    FilesCannotGrow &operator=(const FilesCannotGrow &) = delete;

private:
    rlimit m_saved{};
};

// The longest path the system takes: PATH_MAX less its terminating zero.
constexpr int longestPath = PATH_MAX - 1;

// Nested folders under `base` whose path is exactly `length` characters long, made and
// given. A file beside them can then have a name that fits while the same name with a
// suffix doesn't: a failure even root meets, where mode bits stop no one.
QString folderOfLength(const QString &base, int length);

// Puts a record that can't be used at `path`. `kind` "bytes": a file of `contents`;
// "folder": a folder holding a file "inside" of "kept"; "no permission": a file of
// `contents` with mode 000, which only stops a reader that isn't root.
void placeUnreadable(const QString &path, const QString &kind, const QByteArray &contents);
// Whether what placeUnreadable put at `path` has moved, untouched, to `aside`.
bool keptAt(const QString &aside, const QString &kind, const QByteArray &contents);
// The file's bytes; "(unreadable)" when it can't be read.
QByteArray contentsOf(const QString &path);
