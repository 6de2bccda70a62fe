// Downloads from nginx, the peer that speaks what real file hosts speak (HTTP/2 above all),
// with the memory the whole process holds watched while the body streams.

#include "Pelmora/shop/FileFetcher.h"
#include "support/LocalNginx.h"
#include "support/TestEnvironment.h"

#include "support/ClientTestSupport.h"

#include <QTemporaryDir>
#include <QThread>

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (its header isn't installed here).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace Qt::StringLiterals;
using Protocol = LocalNginx::Protocol;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// Heap bytes the process holds now. Under AddressSanitizer resident memory also counts
// its quarantine of freed blocks, so its own count of live allocations stands in.
qint64 heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = ::mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

} // namespace

class FetchFromNginxTest : public QObject
{
    Q_OBJECT

    LocalNginx nginx;
    QString sha256;
    static constexpr qint64 size = 128 * MiB;

private slots:
    void initTestCase()
    {
        if (LocalNginx::program().isEmpty())
            QSKIP("nginx isn't installed (tools/install-deps.sh installs it)");
        QVERIFY2(nginx.start(), qPrintable(nginx.error()));
        sha256 = nginx.makeSparseFile(u"large.bin"_s, size);
        QVERIFY(!sha256.isEmpty());
    }
    void cleanup() { drainEvents(); }

    // The body streams through a bounded amount of memory over HTTP/2 as over HTTP/1.1: a
    // disk slower than the network must not let the body pile up. A resumed download
    // hashes the kept bytes and still verifies against the whole file.
    void largeDownloadKeepsMemoryBounded_data()
    {
        QTest::addColumn<Protocol>("protocol");
        QTest::addColumn<bool>("resumed");
        QTest::addColumn<bool>("slowReader");
        QTest::newRow("HTTP/2") << Protocol::http2 << false << false;
        QTest::newRow("HTTP/1.1") << Protocol::http11 << false << false;
        QTest::newRow("HTTP/2, resumed") << Protocol::http2 << true << false;
        QTest::newRow("HTTP/2, reader slower than the network") << Protocol::http2 << false << true;
        QTest::newRow("HTTP/1.1, reader slower than the network") << Protocol::http11 << false << true;
    }
    void largeDownloadKeepsMemoryBounded()
    {
        QFETCH(Protocol, protocol);
        QFETCH(bool, resumed);
        QFETCH(bool, slowReader);
        QTemporaryDir dir;
        const QUrl destination = QUrl::fromLocalFile(dir.filePath(u"W/large.heic"_s));
        const QUrl partial = QUrl::fromLocalFile(dir.filePath(u"P/large.partial"_s));
        const QUrl source = nginx.url(protocol, u"large.bin"_s);

        qint64 kept = 0;
        if (resumed) {
            // Stopped once a quarter is in: the partial file and nginx's entity tag stay.
            Platform::Cancellation token;
            FileFetcher first(FileFetcher::makeSession());
            const auto stopped = awaitTask(first.fetch(source, destination, partial, size, sha256,
                                                       [&](double f) {
                                                           if (f >= 0.25)
                                                               token.cancel();
                                                       },
                                                       token),
                                           120000);
            QCOMPARE(stopped.errorAs<Platform::NetworkError>(),
                     Platform::NetworkError(Platform::NetworkError::Kind::cancelled));
            kept = QFileInfo(partial.toLocalFile()).size();
            QVERIFY2(kept >= size / 4 && kept < size, qPrintable(QString::number(kept)));
            QVERIFY(QFileInfo::exists(FileFetcher::sidecarURL(partial).toLocalFile()));
        }

        FileFetcher fetcher(FileFetcher::makeSession());
        std::optional<FileFetcher::TransferReport> report;
        fetcher.setTransferObserver([&](const FileFetcher::TransferReport &r) { report = r; });
        const qint64 before = heapInUse();
        qint64 peak = before;
        int samples = 0;
        const auto outcome = awaitTask(fetcher.fetch(source, destination, partial, size, sha256,
                                                     [&](double) {
                                                         peak = std::max(peak, heapInUse());
                                                         ++samples;
                                                         // Holds up the main thread, as a busy one would.
                                                         if (slowReader)
                                                             QThread::msleep(4);
                                                     }),
                                       120000);
        QVERIFY(outcome.finished);
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
        QVERIFY(report);
        QCOMPARE(report->http2, protocol == Protocol::http2);
        QVERIFY2(report->peakBuffered <= 16 * MiB, qPrintable(QString::number(report->peakBuffered)));
        QCOMPARE(report->offset, kept);
        QCOMPARE(QFileInfo(destination.toLocalFile()).size(), size);
        QCOMPARE(FileFetcher::hexDigest(FileFetcher::sha256OfFile(destination.toLocalFile())), sha256);
        QVERIFY(!QFileInfo::exists(partial.toLocalFile()));
        // Sampled after every write: a body piling up anywhere in the process shows here.
        QVERIFY2(samples > 32, qPrintable(QString::number(samples)));
        const qint64 growth = peak - before;
        QVERIFY2(growth < 48 * MiB, qPrintable(u"the heap grew by %1 MiB"_s.arg(double(growth) / MiB, 0, 'f', 1)));
    }
};

PELMORA_TEST_MAIN_CORE(FetchFromNginxTest)
#include "tst_FetchFromNginx.moc"
