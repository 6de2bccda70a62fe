/*
 * Runs the shop's downloads against a live test server: whole packs, single files, retries,
 * resumed transfers, a full disk and refused link requests. The server and a manual clock serve
 * the whole class, and the server is reset before each test. A typical test takes a ready shop,
 * plants a fault or setting on the server, awaits one task, then compares what the shop publishes
 * (message, progress, downloaded set) with the requests the server recorded. Faults and settings
 * must be in place before the task starts, because the expected request counts depend on them.
 */
#include "Pelmora/shop/Shop.h"
#include "support/TestEnvironment.h"

#include "Pelmora/shop/ShopLiveSupport.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/mount.h>

using namespace Qt::StringLiterals;

// Qt Test runs init() and cleanup() around each row of a data-driven test as well, so the requests
// counted for one row never include those of the row before.
class ShopDownloadsTest : public QObject
{
    Q_OBJECT

    LiveShop live;
    // Registered as the shared clock by address, so it has to be unregistered before this object
    // is destroyed; cleanupTestCase() does that.
    Platform::ManualClock clock;

    // A slug the shop doesn't own gives a default pack from value(). Callers that go on to first()
    // or an index therefore count on the pack being owned.
    static QList<WallpaperFile> filesOf(const Shop &shop, const QString &slug) { return shop.owned().value(slug).allFiles(); }

private slots:
    void initTestCase()
    {
        // 120 files make the pack span three link requests, two full ones of 50 and a rest of 20,
        // which the batch test below counts on.
        QVERIFY(live.start({u"--packs"_s, u"large:120"_s}));
        Platform::Clock::setShared(&clock);
    }
    void cleanupTestCase()
    {
        // Cleared first, so that nothing reads the clock through the shared pointer once the test
        // object goes away.
        Platform::Clock::setShared(nullptr);
        live.stop();
    }
    void init() { QVERIFY(live.reset()); }
    // Work still queued when a test ends is handled here, before the next reset, so that it
    // doesn't add to the next test's requests.
    void cleanup() { drainEvents(); }

    void downloadAllBatchesLinksAndStopsAtTheFirstFailure()
    {
        auto f = live.readyShop();
        QVERIFY(f);
        // The order matters: the pack is fetched in this order, so a fault on files[2] lets
        // files[0] and files[1] arrive and leaves files[3] onwards unrequested.
        const QList<WallpaperFile> files = filesOf(*f->shop, u"large"_s);
        QCOMPARE(files.size(), 120);
        // Both attempts of the third file fail.
        QVERIFY(live.server.addFault(statusFault(files[2].id, 500, 2)));
        // Attached before the run, since the test wants exactly one message change for the whole
        // batch, not one for each file that was left out.
        QSignalSpy notices(f->shop.get(), &Shop::messageChanged);

        // Only the end of the run is checked here; the failure itself is read from message()
        // below.
        QVERIFY(awaitTask(f->shop->downloadAll(*f->shop->pack(u"large"_s)), 60000).finished);
        // Three batches, then the fresh link of the third file's second attempt.
        QCOMPARE(live.requestedFileCounts(downloadsEndpoint), (QList<int>{50, 50, 20, 1}));
        // A set of the last path segments, so the two attempts at the third file count once. Three
        // names out of 120 show that the batch stopped at the failure.
        QSet<QString> fetched;
        for (const QJsonValue &request : live.server.requests(u"/files/"_s))
            fetched.insert(request["path"].toString().section(u'/', -1));
        QCOMPARE(fetched, (QSet<QString>{files[0].id, files[1].id, files[2].id}));
        QCOMPARE(f->shop->downloaded(), (QSet<QString>{files[0].id, files[1].id}));
        QCOMPARE(notices.count(), 1);
        QVERIFY(f->shop->message());
        QVERIFY(f->shop->message()->text.startsWith(u"Couldn't download "_s + f->shop->pack(u"large"_s)->name + u". "_s));
        // The sentence is shown to the user and must not carry the download link.
        QVERIFY(!f->shop->message()->text.contains(u"https://"_s));
        QVERIFY(f->shop->progress().isEmpty());
        // The failure shows once the run ends: no file waits in the line any more.
        QCOMPARE(f->shop->notice(), f->shop->message());
    }

