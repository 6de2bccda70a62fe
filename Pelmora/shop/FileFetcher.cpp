#include "Pelmora/shop/FileFetcher.h"

#include "Pelmora/shop/DownloadWriter.h"
#include "Platform/Files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Platform::HTTPRequest;
using Platform::HTTPStream;

// MARK: Errors

FileFetcher::Failure::Failure(Kind kind, int code) : m_kind(kind), m_code(code), m_what(description().toUtf8()) {}

QString FileFetcher::Failure::description() const
{
    switch (m_kind) {
    case Kind::status:
        return QStringLiteral("The shop replied %1.").arg(m_code);
    case Kind::linkRejected:
        return QStringLiteral("The download link had expired.");
    case Kind::mismatch:
        break;
    }
    return QStringLiteral("The download didn't match the shop's copy. Try again.");
}

FileFetcher::FileError::FileError(QString description, bool diskFull)
    : m_description(std::move(description)), m_what(m_description.toUtf8()), m_diskFull(diskFull)
{
}

FileFetcher::FileError FileFetcher::FileError::noSpace()
{
    return FileError(QStringLiteral("The disk is full. Make room for the download and try again."), true);
}

namespace {

bool isNoSpace(int code) { return code == ENOSPC || code == EDQUOT; }

[[noreturn]] void throwFileError(const char *what, int code)
{
    if (isNoSpace(code))
        throw FileFetcher::FileError::noSpace();
    throw FileFetcher::FileError(QStringLiteral("%1: %2.").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(code))));
}

QByteArray nativePath(const QString &path) { return QFile::encodeName(path); }

void removeQuietly(const QString &path) { ::unlink(nativePath(path).constData()); }

