/*
 * Checks how downloads are resumed, verified and moved into place, partly through FileFetcher's
 * static functions on files made here and partly by fetches against a LocalShop. A networked test
 * typically queues a fault or a scripted answer in the shop, runs a fetch until it finishes, then
 * looks at the outcome, the files left on disk and the shop's log of requests. The fixture's
 * fetch() uses one destination and one partial file with a new fetcher per call, so two calls in a
 * test are joined on the client side only by what lies on disk. init() gives each data row a new
 * folder and a reset shop, which is why request indexes count from 0.
 */
#include "Pelmora/shop/FileFetcher.h"
#include "support/LocalShop.h"
#include "support/TestEnvironment.h"

#include "support/ClientTestSupport.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <QScopeGuard>

#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using Failure = FileFetcher::Failure;
using Platform::NetworkError;

namespace {

// The same size and seed give the same bytes, so a data function and its test can each build the
// content without passing it along. A different seed gives different content of the same size.
QByteArray randomBytes(qint64 size, quint32 seed = 7)
{
    // Leaving the bytes unset is fine because the fill and the loop after it together write each
    // one: whole 32-bit words first, then the remainder.
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    // Covers the 0 to 3 bytes after the last whole word. For size 1 no word is filled and the loop
    // starts at 0; for size 5000 the 1250 words cover everything and it doesn't run.
    for (qint64 i = size / 4 * 4; i < size; ++i)
        data[i] = char(i);
    return data;
}

// Creates the parent folders and replaces earlier content. A failed mkpath isn't checked
// separately, because the open then fails and the result is false. The file is closed on return,
// so a stat made afterwards sees its final size and times.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// A file that can't be opened reads as empty, just like an empty one. Where that difference
// matters the tests check existence or non-emptiness as well.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The reference digest, taken from bytes in memory in one go, against which FileFetcher's digest
// of a file is compared. toHex gives lower case.
QString sha256Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}


// 64 bits wide so that products stay exact: 4096 * MiB is 4294967296, which a 32-bit int can't
// hold.
constexpr qint64 MiB = 1024 * 1024;

// The file-size limit in force before a test lowered it. A write past the lowered limit
// fails, and the signal it raises lifts the limit again: a disk that was full for one write.
rlimit unlimitedFileSize{};
// A signal handler gets no argument of the test's own, so the limit to restore sits in a global.
// It must be filled in before this handler is installed. Raising the soft limit again is permitted
// because the hard limit was left alone.
void liftFileSizeLimit(int) { ::setrlimit(RLIMIT_FSIZE, &unlimitedFileSize); }

// Marks a folder immutable, so that nothing in it can be removed, even by root.
bool setImmutable(const QString &folder, bool immutable)
{
    // O_DIRECTORY makes the open fail for anything but a folder, so the flag can't land on a file
    // of that name.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The flags are read, changed in one bit and written back, which keeps the folder's other
    // attributes. If the read fails, nothing is written: the zero in flags would otherwise clear
    // them.
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    // True only if both the read and the write of the flags worked. Setting the flag takes a file
    // system that supports it and the privilege to do so, so callers must expect false.
    return done;
}

// The shop's entity tag of a file.
QByteArray shopTag(const QJsonObject &file) { return '"' + file["sha256"].toString().left(16).toLatin1() + '"'; }

// What one fetch did.
struct Fetched {
    // Holds the error if the fetch failed. The fetch has no value to return; its result is the
    // files on disk.
    Outcome<void> outcome;
    // The fractions passed to the progress callback, in the order they came, repeats included.
    QList<double> progress;
};

} // namespace

// One shop serves the whole run, while the folder lasts for one data row. The helpers name the
// paths that fetch() uses, so a test can prepare leftovers there before a fetch and inspect them
// after it.
class FileFetcherTest : public QObject
{
    Q_OBJECT

    LocalShop shop;
    // Null outside a test: init() fills it and cleanup() empties it. Qt Test runs the _data
    // functions before init(), so they must not call path() or anything built on it.
    std::unique_ptr<QTemporaryDir> dir;
    QString path(const QString &name) const { return dir->filePath(name); }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(path(name)); }
    // Keeps scheme, host and port of the shop's file host and swaps only the path, so the address
    // suits requests the shop answers by matching the path.
    QUrl hostURL(const QString &path) const
    {
        QUrl u = shop.fileHostURL();
        u.setPath(path);
        return u;
    }

    // Fetches the whole file a second time to learn its true content. It works in a scratch
    // folder, so the partial file under test isn't touched, but it does add a request to the
    // shop's log, which later indexes have to count. A failed fetch gives an empty array.
    QByteArray bytesOf(const QJsonObject &file)
    {
        FileFetcher fetcher(FileFetcher::makeSession());
        QTemporaryDir scratch;
        // Size and digest are both passed, so what comes back has been verified and can serve as
        // the reference for a kept prefix.
        const auto outcome = awaitTask(fetcher.fetch(QUrl(file["publicUrl"].toString()),
                                                     QUrl::fromLocalFile(scratch.filePath(u"f"_s)),
                                                     QUrl::fromLocalFile(scratch.filePath(u"p"_s)),
                                                     qint64(file["bytes"].toDouble()), file["sha256"].toString(), {}));
        return outcome.error ? QByteArray() : readFile(scratch.filePath(u"f"_s));
    }

    // Runs one download to its end and records each progress report. A null sha256 leaves the size
    // as the only thing to verify. Tests that need to act inside the progress callback build their
    // own fetcher instead.
    Fetched fetch(const QUrl &source, qint64 size, const std::optional<QString> &sha256,
                  Platform::Cancellation cancellation = {})
    {
        Fetched fetched;
        FileFetcher fetcher(FileFetcher::makeSession());
        // The callback writes into fetched by reference. That works because awaitTask waits here,
        // while the local is still alive.
        fetched.outcome = awaitTask(fetcher.fetch(source, url(u"Wallpapers/pack/a.heic"_s), url(u"Partial/k.partial"_s),
                                                  size, sha256, [&](double f) { fetched.progress.append(f); },
                                                  cancellation));
        return fetched;
    }
    // These three must stay in step with the URLs in fetch(), and the sidecar with
    // FileFetcher::sidecarURL, which appends .etag to the partial file's whole name.
    QString partial() const { return path(u"Partial/k.partial"_s); }
    QString sidecar() const { return path(u"Partial/k.partial.etag"_s); }
    QString destination() const { return path(u"Wallpapers/pack/a.heic"_s); }

    // Answers requests for /scripted with the given status, body and headers.
    void script(int code, const QByteArray &body, const QJsonObject &headers = {}, int times = 1)
    {
        // A failed QVERIFY in a helper leaves only the helper, so the calling test carries on,
        // though it is already marked as failed. times is how many requests get this answer.
        QVERIFY(shop.addFault({{"match", "/scripted"},
                               {"kind", "status"},
                               {"code", code},
                               {"body", QString::fromLatin1(body)},
                               {"contentType", "application/octet-stream"},
                               {"headers", headers},
                               {"times", times}}));
    }
    // The path contains the /scripted that script() matches on, so fetches of this address get the
    // queued answers.
    QUrl scripted() const { return hostURL(u"/scripted/f_0123456789ab"_s); }
    // Header names are looked up in lower case. One that wasn't sent reads as an empty string
    // through toString(), so tests that must tell absent from empty use contains().
    QJsonObject header(const QJsonArray &requests, int index) { return requests.at(index)["headers"].toObject(); }