    // "Download All" is one batch on the notice line: the files still to come count, ended
    // ones count as done, so the line's fraction only grows and its count only shrinks, and
    // the line never drops out between two files.
    void downloadAllIsOneBatchOnTheNoticeLine()
    {
        auto f = live.readyShop();
        QVERIFY(f);
        const qsizetype total = filesOf(*f->shop, u"coast"_s).size();
        QVERIFY(total >= 3);
        // Holds a copy of the notice at each change, with nullopt for a cleared line, so the whole
        // sequence can be checked after the run.
        QList<std::optional<Notice>> seen;
        connect(f->shop.get(), &Shop::noticeChanged, this, [&] { seen.append(f->shop->notice()); });
        QVERIFY(awaitTask(f->shop->downloadAll(*f->shop->pack(u"coast"_s))).finished);
        QCOMPARE(f->shop->downloaded().size(), total);
        QVERIFY(!seen.isEmpty());
        // The line clears when the batch ends. That last entry is taken off so that the checks
        // below may demand a notice in each remaining place; an empty one earlier would mean the
        // line dropped out between files.
        QCOMPARE(seen.last(), std::nullopt);
        seen.removeLast();
        QVERIFY(!seen.isEmpty());
        // The first notice already counts the whole pack, the file being fetched included.
        QCOMPARE(seen.first()->count, total);
        for (qsizetype i = 0; i < seen.size(); ++i) {
            QVERIFY2(seen[i] && seen[i]->kind == Notice::Kind::downloading, qPrintable(QString::number(i)));
            // Equal neighbours are allowed, because progress within one file need not change the
            // count. Counts of 3, 3, 2, 1 pass, while 3, 2, 3 would fail.
            if (i > 0) {
                QVERIFY(seen[i]->fraction >= seen[i - 1]->fraction);
                QVERIFY(seen[i]->count <= seen[i - 1]->count);
            }
        }
        // Rules out a fraction that stays near zero and then jumps to the end, which the ordering
        // checks alone would accept.
        QVERIFY(std::any_of(seen.cbegin(), seen.cend(), [&](const std::optional<Notice> &n) {
            return n->fraction > 0.3 && n->fraction < 0.99;
        }));
    }

    // The rows lie on both sides of the cutoff: a link with 600 seconds left is used from the
    // cache, one with 30 is not. A link without an expiry counts as unusable, since nothing tells
    // how long it will run.
    void cachedLinksAreUsedOnlyWithTimeToRun_data()
    {
        QTest::addColumn<QJsonObject>("settings");
        QTest::addColumn<bool>("usable");
        QTest::newRow("ten minutes") << QJsonObject{{"linkLifetime", 600}} << true;
        QTest::newRow("thirty seconds") << QJsonObject{{"linkLifetime", 30}} << false;
        QTest::newRow("no expiry") << QJsonObject{{"linkExpiresAt", false}} << false;
    }
    void cachedLinksAreUsedOnlyWithTimeToRun()
    {
        QFETCH(QJsonObject, settings);
        QFETCH(bool, usable);
        auto f = live.readyShop();
        QVERIFY(f);
        // Must come before the download, because the links it asks for take their lifetime from
        // these settings.
        QVERIFY(!live.server.setSettings(settings).isEmpty());
        const int count = int(filesOf(*f->shop, u"coast"_s).size());
        QVERIFY(awaitTask(f->shop->downloadAll(*f->shop->pack(u"coast"_s))).finished);
        QCOMPARE(f->shop->message(), std::nullopt);
        // For a pack of three files, usable links give {3}: one batch and nothing more. Unusable
        // ones give {3, 1, 1, 1}, the batch followed by a fresh link for each file. The pack has
        // to fit in one batch of 50 for this to hold.
        QList<int> expected{count};
        if (!usable)
            expected.append(QList<int>(count, 1));
        QCOMPARE(live.requestedFileCounts(downloadsEndpoint), expected);
        // Each cached link went with its first attempt.
        QVERIFY(f->shop->links().isEmpty());
        QCOMPARE(f->shop->downloaded().size(), count);
    }

