/*
 * Checks how a download is resumed, verified and put in its place, using real files in a temporary
 * folder and no working server. The static helpers come first: failure texts, the parsing of a
 * Content-Range header, hashing, verification and the final move. The last tests then run whole
 * fetches, which must be settled by the link's scheme or by the size of the partial file alone.
 * Expected contents come from seeded random bytes, and expected digests from Qt's own hash, so
 * neither depends on the code under test.
 */
#include "Pelmora/FileFetcher.h"
#include "support/TestEnvironment.h"

#include "ClientTestSupport.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using Failure = FileFetcher::Failure;

namespace {

// The same size and seed give the same bytes on every call, so a data function can work out a
// digest for a file that the test function writes later. The generator fills whole 32-bit words
// and the loop fills the rest: a size of 1 has no whole word, so its single byte comes from the
// loop.
QByteArray randomBytes(qint64 size, quint32 seed = 7)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    for (qint64 i = size / 4 * 4; i < size; ++i)
        data[i] = char(i);
    return data;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// A file that can't be opened reads as empty, so only a comparison with non-empty bytes also
// proves that the file exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString sha256Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

} // namespace

// Each test function, and each data row, gets its own folder from init(). Qt Test runs the _data
// functions before init(), when dir is null, so they must not call path() or url().
class FileFetcherTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString path(const QString &name) const { return dir->filePath(name); }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(path(name)); }

