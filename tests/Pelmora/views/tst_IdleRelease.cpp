// With no window of ours on screen for a moment, what only the windows needed goes: the
// thumbnails and the pixmap cache. A window shown again within the moment keeps them.
#include "Pelmora/views/ArtCache.h"
#include "Pelmora/views/IdleRelease.h"
#include "Platform/Async.h"
#include "Platform/pictures/HeifImage.h"
#include "fixtures/DynamicPictures.h"
#include "support/TestEnvironment.h"

#include <QPixmapCache>
#include <QQuickWindow>
#include <QSignalSpy>

namespace {
// Hides and shows real windows beside an IdleRelease and checks what is left in the shared art
// cache and in QPixmapCache. The helper fills the art cache by starting a coroutine and running
// the event loop until it answers. Both tests load the one HEIC picture written at the start, and
// each ends with the art cache empty, which the count of 1 in the other relies on.
bool cacheOne(const QUrl &url)
{
    // The outer optional tells that the coroutine has finished, the inner one whether it got an
    // image. A failed load therefore ends the wait at once and returns false.
    std::optional<std::optional<QImage>> result;
    // The url and the pointer are parameters, not captures: a coroutine copies its parameters into
    // its frame, while captures would go with the temporary lambda at the end of this statement.
    Platform::spawn([](QUrl url, std::optional<std::optional<QImage>> *out) -> QCoro::Task<> {
        *out = co_await ArtCache::shared().image(url, 64, false);
    }(url, &result));
    return QTest::qWaitFor([&] { return result.has_value(); }, 60000) && result->has_value();
}
} // namespace

class IdleReleaseTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QUrl picture() const { return QUrl::fromLocalFile(dir.filePath("one.heic")); }

private slots:
    void initTestCase()
    {
        qputenv("QT_QUICK_BACKEND", "software");
        if (!Platform::HeifImage::canEncode())
            QSKIP("This libheif has no HEVC encoder for the fixtures");
        QVERIFY(DynamicPictures::writeHeic(dir.filePath("one.heic"), {QColor(200, 30, 30)}, QByteArray()));
    }

    void closingTheLastWindowEmptiesTheCaches()
    {
        IdleRelease release;
        QSignalSpy released(&release, &IdleRelease::released);
        QQuickWindow window;
        window.resize(200, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(cacheOne(picture()));
        QPixmapCache::insert(QStringLiteral("kept"), QPixmap(32, 32));
        QCOMPARE(ArtCache::shared().count(), 1);

        window.hide();
        QVERIFY(released.wait(IdleRelease::delayMs * 4));
        QCOMPARE(ArtCache::shared().count(), 0);
        QPixmap found;
        QVERIFY(!QPixmapCache::find(QStringLiteral("kept"), &found));
    }

    void aWindowShownAgainInTimeKeepsThem()
    {
        IdleRelease release;
        QSignalSpy released(&release, &IdleRelease::released);
        QQuickWindow first, second;
        for (QQuickWindow *window : {&first, &second}) {
            window->resize(200, 200);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
        }
        QVERIFY(cacheOne(picture()));
        // Another window still open: nothing goes.
        first.hide();
        // Hidden and shown again before the moment is over: nothing goes either.
        second.hide();
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        // This wait has to run out. It lasts two delays, so a countdown left over from either hide
        // would end within it.
        QVERIFY(!released.wait(IdleRelease::delayMs * 2));
        QCOMPARE(ArtCache::shared().count(), 1);
        second.hide();
        QVERIFY(released.wait(IdleRelease::delayMs * 4));
        QCOMPARE(ArtCache::shared().count(), 0);
    }
};

PELMORA_TEST_MAIN_GUI(IdleReleaseTest)
#include "tst_IdleRelease.moc"
