#include "Pelmora/FileFetcher.h"

#include "Platform/Files.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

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

// -1 when the file can't be looked at.
qint64 fileSize(const QString &path)
{
    struct stat info {};
    if (::stat(nativePath(path).constData(), &info) != 0)
        return -1;
    return qint64(info.st_size);
}

void removeQuietly(const QString &path) { ::unlink(nativePath(path).constData()); }

void closeQuietly(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Writes all of it; false with errno set when the file refused.
bool writeFully(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

QString localPath(const QUrl &url)
{
    if (!url.isLocalFile())
        throw FileFetcher::FileError(QStringLiteral("The download's place on disk isn't a local file."));
    return url.toLocalFile();
}

// The entity tag of the partial file's bytes, if the sidecar holds a usable one.
std::optional<QByteArray> readEntityTag(const QString &sidecar)
{
    QFile file(sidecar);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(8192);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(bytes);
    if (decoder.hasError() || bytes.isEmpty())
        return std::nullopt;
    for (const char c : bytes) {
        if (c == '\r' || c == '\n' || c == '\0')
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

    qint64 existing = std::max<qint64>(fileSize(partialPath), 0);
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
    if (!resume) {
        removeQuietly(partialPath);
        const int created = ::open(nativePartial.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (created >= 0)
            ::close(created);
    }
    if (const auto tag = response.header("ETag")) {
        QString error;
        if (!Platform::Files::writeAtomically(sidecarPath, *tag, &error))
            throw FileError(QStringLiteral("Couldn't save the download's details."));
    }
    int fd = ::open(nativePartial.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throwFileError("Couldn't open the download", errno);

    QByteArray buffer(writeBufferSize, Qt::Uninitialized);
    qint64 filled = 0;
    qint64 lastReport = count;
    bool overrun = false;
    std::exception_ptr stopped;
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
                if (!writeFully(fd, buffer.constData(), filled))
                    throwFileError("Couldn't write the download", errno);
                count += filled;
                filled = 0;
                if (count - lastReport > progressThreshold) {
                    if (progress)
                        progress(std::min(1.0, double(count) / double(std::max<qint64>(expectedSize, 1))));
                    lastReport = count;
                }
            }
        }
        if (!overrun) {
            if (!writeFully(fd, buffer.constData(), filled))
                throwFileError("Couldn't write the download", errno);
            filled = 0;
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
        // Keep every byte that arrived, so that the next fetch asks only for the rest.
        if (fd >= 0 && filled > 0)
            (void)writeFully(fd, buffer.constData(), filled);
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
        removeQuietly(partialPath);
        if (sidecar.isLocalFile())
            removeQuietly(sidecar.toLocalFile());
        throw;
    }
    if (!Platform::Files::ensureDirectory(QFileInfo(destinationPath).absolutePath()))
        throw FileError(QStringLiteral("Couldn't make the folder for the download."));
    moveReplacing(partialPath, destinationPath);
    if (sidecar.isLocalFile())
        removeQuietly(sidecar.toLocalFile());
}

void FileFetcher::verifyDownload(const QUrl &partial, qint64 expectedSize, const std::optional<QString> &sha256)
{
    const QString path = localPath(partial);
    if (fileSize(path) != expectedSize)
        throw Failure::mismatch();
    if (!sha256)
        return;
    if (hexDigest(sha256OfFile(path)) != sha256->toLower())
        throw Failure::mismatch();
}

QByteArray FileFetcher::sha256OfFile(const QString &path)
{
    int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throwFileError("Couldn't read the download", errno);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        closeQuietly(fd);
        throw FileError(QStringLiteral("Couldn't check the download."));
    }
    QByteArray chunk(hashChunkSize, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), size_t(chunk.size()));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int code = errno;
            closeQuietly(fd);
            throwFileError("Couldn't read the download", code);
        }
        if (got == 0)
            break;
        EVP_DigestUpdate(context.get(), chunk.constData(), size_t(got));
    }
    closeQuietly(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        throw FileError(QStringLiteral("Couldn't check the download."));
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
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