    void concurrentInstallsShareOneTransfer()
    {
        auto f = live.readyShop();
        QVERIFY(f);
        const WallpaperFile file = filesOf(*f->shop, u"coast"_s).first();
        // Shared pointers, because a failed check returns from the test early while the spawned
        // tasks may still be running and need somewhere to put their results.
        auto first = std::make_shared<Outcome<QUrl>>();
        auto second = std::make_shared<Outcome<QUrl>>();
        Platform::spawn(detail::collect(f->shop->install(file), first));
        Platform::spawn(detail::collect(f->shop->install(file), second));
        // The event loop hasn't been entered since the two calls, so the transfer must be
        // registered at once, not on a later turn. The single entry shows that the second call
        // joined the first.
        QCOMPARE(f->shop->progress(), (Shop::ProgressMap{{file.id, 0.0}}));
        QVERIFY(f->shop->isTransferring(file.id));
        QVERIFY(QTest::qWaitFor([&] { return first->finished && second->finished; }, 30000));
        QVERIFY2(!first->error && !second->error, qPrintable(first->errorText() + second->errorText()));
        QCOMPARE(*first->value, Shop::fileURL(file));
        QCOMPARE(*second->value, *first->value);
        QVERIFY(Shop::isOnDisk(*first->value, file.bytes));
        // Two callers, one file request and one link request.
        QCOMPARE(live.server.requestCount(u"/files/"_s + file.id), 1);
        QCOMPARE(live.requestedFileCounts(downloadsEndpoint), (QList<int>{1}));
        QVERIFY(f->shop->downloaded().contains(file.id));
        QVERIFY(!f->shop->isTransferring(file.id));
        QVERIFY(f->shop->progress().isEmpty());

        // A report that comes after the end doesn't bring the entry back.
        Shop::reportProgress(QPointer<Shop>(f->shop.get()), file.id)(0.5);
        drainEvents();
        QVERIFY(f->shop->progress().isEmpty());

        // On disk with its size: no request at all.
        QVERIFY(awaitTask(f->shop->install(file)).value);
        QCOMPARE(live.server.requestCount(u"/files/"_s + file.id), 1);
    }

    void progressIsReportedWhileTheTransferRuns()
    {
        ShopFixture f;
        // Four megabytes, so that the transfer is long enough to report progress between its start
        // and its end. The file has a public URL, so a plain fixture without a ready shop will do.
        const QJsonObject big = live.server.makeBigFile(4 * 1024 * 1024);
        QVERIFY(!big.isEmpty());
        WallpaperFile file = wallpaper(big["id"].toString(), u"coast"_s, u"one"_s, Edition::light);
        file.bytes = qint64(big["bytes"].toDouble());
        // Size and digest come from the server's own description of the file; an install whose
        // digest doesn't match is refused.
        file.sha256 = big["sha256"].toString();
        file.source = FileSource::publicURL(QUrl(big["publicUrl"].toString()));
        QList<double> seen;
        // The default of -1.0 stands for a missing entry, which tells the removal at the end apart
        // from a progress of 0.0.
        connect(f.shop.get(), &Shop::progressChanged, this,
                [&] { seen.append(f.shop->progress().value(file.id, -1.0)); });
        const Outcome<QUrl> outcome = awaitTask(f.shop->install(file), 60000);
        QVERIFY2(outcome.value, qPrintable(outcome.errorText()));
        // At least the start, one report on the way and the removal.
        QVERIFY(seen.size() >= 3);
        QCOMPARE(seen.first(), 0.0);
        QCOMPARE(seen.last(), -1.0); // the entry goes with the transfer
        QVERIFY(std::any_of(seen.cbegin(), seen.cend(), [](double v) { return v > 0.0 && v <= 1.0; }));
    }

