/*
 * Downloads an archive to a staging file, then moves it into the Downloads folder under a name
 * that isn't in use. saveArchiveFlow starts or joins a transfer, and the save that started it
 * hands the staging file to moveToFreeName. That method picks a name, tries a move that refuses to
 * replace anything, and picks again when the name was taken in between. The move goes from rename
 * to hard link to copy, as far as the file system forces it. Failures travel as exceptions and end
 * as notices.
 */
#include "Pelmora/shop/Shop.h"

#include "Pelmora/shop/Account.h"
#include "Pelmora/shop/Replies.h"
#include "Platform/Files.h"
#include "Platform/Logging.h"
#include "Platform/Paths.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemDescription(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

[[noreturn]] void throwMove(int code) { throw Shop::MoveError(code, systemDescription(code)); }

// Copies into a file that this call creates, so nothing that appeared there is touched.
// False when the name is taken.
bool copyExclusively(const QString &from, const QString &to)
{
    const int source = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        throwMove(errno);
    const int target = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (target < 0) {
        // Closing the source may overwrite errno, so the code is kept first.
        const int code = errno;
        ::close(source);
        if (code == EEXIST)
            return false;
        throwMove(code);
    }
    int failure = 0;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            failure = errno;
            break;
        }
        if (got == 0)
            break;
        for (ssize_t written = 0; written < got && !failure;) {
            // A write may take fewer bytes than asked: with 65536 read and 40000 written, the next
            // round writes the remaining 25536 from buffer + 40000.
            const ssize_t put = ::write(target, buffer + written, size_t(got - written));
            if (put < 0) {
                // An interrupted write is repeated with the same offset; another error ends the
                // loop through its condition.
                if (errno != EINTR)
                    failure = errno;
                continue;
            }
            written += put;
        }
        if (failure)
            break;
    }
    // The data must reach the disk before the source is unlinked below, or a crash could lose both
    // copies.
    if (!failure && ::fsync(target) != 0)
        failure = errno;
    // Some file systems report a write error only at close. An earlier failure stays the reported
    // cause.
    if (::close(target) != 0 && !failure)
        failure = errno;
    ::close(source);
    if (failure) {
        // The file is ours: we created it above.
        (void)::unlink(QFile::encodeName(to).constData());
        throwMove(failure);
    }
    (void)::unlink(QFile::encodeName(from).constData());
    return true;
}

QString describe(const std::exception &error)
{
    if (const auto *move = dynamic_cast<const Shop::MoveError *>(&error))
        return move->description();
    return userDescription(error);
}

} // namespace

// m_what is built from the member because the parameter has been moved from by then. Members
// initialise in declaration order, so m_description must be declared before m_what.
Shop::MoveError::MoveError(int code, QString description)
    : m_code(code)
    , m_description(std::move(description))
    , m_what(m_description.toUtf8())
{
}

// True when the file was moved, false when the target name is taken, MoveError for the rest.
// moveToFreeName tries another name only on false.
bool Shop::moveWithoutReplacing(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    int code = errno;
    if (code == EEXIST)
        return false;
    if (code == EINVAL || code == ENOSYS) {
        // The file system can't rename without replacing: a new link never replaces either.
        if (::link(source.constData(), target.constData()) == 0) {
            (void)::unlink(source.constData());
            return true;
        }
        code = errno;
        if (code == EEXIST)
            return false;
        // These three codes mean that a hard link can't be made here, which leaves the copy;
        // another code is final.
        if (code != EXDEV && code != EPERM && code != EOPNOTSUPP)
            throwMove(code);
    } else if (code != EXDEV) {
        throwMove(code);
    }
    return copyExclusively(from, to);
}

// Looking up a free name and moving to it are separate steps, so another program can take the name
// in between; the next attempt then looks again. beforeMove runs before each attempt, so it may be
// told of a target that is never used.
QUrl Shop::moveToFreeName(const QString &from, const QString &filename, const QUrl &folder,
                          const std::function<void(const QUrl &)> &beforeMove)
{
    for (int attempt = 0; attempt < saveAttempts; ++attempt) {
        const QUrl target = uniqueDownloadURL(filename, folder);
        if (beforeMove)
            beforeMove(target);
        if (moveWithoutReplacing(from, target.toLocalFile()))
            return target;
    }
    throwMove(EEXIST);
}

