// Artwork thumbnails: the image meant for the appearance out of multi-image files, the
// cache's keys, what it keeps and what it drops, fetched art, and the view on top.
#include "Pelmora/views/ArtCache.h"
#include "Pelmora/views/ArtImage.h"
#include "Platform/Async.h"
#include "Platform/pictures/HeifImage.h"
#include "fixtures/DynamicPictures.h"
#include "support/LocalShop.h"
#include "support/Pictures.h"
#include "support/TestEnvironment.h"

#include <QGuiApplication>

using namespace DynamicPictures;

namespace {

// Each pair of these colours differs by more than 100 in some channel, so the tolerance of 24 used
// below can't mistake one image of a file for another.
const QColor red(200, 30, 30), blue(30, 40, 200), green(30, 160, 40), yellow(220, 200, 30);

// Blocks a test until the coroutine ends while the event loop keeps running. The outer optional
// tells whether the task has finished, the inner one whether it gave a picture, so a finished
// failure returns nullopt instead of waiting for the timeout.
std::optional<QImage> await(QCoro::Task<std::optional<QImage>> task)
{
    std::optional<std::optional<QImage>> result;
    // The task and the pointer are passed as parameters because a coroutine keeps its parameters
    // in its own frame. Captures would live in this temporary lambda, which is gone after the
    // statement while the coroutine may still be suspended.
    Platform::spawn([](QCoro::Task<std::optional<QImage>> task,
                       std::optional<std::optional<QImage>> *out) -> QCoro::Task<> {
        *out = co_await std::move(task);
    }(std::move(task), &result));
    // Giving up has to end the process: the suspended coroutine still points at the local result
    // and would write to it after a return.
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 60000))
        qFatal("The thumbnail never came");
    return *result;
}

