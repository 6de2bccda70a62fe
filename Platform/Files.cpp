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
#include <sys/stat.h>
#include <unistd.h>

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
        if (::mkdir(native.constData(), 0700) == 0)
            continue;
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
    if (!file.commit()) {
        setError(error, file.errorString());
        return false;
    }
    return true;
}

QString unusedName(const QString &path, const QString &suffix)
{
    QString candidate = path + suffix;
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
        candidate = path + suffix + QLatin1Char('-') + QString::number(n);
    return candidate;
}

RecordBytes readRecord(const QString &path)
{
    RecordBytes record;
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return record;
    record.state = RecordBytes::State::unreadable;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return record;
    QByteArray bytes = file.readAll();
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
        key += QStringLiteral("\n%1:%2:%3:%4.%5:%6.%7")
                   .arg(info.st_dev)
                   .arg(info.st_ino)
                   .arg(info.st_size)
                   .arg(info.st_mtim.tv_sec)
                   .arg(info.st_mtim.tv_nsec)
                   .arg(info.st_ctim.tv_sec)
                   .arg(info.st_ctim.tv_nsec);
    }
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
        if (errno != EEXIST)
            break;
    }
    setError(error, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

} // namespace Platform::Files
