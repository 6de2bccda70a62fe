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
