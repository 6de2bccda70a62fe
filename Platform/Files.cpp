/*
 * Helps with files that must not be lost, mixed up or opened from the wrong place. writeAtomically
 * makes the parent folders through ensureDirectory and then replaces the file in one step;
 * readRecord tells an absent file from an unreadable one, and setAside renames a file to a name
 * from unusedName. Opening a picture runs in stages: locateBeneath resolves the folder and the
 * relative path, openRelative or openComponents opens it, and regularFile has the last word. Only
 * isFirstReport keeps state between calls, behind a mutex.
 */
#include "Platform/Files.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace Platform::Files {

namespace {
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}
} // namespace

bool ensureDirectory(const QString &path, QString *error)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        // Creating first and asking afterwards leaves no gap in which another process could make
        // the folder and cause a failure. For /a/b/c the calls are /a, /a/b and /a/b/c; levels
        // that exist keep their mode.
        if (::mkdir(native.constData(), 0700) == 0)
            continue;
        // Saved because the stat below may overwrite errno, and the message has to give mkdir's
        // reason. stat follows links, so a link to a folder counts as a folder.
        const int code = errno;
        struct stat info {};
        if (code == EEXIST && ::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            continue;
        setError(error, QStringLiteral("Couldn't create the folder %1: %2").arg(current, QString::fromLocal8Bit(std::strerror(code))));
        return false;
    }
    return true;
}

bool writeAtomically(const QString &path, const QByteArray &data, QString *error, int *errorCode)
{
    // A failure here, or in commit, leaves *errorCode untouched; only a failed open or write sets
    // it, so callers should initialise it.
    if (!ensureDirectory(QFileInfo(path).absolutePath(), error))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (errorCode)
            *errorCode = errno;
        setError(error, file.errorString());
        return false;
    }
    // QSaveFile copies an existing file's mode onto its temporary file; ours are always 0600.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Qt 6.4's commit() misses a failure of its own final flush (a full disk, a file-size
    // limit) and would put an empty file in place: flush first and look.
    if (file.write(data) != data.size() || !file.flush()) {
        if (errorCode)
            *errorCode = errno;
        setError(error, file.errorString());
        file.cancelWriting();
        return false;
    }
    // Until commit renames the temporary file over it, the path keeps its former contents, so the
    // earlier returns leave an existing file whole.
    if (!file.commit()) {
        setError(error, file.errorString());
        return false;
    }
    return true;
}

QString unusedName(const QString &path, const QString &suffix)
{
    QString candidate = path + suffix;
    // exists() follows links and answers no for a dangling one, so isSymLink() is asked as well.
    // With the suffix ".old" the candidates are x.old, x.old-2, x.old-3. The name is free only at
    // the moment of looking.
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
        candidate = path + suffix + QLatin1Char('-') + QString::number(n);
    return candidate;
}

RecordBytes readRecord(const QString &path)
{
    RecordBytes record;
    struct stat info {};
    // lstat looks at the name itself, so a dangling link counts as present and ends up unreadable,
    // not absent. ENOTDIR means that something above the name isn't a folder, so nothing can exist
    // there.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return record;
    record.state = RecordBytes::State::unreadable;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return record;
    QByteArray bytes = file.readAll();
    // readAll returns whatever it got before an error, so without this check a partial read would
    // pass for the whole record.
    if (file.error() != QFileDevice::NoError)
        return record;
    record.state = RecordBytes::State::read;
    record.bytes = std::move(bytes);
    return record;
}

bool isFirstReport(const QString &path)
{
    static QMutex mutex;
    static QSet<QString> reported;
    struct stat info {};
    QString key = path;
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0) {
        // The key ties the path to the file's identity, size and times, so an unchanged file is
        // reported once, while a rewritten or replaced one counts as new. If lstat fails, the bare
        // path is the key.
        key += QStringLiteral("\n%1:%2:%3:%4.%5:%6.%7")
                   .arg(info.st_dev)
                   .arg(info.st_ino)
                   .arg(info.st_size)
                   .arg(info.st_mtim.tv_sec)
                   .arg(info.st_mtim.tv_nsec)
                   .arg(info.st_ctim.tv_sec)
                   .arg(info.st_ctim.tv_nsec);
    }
    // Taken only after lstat, so a slow file system doesn't hold up other threads.
    QMutexLocker lock(&mutex);
    if (reported.contains(key))
        return false;
    reported.insert(key);
    return true;
}

