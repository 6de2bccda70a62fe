#include "Pelmora/FileFetcher.h"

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

FileFetcher::FileError::FileError(QString description)
    : m_description(std::move(description)), m_what(m_description.toUtf8())
{
}

namespace {

[[noreturn]] void throwFileError(const char *what, int code)
{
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

// Writes as much as the file takes; the count of bytes written, with `error` set to errno
// when the file refused the rest.
qint64 writeSome(int fd, const char *data, qint64 size, int &error)
{
    error = 0;
    qint64 done = 0;
    while (done < size) {
        const ssize_t written = ::write(fd, data + done, size_t(size - done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        done += written;
    }
    return done;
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
                                 QUrl sidecar)
{
    Platform::SharedResult<void> result = Platform::inBackground<void>(
        [=] { FileFetcher::finishDownload(partial, destination, expectedSize, sha256, sidecar); });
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
        fd = ::open(nativePartial.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            throwFileError("Couldn't open the download", errno);
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || qint64(info.st_size) != existing) {
            closeQuietly(fd);
            throw FileError(QStringLiteral("The download changed on disk while it was fetched."));
        }
    } else {
        discard(partialPath);
        fd = ::open(nativePartial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
            if (!Platform::Files::writeAtomically(sidecarPath, *tag))
                throw FileError(QStringLiteral("Couldn't save the download's details."));
        } else if (!resume) {
            discard(sidecarPath);
        }
    } catch (...) {
        closeQuietly(fd);
        throw;
    }

    QByteArray buffer(writeBufferSize, Qt::Uninitialized);
    qint64 filled = 0;
    qint64 lastReport = count;
    bool overrun = false;
    bool writeFailed = false;
    std::exception_ptr stopped;
    // Moves the buffer into the file; `count` follows every byte that really got there.
    const auto flush = [&] {
        int error = 0;
        const qint64 written = writeSome(fd, buffer.constData(), filled, error);
        count += written;
        filled = 0;
        if (error != 0) {
            writeFailed = true;
            throwFileError("Couldn't write the download", error);
        }
    };
    try {
        for (;;) {
            auto reading = stream->read(buffer.data() + filled, writeBufferSize - filled);
            const qint64 received = co_await reading;
            if (received == 0)
                break;
            filled += received;
            if (count + filled > expectedSize) {
                overrun = true;
                break;
            }
            if (filled == writeBufferSize) {
                flush();
                if (count - lastReport > progressThreshold) {
                    if (progress)
                        progress(std::min(1.0, double(count) / double(std::max<qint64>(expectedSize, 1))));
                    lastReport = count;
                }
            }
        }
        if (!overrun) {
            flush();
            const int closing = fd;
            fd = -1;
            if (::close(closing) != 0)
                throwFileError("Couldn't write the download", errno);
        }
    } catch (...) {
        stopped = std::current_exception();
    }
    stream.reset();

    if (overrun) {
        // More than the shop's copy holds: none of it can be right.
        closeQuietly(fd);
        removeQuietly(partialPath);
        removeQuietly(sidecarPath);
        throw Failure::mismatch();
    }
    if (stopped) {
        if (fd >= 0) {
            // Keep every byte that arrived, so that the next fetch asks only for the rest;
            // after a failed write, keep only what the file really took.
            if (!writeFailed && filled > 0) {
                int error = 0;
                count += writeSome(fd, buffer.constData(), filled, error);
            }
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
    auto finishing = finishInBackground(partial, destination, expectedSize, sha256, sidecar);
    co_await finishing;
}

// MARK: Finishing

void FileFetcher::finishDownload(const QUrl &partial, const QUrl &destination, qint64 expectedSize,
                                 const std::optional<QString> &sha256, const QUrl &sidecar)
{
    const QString partialPath = localPath(partial);
    const QString destinationPath = localPath(destination);
    try {
        verifyDownload(partial, expectedSize, sha256);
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
        digest = sha256OfDescriptor(fd);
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