void closeQuietly(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

QString localPath(const QUrl &url)
{
    if (!url.isLocalFile())
        throw FileFetcher::FileError(QStringLiteral("The download's place on disk isn't a local file."));
    return url.toLocalFile();
}

// Removes whatever is at one of our own names (a link itself, never what it points to;
// a folder with all it holds), so that a bad leftover can't fail every later attempt.
void discard(const QString &path)
{
    const QByteArray native = nativePath(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) {
        if (errno == ENOENT)
            return;
        throwFileError("Couldn't clear an earlier download", errno);
    }
    if (S_ISDIR(info.st_mode)) {
        if (!QDir(path).removeRecursively())
            throw FileFetcher::FileError(QStringLiteral("Couldn't clear an earlier download."));
        return;
    }
    if (::unlink(native.constData()) != 0 && errno != ENOENT)
        throwFileError("Couldn't clear an earlier download", errno);
}

void discardQuietly(const QString &path)
{
    try {
        discard(path);
    } catch (const FileFetcher::FileError &) {
    }
}

// The size of the partial file when it is a regular file; -1 when there is none. Anything
// else at its name is removed.
qint64 ownFileSize(const QString &path)
{
    struct stat info {};
    if (::lstat(nativePath(path).constData(), &info) != 0) {
        if (errno == ENOENT)
            return -1;
        throwFileError("Couldn't look at the earlier download", errno);
    }
    if (S_ISREG(info.st_mode))
        return qint64(info.st_size);
    discard(path);
    return -1;
}

// Opens one of our own files for reading: a regular file, reached without following a link.
// -1 with errno set otherwise; a FIFO never blocks the open.
int openOwnFileForReading(const QString &path, struct stat &info)
{
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

} // namespace

// entity-tag = [ "W/" ] DQUOTE *etagc DQUOTE, etagc = %x21 / %x23-7E / %x80-FF
bool FileFetcher::isEntityTag(QByteArrayView value)
{
    if (value.startsWith("W/"))
        value = value.sliced(2);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return false;
    for (const char c : value.sliced(1, value.size() - 2)) {
        const auto byte = static_cast<unsigned char>(c);
        if (!(byte == 0x21 || (byte >= 0x23 && byte <= 0x7E) || byte >= 0x80))
            return false;
    }
    return true;
}

// If-Range compares strongly, and a client must not send a weak tag in it.
bool FileFetcher::isStrongEntityTag(QByteArrayView value) { return !value.startsWith("W/") && isEntityTag(value); }

namespace {

// The entity tag of the partial file's bytes, if the sidecar holds a usable one. A sidecar
// that is anything else is removed: the download then starts over.
std::optional<QByteArray> readEntityTag(const QString &sidecar)
{
    struct stat info {};
    int fd = openOwnFileForReading(sidecar, info);
    if (fd < 0) {
        if (errno != ENOENT)
            discard(sidecar);
        return std::nullopt;
    }
    QByteArray bytes;
    if (info.st_size <= FileFetcher::maximumSidecarSize) {
        bytes.resize(FileFetcher::maximumSidecarSize + 1);
        qint64 got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
            if (got == bytes.size())
                break;
        }
        bytes.truncate(got);
    }
    closeQuietly(fd);
    if (bytes.size() > FileFetcher::maximumSidecarSize || !FileFetcher::isStrongEntityTag(bytes)) {
        discard(sidecar);
        return std::nullopt;
    }
    return bytes;
}

// Moves a file, replacing what is at the destination; across file systems by copying.
void moveReplacing(const QString &from, const QString &to)
{
    if (::rename(nativePath(from).constData(), nativePath(to).constData()) == 0)
        return;
    if (errno != EXDEV)
        throwFileError("Couldn't move the download into place", errno);
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        throw FileFetcher::FileError(QStringLiteral("Couldn't move the download into place."));
    QString temporary = Platform::Files::unusedName(to, QStringLiteral(".moving"));
    QFile target(temporary);
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw FileFetcher::FileError(QStringLiteral("Couldn't move the download into place."));
    QByteArray chunk;
    while (!(chunk = source.read(FileFetcher::hashChunkSize)).isEmpty()) {
        if (target.write(chunk) != chunk.size()) {
            target.close();
            removeQuietly(temporary);
            throw FileFetcher::FileError(QStringLiteral("Couldn't move the download into place."));
        }
    }
    target.close();
    if (source.error() != QFileDevice::NoError || ::rename(nativePath(temporary).constData(), nativePath(to).constData()) != 0) {
        removeQuietly(temporary);
        throw FileFetcher::FileError(QStringLiteral("Couldn't move the download into place."));
    }
    removeQuietly(from);
}

// Runs finishDownload in a worker thread and resumes on the main thread.
QCoro::Task<> finishInBackground(QUrl partial, QUrl destination, qint64 expectedSize, std::optional<QString> sha256,
                                 QUrl sidecar, std::optional<FileFetcher::WrittenDigest> streamed = std::nullopt)
{
    Platform::SharedResult<void> result = Platform::inBackground<void>(
        [=] { FileFetcher::finishDownload(partial, destination, expectedSize, sha256, sidecar, streamed); });
    co_await result;
}

bool isHTTPSLink(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

} // namespace

// MARK: Fetcher

FileFetcher::FileFetcher(std::shared_ptr<Platform::NetworkSession> session) : m_session(std::move(session)) {}

std::shared_ptr<Platform::NetworkSession> FileFetcher::makeSession()
{
    return Platform::NetworkSession::create(idleTimeout);
}

QUrl FileFetcher::sidecarURL(const QUrl &partial)
{
    QUrl sidecar = partial;
    sidecar.setPath(partial.path() + QStringLiteral(".etag"));
    return sidecar;
}

QCoro::Task<> FileFetcher::fetch(QUrl source, QUrl destination, QUrl partial, qint64 expectedSize,
                                 std::optional<QString> sha256, Progress progress,
                                 Platform::Cancellation cancellation) const
{
    // Nothing below touches `this`: the fetcher may go away while the fetch runs.
    const std::shared_ptr<Platform::NetworkSession> session = m_session;
    const TransferObserver observe = m_transferObserver;
    if (!isHTTPSLink(source))
        throw Failure::status(0);

    const QString partialPath = localPath(partial);
    (void)localPath(destination);
    if (!Platform::Files::ensureDirectory(QFileInfo(partialPath).absolutePath()))
        throw FileError(QStringLiteral("Couldn't make the folder for downloads."));
    const QUrl sidecar = sidecarURL(partial);
    const QString sidecarPath = sidecar.toLocalFile();

    // Only a regular file at our names counts; a link, a folder or a FIFO there is removed.
    qint64 existing = std::max<qint64>(ownFileSize(partialPath), 0);
    if (existing > 0 && existing >= expectedSize) {
        auto finishing = finishInBackground(partial, destination, expectedSize, sha256, sidecar);
        co_await finishing;
        co_return;
    }

    const std::optional<QByteArray> entityTag = readEntityTag(sidecarPath);
    bool retryAllowed = true;
    bool ranged = existing > 0 && entityTag.has_value();
    std::unique_ptr<HTTPStream> stream;
    for (;;) {
        HTTPRequest request;
        request.url = source;
        request.redirects = Platform::RedirectRule::sameHost;
        request.download = true;
        if (ranged) {
            request.setHeader(QByteArrayLiteral("Range"), "bytes=" + QByteArray::number(existing) + '-');
            request.setHeader(QByteArrayLiteral("If-Range"), *entityTag);
        }
        auto opening = session->open(std::move(request), cancellation);
        stream = co_await opening;
        const int status = stream->response().status;
        if (status == 200 || status == 206)
            break;
        if (status == 416 && retryAllowed) {
            retryAllowed = false;
            existing = 0;
            ranged = false;
            continue;
        }
        if (status == 401 || status == 403 || status == 410)
            throw Failure::linkRejected();
        throw Failure::status(status);
    }

    // Bytes are appended only to a range that starts exactly where the partial file ends;
    // anything else (a 200, a 206 to a request without a range, a range elsewhere) restarts.
    const Platform::HTTPResponse &response = stream->response();
    std::optional<QString> contentRange;
    if (const auto header = response.header("Content-Range"))
        contentRange = QString::fromLatin1(*header);
    const bool resume = ranged && response.status == 206 && contentRangeStart(contentRange) == existing;
    qint64 count = resume ? existing : 0;
    const QByteArray nativePartial = nativePath(partialPath);
    int fd = -1;
    if (resume) {
        // Read-write: the writer hashes the kept bytes through this same open file.
        fd = ::open(nativePartial.constData(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            throwFileError("Couldn't open the download", errno);
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || qint64(info.st_size) != existing) {
            closeQuietly(fd);
            throw FileError(QStringLiteral("The download changed on disk while it was fetched."));
        }
    } else {
        discard(partialPath);
        // Read-write as well: the writer hashes what it wrote through this same open file.
        fd = ::open(nativePartial.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            throwFileError("Couldn't open the download", errno);
    }
    // The sidecar describes the bytes now in the partial file: the new tag, or none at all
    // when the shop sent none that a later If-Range could carry.
    const std::optional<QByteArray> tag = response.header("ETag");
    try {
        if (tag && isStrongEntityTag(*tag) && tag->size() <= maximumSidecarSize) {
            // The atomic writer follows a link at its name: whatever isn't a regular file goes first.
            (void)ownFileSize(sidecarPath);
            int code = 0;
            if (!Platform::Files::writeAtomically(sidecarPath, *tag, nullptr, &code)) {
                if (isNoSpace(code))
                    throw FileError::noSpace();
                throw FileError(QStringLiteral("Couldn't save the download's details."));
            }
        } else if (!resume) {
            discard(sidecarPath);
        }
    } catch (...) {
        closeQuietly(fd);
        // A file made just now holds nothing worth resuming.
        if (!resume)
            removeQuietly(partialPath);
        throw;
    }

    // Qt's thread receives, this one copies into the writer's buffers, the writer's thread
    // writes and hashes. `count` follows every byte that really got into the file.
    auto writer = std::make_unique<DownloadWriter>(fd, count, sha256.has_value(), writeBufferSize);
    qint64 received = count;
    qint64 lastReport = count;
    bool overrun = false;
    bool writeFailed = false;
    std::exception_ptr stopped;
    const auto settle = [&] {
        writer->reclaim([&](const DownloadWriter::Written &written) {
            count += written.bytes;
            if (written.full && count - lastReport > progressThreshold) {
                if (progress)
                    progress(std::min(1.0, double(count) / double(std::max<qint64>(expectedSize, 1))));
                lastReport = count;
            }
        });
        if (const int error = writer->error(); error != 0 && !writeFailed) {
            writeFailed = true;
            throwFileError("Couldn't write the download", error);
        }
    };
    try {
        for (;;) {
            settle();
            // Not a byte more once cancelled, though Qt may hold more until the abort lands.
            if (cancellation.isCancelled())
                throw Platform::NetworkError(Platform::NetworkError::Kind::cancelled);
            qint64 space = 0;
            char *room = writer->room(space);
            if (!room) {
                co_await writer->returned();
                continue;
            }
            const qint64 got = stream->readAvailable(room, space);
            if (got > 0) {
                received += got;
                if (received > expectedSize) {
                    overrun = true;
                    break;
                }
                writer->filled(got);
                continue;
            }
            if (stream->atEnd())
                break;
            co_await stream->arrival();
        }
    } catch (...) {
        stopped = std::current_exception();
    }
    if (observe) {
        TransferReport report;
        report.peakBuffered = stream->peakBuffered();
        report.offset = resume ? existing : 0;
        report.http2 = response.http2;
        observe(report);
    }
    stream.reset();

    // Every byte that arrived goes into the file, so that the next fetch asks only for the
    // rest; none when they can't be right, and none after a failed write.
    if (overrun || writeFailed)
        writer->abandon();
    else
        writer->flush();
    for (;;) {
        try {
            settle();
        } catch (...) {
            if (!stopped)
                stopped = std::current_exception();
        }
        if (writer->idle())
            break;
        co_await writer->returned();
    }
    std::optional<WrittenDigest> streamed;
    if (!overrun && !stopped) {
        struct stat info {};
        const std::optional<QByteArray> digest = writer->digest();
        if (digest && ::fstat(fd, &info) == 0)
            streamed = WrittenDigest{*digest, quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
                                     qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                                     qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
        const int closing = fd;
        fd = -1;
        if (::close(closing) != 0) {
            try {
                throwFileError("Couldn't write the download", errno);
            } catch (...) {
                stopped = std::current_exception();
            }
        }
    }
    writer.reset();

    if (overrun) {
        // More than the shop's copy holds: none of it can be right.
        closeQuietly(fd);
        removeQuietly(partialPath);
        removeQuietly(sidecarPath);
        throw Failure::mismatch();
    }
    if (stopped) {
        if (count == 0) {
            // Nothing arrived on disk: no empty file is left to resume.
            closeQuietly(fd);
            removeQuietly(partialPath);
            removeQuietly(sidecarPath);
            std::rethrow_exception(stopped);
        }
        if (fd >= 0) {
            struct stat info {};
            if (::fstat(fd, &info) == 0 && qint64(info.st_size) != count && ::ftruncate(fd, count) != 0) {
                // A partial file of unknown length must not be resumed.
                closeQuietly(fd);
                removeQuietly(partialPath);
                removeQuietly(sidecarPath);
            }
        }
        closeQuietly(fd);
        std::rethrow_exception(stopped);
    }

    if (progress)
        progress(1.0);
    auto finishing = finishInBackground(partial, destination, expectedSize, sha256, sidecar, streamed);
    co_await finishing;
}

// MARK: Finishing

void FileFetcher::finishDownload(const QUrl &partial, const QUrl &destination, qint64 expectedSize,
                                 const std::optional<QString> &sha256, const QUrl &sidecar)
{
    finishDownload(partial, destination, expectedSize, sha256, sidecar, std::nullopt);
}

void FileFetcher::finishDownload(const QUrl &partial, const QUrl &destination, qint64 expectedSize,
                                 const std::optional<QString> &sha256, const QUrl &sidecar,
                                 const std::optional<WrittenDigest> &streamed)
{
    const QString partialPath = localPath(partial);
    const QString destinationPath = localPath(destination);
    try {
        verifyDownload(partial, expectedSize, sha256, streamed);
    } catch (...) {
        discardQuietly(partialPath);
        if (sidecar.isLocalFile())
            discardQuietly(sidecar.toLocalFile());
        throw;
    }
    if (!Platform::Files::ensureDirectory(QFileInfo(destinationPath).absolutePath()))
        throw FileError(QStringLiteral("Couldn't make the folder for the download."));
    moveReplacing(partialPath, destinationPath);
    if (sidecar.isLocalFile())
        discardQuietly(sidecar.toLocalFile());
}

namespace {

QByteArray sha256OfDescriptor(int fd)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw FileFetcher::FileError(QStringLiteral("Couldn't check the download."));
    QByteArray chunk(FileFetcher::hashChunkSize, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), size_t(chunk.size()));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwFileError("Couldn't read the download", errno);
        }
        if (got == 0)
            break;
        EVP_DigestUpdate(context.get(), chunk.constData(), size_t(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        throw FileFetcher::FileError(QStringLiteral("Couldn't check the download."));
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

} // namespace

void FileFetcher::verifyDownload(const QUrl &partial, qint64 expectedSize, const std::optional<QString> &sha256)
{
    verifyDownload(partial, expectedSize, sha256, std::nullopt);
}

bool FileFetcher::WrittenDigest::describes(const struct stat &info) const
{
    // Nothing can have written to the file since: its change time would have moved.
    return device == quint64(info.st_dev) && inode == quint64(info.st_ino) && size == qint64(info.st_size)
        && modified == qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec
        && changed == qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
}

void FileFetcher::verifyDownload(const QUrl &partial, qint64 expectedSize, const std::optional<QString> &sha256,
                                 const std::optional<WrittenDigest> &streamed)
{
    // Size and digest come from one open file, never from what a link points to.
    struct stat info {};
    int fd = openOwnFileForReading(localPath(partial), info);
    if (fd < 0 || qint64(info.st_size) != expectedSize) {
        closeQuietly(fd);
        throw Failure::mismatch();
    }
    if (!sha256) {
        closeQuietly(fd);
        return;
    }
    QByteArray digest;
    try {
        // The digest taken on the way in is the file's own while the file is the one written.
        digest = streamed && streamed->describes(info) ? streamed->sha256 : sha256OfDescriptor(fd);
    } catch (...) {
        closeQuietly(fd);
        throw;
    }
    closeQuietly(fd);
    if (hexDigest(digest) != sha256->toLower())
        throw Failure::mismatch();
}

QByteArray FileFetcher::sha256OfFile(const QString &path)
{
    struct stat info {};
    int fd = openOwnFileForReading(path, info);
    if (fd < 0)
        throwFileError("Couldn't read the download", errno);
    QByteArray digest;
    try {
        digest = sha256OfDescriptor(fd);
    } catch (...) {
        closeQuietly(fd);
        throw;
    }
    closeQuietly(fd);
    return digest;
}

std::optional<qint64> FileFetcher::contentRangeStart(const std::optional<QString> &header)
{
    if (!header)
        return std::nullopt;
    static const QRegularExpression pattern(QStringLiteral("bytes (\\d+)-\\d+/(\\d+|\\*)"));
    const QRegularExpressionMatch match = pattern.match(*header);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 start = match.capturedView(1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return start;
}

QString FileFetcher::hexDigest(const QByteArray &digest) { return QString::fromLatin1(digest.toHex()); }