QUrl Shop::uniqueDownloadURL(const QString &filename, const QUrl &folder)
{
    const QString name = safeArchiveFilename(filename).value_or(QStringLiteral("Wallpapers.zip"));
    // Only the last dot counts: "a.tar.gz" splits into "a.tar" and "gz", so its second candidate
    // is "a.tar 2.gz". A name without a dot gets the number at its end.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1);
    QString directory = folder.toLocalFile();
    if (!directory.endsWith(u'/'))
        directory += u'/';

    QString candidate = directory + name;
    for (qint64 counter = 2;; ++counter) {
        struct stat info;
        // Anything at the name counts, a dangling link too. A name that can't be looked
        // at is tried: the move then reports why.
        if (::lstat(QFile::encodeName(candidate).constData(), &info) != 0)
            return QUrl::fromLocalFile(candidate);
        candidate = directory + base + u' ' + QString::number(counter);
        if (!extension.isEmpty())
            candidate += u'.' + extension;
    }
}

// The name depends on the archive's id alone, so saves of the same archive share one staging file.
QUrl Shop::stagingURL(const Archive &archive)
{
    return QUrl::fromLocalFile(supportDirectory().toLocalFile() + QStringLiteral("/Partial/") + archive.id
                               + QStringLiteral(".zip"));
}

// The flow holds a QPointer instead of this, because the Shop may be destroyed while the download
// is awaited.
QCoro::Task<> Shop::saveArchive(Archive archive) { return saveArchiveFlow(QPointer<Shop>(this), std::move(archive)); }

QCoro::Task<> Shop::saveArchiveFlow(QPointer<Shop> self, Archive archive)
{
    const QUrl staging = stagingURL(archive);
    const QString failurePrefix = QStringLiteral("Couldn't save ") + archive.filename + QStringLiteral(". ");

    TransferParameters parameters;
    parameters.key = archive.id;
    parameters.pack = archive.pack;
    parameters.source = archive.source;
    parameters.bytes = archive.bytes;
    parameters.sha256 = archive.sha256;
    parameters.destination = staging;
    bool joining = false;
    Platform::SharedResult<QUrl> running = joinOrStartTransfer(self, parameters, &joining);

    std::optional<QString> failure;
    try {
        co_await running;
    } catch (const std::exception &error) {
        failure = userDescription(error);
    } catch (...) {
        // An empty text still fills the optional, so an exception of unknown type counts as a
        // failure too.
        failure = QString();
    }
    if (!self)
        co_return;
    // Done before the failure check, so that a failed transfer is finished as well, and only by
    // the save that started it.
    if (!joining)
        self->finishTransfer(archive.id);
    // This comes before the joining check: each waiting save reports a failed download, while a
    // successful one is reported once.
    if (failure) {
        self->show(Notice::failed(failurePrefix + *failure));
        co_return;
    }
    // One download, one file: the save that started the transfer moves it and reports
    // it. Moving it again would only find the staging file gone and report a failure.
    if (joining)
        co_return;

    const QUrl folder = QUrl::fromLocalFile(Platform::Paths::downloads());
    try {
        // A fresh home has no Downloads folder yet: made as the desktop would make it.
        QString why;
        if (!Platform::Files::ensureDirectory(folder.toLocalFile(), &why)) {
            qCCritical(lcShop, "%s", qUtf8Printable(why));
            throwMove(errno ? errno : EACCES);
        }
        const QUrl saved = moveToFreeName(staging.toLocalFile(), archive.filename, folder);
        self->show(Notice::saved(saved));
    } catch (const std::exception &error) {
        (void)QFile::remove(staging.toLocalFile());
        self->show(Notice::failed(failurePrefix + describe(error)));
    }
}