private slots:
    void init() { dir = std::make_unique<QTemporaryDir>(); }
    void cleanup()
    {
        // Pending events run while the folder still exists; only then is it removed.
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
    void failureSentences()
    {
        QFETCH(int, kind);
        QFETCH(int, code);
        QFETCH(QString, text);
        // The kind travels as an int and is turned back into a failure here. Any kind other than
        // the first two becomes a mismatch, so a row for a new kind needs its own branch.
        const Failure failure = kind == int(Failure::Kind::status) ? Failure::status(code)
            : kind == int(Failure::Kind::linkRejected)             ? Failure::linkRejected()
                                                                   : Failure::mismatch();
        QCOMPARE(failure.description(), text);
        QCOMPARE(QString::fromUtf8(failure.what()), text);
    }

    void failuresCompareByCaseAndCode()
    {
        QVERIFY(Failure::status(404) == Failure::status(404));
        QVERIFY(!(Failure::status(404) == Failure::status(410)));
        // The kind must count as well as the code: a status of 0 is still not a mismatch.
        QVERIFY(!(Failure::status(0) == Failure::mismatch()));
        QVERIFY(Failure::linkRejected() == Failure::linkRejected());
    }

    void contentRangeStart_data()
    {
        QTest::addColumn<std::optional<QString>>("header");
        QTest::addColumn<std::optional<qint64>>("start");
        using O = std::optional<qint64>;
        using H = std::optional<QString>;
        QTest::newRow("absent") << H() << O();
        QTest::newRow("whole range") << H(u"bytes 1000-4999/5000"_s) << O(1000);
        // The total may be an asterisk, since only the start is wanted; the start itself must be
        // digits, as the unsatisfied row shows.
        QTest::newRow("unknown length") << H(u"bytes 0-9/*"_s) << O(0);
        QTest::newRow("inside other text") << H(u"x bytes 7-9/10 y"_s) << O(7);
        QTest::newRow("first of two") << H(u"bytes 5-9/10, bytes 1-2/3"_s) << O(5);
        QTest::newRow("other letter case") << H(u"Bytes 1000-4999/5000"_s) << O();
        // The equals sign belongs to the Range request header, not to the reply's Content-Range,
        // so this form gives no start.
        QTest::newRow("equals sign") << H(u"bytes=1000-4999/5000"_s) << O();
        QTest::newRow("no end") << H(u"bytes 1000-/5000"_s) << O();
        QTest::newRow("unsatisfied") << H(u"bytes */5000"_s) << O();
        // Twenty digits don't fit in 64 bits; the result must be no start rather than a wrapped or
        // clamped number.
        QTest::newRow("too large") << H(u"bytes 99999999999999999999-1/2"_s) << O();
        // The largest qint64 still parses. Its end, 1, lies below the start, which shows that the
        // start is not checked against the end or the total.
        QTest::newRow("largest") << H(u"bytes 9223372036854775807-1/2"_s) << O(std::numeric_limits<qint64>::max());
    }
    void contentRangeStart()
    {
        QFETCH(std::optional<QString>, header);
        QFETCH(std::optional<qint64>, start);
        QCOMPARE(FileFetcher::contentRangeStart(header), start);
    }

    void digestsAreLowerCaseHexOfTheWholeFile_data()
    {
        QTest::addColumn<qint64>("size");
        // An empty file has a proper digest, unlike a missing one, which raises a FileError.
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("one byte") << qint64(1);
        QTest::newRow("exactly one chunk") << FileFetcher::hashChunkSize;
        // Multiplying before dividing keeps the half: 7 / 2 alone would be 3 in integers. The last
        // read is therefore shorter than a chunk.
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

    void hashingAMissingFileIsAFileError()
    {
        QVERIFY_THROWS_EXCEPTION(FileFetcher::FileError, FileFetcher::sha256OfFile(path(u"missing"_s)));
    }

    void verification_data()
    {
        QTest::addColumn<qint64>("expectedSize");
        QTest::addColumn<std::optional<QString>>("sha256");
        QTest::addColumn<bool>("passes");
        // Must match the size and default seed that verification() uses for its file, or the good
        // digest would no longer fit.
        const QByteArray data = randomBytes(5000);
        const QString good = sha256Hex(data);
        QString wrong = good;
        // Changes one digit and keeps the text valid hex of the same length: a leading 0 becomes
        // 1, anything else becomes 0.
        wrong[0] = wrong[0] == u'0' ? u'1' : u'0';
        QTest::newRow("size only") << qint64(5000) << std::optional<QString>() << true;
        QTest::newRow("size and digest") << qint64(5000) << std::optional(good) << true;
        QTest::newRow("digest in upper case") << qint64(5000) << std::optional(good.toUpper()) << true;
        QTest::newRow("one byte short") << qint64(5001) << std::optional<QString>() << false;
        // The digest is right here, so the row fails on size alone: a matching digest doesn't
        // excuse a wrong size.
        QTest::newRow("one byte long") << qint64(4999) << std::optional(good) << false;
        QTest::newRow("other digest") << qint64(5000) << std::optional(wrong) << false;
        QTest::newRow("digest that is no hex") << qint64(5000) << std::optional(u"not a digest"_s) << false;
    }
    void verification()
    {
        QFETCH(qint64, expectedSize);
        QFETCH(std::optional<QString>, sha256);
        QFETCH(bool, passes);
        QVERIFY(writeFile(path(u"p.partial"_s), randomBytes(5000)));
        bool mismatch = false;
        try {
            FileFetcher::verifyDownload(url(u"p.partial"_s), expectedSize, sha256);
        } catch (const Failure &failure) {
            // A failure of another kind leaves the flag false, so the rows meant to fail accept
            // nothing but a mismatch.
            mismatch = failure == Failure::mismatch();
        }
        QCOMPARE(mismatch, !passes);
    }

    void missingPartialFileIsAMismatch()
    {
        // The expected size is 0, so a missing file must not pass for an empty one. It surfaces as
        // a Failure, not as the FileError that hashing a missing file gives.
        QVERIFY_THROWS_EXCEPTION(Failure, FileFetcher::verifyDownload(url(u"none"_s), 0, std::nullopt));
    }

    void finishingMovesIntoANewFolderAndReplaces()
    {
        const QByteArray data = randomBytes(3000);
        QVERIFY(writeFile(path(u"Partial/k.partial"_s), data));
        QVERIFY(writeFile(path(u"Partial/k.partial.etag"_s), "\"e1\""));
        // The digest is given in upper case, which must be accepted here as in verification. The
        // folder Wallpapers/pack doesn't exist yet, so finishing has to create it.
        FileFetcher::finishDownload(url(u"Partial/k.partial"_s), url(u"Wallpapers/pack/a.heic"_s), 3000,
                                    sha256Hex(data).toUpper(), url(u"Partial/k.partial.etag"_s));
        QCOMPARE(readFile(path(u"Wallpapers/pack/a.heic"_s)), data);
        QVERIFY(!QFile::exists(path(u"Partial/k.partial"_s)));
        QVERIFY(!QFile::exists(path(u"Partial/k.partial.etag"_s)));
        // The new folder is open to its owner only.
        QCOMPARE(fileMode(path(u"Wallpapers/pack"_s)), 0700);

        // Another seed and size make the second file differ from the first, so the last comparison
        // proves the replacement. The first finish removed the sidecar, so this one must also cope
        // with none being there.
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
        // The size of 100 is right and only the digest is wrong, so the failure comes from the
        // digest check.
        QVERIFY_THROWS_EXCEPTION(Failure, FileFetcher::finishDownload(url(u"k.partial"_s), url(u"d.heic"_s), 100,
                                                                       QString(64, u'0'), url(u"k.partial.etag"_s)));
        QVERIFY(!QFile::exists(path(u"k.partial"_s)));
        QVERIFY(!QFile::exists(path(u"k.partial.etag"_s)));
        // The earlier file survives because verification comes before anything at the destination
        // is replaced.
        QCOMPARE(readFile(path(u"d.heic"_s)), QByteArray("kept"));
    }

    void sidecarIsThePartialFilePlusEtag()
    {
        // The suffix is added to the whole name; .partial is not swapped for it.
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
        // Three bytes of an expected ten: the file is incomplete, so the fetch can't finish from
        // disk and has to judge the link.
        QVERIFY(writeFile(path(u"k.partial"_s), "abc"));
        FileFetcher fetcher(FileFetcher::makeSession());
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
        const QByteArray data = randomBytes(4096);
        QVERIFY(writeFile(path(u"P/k.partial"_s), data));
        FileFetcher fetcher(FileFetcher::makeSession());
        // The progress callback holds this list by reference, so it must outlive the fetch.
        QList<double> reports;
        const auto outcome = awaitTask(fetcher.fetch(QUrl(u"https://127.0.0.1:9/f"_s), url(u"W/d.heic"_s),
                                                     url(u"P/k.partial"_s), 4096, sha256Hex(data),
                                                     [&](double f) { reports.append(f); }));
        QVERIFY(outcome.finished);
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
        QCOMPARE(readFile(path(u"W/d.heic"_s)), data);
        // Nothing is transferred, so no progress is reported, not even a final 1.
        QVERIFY(reports.isEmpty());
    }

    void partialFileLongerThanExpectedIsAMismatch()
    {
        QVERIFY(writeFile(path(u"k.partial"_s), randomBytes(200)));
        // The fetch is never told of this sidecar; it has to derive the name from the partial
        // file's to delete it.
        QVERIFY(writeFile(path(u"k.partial.etag"_s), "\"e\""));
        FileFetcher fetcher(FileFetcher::makeSession());
        const auto outcome = awaitTask(fetcher.fetch(QUrl(u"https://127.0.0.1:9/f"_s), url(u"d.heic"_s),
                                                     url(u"k.partial"_s), 100, std::nullopt, {}));
        // With 200 bytes on disk and 100 expected there is nothing left to resume. Both files go,
        // so a later attempt starts from nothing.
        QCOMPARE(outcome.errorAs<Failure>(), Failure::mismatch());
        QVERIFY(!QFile::exists(path(u"k.partial"_s)));
        QVERIFY(!QFile::exists(path(u"k.partial.etag"_s)));
        QVERIFY(!QFile::exists(path(u"d.heic"_s)));
    }
};

PELMORA_TEST_MAIN_CORE(FileFetcherTest)
#include "tst_FileFetcher.moc"