// The middle pixel stands for the whole picture, since the fixtures are plain colours; for 300×600
// it is (150, 300).
QColor centre(const QImage &image)
{
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

// The cases share one directory of pictures, written once before the first of them runs. Those
// that test the cache build their own ArtCache, so their counts start at zero. The views go
// through ArtCache::shared(), which outlives a case, so there the URL, size and appearance chosen
// in one case can decide whether another finds its picture already cached.
class ArtCacheTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QUrl file(const QString &name) const { return QUrl::fromLocalFile(dir.filePath(name)); }

private slots:
    void initTestCase()
    {
        // A skip here, in initTestCase, skips every case of the class, also those that need only
        // PNG files.
        if (!Platform::HeifImage::canEncode())
            QSKIP("This libheif has no HEVC encoder for the fixtures");
        // The first index is the light image, the second the dark one: (0, 1) picks red for light
        // and blue for dark.
        const QByteArray apr = xmp({desktopProperty("apr", aprTable(0, 1))});
        QVERIFY(writeHeic(dir.filePath("appearance.heic"), {red, blue}, apr));
        // The same table over a single image: the dark index 1 points past the end, which leaves
        // green.
        QVERIFY(writeHeic(dir.filePath("single.heic"), {green}, apr));
        // Indices 9 and 7 are outside the four images, so the solar table has to decide: 1 is
        // green for light, 3 is yellow for dark.
        QVERIFY(writeHeic(dir.filePath("solar.heic"), {red, green, blue, yellow},
                          xmp({desktopProperty("apr", aprTable(9, 7)), desktopProperty("solar", solarTable(1, 3))})));
        // Only a solar table, with 5 outside the two images for both appearances, so the primary
        // image, green, is left.
        QVERIFY(writeHeic(dir.filePath("out-of-range.heic"), {green, blue},
                          xmp({desktopProperty("solar", solarTable(5, 5))})));
        // The indices are swapped against appearance.heic: light must give blue. A reader that
        // couldn't parse the binary form would fall back to the primary image, red, and be
        // noticed.
        QVERIFY(writeHeic(dir.filePath("binary.heic"), {red, blue},
                          xmp({desktopProperty("apr", plistBinary(aprTable(1, 0)))})));
        // The line break sits after the 16th Base64 character. Read leniently, the table would
        // give blue for dark; the case expects the primary, red.
        QVERIFY(writeHeic(dir.filePath("wrapped.heic"), {red, blue},
                          xmp({{"apr", aprTable(0, 1).toBase64().insert(16, "\n")}})));
        QVERIFY(writeHeic(dir.filePath("large.heic"), {yellow}, QByteArray(), QSize(800, 400)));
        QVERIFY(solid(QSize(300, 600), green).save(dir.filePath("tall.png")));
        // HTML under a picture's name: the content has to decide, not the suffix. The file is
        // closed, and so flushed, when this function returns.
        QFile text(dir.filePath("words.png"));
        QVERIFY(text.open(QIODevice::WriteOnly) && text.write("<html>Not found</html>") > 0);
    }

    void frameOfTheAppearance_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("apr light") << "appearance.heic" << false << red;
        QTest::newRow("apr dark") << "appearance.heic" << true << blue;
        QTest::newRow("single image") << "single.heic" << true << green;
        QTest::newRow("apr out of range, solar light") << "solar.heic" << false << green;
        QTest::newRow("apr out of range, solar dark") << "solar.heic" << true << yellow;
        QTest::newRow("solar out of range: primary") << "out-of-range.heic" << true << green;
        QTest::newRow("binary property list") << "binary.heic" << false << blue;
        QTest::newRow("Base64 with a line break: primary") << "wrapped.heic" << true << red;
    }

    void frameOfTheAppearance()
    {
        QFETCH(QString, name);
        QFETCH(bool, dark);
        QFETCH(QColor, expected);
        // decode() is called directly, without a cache, so each row really reads its file.
        const std::optional<QImage> image = await(ArtCache::decode(file(name), 360, dark));
        QVERIFY(image);
        QVERIFY2(near(centre(*image).rgb(), expected, 24), qPrintable(centre(*image).name()));
    }

    void thumbnailsKeepTheirProportionsWithinMaxPixels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("maxPixels");
        QTest::addColumn<QSize>("expected");
        // The longer side is brought to maxPixels and the other follows: 800×400 at 200 is
        // 200×100, and 300×600 at 90 is 45×90.
        QTest::newRow("heic scaled down") << "large.heic" << 200 << QSize(200, 100);
        QTest::newRow("png scaled down") << "tall.png" << 90 << QSize(45, 90);
        QTest::newRow("never enlarged") << "tall.png" << 1600 << QSize(300, 600);
    }

    void thumbnailsKeepTheirProportionsWithinMaxPixels()
    {
        QFETCH(QString, name);
        QFETCH(int, maxPixels);
        QFETCH(QSize, expected);
        const std::optional<QImage> image = await(ArtCache::decode(file(name), maxPixels, false));
        QVERIFY(image);
        QCOMPARE(image->size(), expected);
    }

    void whatGivesNothing_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<int>("maxPixels");
        QTest::newRow("missing file") << file("missing.heic") << 360;
        QTest::newRow("not a picture") << file("words.png") << 360;
        QTest::newRow("plain http") << QUrl("http://127.0.0.1:9/art.png") << 360;
        QTest::newRow("another scheme") << QUrl("ftp://127.0.0.1/art.png") << 360;
        QTest::newRow("no URL") << QUrl() << 360;
        // The file itself is good, as the PNG rows above show, so only the size of 0 can make this
        // row fail.
        QTest::newRow("no size") << file("tall.png") << 0;
    }

    void whatGivesNothing()
    {
        QFETCH(QUrl, url);
        QFETCH(int, maxPixels);
        ArtCache cache;
        QVERIFY(!await(cache.image(url, maxPixels, false)));
        // The empty result must not have been stored under its key either.
        QCOMPARE(cache.count(), 0);
    }

    void keysAreThePerAppearanceAndSize()
    {
        // The key is the encoded URL, the size and the appearance, joined by bars; the space in
        // the path becomes %20.
        QCOMPARE(ArtCache::key(QUrl("https://shop.example/art/a b.png"), 360, true),
                 QStringLiteral("https://shop.example/art/a%20b.png|360|dark"));
        QCOMPARE(ArtCache::key(QUrl::fromLocalFile("/tmp/x.heic"), 96, false), QStringLiteral("file:///tmp/x.heic|96|light"));

        ArtCache cache;
        const QUrl url = file("appearance.heic");
        const auto light = await(cache.image(url, 240, false));
        const auto dark = await(cache.image(url, 240, true));
        QVERIFY(light && dark);
        // One file, two appearances, two entries; the other size below makes a third.
        QCOMPARE(cache.count(), 2);
        QVERIFY(await(cache.image(url, 360, false)));
        QCOMPARE(cache.count(), 3);
        QVERIFY(cache.cached(url, 240, true));
        QVERIFY(near(centre(*cache.cached(url, 240, true)).rgb(), blue, 24));
        // Sizes must match exactly: the 240 and 360 entries don't answer for 100.
        QVERIFY(!cache.cached(url, 100, true));
        // A hit is the stored picture itself.
        QCOMPARE(await(cache.image(url, 240, false))->constBits(), cache.cached(url, 240, false)->constBits());
    }

    void failuresAreNotKept()
    {
        ArtCache cache;
        const QString path = dir.filePath("later.png");
        const QUrl url = QUrl::fromLocalFile(path);
        // The file doesn't exist yet. Had this failure been remembered, the same URL would still
        // give nothing once the picture is saved.
        QVERIFY(!await(cache.image(url, 120, false)));
        QCOMPARE(cache.count(), 0);
        QVERIFY(solid(QSize(20, 20), red).save(path));
        QVERIFY(await(cache.image(url, 120, false)));
        QCOMPARE(cache.count(), 1);
    }

    void theBudgetDropsTheLeastRecentlyUsed()
    {
        // Each 300×600 thumbnail at 64 px is 32×64 at four bytes a pixel.
        const qint64 each = 32 * 64 * 4;
        // Room for exactly two thumbnails of 8192 bytes, 16384 in all.
        ArtCache cache(each * 2);
        const QUrl url = file("tall.png");
        QVERIFY(await(cache.image(url, 64, false)));
        // The PNG looks the same in both appearances but still takes a second entry, which fills
        // the budget.
        QVERIFY(await(cache.image(url, 64, true)));
        QCOMPARE(cache.totalBytes(), each * 2);
        // Looking an entry up counts as using it. Without this line the light one would be the
        // oldest and the next to go.
        QVERIFY(cache.cached(url, 64, false)); // now the most recent
        // Its 3072 bytes would bring the total to 19456, over 16384. Dropping the dark entry
        // leaves 11264.
        QVERIFY(await(cache.image(file("appearance.heic"), 32, false))); // 32×24: evicts one
        QVERIFY(cache.totalBytes() <= cache.budget());
        QVERIFY(cache.cached(url, 64, false));
        QVERIFY(!cache.cached(url, 64, true));

        // Larger than the whole budget: handed out, not kept.
        ArtCache tiny(16);
        QVERIFY(await(tiny.image(url, 64, false)));
        QCOMPARE(tiny.count(), 0);
    }

    void fetchedArt()
    {
        LocalShop shop;
        QVERIFY(shop.start());
        const QJsonArray packs = shop.content().value("packs").toArray();
        QString artPath;
        // Takes the first light artwork in the shop's content; a fixed path serves if there is
        // none.
        for (const QJsonValue &pack : packs) {
            for (const QJsonValue &colourway : pack["colourways"].toArray()) {
                const QString light = colourway["art"]["light"].toString();
                if (!light.isEmpty() && artPath.isEmpty())
                    artPath = light;
            }
        }
        if (artPath.isEmpty())
            artPath = QStringLiteral("/art/coast/sea-glass/light.png");
        const QUrl art = shop.fileHostURL().resolved(QUrl(artPath));
        ArtCache cache;
        const auto image = await(cache.image(art, 120, false));
        QVERIFY2(image, qPrintable(art.toString()));
        QVERIFY(image->width() <= 120 && image->height() <= 120);
        QCOMPARE(cache.count(), 1);

        // An error page is no picture, whatever its status.
        const QUrl missing = shop.fileHostURL().resolved(QUrl("/art/none/none/missing.png"));
        QVERIFY(!await(cache.image(missing, 120, false)));
        // The fault answers one request under /art/ with status 500. The dark appearance is asked
        // for because the light one is already cached and would never reach the server.
        QVERIFY(shop.addFault({{"match", "/art/"}, {"kind", "status"}, {"code", 500}, {"times", 1}}));
        QVERIFY(!await(cache.image(art, 120, true)));
        QCOMPARE(cache.count(), 1);
    }

    void theViewFollowsItsURLAndAppearance()
    {
        ArtImage view;
        QSignalSpy loaded(&view, &ArtImage::loaded);
        view.setDarkOverride(false);
        view.setMaxPixels(120);
        // The test plays the QML engine's part: what is set between classBegin() and
        // componentComplete() belongs to the view's initial state.
        QQmlParserStatus &status = view;
        status.classBegin();
        view.setUrl(file("appearance.heic"));
        status.componentComplete();
        QVERIFY(loaded.wait(60000) || view.hasImage());
        QVERIFY(view.hasImage());
        QVERIFY(near(centre(view.image()).rgb(), red, 24));

        // The appearance reloads; the old picture stays until the new one is there.
        loaded.clear();
        view.setDarkOverride(true);
        QVERIFY(view.hasImage());
        // QSignalSpy::wait() counts only signals that arrive after the call, so it is skipped if
        // the picture has already come.
        if (loaded.isEmpty())
            QVERIFY(loaded.wait(60000));
        QVERIFY(near(centre(view.image()).rgb(), blue, 24));

        // A new size alone keeps the picture and loads nothing.
        loaded.clear();
        // The cache key of a QImage changes when another image takes its place, so an equal key
        // shows that the picture wasn't replaced.
        const qint64 key = view.image().cacheKey();
        view.setMaxPixels(40);
        QCOMPARE(loaded.count(), 0);
        QCOMPARE(view.image().cacheKey(), key);

        // A result for a URL it no longer shows is dropped.
        loaded.clear();
        // No event loop runs between the two calls, so the second URL overtakes the first. The
        // view is still dark: solar.heic would show yellow, single.heic green.
        view.setUrl(file("solar.heic"));
        view.setUrl(file("single.heic"));
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1, 60000);
        QVERIFY(near(centre(view.image()).rgb(), green, 24));
        // The dropped one still lands in the cache; waiting for it leaves no decode running
        // when the test ends.
        QTRY_VERIFY_WITH_TIMEOUT(ArtCache::shared().cached(file("solar.heic"), 40, true).has_value(), 60000);
        QVERIFY(near(centre(view.image()).rgb(), green, 24));

        // No URL: the placeholder alone, without the cache.
        loaded.clear();
        view.setUrl(QUrl());
        // Clearing the URL signals loaded at once, within setUrl(), so no wait is needed.
        QCOMPARE(loaded.count(), 1);
        QVERIFY(!view.hasImage());
    }

    void aViewportKeepsPicturesNearIt()
    {
        QQuickItem viewport;
        viewport.setSize(QSizeF(200, 200));
        ArtImage view;
        view.setParentItem(&viewport);
        view.setSize(QSizeF(50, 50));
        // The viewport ends at 200, so the gap is 800.
        view.setY(1000); // four heights below: far
        QSignalSpy loaded(&view, &ArtImage::loaded);
        QQmlParserStatus &status = view;
        status.classBegin();
        view.setViewport(&viewport);
        view.setUrl(file("single.heic"));
        status.componentComplete();
        // The position is checked by hand here and after each move, so the result can be tested
        // straight away.
        view.checkViewport();
        QVERIFY(!view.isNearViewport());
        QCOMPARE(loaded.count(), 0);

        // The gap is now 150, less than the viewport's height of 200, so the picture is requested.
        view.setY(350); // within a height of it
        view.checkViewport();
        QVERIFY(view.isNearViewport());
        QVERIFY(loaded.count() == 1 || loaded.wait(60000));
        QVERIFY(view.hasImage());

        // The view's lower edge is at -550, far above the viewport, and the picture it held is
        // released.
        view.setY(-600);
        view.checkViewport();
        QVERIFY(!view.isNearViewport());
        QVERIFY(!view.hasImage());
    }

    // Tests that wait for a view to rest look at this: it holds from the request to the
    // picture's arrival, and ends when the picture is let go before it arrives.
    void aPictureIsLoadingUntilItArrivesOrIsLetGo()
    {
        QQuickItem viewport;
        viewport.setSize(QSizeF(200, 200));
        ArtImage view;
        view.setParentItem(&viewport);
        view.setSize(QSizeF(50, 50));
        view.setY(1000);
        view.setDarkOverride(false);
        // A size no other case asks for: never in the cache.
        view.setMaxPixels(37);
        QSignalSpy loaded(&view, &ArtImage::loaded);
        QQmlParserStatus &status = view;
        status.classBegin();
        view.setViewport(&viewport);
        view.setUrl(file("solar.heic"));
        status.componentComplete();
        view.checkViewport();
        QVERIFY(!view.isLoading());

        view.setY(0);
        view.checkViewport();
        // Nothing has run the event loop since the request, so the decode can't have been
        // delivered yet.
        QVERIFY(view.isLoading());
        view.setY(1000);
        view.checkViewport();
        QVERIFY(!view.isLoading());
        // The dropped decode lands in the cache and shows nothing.
        QTRY_VERIFY_WITH_TIMEOUT(ArtCache::shared().cached(file("solar.heic"), 37, false).has_value(), 60000);
        QVERIFY(!view.isLoading());
        QCOMPARE(loaded.count(), 0);

        // The URL changes while the view is far away; the move to 0 then starts the load.
        view.setUrl(file("single.heic"));
        view.setY(0);
        view.checkViewport();
        QVERIFY(view.isLoading());
        QVERIFY(loaded.wait(60000));
        QVERIFY(!view.isLoading());
        QVERIFY(view.hasImage());
    }

    void saturation()
    {
        QImage picture(2, 1, QImage::Format_RGB32);
        picture.setPixel(0, 0, qRgb(200, 30, 30));
        picture.setPixel(1, 0, qRgb(90, 90, 90));
        QCOMPARE(ArtImage::saturated(picture, 1).pixel(0, 0), qRgb(200, 30, 30));
        // At 0 the channels become equal. A pixel that is grey already keeps its value; the mask
        // leaves alpha out of that comparison.
        const QImage grey = ArtImage::saturated(picture, 0);
        QCOMPARE(qRed(grey.pixel(0, 0)), qGreen(grey.pixel(0, 0)));
        QCOMPARE(grey.pixel(1, 0) & 0xffffff, qRgb(90, 90, 90) & 0xffffff);
        const QRgb half = ArtImage::saturated(picture, 0.45).pixel(0, 0);
        // In between, the red is duller but still leads the green.
        QVERIFY(qRed(half) < 200 && qRed(half) > qGreen(half));
    }

    void fillSourceCropsToTheTarget()
    {
        // The largest centred part with the target's proportions: a square out of 200×100 is
        // 100×100, with (200 - 100) / 2 = 50 cut from each side. In the next case 100×50 out of
        // 100×200 starts at (200 - 50) / 2 = 75.
        QCOMPARE(ArtImage::fillSource(QSizeF(200, 100), QSizeF(100, 100)), QRectF(50, 0, 100, 100));
        QCOMPARE(ArtImage::fillSource(QSizeF(100, 200), QSizeF(100, 50)), QRectF(0, 75, 100, 50));
        // A picture without a size gives an empty rectangle.
        QCOMPARE(ArtImage::fillSource(QSizeF(0, 0), QSizeF(100, 50)), QRectF());
    }
};

PELMORA_TEST_MAIN_GUI(ArtCacheTest)
#include "tst_ArtCache.moc"