    void killedDownloadResumesOnTheNextInstall()
    {
        auto f = live.readyShop();
        QVERIFY(f);
        const WallpaperFile file = filesOf(*f->shop, u"coast"_s).first();
        // Keeps the break point below above zero: even 101 bytes give 101 / 4 = 25, so something
        // is received before the connection drops.
        QVERIFY(file.bytes > 100);
        // Twice, to use up both attempts of one install. The next install then meets no fault.
        QVERIFY(live.server.addFault({{"match", file.id}, {"kind", "break-after"}, {"bytes", double(file.bytes / 4)}, {"times", 2}}));
        LogCapture log;
        const Outcome<QUrl> failed = awaitTask(f->shop->install(file));
        QVERIFY(failed.error);
        QCOMPARE(live.server.requestCount(u"/files/"_s + file.id), 2);
        QVERIFY(log.all().contains(u"Download interrupted, trying again: "_s));
        QVERIFY(!log.all().contains(u"https://"_s));
        // The partial file has to survive the failed install, as it is what the next one continues
        // from, but it must not count as downloaded.
        QVERIFY(QFile::exists(Shop::partialURL(file.id).toLocalFile()));
        QVERIFY(!f->shop->downloaded().contains(file.id));

        const Outcome<QUrl> resumed = awaitTask(f->shop->install(file));
        QVERIFY2(resumed.value, qPrintable(resumed.errorText()));
        const QJsonArray requests = live.server.requests(u"/files/"_s + file.id);
        // Two broken requests from the first install and one from the second.
        QCOMPARE(requests.size(), 3);
        const QJsonObject last = requests.last().toObject();
        // A Range header answered with 206 means that only the rest was sent, so the size check
        // below also shows that it was joined to the part already on disk.
        QVERIFY(last["headers"].toObject()["range"].toString().startsWith(u"bytes="_s));
        QCOMPARE(last["status"].toInt(), 206);
        QVERIFY(Shop::isOnDisk(*resumed.value, file.bytes));
    }

    // Fault on the file's first request -> how many requests it took and whether it arrived.
    void retryRule_data()
    {
        QTest::addColumn<QString>("pack");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("fetches");
        QTest::addColumn<bool>("installed");
        // A lost connection or a refused link is worth a second attempt. A digest mismatch is not,
        // and two attempts are the limit. A fault without "times" hits one request, so the second
        // attempt can succeed.
        QTest::newRow("public, connection lost") << u"meadow"_s << QJsonObject{{"kind", "break-after"}, {"bytes", 0}} << 2 << true;
        QTest::newRow("shop, link refused") << u"coast"_s << QJsonObject{{"kind", "status"}, {"code", 403}} << 2 << true;
        QTest::newRow("shop, digest mismatch") << u"coast"_s << QJsonObject{{"kind", "truncate-body"}} << 1 << false;
        QTest::newRow("shop, fails twice") << u"coast"_s << QJsonObject{{"kind", "status"}, {"code", 500}, {"times", 2}} << 2 << false;
    }
    void retryRule()
    {
        QFETCH(QString, pack);
        QFETCH(QJsonObject, fault);
        QFETCH(int, fetches);
        QFETCH(bool, installed);
        auto f = live.readyShop();
        QVERIFY(f);
        const WallpaperFile file = filesOf(*f->shop, pack).first();
        // Added here because the id is known only once the shop is ready; the row's own data stays
        // unchanged.
        fault.insert(u"match"_s, file.id);
        QVERIFY(live.server.addFault(fault));
        const Outcome<QUrl> outcome = awaitTask(f->shop->install(file));
        QCOMPARE(bool(outcome.value), installed);
        int count = 0;
        // Matches the end of the path, so that public and shop files are counted alike wherever
        // the server puts them.
        for (const QJsonValue &request : live.server.requests())
            count += request["path"].toString().endsWith(u'/' + file.id) ? 1 : 0;
        QCOMPARE(count, fetches);
        // A shop file asks for a fresh link on its second attempt.
        QCOMPARE(live.server.requestCount(downloadsEndpoint), file.source.isShop() ? fetches : 0);
        QCOMPARE(f->shop->downloaded().contains(file.id), installed);
    }

