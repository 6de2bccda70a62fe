#pragma once

#include "Platform/Async.h"
#include "Platform/network/NetworkSession.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

struct stat;

// Downloads one file from an https link into a partial file, resumes what an earlier
// attempt left there when the server allows it, verifies size and SHA-256 and moves
// the file into place. The partial file's entity tag lives beside it in a sidecar
// ("<partial>.etag"). A fetch runs on the main thread's event loop; its network work
// happens in a thread of the session's transfer, its writing and hashing in threads of
// their own.
class FileFetcher
{
public:
    class Failure : public std::exception
    {
    public:
        enum class Kind { status, linkRejected, mismatch };

        static Failure status(int code) { return Failure(Kind::status, code); }
        static Failure linkRejected() { return Failure(Kind::linkRejected, 0); }
        static Failure mismatch() { return Failure(Kind::mismatch, 0); }

        Kind kind() const { return m_kind; }
        int code() const { return m_code; }
        QString description() const;
        const char *what() const noexcept override { return m_what.constData(); }

        bool operator==(const Failure &other) const
        {
            return m_kind == other.m_kind && (m_kind != Kind::status || m_code == other.m_code);
        }

    private:
        Failure(Kind kind, int code);
        Kind m_kind;
        int m_code;
        QByteArray m_what;
    };

    // A file operation of a fetch that failed: a folder, a write, a move.
    class FileError : public std::exception
    {
    public:
        explicit FileError(QString description, bool diskFull = false);
        // No room left on the disk (or in the user's quota): trying again cannot help.
        static FileError noSpace();
        bool isDiskFull() const { return m_diskFull; }
        QString description() const { return m_description; }
        const char *what() const noexcept override { return m_what.constData(); }

    private:
        QString m_description;
        QByteArray m_what;
        bool m_diskFull = false;
    };

    // Called with the fraction written, from 0 to 1.
    using Progress = std::function<void(double)>;

    static constexpr qint64 writeBufferSize = 1024 * 1024;
    // Progress is reported once more than this many bytes were written since the last report.
    static constexpr qint64 progressThreshold = 524287;
    static constexpr qint64 hashChunkSize = 1024 * 1024;
    static constexpr std::chrono::seconds idleTimeout{60};
    // A sidecar longer than this holds no entity tag.
    static constexpr qint64 maximumSidecarSize = 1024;

    // How one transfer went, for tests and benchmarks.
    struct TransferReport {
        qint64 peakBuffered = 0; // the most body bytes Qt held for us at one time
        qint64 offset = 0;       // where in the file the body began: the kept bytes of a resumed one
        bool http2 = false;
    };
    using TransferObserver = std::function<void(const TransferReport &)>;

    // The SHA-256 taken while a download was written, and the file it was taken of.
    struct WrittenDigest {
        QByteArray sha256;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modified = 0; // ns
        qint64 changed = 0;  // ns
        bool describes(const struct stat &info) const;
    };

    explicit FileFetcher(std::shared_ptr<Platform::NetworkSession> session);
    // Called once the body of each fetch stopped arriving.
    void setTransferObserver(TransferObserver observer) { m_transferObserver = std::move(observer); }
    // A session for downloads: nothing kept between requests, 60 s idle time-out.
    static std::shared_ptr<Platform::NetworkSession> makeSession();

    const std::shared_ptr<Platform::NetworkSession> &session() const { return m_session; }

    // Fetches `source` into `destination` through `partial` (local file URLs). Throws
    // Failure, FileError or the session's NetworkError; cancelling stops the stream and
    // keeps what arrived in the partial file.
    QCoro::Task<> fetch(QUrl source, QUrl destination, QUrl partial, qint64 expectedSize,
                        std::optional<QString> sha256, Progress progress,
                        Platform::Cancellation cancellation = {}) const;

    // Verifies the partial file and moves it to the destination; deletes the partial file
    // and the sidecar when verification fails. Synchronous: call it off the main thread.
    static void finishDownload(const QUrl &partial, const QUrl &destination, qint64 expectedSize,
                               const std::optional<QString> &sha256, const QUrl &sidecar);
    static void finishDownload(const QUrl &partial, const QUrl &destination, qint64 expectedSize,
                               const std::optional<QString> &sha256, const QUrl &sidecar,
                               const std::optional<WrittenDigest> &streamed);
    // Throws Failure::mismatch, or FileError when the file can't be read for hashing. A
    // streamed digest stands for a pass over the file only while it describes that file.
    static void verifyDownload(const QUrl &partial, qint64 expectedSize, const std::optional<QString> &sha256);
    static void verifyDownload(const QUrl &partial, qint64 expectedSize, const std::optional<QString> &sha256,
                               const std::optional<WrittenDigest> &streamed);

    static QUrl sidecarURL(const QUrl &partial);
    // An entity tag as HTTP writes it: "…" or W/"…" with visible characters but '"'.
    static bool isEntityTag(QByteArrayView value);
    // One that If-Range may carry: not weak.
    static bool isStrongEntityTag(QByteArrayView value);
    // The first byte position of a "Content-Range" value ("bytes 1000-4999/5000" gives 1000).
    static std::optional<qint64> contentRangeStart(const std::optional<QString> &header);
    // Lower-case hex, two digits a byte.
    static QString hexDigest(const QByteArray &digest);
    // SHA-256 of a file, read in hashChunkSize pieces; throws FileError.
    static QByteArray sha256OfFile(const QString &path);

private:
    std::shared_ptr<Platform::NetworkSession> m_session;
    TransferObserver m_transferObserver;
};