private slots:
    void initTestCase() { QVERIFY(shop.start()); }
    // Runs before each data row, not once per test function, so no row sees another's partial file
    // or counts another's requests.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(shop.reset());
    }
    void cleanup()
    {
        // Pending events are handled while the folder still exists; deleting it first would pull
        // the files from under whatever is still queued.
        drainEvents();
        dir.reset();
    }

    void failureSentences_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("status 500") << int(Failure::Kind::status) << 500 << "The shop replied 500.";
        QTest::newRow("status 0") << int(Failure::Kind::status) << 0 << "The shop replied 0.";
        QTest::newRow("link rejected") << int(Failure::Kind::linkRejected) << 0 << "The download link had expired.";
        QTest::newRow("mismatch") << int(Failure::Kind::mismatch) << 0
                                  << "The download didn't match the shop's copy. Try again.";
    }
    // The code column counts only for the status kind; the other two kinds are built without one
    // and their rows carry 0 as filler.
    void failureSentences()
    {
        QFETCH(int, kind);
        QFETCH(int, code);
        QFETCH(QString, text);
        const Failure failure = kind == int(Failure::Kind::status) ? Failure::status(code)
            : kind == int(Failure::Kind::linkRejected)             ? Failure::linkRejected()
                                                                   : Failure::mismatch();
        QCOMPARE(failure.description(), text);
        // what() has to give the same sentence as description(), encoded as UTF-8, so code that
        // catches a plain std::exception reports the same text.
        QCOMPARE(QString::fromUtf8(failure.what()), text);
    }

    void failuresCompareByCaseAndCode()
    {
        QVERIFY(Failure::status(404) == Failure::status(404));
        QVERIFY(!(Failure::status(404) == Failure::status(410)));
        // The kind takes part in the comparison, not just the code: status 0 is what a link other
        // than https gives and must not pass for a mismatch.
        QVERIFY(!(Failure::status(0) == Failure::mismatch()));
        QVERIFY(Failure::linkRejected() == Failure::linkRejected());
    }

    // Pins down which Content-Range headers yield a start position. An empty optional means no
    // position is known, which is different from starting at 0; a fetch that gets no usable
    // position can't append.
    void contentRangeStart_data()
    {
        QTest::addColumn<std::optional<QString>>("header");
        QTest::addColumn<std::optional<qint64>>("start");
        using O = std::optional<qint64>;
        using H = std::optional<QString>;
        QTest::newRow("absent") << H() << O();
        QTest::newRow("whole range") << H(u"bytes 1000-4999/5000"_s) << O(1000);
        QTest::newRow("unknown length") << H(u"bytes 0-9/*"_s) << O(0);
        // The pattern may stand anywhere in the header; it isn't anchored to the start or the end.
        QTest::newRow("inside other text") << H(u"x bytes 7-9/10 y"_s) << O(7);
        // Of several ranges the first one counts, so the result is 5 and not 1.
        QTest::newRow("first of two") << H(u"bytes 5-9/10, bytes 1-2/3"_s) << O(5);
        // The unit is matched with its case: "Bytes" gives no position, although the numbers after
        // it are well formed.
        QTest::newRow("other letter case") << H(u"Bytes 1000-4999/5000"_s) << O();
        QTest::newRow("equals sign") << H(u"bytes=1000-4999/5000"_s) << O();
        QTest::newRow("no end") << H(u"bytes 1000-/5000"_s) << O();
        QTest::newRow("unsatisfied") << H(u"bytes */5000"_s) << O();
        // Twenty nines don't fit in 64 bits. The result is no position, rather than a wrapped or
        // clamped number.
        QTest::newRow("too large") << H(u"bytes 99999999999999999999-1/2"_s) << O();
        // 9223372036854775807 is 2^63 - 1, the last value that fits. The end of 1 lies before the
        // start, which shows that only the start is judged here.
        QTest::newRow("largest") << H(u"bytes 9223372036854775807-1/2"_s) << O(std::numeric_limits<qint64>::max());
    }
    void contentRangeStart()
    {
        QFETCH(std::optional<QString>, header);
        QFETCH(std::optional<qint64>, start);
        // Comparing the optionals keeps "no position" apart from position 0, which comparing bare
        // numbers with a default would blur.
        QCOMPARE(FileFetcher::contentRangeStart(header), start);
    }

    // The sizes sit around the chunks in which the file is read: nothing to read, less than a
    // chunk, exactly one with no remainder, and several with a half chunk left over.
    void digestsAreLowerCaseHexOfTheWholeFile_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("one byte") << qint64(1);
        QTest::newRow("exactly one chunk") << FileFetcher::hashChunkSize;
        // Multiplied before it is divided, so the half survives: 7 / 2 first would be 3 and end on
        // a chunk boundary.
        QTest::newRow("three and a half chunks") << FileFetcher::hashChunkSize * 7 / 2;
    }
    void digestsAreLowerCaseHexOfTheWholeFile()
    {
        QFETCH(qint64, size);
        const QByteArray data = randomBytes(size);
        QVERIFY(writeFile(path(u"f"_s), data));
        const QString hex = FileFetcher::hexDigest(FileFetcher::sha256OfFile(path(u"f"_s)));
        QCOMPARE(hex, sha256Hex(data));
        QCOMPARE(hex, hex.toLower());
    }

    // A file that can't be read must not come out as the digest of zero bytes, which would be a
    // valid digest of an empty file.
    void hashingAMissingFileIsAFileError()
    {
        QVERIFY_THROWS_EXCEPTION(FileFetcher::FileError, FileFetcher::sha256OfFile(path(u"missing"_s)));
    }

    void verification_data()
    {
        QTest::addColumn<qint64>("expectedSize");
        QTest::addColumn<std::optional<QString>>("sha256");
        QTest::addColumn<bool>("passes");
        // verification() calls randomBytes(5000) again and gets these same bytes, so the digests
        // computed here fit the file written there.
        const QByteArray data = randomBytes(5000);
        const QString good = sha256Hex(data);
        QString wrong = good;
        // Changes one digit to one that is certain to differ: a 0 becomes 1 and anything else
        // becomes 0. The result is still 64 hex digits, so only the comparison can reject it.
        wrong[0] = wrong[0] == u'0' ? u'1' : u'0';
        QTest::newRow("size only") << qint64(5000) << std::optional<QString>() << true;
        QTest::newRow("size and digest") << qint64(5000) << std::optional(good) << true;
        QTest::newRow("digest in upper case") << qint64(5000) << std::optional(good.toUpper()) << true;
        QTest::newRow("one byte short") << qint64(5001) << std::optional<QString>() << false;
        // The digest is right and the size wrong by one, so this row shows that the size is
        // decisive by itself.
        QTest::newRow("one byte long") << qint64(4999) << std::optional(good) << false;
        QTest::newRow("other digest") << qint64(5000) << std::optional(wrong) << false;
        // Text that can't be a digest is reported as an ordinary mismatch, not as an error of its
        // own kind.
        QTest::newRow("digest that is no hex") << qint64(5000) << std::optional(u"not a digest"_s) << false;
    }
    void verification()
    {
        QFETCH(qint64, expectedSize);
        QFETCH(std::optional<QString>, sha256);
        QFETCH(bool, passes);
        QVERIFY(writeFile(path(u"p.partial"_s), randomBytes(5000)));
        // Set only by the mismatch failure. Exceptions of types other than Failure aren't caught
        // here and so fail the test.
        bool mismatch = false;
        try {
            FileFetcher::verifyDownload(url(u"p.partial"_s), expectedSize, sha256);
        } catch (const Failure &failure) {
            mismatch = failure == Failure::mismatch();
        }
        QCOMPARE(mismatch, !passes);
    }

    // The digest taken while a download was written stands for the file only while the file
    // is still that one: a file replaced since, with the same size, is hashed again.
    void writtenDigestOnlyDescribesTheFileItWasTakenOf_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<bool>("verifies");
        QTest::newRow("the file as written") << false << true;
        QTest::newRow("replaced since, same size") << true << false;
    }
    void writtenDigestOnlyDescribesTheFileItWasTakenOf()
    {
        QFETCH(bool, replaced);
        QFETCH(bool, verifies);
        const QByteArray data = randomBytes(70000);
        const QString file = path(u"k.partial"_s);
        QVERIFY(writeFile(file, data));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &info), 0);
        // The digest travels with the identity of the file it describes: device, inode, size, and
        // the modification and change times in nanoseconds. Seconds are widened to 64 bits before
        // scaling, so 2 s and 5 ns become 2000000005.
        const FileFetcher::WrittenDigest written{
            QCryptographicHash::hash(data, QCryptographicHash::Sha256), quint64(info.st_dev), quint64(info.st_ino),
            qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
            qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
        if (replaced) {
            // Seed 8 gives other bytes of the same 70000 length, so the size can't give the swap
            // away. Both files exist until the rename, which guarantees that the replacement has a
            // different inode.
            QVERIFY(writeFile(path(u"other"_s), randomBytes(70000, 8)));
            QCOMPARE(::rename(QFile::encodeName(path(u"other"_s)).constData(), QFile::encodeName(file).constData()), 0);
        }
        std::optional<Failure> failure;
        try {
            // The expected digest is that of the first content, the same one stored in written.
            // Accepting the stored digest without looking at the file would therefore pass the
            // replaced row; only hashing the file again exposes it.
            FileFetcher::verifyDownload(QUrl::fromLocalFile(file), 70000, sha256Hex(data), written);
        } catch (const Failure &f) {
            failure = f;
        }
        // A failure and a row that should verify exclude each other. The kind is checked
        // afterwards, so an unrelated failure doesn't count as the rejection meant here.
        QCOMPARE(!failure, verifies);
        if (failure)
            QCOMPARE(*failure, Failure::mismatch());
    }

    // An expected size of 0 is the tempting case: a missing file must not pass for an empty one
    // that fits.
    void missingPartialFileIsAMismatch()
    {
        QVERIFY_THROWS_EXCEPTION(Failure, FileFetcher::verifyDownload(url(u"none"_s), 0, std::nullopt));
    }

    void finishingMovesIntoANewFolderAndReplaces()
    {
        const QByteArray data = randomBytes(3000);
        QVERIFY(writeFile(path(u"Partial/k.partial"_s), data));
        QVERIFY(writeFile(path(u"Partial/k.partial.etag"_s), "\"e1\""));
        // Wallpapers/pack doesn't exist yet, so the move has to create it. The digest is given in
        // upper case, which must make no difference.
        FileFetcher::finishDownload(url(u"Partial/k.partial"_s), url(u"Wallpapers/pack/a.heic"_s), 3000,
                                    sha256Hex(data).toUpper(), url(u"Partial/k.partial.etag"_s));
        QCOMPARE(readFile(path(u"Wallpapers/pack/a.heic"_s)), data);
        QVERIFY(!QFile::exists(path(u"Partial/k.partial"_s)));
        QVERIFY(!QFile::exists(path(u"Partial/k.partial.etag"_s)));
        // Folders made for the destination are open to their owner only.
        QCOMPARE(fileMode(path(u"Wallpapers/pack"_s)), 0700);

        // The second round finds a destination already in place, which must be replaced by content
        // of another size. Without a digest the 2000 bytes alone are verified.
        const QByteArray newer = randomBytes(2000, 9);
        QVERIFY(writeFile(path(u"Partial/k.partial"_s), newer));
        FileFetcher::finishDownload(url(u"Partial/k.partial"_s), url(u"Wallpapers/pack/a.heic"_s), 2000,
                                    std::nullopt, url(u"Partial/k.partial.etag"_s));
        QCOMPARE(readFile(path(u"Wallpapers/pack/a.heic"_s)), newer);
    }

    void failedFinishDeletesPartialAndSidecarOnly()
    {
        QVERIFY(writeFile(path(u"d.heic"_s), "kept"));
        QVERIFY(writeFile(path(u"k.partial"_s), randomBytes(100)));
        QVERIFY(writeFile(path(u"k.partial.etag"_s), "\"e\""));
        // The size is right and the digest well formed but different, so the failure comes from
        // the digest. Verification has to run before the move: otherwise d.heic would already be
        // overwritten.
        QVERIFY_THROWS_EXCEPTION(Failure, FileFetcher::finishDownload(url(u"k.partial"_s), url(u"d.heic"_s), 100,
                                                                       QString(64, u'0'), url(u"k.partial.etag"_s)));
        QVERIFY(!QFile::exists(path(u"k.partial"_s)));
        QVERIFY(!QFile::exists(path(u"k.partial.etag"_s)));
        // An earlier good download survives a failed replacement.
        QCOMPARE(readFile(path(u"d.heic"_s)), QByteArray("kept"));
    }

    // The suffix is added to the full name, not put in place of .partial, so the two files lie
    // side by side and can't share a name.
    void sidecarIsThePartialFilePlusEtag()
    {
        QCOMPARE(FileFetcher::sidecarURL(QUrl::fromLocalFile(u"/a/Partial/f_0123456789ab.partial"_s)),
                 QUrl::fromLocalFile(u"/a/Partial/f_0123456789ab.partial.etag"_s));
    }

    // Links that are not https never reach the network and leave the partial file alone.
    void linksOtherThanHTTPSFailAsStatusZero_data()
    {
        QTest::addColumn<QUrl>("source");
        QTest::newRow("http") << QUrl(u"http://127.0.0.1:9/files/f_0123456789ab"_s);
        QTest::newRow("file") << QUrl(u"file:///etc/passwd"_s);
        QTest::newRow("ftp") << QUrl(u"ftp://127.0.0.1/x"_s);
        QTest::newRow("relative") << QUrl(u"files/x"_s);
    }
    void linksOtherThanHTTPSFailAsStatusZero()
    {
        QFETCH(QUrl, source);
        // Three bytes of an expected 10, so the file isn't complete and the fetcher can't finish
        // without the link.
        QVERIFY(writeFile(path(u"k.partial"_s), "abc"));
        FileFetcher fetcher(FileFetcher::makeSession());
        // The empty braces are an empty progress callback, which fetch accepts.
        const auto outcome = awaitTask(fetcher.fetch(source, url(u"d"_s), url(u"k.partial"_s), 10, std::nullopt, {}));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.errorAs<Failure>(), Failure::status(0));
        QCOMPARE(outcome.errorText(), u"The shop replied 0."_s);
        QCOMPARE(readFile(path(u"k.partial"_s)), QByteArray("abc"));
    }

    // A partial file that already holds the expected size is verified and moved without
    // a request: the link points where nothing listens.
    void completePartialFileNeedsNoRequest()
    {
        // 4096 bytes are written and 4096 expected, so the fetch goes straight to verification. If
        // it tried the link, the connection would fail and so would the test.
        const QByteArray data = randomBytes(4096);
        QVERIFY(writeFile(path(u"P/k.partial"_s), data));
        FileFetcher fetcher(FileFetcher::makeSession());
        QList<double> reports;
        const auto outcome = awaitTask(fetcher.fetch(QUrl(u"https://127.0.0.1:9/f"_s), url(u"W/d.heic"_s),
                                                     url(u"P/k.partial"_s), 4096, sha256Hex(data),
                                                     [&](double f) { reports.append(f); }));
        QVERIFY(outcome.finished);
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
        QCOMPARE(readFile(path(u"W/d.heic"_s)), data);
        // Progress is tied to a running transfer, so a fetch without one reports nothing, not even
        // a final 1.0.
        QVERIFY(reports.isEmpty());
    }

    // MARK: Over HTTPS

    void freshDownloadAsksForTheWholeFile()
    {
        const QJsonObject file = shop.makeBigFile(1500000);
        const auto fetched = fetch(QUrl(file["publicUrl"].toString()), 1500000, file["sha256"].toString());
        QVERIFY2(!fetched.outcome.error, qPrintable(fetched.outcome.errorText()));
        QCOMPARE(FileFetcher::hexDigest(FileFetcher::sha256OfFile(destination())), file["sha256"].toString());
        // The finished file is readable and writable by its owner only.
        QCOMPARE(fileMode(destination()), 0600);
        QVERIFY(!QFile::exists(partial()));
        QVERIFY(!QFile::exists(sidecar()));
        const QJsonArray requests = shop.requests(u"/public/"_s);
        QCOMPARE(requests.size(), 1);
        // Without a partial file there is nothing to continue, so neither range header may appear.
        // No credentials go along with a public link either.
        QVERIFY(!header(requests, 0).contains(u"range"_s));
        QVERIFY(!header(requests, 0).contains(u"if-range"_s));
        QVERIFY(!header(requests, 0).contains(u"authorization"_s));
        // Asks for the bytes unencoded. With a compressed body the count of bytes received would
        // match neither the expected size nor the offset of a later range.
        QCOMPARE(header(requests, 0)["accept-encoding"].toString(), u"identity"_s);
    }

    // The break keeps three 1 MiB writes and the flushed half buffer; the next fetch asks
    // for exactly the rest, and the shop sends only that.
    void brokenStreamKeepsEveryByteAndTheNextFetchResumes()
    {
        // With 5 MiB in total and a break after 7 * MiB / 2 = 3670016 bytes, the stop falls in the
        // middle of the fourth write. Bytes still buffered at that moment have to be flushed for
        // the size check to hold.
        const qint64 size = 5 * MiB;
        const QJsonObject file = shop.makeBigFile(size);
        const QUrl source(file["publicUrl"].toString());
        const QString sha = file["sha256"].toString();
        QVERIFY(shop.addFault({{"match", file["id"]}, {"kind", "break-after"}, {"bytes", double(7 * MiB / 2)}}));
        const auto broken = fetch(source, size, sha);
        QCOMPARE(broken.outcome.errorAs<NetworkError>(), NetworkError(NetworkError::Kind::connectionLost));
        QCOMPARE(QFileInfo(partial()).size(), 7 * MiB / 2);
        const QByteArray tag = readFile(sidecar());
        // A leading quote marks a strong tag; a weak one would begin with W/ and couldn't be used
        // to resume.
        QVERIFY(tag.startsWith('"'));
        QVERIFY(!QFile::exists(destination()));

        const auto resumed = fetch(source, size, sha);
        QVERIFY2(!resumed.outcome.error, qPrintable(resumed.outcome.errorText()));
        QCOMPARE(FileFetcher::hexDigest(FileFetcher::sha256OfFile(destination())), sha);
        const QJsonArray requests = shop.requests(u"/public/"_s);
        QCOMPARE(requests.size(), 2);
        QCOMPARE(header(requests, 1)["range"].toString(), u"bytes=3670016-"_s);
        // The tag read from the sidecar goes out unchanged. It asks for the range only if the file
        // is still the same one, so bytes of two versions are never joined.
        QCOMPARE(header(requests, 1)["if-range"].toString(), QString::fromLatin1(tag));
        QCOMPARE(requests.at(1)["status"].toInt(), 206);
        // 5242880 - 3670016 = 1572864 bytes, so nothing already on disk is sent twice.
        QCOMPARE(qint64(requests.at(1)["bytesSent"].toDouble()), size - 7 * MiB / 2);
    }

    void progressFollowsTheWrites_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<double>>("reports");
        // A report follows each full 1 MiB write and one more comes at the end. Three full writes
        // reach 1.0 by themselves, so that value appears twice.
        QTest::newRow("3 MiB") << 3 * MiB << QList<double>{1.0 / 3, 2.0 / 3, 1.0, 1.0};
        // One byte short of a full write: only the closing report is left.
        QTest::newRow("under 1 MiB") << MiB - 1 << QList<double>{1.0};
        // 1 of 2.5 MiB is 0.4 and 2 of 2.5 is 0.8; the last half MiB shows up only in the closing
        // 1.0.
        QTest::newRow("2.5 MiB") << 5 * MiB / 2 << QList<double>{0.4, 0.8, 1.0};
    }
    void progressFollowsTheWrites()
    {
        QFETCH(qint64, size);
        QFETCH(QList<double>, reports);
        const QJsonObject file = shop.makeBigFile(size);
        const auto fetched = fetch(QUrl(file["publicUrl"].toString()), size, file["sha256"].toString());
        QVERIFY2(!fetched.outcome.error, qPrintable(fetched.outcome.errorText()));
        QCOMPARE(fetched.progress.size(), reports.size());
        for (int i = 0; i < reports.size(); ++i)
            QVERIFY2(qFuzzyCompare(fetched.progress[i], reports[i]), qPrintable(QString::number(fetched.progress[i])));
    }

    // Scripted answers to a partial file "hello" with or without its sidecar; the shop's
    // copy is "hello world".
    void whereTheBytesGo_data()
    {
        QTest::addColumn<bool>("withSidecar");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("contentRange");
        QTest::addColumn<bool>("rangeSent");
        QTest::addColumn<bool>("succeeds");
        // "hello" holds 5 bytes and the answer starts at 5, the one position where appending is
        // right: 5 + 6 gives the expected 11.
        QTest::newRow("206 at the partial's end appends") << true << 206 << QByteArray(" world") << "bytes 5-10/11" << true << true;
        QTest::newRow("206 from 0 restarts") << true << 206 << QByteArray("hello world") << "bytes 0-10/11" << true << true;
        QTest::newRow("206 without Content-Range restarts") << true << 206 << QByteArray("hello world") << "" << true << true;
        // The answer says it starts at 3 while the partial file ends at 5, so the body replaces
        // the old bytes. Appended, it would make 16 bytes.
        QTest::newRow("206 elsewhere restarts") << true << 206 << QByteArray("hello world") << "bytes 3-13/14" << true << true;
        QTest::newRow("200 to the range restarts") << true << 200 << QByteArray("hello world") << "" << true << true;
        QTest::newRow("no sidecar: no range, 200 replaces") << false << 200 << QByteArray("hello world") << "" << false << true;
        // Nothing asked for a range, so a range answer can't be appended.
        QTest::newRow("no sidecar: 206 at the end isn't appended") << false << 206 << QByteArray(" world") << "bytes 5-10/11" << false << false;
    }
    void whereTheBytesGo()
    {
        QFETCH(bool, withSidecar);
        QFETCH(int, code);
        QFETCH(QByteArray, body);
        QFETCH(QString, contentRange);
        QFETCH(bool, rangeSent);
        QFETCH(bool, succeeds);
        QVERIFY(writeFile(partial(), "hello"));
        if (withSidecar)
            QVERIFY(writeFile(sidecar(), "\"v1\""));
        // The answer's tag differs from the sidecar's on purpose: the If-Range checked below must
        // come from the file on disk.
        QJsonObject headers{{"ETag", "\"v2\""}};
        // An empty column stands for no header at all, which is a different case from a header
        // without content.
        if (!contentRange.isEmpty())
            headers.insert(u"Content-Range"_s, contentRange);
        script(code, body, headers);

        const auto fetched = fetch(scripted(), 11, sha256Hex("hello world"));
        const QJsonArray requests = shop.requests(u"/scripted"_s);
        QCOMPARE(requests.size(), 1);
        // A header that wasn't sent reads as an empty string, so one comparison covers both the
        // rows with a range and those without.
        QCOMPARE(header(requests, 0)["range"].toString(), rangeSent ? u"bytes=5-"_s : QString());
        QCOMPARE(header(requests, 0)["if-range"].toString(), rangeSent ? u"\"v1\""_s : QString());
        if (succeeds) {
            QVERIFY2(!fetched.outcome.error, qPrintable(fetched.outcome.errorText()));
            QCOMPARE(readFile(destination()), QByteArray("hello world"));
        } else {
            QCOMPARE(fetched.outcome.errorAs<Failure>(), Failure::mismatch());
            QVERIFY(!QFile::exists(partial()));
            QVERIFY(!QFile::exists(sidecar()));
        }
    }

    // The range request answered with the whole, changed file: the partial file starts
    // over and the sidecar takes the new tag. Cancelling after the first write shows both.
    void changedFileStartsOverWithItsNewTag()
    {
        const QJsonObject file = shop.makeBigFile(3 * MiB);
        const QUrl source(file["publicUrl"].toString());
        // Stopping after 1000 bytes leaves a real partial file and the tag that belongs to it,
        // which the next fetch will offer.
        QVERIFY(shop.addFault({{"match", file["id"]}, {"kind", "break-after"}, {"bytes", 1000}}));
        (void)fetch(source, 3 * MiB, file["sha256"].toString());
        const QByteArray oldTag = readFile(sidecar());
        QCOMPARE(QFileInfo(partial()).size(), qint64(1000));

        // change-etag makes the If-Range miss: the whole file comes back with status 200.
        QVERIFY(shop.addFault({{"match", file["id"]}, {"kind", "change-etag"}}));
        Platform::Cancellation token;
        FileFetcher fetcher(FileFetcher::makeSession());
        // The first progress report comes after 1 MiB has been written. Cancelling there catches
        // the download after the partial file was restarted but before it could be moved away.
        const auto changed = awaitTask(fetcher.fetch(source, url(u"Wallpapers/pack/a.heic"_s), url(u"Partial/k.partial"_s),
                                                     3 * MiB, file["sha256"].toString(),
                                                     [&](double) { token.cancel(); }, token));
        QCOMPARE(changed.errorAs<NetworkError>(), NetworkError(NetworkError::Kind::cancelled));
        const QByteArray newTag = readFile(sidecar());
        QVERIFY(!newTag.isEmpty());
        QVERIFY(newTag != oldTag);
        const qint64 kept = QFileInfo(partial()).size();
        // Only a lower bound holds, because bytes that arrived beyond the first write may be kept
        // as well.
        QVERIFY2(kept >= MiB, qPrintable(QString::number(kept)));
        // Had the new body been appended after the old 1000 bytes, the content would be shifted
        // and this comparison would fail, even if the size looked plausible.
        QCOMPARE(readFile(partial()), bytesOf(file).left(kept));
        const QJsonArray requests = shop.requests(u"/public/"_s);
        QCOMPARE(requests.at(1)["status"].toInt(), 200);
        QCOMPARE(header(requests, 1)["range"].toString(), u"bytes=1000-"_s);
        QCOMPARE(header(requests, 1)["if-range"].toString(), QString::fromLatin1(oldTag));

        // Nothing of the old bytes is left: the next fetch resumes from the new ones.
        const auto resumed = fetch(source, 3 * MiB, file["sha256"].toString());
        QVERIFY2(!resumed.outcome.error, qPrintable(resumed.outcome.errorText()));
        // Index 3, because the log holds the broken fetch (0), the cancelled one (1), the one made
        // by bytesOf (2) and then this one.
        QCOMPARE(header(shop.requests(u"/public/"_s), 3)["if-range"].toString(), QString::fromLatin1(newTag));
    }

    void rangeNotSatisfiableIsRetriedOnceWithoutRange()
    {
        // Five bytes with a valid tag, so the first request asks for a range from 5 and gives the
        // shop something to refuse.
        QVERIFY(writeFile(partial(), "stale"));
        QVERIFY(writeFile(sidecar(), "\"v1\""));
        // The two answers are used in the order they were queued: the first request gets 416, its
        // retry the one below.
        script(416, {});
        // After the retry nothing asked for a range: a 206 from 0 restarts instead of
        // appending to the stale bytes.
        script(206, "hello world", {{"Content-Range", "bytes 0-10/11"}});
        const auto fetched = fetch(scripted(), 11, sha256Hex("hello world"));
        QVERIFY2(!fetched.outcome.error, qPrintable(fetched.outcome.errorText()));
        QCOMPARE(readFile(destination()), QByteArray("hello world"));
        const QJsonArray requests = shop.requests(u"/scripted"_s);
        QCOMPARE(requests.size(), 2);
        QCOMPARE(header(requests, 0)["range"].toString(), u"bytes=5-"_s);
        QVERIFY(!header(requests, 1).contains(u"range"_s));
        QVERIFY(!header(requests, 1).contains(u"if-range"_s));
    }

    void secondRangeNotSatisfiableFails()
    {
        QVERIFY(writeFile(partial(), "stale"));
        QVERIFY(writeFile(sidecar(), "\"v1\""));
        // Two refusals in a row, one for the range request and one for the retry without a range.
        // There must be no third attempt, or a shop that keeps refusing would be asked forever.
        script(416, {}, {}, 2);
        const auto fetched = fetch(scripted(), 11, std::nullopt);
        QCOMPARE(fetched.outcome.errorAs<Failure>(), Failure::status(416));
        QCOMPARE(shop.requests(u"/scripted"_s).size(), 2);
        // A refusal says nothing about the bytes on disk, so both files are kept, unlike after a
        // failed verification.
        QCOMPARE(readFile(partial()), QByteArray("stale"));
        QCOMPARE(readFile(sidecar()), QByteArray("\"v1\""));
    }

    // 401, 403 and 410 all become the expired-link failure, while other refusals keep their number
    // in the text.
    void refusedAnswers_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("401") << 401 << "The download link had expired.";
        QTest::newRow("403") << 403 << "The download link had expired.";
        QTest::newRow("410") << 410 << "The download link had expired.";
        QTest::newRow("404") << 404 << "The shop replied 404.";
        QTest::newRow("500") << 500 << "The shop replied 500.";
        QTest::newRow("304") << 304 << "The shop replied 304.";
    }
    void refusedAnswers()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QVERIFY(writeFile(partial(), "hello"));
        QVERIFY(writeFile(sidecar(), "\"v1\""));
        // HTTP gives a 304 no body. The other answers carry an error text, which must not find its
        // way into the partial file; the check on "hello" below would show it.
        script(code, code == 304 ? QByteArray() : QByteArray("{\"error\":\"no\"}"));
        const auto fetched = fetch(scripted(), 11, std::nullopt);
        QCOMPARE(fetched.outcome.errorText(), text);
        QCOMPARE(readFile(partial()), QByteArray("hello"));
        QCOMPARE(readFile(sidecar()), QByteArray("\"v1\""));
    }

    // A redirect is followed only while it stays on the link's host and on https. The followed
    // rows use 302 and 307, the refused ones 302 and 301, so the code isn't what decides.
    void redirects_data()
    {
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("followed");
        QTest::newRow("another path on the link's host") << "same-host" << 302 << true;
        QTest::newRow("307 on the link's host") << "same-host" << 307 << true;
        QTest::newRow("another host") << "other-host" << 302 << false;
        QTest::newRow("plain http") << "plain-http" << 301 << false;
    }
    void redirects()
    {
        QFETCH(QString, to);
        QFETCH(int, code);
        QFETCH(bool, followed);
        const QJsonObject file = shop.makeBigFile(100000);
        QVERIFY(shop.addFault({{"match", file["id"]}, {"kind", "redirect"}, {"to", to}, {"code", code}}));
        const auto fetched = fetch(QUrl(file["publicUrl"].toString()), 100000, file["sha256"].toString());
        if (followed) {
            QVERIFY2(!fetched.outcome.error, qPrintable(fetched.outcome.errorText()));
            // The request that was redirected and the one for its target. No path filter is given,
            // as the target's path may differ.
            QCOMPARE(shop.requests().size(), 2);
        } else {
            // A redirect that isn't followed ends the fetch with its own code as the failure, and
            // the log shows that no further request reached the shop.
            QCOMPARE(fetched.outcome.errorAs<Failure>(), Failure::status(code));
            QCOMPARE(shop.requests().size(), 1);
        }
    }

    // A body longer than the shop's copy is cut off at once rather than filling the disk.
    void overlongBodyIsCutOffAsAMismatch()
    {
        const QJsonObject file = shop.makeBigFile(MiB);
        // 4 GiB of surplus against an expected 1 MiB: enough that reading to the end before
        // checking would be plain to see. The number goes as a double because JSON numbers are
        // doubles.
        QVERIFY(shop.addFault({{"match", file["id"]}, {"kind", "extra-bytes"}, {"bytes", double(4096 * MiB)}}));
        const auto fetched = fetch(QUrl(file["publicUrl"].toString()), MiB, file["sha256"].toString());
        QCOMPARE(fetched.outcome.errorAs<Failure>(), Failure::mismatch());
        QVERIFY(!QFile::exists(partial()));
        QVERIFY(!QFile::exists(sidecar()));
        QVERIFY(!QFile::exists(destination()));
        // The shop stops when the connection goes; whatever it managed is far from 4 GiB.
        QTRY_VERIFY(shop.requests(u"/public/"_s).at(0)["bytesSent"].toDouble() < double(256 * MiB));
    }

    void shortBodyFailsVerification()
    {
        const QJsonObject file = shop.makeBigFile(MiB);
        // Here the answer ends too early without counting as a lost connection. The fetcher
        // therefore verifies what it has, fails and deletes it, whereas a broken stream keeps its
        // bytes for resuming.
        QVERIFY(shop.addFault({{"match", file["id"]}, {"kind", "truncate-body"}, {"bytes", 1000}}));
        const auto fetched = fetch(QUrl(file["publicUrl"].toString()), MiB, file["sha256"].toString());
        QCOMPARE(fetched.outcome.errorAs<Failure>(), Failure::mismatch());
        QVERIFY(!QFile::exists(partial()));
        QVERIFY(!QFile::exists(sidecar()));
    }

    void otherDigestFailsAndRemovesBoth()
    {
        const QJsonObject file = shop.makeBigFile(200000);
        // Exactly 200000 bytes arrive, so the size passes and only the digest can object.
        const auto fetched = fetch(QUrl(file["publicUrl"].toString()), 200000, QString(64, u'a'));
        QCOMPARE(fetched.outcome.errorAs<Failure>(), Failure::mismatch());
        QCOMPARE(fetched.outcome.errorText(), u"The download didn't match the shop's copy. Try again."_s);
        QVERIFY(!QFile::exists(partial()));
        QVERIFY(!QFile::exists(sidecar()));
        QVERIFY(!QFile::exists(destination()));
    }

    void cancellingKeepsWhatArrived()
    {
        const QJsonObject file = shop.makeBigFile(64 * MiB);
        QVERIFY(shop.addFault({{"match", file["id"]}, {"kind", "slow"}, {"delayMs", 0}}));
        Platform::Cancellation token;
        FileFetcher fetcher(FileFetcher::makeSession());
        // The spawned task writes its result here when it ends, so the object is shared between
        // the task and the test. The wait below keeps the event loop running until that happens.
        auto outcome = std::make_shared<Outcome<void>>();
        bool cancelled = false;
        Platform::spawn(detail::collect(
            fetcher.fetch(QUrl(file["publicUrl"].toString()), url(u"d"_s), QUrl::fromLocalFile(partial()), 64 * MiB,
                          std::nullopt,
                          [&](double) {
                              // More reports may come before the cancellation takes effect; the
                              // flag makes sure the token is cancelled just once.
                              if (!cancelled) {
                                  cancelled = true;
                                  token.cancel();
                              }
                          },
                          token),
            outcome));
        QTRY_VERIFY(outcome->finished);
        QCOMPARE(outcome->errorAs<NetworkError>(), NetworkError(NetworkError::Kind::cancelled));
        const qint64 kept = QFileInfo(partial()).size();
        // At least the first write must be there, and less than the whole file, or the
        // cancellation came too late to show anything.
        QVERIFY2(kept >= MiB && kept < 64 * MiB, qPrintable(QString::number(kept)));
        QCOMPARE(readFile(partial()), bytesOf(file).left(kept));
        // Without the tag the kept bytes would be of no use: the next fetch would ask for no range
        // and start from zero.
        QVERIFY(QFile::exists(sidecar()));
    }

    // Our partial file or sidecar replaced by something that is no regular file: it is
    // removed (a link itself, never what it points to) and the download starts from zero.
    void leftoversThatAreNoRegularFileStartOver_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("kind");
        // Two items with four kinds each give eight rows; whichever item is replaced, the other
        // stays a regular file with usable content.
        for (const QString &item : {u"partial"_s, u"sidecar"_s}) {
            for (const QString &kind : {u"link to a file outside"_s, u"link to nothing"_s, u"folder"_s, u"FIFO"_s})
                QTest::addRow("%s: %s", qPrintable(item), qPrintable(kind)) << item << kind;
        }
    }
    void leftoversThatAreNoRegularFileStartOver()
    {
        QFETCH(QString, item);
        QFETCH(QString, kind);
        const QJsonObject file = shop.makeBigFile(300000);
        // With the shop's own tag a partial file would be resumed; through a link, onto its target.
        QVERIFY(writeFile(partial(), "hello"));
        QVERIFY(writeFile(sidecar(), shopTag(file)));
        const QString bad = item == u"partial" ? partial() : sidecar();
        // The file outside holds the same bytes as the item it stands in for. A fetcher that
        // followed the link would find a perfectly usable leftover, so nothing but the kind of
        // file can give it away.
        const QByteArray outsideBytes = item == u"partial" ? QByteArray("hello") : shopTag(file);
        const QString outside = path(u"outside"_s);
        const QString nowhere = path(u"nowhere"_s);
        QVERIFY(writeFile(outside, outsideBytes));
        // The name has to be free first: a link, a folder or a FIFO can't be created over an
        // existing file.
        QVERIFY(QFile::remove(bad));
        if (kind == u"link to a file outside") {
            QVERIFY(QFile::link(outside, bad));
        } else if (kind == u"link to nothing") {
            QVERIFY(QFile::link(nowhere, bad));
        } else if (kind == u"folder") {
            // A folder with something inside can't be removed by a plain rmdir, so this asks for
            // removal with its contents.
            QVERIFY(QDir().mkpath(bad + u"/inner"_s));
            QVERIFY(writeFile(bad + u"/inner/x"_s, "x"));
        } else {
            // Opening a FIFO for reading normally blocks until a writer appears. The fetcher has
            // to look at the kind before it opens, or it would hang here.
            QCOMPARE(::mkfifo(QFile::encodeName(bad).constData(), 0600), 0);
        }

        const auto fetched = fetch(QUrl(file["publicUrl"].toString()), 300000, file["sha256"].toString());
        QVERIFY2(!fetched.outcome.error, qPrintable(fetched.outcome.errorText()));
        QCOMPARE(FileFetcher::hexDigest(FileFetcher::sha256OfFile(destination())), file["sha256"].toString());
        QVERIFY(!QFileInfo(destination()).isSymLink());
        // exists() follows links and is false for one that leads nowhere, so the link itself needs
        // its own check.
        QVERIFY(!QFileInfo::exists(bad) && !QFileInfo(bad).isSymLink());
        QCOMPARE(readFile(outside), outsideBytes);
        // Writing through the dangling link would have created this file.
        QVERIFY(!QFileInfo::exists(nowhere));
        const QJsonArray requests = shop.requests(u"/public/"_s);
        QCOMPARE(requests.size(), 1);
        QVERIFY(!header(requests, 0).contains(u"range"_s));
        QVERIFY(!header(requests, 0).contains(u"if-range"_s));
    }

    // A leftover that can't be removed is a clear error before anything is asked of the shop.
    void leftoverThatCannotBeRemovedIsAnError_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("partial") << u"partial"_s;
        QTest::newRow("sidecar") << u"sidecar"_s;
    }
    void leftoverThatCannotBeRemovedIsAnError()
    {
        QFETCH(QString, item);
        const QString bad = item == u"partial" ? partial() : sidecar();
        QVERIFY(writeFile(partial(), "hello"));
        QVERIFY(writeFile(path(u"outside"_s), "outside"));
        // In the sidecar row there is nothing to remove yet, so the result isn't checked.
        QFile::remove(bad);
        QVERIFY(QFile::link(path(u"outside"_s), bad));
        if (!setImmutable(path(u"Partial"_s), true))
            QSKIP("This file system can't make a folder immutable here.");
        // A failing check returns from the test at once, and the flag has to go even then:
        // cleanup() couldn't delete the folder while it is immutable.
        const auto restore = qScopeGuard([&] { setImmutable(path(u"Partial"_s), false); });

        const auto fetched = fetch(hostURL(u"/public/files/f_0123456789ab"_s), 11, std::nullopt);
        QVERIFY(fetched.outcome.errorAs<FileFetcher::FileError>());
        QCOMPARE(fetched.outcome.errorText(), u"Couldn't clear an earlier download: Operation not permitted."_s);
        QCOMPARE(readFile(path(u"outside"_s)), QByteArray("outside"));
        // Clearing leftovers comes before the network. The address above needs no file behind it,
        // since it is never asked for.
        QVERIFY(shop.requests().isEmpty());
    }

    // What the sidecar of a partial file holds decides whether a range is asked for: only a
    // strong entity tag of at most 1 KiB goes out as If-Range; anything else starts over.
    void sidecarContents_data()
    {
        // The word shop stands for the real tag, which sidecarContents() puts in once the file
        // exists; a data function runs too early to know it. A sparseSize above 0 stretches the
        // sidecar to that length.
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<qint64>("sparseSize");
        QTest::addColumn<bool>("sent");
        QTest::newRow("the shop's tag") << QByteArray("shop") << qint64(0) << true;
        QTest::newRow("another strong tag") << QByteArray("\"v1\"") << qint64(0) << true;
        QTest::newRow("empty tag") << QByteArray("\"\"") << qint64(0) << true;
        QTest::newRow("bytes past ASCII") << QByteArray("\"caf\xc3\xa9\"") << qint64(0) << true;
        // 1022 letters and two quotes are 1024 bytes, the longest tag that is sent. One letter
        // more makes 1025 and the sidecar is ignored.
        QTest::newRow("exactly 1 KiB") << '"' + QByteArray(1022, 'a') + '"' << qint64(0) << true;
        QTest::newRow("one byte over 1 KiB") << '"' + QByteArray(1023, 'a') + '"' << qint64(0) << false;
        QTest::newRow("2 KiB over 1 KiB") << '"' + QByteArray(3070, 'a') + '"' << qint64(0) << false;
        // A valid tag followed by zero bytes up to 100 million. Reading only the beginning would
        // make it look usable, so the length has to count.
        QTest::newRow("100 MB of text") << QByteArray("\"v1\"") << qint64(100'000'000) << false;
        QTest::newRow("weak tag") << QByteArray("W/shop") << qint64(0) << false;
        QTest::newRow("empty file") << QByteArray() << qint64(0) << false;
        QTest::newRow("garbage") << QByteArray("not a tag") << qint64(0) << false;
        QTest::newRow("unquoted") << QByteArray("v1") << qint64(0) << false;
        QTest::newRow("quote inside") << QByteArray("\"a\"b\"") << qint64(0) << false;
        QTest::newRow("space inside") << QByteArray("\"a b\"") << qint64(0) << false;
        QTest::newRow("line break inside") << QByteArray("\"a\nb\"") << qint64(0) << false;
        QTest::newRow("line break after") << QByteArray("\"v1\"\n") << qint64(0) << false;
        // The length of 5 is given because the constructor would otherwise stop at the NUL and
        // leave an unclosed tag, a different case.
        QTest::newRow("NUL inside") << QByteArray("\"a\0b\"", 5) << qint64(0) << false;
    }
    void sidecarContents()
    {
        QFETCH(QByteArray, contents);
        QFETCH(qint64, sparseSize);
        QFETCH(bool, sent);
        const qint64 size = 300000;
        const QJsonObject file = shop.makeBigFile(size);
        const QUrl source(file["publicUrl"].toString());
        // An interrupted fetch leaves 1000 genuine bytes, so the rows differ only in the sidecar
        // written over the real one below.
        QVERIFY(shop.addFault({{"match", file["id"]}, {"kind", "break-after"}, {"bytes", 1000}}));
        (void)fetch(source, size, file["sha256"].toString());
        QCOMPARE(QFileInfo(partial()).size(), qint64(1000));

        contents.replace("shop", shopTag(file));
        QVERIFY(writeFile(sidecar(), contents));
        if (sparseSize > 0)
            QVERIFY(QFile::resize(sidecar(), sparseSize));
        const auto fetched = fetch(source, size, file["sha256"].toString());
        QVERIFY2(!fetched.outcome.error, qPrintable(fetched.outcome.errorText()));
        QCOMPARE(FileFetcher::hexDigest(FileFetcher::sha256OfFile(destination())), file["sha256"].toString());
        const QJsonArray requests = shop.requests(u"/public/"_s);
        QCOMPARE(requests.size(), 2);
        if (sent) {
            QCOMPARE(header(requests, 1)["range"].toString(), u"bytes=1000-"_s);
            QCOMPARE(header(requests, 1)["if-range"].toString().toUtf8(), contents);
            // Any strong tag is sent, but only the shop's own gets the rest of the file. Another
            // tag brings the whole file with 200, and the download still has to verify.
            QCOMPARE(requests.at(1)["status"].toInt(), contents == shopTag(file) ? 206 : 200);
        } else {
            QVERIFY(!header(requests, 1).contains(u"range"_s));
            QVERIFY(!header(requests, 1).contains(u"if-range"_s));
            QCOMPARE(requests.at(1)["status"].toInt(), 200);
        }
    }

    // A write that fails part-way (the disk full for one write, then free again) leaves the
    // partial file holding exactly the bytes written, and the next fetch resumes from there.
    void failedWriteKeepsExactlyWhatWasWritten()
    {
        const qint64 size = 3 * MiB;
        // 1048576 + 300000 = 1348576 bytes: the first write fits and the second is cut short
        // 300000 bytes in.
        const qint64 limit = MiB + 300000; // inside the second 1 MiB write
        const QJsonObject file = shop.makeBigFile(size);
        const QUrl source(file["publicUrl"].toString());
        QVERIFY(QDir().mkpath(path(u"Partial"_s)));

        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &unlimitedFileSize), 0);
        struct sigaction lift {}, previous {};
        lift.sa_handler = liftFileSizeLimit;
        // Installed before the limit is lowered, because the default action of SIGXFSZ ends the
        // process. The limit and the previous handler are put back in the opposite order for the
        // same reason.
        QCOMPARE(::sigaction(SIGXFSZ, &lift, &previous), 0);
        // Only the soft limit goes down. The hard one stays, so the handler can raise the soft
        // limit again without special rights.
        const rlimit limited{rlim_t(limit), unlimitedFileSize.rlim_max};
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        const auto failed = fetch(source, size, file["sha256"].toString());
        ::setrlimit(RLIMIT_FSIZE, &unlimitedFileSize);
        ::sigaction(SIGXFSZ, &previous, nullptr);

        QVERIFY(failed.outcome.errorAs<FileFetcher::FileError>());
        QVERIFY2(failed.outcome.errorText().startsWith(u"Couldn't write the download"_s),
                 qPrintable(failed.outcome.errorText()));
        // The bytes of the failed write that did reach the disk count too. A file cut back to 1
        // MiB or one with a gap would not have this size and the content compared next.
        QCOMPARE(QFileInfo(partial()).size(), limit);
        QCOMPARE(readFile(partial()), bytesOf(file).left(limit));

        const auto resumed = fetch(source, size, file["sha256"].toString());
        QVERIFY2(!resumed.outcome.error, qPrintable(resumed.outcome.errorText()));
        QCOMPARE(FileFetcher::hexDigest(FileFetcher::sha256OfFile(destination())), file["sha256"].toString());
        const QJsonArray requests = shop.requests(u"/public/"_s);
        // The last entry is taken because bytesOf() made a request of its own between the failed
        // fetch and this one.
        QCOMPARE(header(requests, requests.size() - 1)["range"].toString(), u"bytes=%1-"_s.arg(limit));
        QCOMPARE(requests.last()["status"].toInt(), 206);
    }

    void partialFileLongerThanExpectedIsAMismatch()
    {
        // 200 bytes where 100 are expected: such a file can't be completed by any range. As the
        // link leads nowhere, a mismatch rather than a network error shows that the fetcher
        // decided from the size on disk.
        QVERIFY(writeFile(path(u"k.partial"_s), randomBytes(200)));
        QVERIFY(writeFile(path(u"k.partial.etag"_s), "\"e\""));
        FileFetcher fetcher(FileFetcher::makeSession());
        const auto outcome = awaitTask(fetcher.fetch(QUrl(u"https://127.0.0.1:9/f"_s), url(u"d.heic"_s),
                                                     url(u"k.partial"_s), 100, std::nullopt, {}));
        QCOMPARE(outcome.errorAs<Failure>(), Failure::mismatch());
        // Both leftovers are removed, so a later attempt starts from zero instead of meeting the
        // same oversized file again.
        QVERIFY(!QFile::exists(path(u"k.partial"_s)));
        QVERIFY(!QFile::exists(path(u"k.partial.etag"_s)));
        QVERIFY(!QFile::exists(path(u"d.heic"_s)));
    }
};

PELMORA_TEST_MAIN_CORE(FileFetcherTest)
#include "tst_FileFetcher.moc"