bool setAside(const QString &path, const QString &suffix, QString *aside, QString *error)
{
    const QByteArray from = QFile::encodeName(path);
    // Another process may take the free name between the look and the rename.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = unusedName(path, suffix);
        const QByteArray to = QFile::encodeName(candidate);
        int result = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without no-replace renames: a hard link never replaces either.
            result = ::link(from.constData(), to.constData());
            // The link gave the file a second name, and the move is complete only when the old one
            // is gone. If that fails, the new name is removed again, and errno is kept for the
            // caller's message because the second unlink may change it.
            if (result == 0 && ::unlink(from.constData()) != 0) {
                const int code = errno;
                ::unlink(to.constData());
                errno = code;
                result = -1;
            }
        }
        if (result == 0) {
            if (aside)
                *aside = candidate;
            return true;
        }
        // Only a name taken in the meantime is worth another round with a fresh candidate; other
        // errors end the loop at once.
        if (errno != EEXIST)
            break;
    }
    setError(error, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

namespace {

// Owns one file descriptor, with -1 for none, and closes it on destruction. Copying is deleted
// because two owners would close the same number twice; release() hands the descriptor out and
// leaves nothing to close.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, so regularFile gets
// its chance to refuse it. O_NOCTTY stops a terminal from becoming the controlling one.
constexpr int fileFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

QString reasonOf(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The folder open, and the path of the picture below it, as resolved now. False, with
// the reason, for a path that doesn't lie beneath the folder.
bool locateBeneath(const QString &folder, const QString &path, Descriptor *folderFd, QString *relative, QString *error)
{
    const QString outside = QStringLiteral("The picture isn't in its folder");
    if (!QDir::isAbsolutePath(path) || !QDir::isAbsolutePath(folder)) {
        setError(error, outside);
        return false;
    }
    // Links are resolved in the folder and in the picture's parent, but not in the last name,
    // which is left for the open itself to judge. canonicalFilePath is empty for something that
    // doesn't exist.
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QFileInfo named(path);
    const QString name = named.fileName();
    const QString parent = QFileInfo(named.path()).canonicalFilePath();
    if (root.isEmpty() || parent.isEmpty() || name.isEmpty() || name == u"." || name == u"..") {
        setError(error, root.isEmpty() || parent.isEmpty() ? reasonOf(ENOENT) : outside);
        return false;
    }
    // The slash added to the root stops /a/pics from matching /a/pics2. For the root /a/pics,
    // /a/pics/x/p.heic gives "x/p.heic"; the root "/" already ends in its slash, so no extra
    // character is skipped.
    if (parent == root) {
        *relative = name;
    } else if (parent.startsWith(root == u"/" ? root : root + QLatin1Char('/'))) {
        *relative = parent.mid(root.size() + (root == u"/" ? 0 : 1)) + QLatin1Char('/') + name;
    } else {
        setError(error, outside);
        return false;
    }
    // An O_PATH descriptor can't read, but it anchors the lookups that follow to this very folder,
    // even if its name is later given to another.
    folderFd->reset(::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folderFd->get() < 0) {
        setError(error, reasonOf(errno));
        return false;
    }
    return true;
}

// The open file, if it is a regular one.
int regularFile(Descriptor &file, QString *error)
{
    // fstat asks about the file already open, so the answer holds even if the name now points
    // elsewhere. On failure the caller's Descriptor still owns the file and closes it.
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        setError(error, reasonOf(errno));
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        setError(error, QStringLiteral("The picture isn't a regular file"));
        return -1;
    }
    return file.release();
}

// `unsupported` set when this kernel has no openat2.
int openRelative(int folder, const QByteArray &relative, bool *unsupported, QString *error)
{
    // Zeroed because openat2 rejects unknown non-zero fields. With RESOLVE_BENEATH the kernel
    // fails with EXDEV as soon as a step would leave the folder; links that stay inside are
    // followed.
    open_how how {};
    how.flags = fileFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd = -1;
    // EAGAIN: a rename elsewhere raced the lookup.
    for (int attempt = 0; attempt < 8; ++attempt) {
        fd = int(::syscall(SYS_openat2, folder, relative.constData(), &how, sizeof how));
        if (fd >= 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    *unsupported = fd < 0 && errno == ENOSYS;
    // Without openat2 the error is left unset, since the walk by components will then report its
    // own outcome.
    if (fd < 0 && !*unsupported)
        setError(error, errno == EXDEV || errno == ELOOP ? QStringLiteral("The picture isn't in its folder") : reasonOf(errno));
    return fd;
}

// Opens one name at a time, each relative to the folder before it, and follows no link at all, so
// it is stricter than openRelative. For "x/p.heic" it opens x as a folder handle, then p.heic for
// reading.
int openComponents(int folder, const QString &relative, QString *error)
{
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A duplicate, because the loop closes each folder as it moves on and the caller's descriptor
    // has to stay open.
    Descriptor current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    for (qsizetype i = 0; current.get() >= 0 && i < parts.size(); ++i) {
        if (parts[i] == u"..") {
            setError(error, QStringLiteral("The picture isn't in its folder"));
            return -1;
        }
        const QByteArray part = QFile::encodeName(parts[i]);
        const bool last = i == parts.size() - 1;
        const int next = ::openat(current.get(), part.constData(),
                                  last ? fileFlags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // A link where a folder or the file should be: refused, wherever it leads.
            setError(error, errno == ELOOP || errno == ENOTDIR ? QStringLiteral("The picture isn't in its folder")
                                                               : reasonOf(errno));
            return -1;
        }
        current.reset(next);
        if (last)
            return current.release();
    }
    // Reached when the duplication failed, with errno giving the reason, or when the path had no
    // parts.
    setError(error, reasonOf(current.get() < 0 ? errno : ENOENT));
    return -1;
}

} // namespace

// The caller owns the returned descriptor and has to close it; -1 means failure.
int openBeneath(const QString &folder, const QString &path, QString *error)
{
    Descriptor root;
    QString relative;
    if (!locateBeneath(folder, path, &root, &relative, error))
        return -1;
    bool unsupported = false;
    Descriptor file(openRelative(root.get(), QFile::encodeName(relative), &unsupported, error));
    if (unsupported)
        file.reset(openComponents(root.get(), relative, error));
    if (file.get() < 0)
        return -1;
    return regularFile(file, error);
}

// Always takes the walk that openBeneath falls back to, so a picture that is itself a link is
// refused even if it points inside the folder.
int openBeneathByComponents(const QString &folder, const QString &path, QString *error)
{
    Descriptor root;
    QString relative;
    if (!locateBeneath(folder, path, &root, &relative, error))
        return -1;
    Descriptor file(openComponents(root.get(), relative, error));
    if (file.get() < 0)
        return -1;
    return regularFile(file, error);
}

} // namespace Platform::Files