    // A full disk under the partial files: the sentence names it, the download is not
    // tried again, and no empty partial file (or sidecar) is left behind.
    void aFullDiskIsNamedAndNotRetried_data()
    {
        QTest::addColumn<QString>("pack");
        QTest::newRow("shop file, with an entity tag") << u"coast"_s;
        QTest::newRow("public file") << u"meadow"_s;
    }
    void aFullDiskIsNamedAndNotRetried()
    {
        QFETCH(QString, pack);
        auto f = live.readyShop();
        QVERIFY(f);
        const WallpaperFile file = filesOf(*f->shop, pack).first();
        const QString folder = QFileInfo(Shop::partialURL(file.id).toLocalFile()).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        // One page of room, taken at once by a file of our own.
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=4k,mode=0700") != 0)
            QSKIP("No tmpfs can be mounted here");
        // Also runs when a check below returns early. Being declared before the filler, it
        // unmounts after that file is closed, and MNT_DETACH lets it succeed even if something
        // still holds the folder open.
        const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); });
        QFile filler(folder + u"/filler"_s);
        QVERIFY(filler.open(QIODevice::WriteOnly));
        // QFile buffers its writes, so the flush is what brings the full disk to light. With 4096
        // bytes of room, eight blocks of 512 fit and the ninth fails.
        while (filler.write(QByteArray(512, 'x')) == 512 && filler.flush()) {
        }
        filler.close();

        const Outcome<QUrl> outcome = awaitTask(f->shop->install(file));
        QVERIFY(!outcome.value);
        QCOMPARE(outcome.errorText(), u"The disk is full. Make room for the download and try again."_s);
        int fetches = 0;
        for (const QJsonValue &request : live.server.requests())
            fetches += request["path"].toString().endsWith(u'/' + file.id) ? 1 : 0;
        // A lost connection would have led to a second request; a full disk must not.
        QCOMPARE(fetches, 1);
        // Hidden entries are listed too, so that a leftover with a dot name would be noticed.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{u"filler"_s});
        QVERIFY(!f->shop->downloaded().contains(file.id));
    }

    void localFileIsCopiedAndVerified()
    {
        ShopFixture f;
        QTemporaryDir folder;
        const QString source = folder.path() + u"/picture.heic"_s;
        QFile bytes(source);
        QVERIFY(bytes.open(QIODevice::WriteOnly));
        bytes.write("0123456789");
        bytes.close();
        WallpaperFile file = wallpaper(u"f_00000000000a"_s, u"coast"_s, u"one"_s, Edition::light);
        file.source = FileSource::local(QUrl::fromLocalFile(source));
        // Has to be the digest of the ten bytes written above, or the copy would be refused like
        // the second one below.
        file.sha256 = u"84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882"_s;
        const Outcome<QUrl> copied = awaitTask(f.shop->install(file));
        QVERIFY2(copied.value, qPrintable(copied.errorText()));
        QVERIFY(Shop::isOnDisk(*copied.value, 10));
        // The source belongs to the user's side and is copied, never moved.
        QVERIFY(QFile::exists(source));

        // Same source, but with the digest that the helper fills in, which doesn't fit these
        // bytes. The install must fail and leave nothing at the final path.
        WallpaperFile wrong = wallpaper(u"f_00000000000b"_s, u"coast"_s, u"one"_s, Edition::dark);
        wrong.source = FileSource::local(QUrl::fromLocalFile(source));
        const Outcome<QUrl> refused = awaitTask(f.shop->install(wrong));
        QCOMPARE(refused.errorAs<FileFetcher::Failure>(), FileFetcher::Failure::mismatch());
        QVERIFY(!QFile::exists(Shop::fileURL(wrong).toLocalFile()));
    }

    void downloadAllWithNothingMissingSendsNothing()
    {
        auto f = live.readyShop();
        QVERIFY(f);
        QVERIFY(awaitTask(f->shop->downloadAll(*f->shop->pack(u"coast"_s))).finished);
        // Taken after the first run has fetched the pack, so any request by the second run would
        // raise the total.
        const int requests = live.server.requestCount(QString());
        QVERIFY(awaitTask(f->shop->downloadAll(*f->shop->pack(u"coast"_s))).finished);
        QCOMPARE(live.server.requestCount(QString()), requests);
        QCOMPARE(f->shop->message(), std::nullopt);
    }

    void rejectedLinkRequestIsNotRetried()
    {
        auto f = live.readyShop();
        QVERIFY(f);
        const WallpaperFile file = filesOf(*f->shop, u"coast"_s).first();
        // A refusal of the link request, not of the file. It signs the account out, so a second
        // attempt would be pointless, and the progress entry must still be removed.
        QVERIFY(live.server.addFault(statusFault(u"downloads"_s, 401)));
        const Outcome<QUrl> outcome = awaitTask(f->shop->install(file));
        QCOMPARE(outcome.errorAs<APIClient::Failure>(), APIClient::Failure::signedOut());
        QCOMPARE(live.server.requestCount(downloadsEndpoint), 1);
        QCOMPARE(f->account.stateKind(), Account::StateKind::signedOut);
        QVERIFY(f->shop->progress().isEmpty());
    }
};

// A class with Q_OBJECT in a source file needs its generated .moc included after the class is
// complete, hence the include at the end.
PELMORA_TEST_MAIN_CORE(ShopDownloadsTest)
#include "tst_ShopDownloads.moc"
