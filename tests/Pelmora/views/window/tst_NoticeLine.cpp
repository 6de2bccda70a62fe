// The notice line as the packs page draws it, in the whole application's QML: the kit's
// surface keyed by the notice's identity, the symbol of each case, the 420 × 60 frame,
// and texts that keep to one line (a saved file) or two (a failure) however long.
#include "Pelmora/AppDelegate.h"
#include "Pelmora/shop/ShopLiveSupport.h"
#include "Pelmora/shop/ShopTestSupport.h"
#include "Pelmora/views/window/MainWindowScene.h"
#include "Platform/Async.h"
#include "Platform/UserDefaults.h"
#include "support/ClientTestSupport.h"
#include "support/TestEnvironment.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>

namespace {

class QuietSteps final : public AppDelegate::Steps
{
public:
    void enforceSingleInstance() override {}
    bool launchedAtLogin() override { return false; }
};

// The first shown item of that name.
QQuickItem *findShown(QQuickItem *root, const QString &name)
{
    if (!root || !root->isVisible())
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findShown(child, name))
            return found;
    return nullptr;
}

// The texts an item shows, one per change of its text, once it is watched.
class TextLog : public QObject
{
    Q_OBJECT
public:
    QStringList texts;
    void watch(QQuickItem *item)
    {
        if (!item || item == m_item)
            return;
        if (m_item)
            disconnect(m_item, nullptr, this, nullptr);
        m_item = item;
        texts.append(item->property("text").toString());
        const QMetaMethod notify = item->metaObject()->property(item->metaObject()->indexOfProperty("text")).notifySignal();
        connect(item, notify, this, metaObject()->method(metaObject()->indexOfSlot("changed()")));
    }
public slots:
    void changed()
    {
        if (m_item)
            texts.append(m_item->property("text").toString());
    }
private:
    QPointer<QQuickItem> m_item;
};

// Runs the event loop until the download ends, for as long as it keeps moving: it gives up
// only after `stallMs` in which `progress()` stayed the same. A batch's files come one after
// another at the machine's pace, and a bound on the whole would be one on the machine.
template<typename Progress>
Outcome<void> awaitMovingTask(QCoro::Task<> task, Progress progress, int stallMs)
{
    auto outcome = std::make_shared<Outcome<void>>();
    Platform::spawn(detail::collect(std::move(task), outcome));
    auto last = progress();
    while (!outcome->finished
           && QTest::qWaitFor([&] { return outcome->finished || progress() != last; }, stallMs))
        last = progress();
    return std::move(*outcome);
}

} // namespace

class NoticeLineTest : public QObject
{
    Q_OBJECT

    LiveShop shop;
    Platform::FakeWorkspace workspace;

private slots:
    void initTestCase()
    {
        qputenv("QT_QUICK_BACKEND", "software");
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        QVERIFY(shop.start());
    }
    void cleanupTestCase() { shop.stop(); }

    void eachNoticeOnTheSurfaceWithinItsFrame()
    {
        AppDelegate::Builders builders = AppDelegate::Builders::standard();
        builders.displays = [this] { return std::make_unique<Displays>(workspace, QStringLiteral("com.example.test")); };
        builders.helper = [] {
            return std::make_unique<SpacesHelper>(std::make_unique<RecordingLoginItem>(),
                                                  std::make_unique<NoHelperProcesses>(), Platform::UserDefaults::standard());
        };
        AppDelegate delegate(builders, std::make_unique<QuietSteps>());
        auto scene = std::make_unique<MainWindowScene>(QUrl(QStringLiteral("qrc:/qt-project.org/imports/Pelmora/views/window/Main.qml")));
        delegate.setScene(scene.get());
        delegate.willFinishLaunching();
        delegate.didFinishLaunching();
        QTRY_VERIFY_WITH_TIMEOUT(scene->window() && scene->window()->isExposed(), kPatientWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(delegate.shop().stateKind(), Shop::StateKind::ready, kPatientWaitMs);
        QQuickItem *root = scene->window()->contentItem();
        QTRY_VERIFY(findShown(root, QStringLiteral("noticeSurface")));
        QQuickItem *surface = findShown(root, QStringLiteral("noticeSurface"));
        QObject *model = surface->property("model").value<QObject *>();
        QVERIFY(model);
        auto *contents = model->property("contents").value<QAbstractItemModel *>();
        QVERIFY(contents);
        // The shop clears a notice 6 s after showing it: on this clock that time never comes.
        Platform::ManualClock clock;
        Platform::Clock::setShared(&clock);
        const auto restore = qScopeGuard([] { Platform::Clock::setShared(nullptr); });
        // No notice: no identity, nothing drawn, and the line takes no clicks.
        QCOMPARE(surface->property("identity"), QVariant());
        QVERIFY(!surface->parentItem()->isEnabled());

        const QString longMessage = QStringLiteral("The download stopped because the shop closed the connection "
                                                   "before the whole file had arrived; try again in a moment, or "
                                                   "check that nothing between this computer and the shop cuts it off.");
        delegate.shop().show(Notice::failed(longMessage));
        QTRY_COMPARE(surface->property("identity").toString(), QStringLiteral("failed-") + longMessage);
        QVERIFY(surface->parentItem()->isEnabled());
        // Once what was there before has left, one content remains.
        QTRY_COMPARE(contents->rowCount(), 1);
        QTRY_VERIFY(findShown(surface, QStringLiteral("noticeText")));
        QQuickItem *text = findShown(surface, QStringLiteral("noticeText"));
        QCOMPARE(text->property("text").toString(), longMessage);
        QTRY_COMPARE(text->property("lineCount").toInt(), 2);
        QVERIFY(text->property("truncated").toBool());
        QQuickItem *symbol = findShown(surface, QStringLiteral("noticeSymbol"));
        QVERIFY(symbol);
        QCOMPARE(symbol->property("name").toString(), QStringLiteral("exclamationmark.triangle.fill"));
        QVERIFY(!findShown(surface, QStringLiteral("noticeProgress")));
        // The surface settles on its content's size, never past the frame.
        QTRY_VERIFY(model->property("shapeSize").toSizeF().width() > 56);
        QVERIFY(surface->width() <= 420);
        QVERIFY(surface->height() <= 60);
        QTRY_VERIFY(model->property("shapeSize").toSizeF().width() <= 420);
        QVERIFY(model->property("shapeSize").toSizeF().height() <= 60);

        const QUrl saved = QUrl::fromLocalFile(QStringLiteral("/home/user/Downloads/") + QString(120, u'x')
                                               + QStringLiteral(" Coast Pack (Desktop).zip"));
        delegate.shop().show(Notice::saved(saved));
        QTRY_COMPARE(surface->property("identity").toString(), QStringLiteral("saved-") + saved.path());
        QTRY_COMPARE(contents->rowCount(), 1);
        QTRY_VERIFY(findShown(surface, QStringLiteral("noticeReveal")));
        QQuickItem *savedText = findShown(surface, QStringLiteral("noticeText"));
        QVERIFY(savedText);
        QVERIFY(savedText->property("text").toString().startsWith(QStringLiteral("Saved ")));
        QTRY_COMPARE(savedText->property("lineCount").toInt(), 1);
        QVERIFY(savedText->property("truncated").toBool());
        QTRY_COMPARE(findShown(surface, QStringLiteral("noticeSymbol"))->property("name").toString(),
                     QStringLiteral("checkmark.circle.fill"));
        QTRY_VERIFY2(model->property("shapeSize").toSizeF().width() <= 420,
                     qPrintable(QStringLiteral("shape %1, text %2, reveal %3")
                                    .arg(model->property("shapeSize").toSizeF().width())
                                    .arg(savedText->width())
                                    .arg(findShown(surface, QStringLiteral("noticeReveal"))->width())));

        // Drawn, also by the software renderer these tests use, which cannot run the
        // surface's shader mask: once the line has come in, the text's glyphs stand out from
        // the surface under them.
        const auto glyphPixels = [&] {
            const QImage shown = scene->window()->grabWindow();
            const qreal ratio = shown.devicePixelRatio();
            const QRectF place = savedText->mapRectToScene(QRectF(0, 0, savedText->width(), savedText->height()));
            const QRect box = QRect(QPoint(int(place.left() * ratio), int(place.top() * ratio)),
                                    QPoint(int(place.right() * ratio) - 1, int(place.bottom() * ratio) - 1))
                                  .intersected(shown.rect());
            if (box.isEmpty())
                return 0;
            const QColor under = shown.pixelColor(box.topLeft());
            int glyphs = 0;
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x) {
                    const QColor c = shown.pixelColor(x, y);
                    glyphs += std::max({std::abs(c.red() - under.red()), std::abs(c.green() - under.green()),
                                        std::abs(c.blue() - under.blue())})
                              > 80;
                }
            return glyphs;
        };
        QTRY_VERIFY_WITH_TIMEOUT(glyphPixels() > 50, 20000);

        delegate.setScene(nullptr);
        scene.reset();
        drainEvents();
    }

    // Downloads show their percentage as they go, not "0%" until the end: a file of a few
    // MiB reports after each MiB written, and "Download All" counts the files that are done.
    void downloadsShowTheirPercentageAsTheyGo_data()
    {
        QTest::addColumn<bool>("wholePack");
        QTest::newRow("one large file") << false;
        QTest::newRow("Download All of small files") << true;
    }
    void downloadsShowTheirPercentageAsTheyGo()
    {
        QFETCH(bool, wholePack);
        QVERIFY(shop.reset());
        AppDelegate::Builders builders = AppDelegate::Builders::standard();
        builders.displays = [this] { return std::make_unique<Displays>(workspace, QStringLiteral("com.example.test")); };
        builders.helper = [] {
            return std::make_unique<SpacesHelper>(std::make_unique<RecordingLoginItem>(),
                                                  std::make_unique<NoHelperProcesses>(), Platform::UserDefaults::standard());
        };
        AppDelegate delegate(builders, std::make_unique<QuietSteps>());
        auto scene = std::make_unique<MainWindowScene>(QUrl(QStringLiteral("qrc:/qt-project.org/imports/Pelmora/views/window/Main.qml")));
        delegate.setScene(scene.get());
        delegate.willFinishLaunching();
        delegate.didFinishLaunching();
        QTRY_VERIFY_WITH_TIMEOUT(scene->window() && scene->window()->isExposed(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(delegate.shop().stateKind(), Shop::StateKind::ready, 20000);
        QQuickItem *root = scene->window()->contentItem();

        std::function<QCoro::Task<>()> download;
        if (wholePack) {
            QTRY_VERIFY_WITH_TIMEOUT(delegate.shop().owned().contains(QStringLiteral("meadow")), 20000);
            const std::optional<Pack> meadow = delegate.shop().pack(QStringLiteral("meadow"));
            QVERIFY(meadow);
            QVERIFY(delegate.shop().owned().value(QStringLiteral("meadow")).allFiles().size() >= 3);
            download = [&, pack = *meadow]() -> QCoro::Task<> { co_await delegate.shop().downloadAll(pack); };
        } else {
            const QJsonObject big = shop.server.makeBigFile(6 * 1024 * 1024);
            QVERIFY(!big.isEmpty());
            WallpaperFile file = wallpaper(big[QStringLiteral("id")].toString(), QStringLiteral("coast"),
                                           QStringLiteral("one"), Edition::light);
            file.bytes = qint64(big[QStringLiteral("bytes")].toDouble());
            file.sha256 = big[QStringLiteral("sha256")].toString();
            file.source = FileSource::publicURL(QUrl(big[QStringLiteral("publicUrl")].toString()));
            download = [&, file]() -> QCoro::Task<> { co_await delegate.shop().install(file); };
        }

        // Every text the percentage shows, from the frame the line first shows it on. Looked
        // for once a frame: a walk of the whole window on every turn of the event loop takes
        // the turns the download needs, and on a loaded machine it never ends.
        TextLog log;
        const QMetaObject::Connection looking = connect(scene->window(), &QQuickWindow::afterAnimating, this, [&] {
            log.watch(findShown(root, QStringLiteral("noticePercent")));
        });
        // Each file is fetched over a connection of its own, whose TLS set-up reads the
        // certificate authorities afresh: with the sanitizer's full stacks on every
        // allocation that takes seconds a file on a loaded machine. The wait is for the
        // next percentage, not for all of them.
        const auto outcome = awaitMovingTask(download(), [&] { return log.texts.size(); }, kPatientWaitMs);
        disconnect(looking);
        QVERIFY2(outcome.finished && !outcome.error, qPrintable(outcome.errorText()));
        // Once done, the line has nothing more to show.
        QTRY_VERIFY(!delegate.shop().notice() || delegate.shop().notice()->kind != Notice::Kind::downloading);
        const QStringList shown = log.texts;
        QList<int> percents;
        for (const QString &text : shown)
            if (text.endsWith(u'%'))
                percents.append(QStringView(text).chopped(1).toInt());
        const QString seen = shown.join(QStringLiteral(", "));
        QVERIFY2(std::count_if(percents.cbegin(), percents.cend(), [](int p) { return p > 0 && p < 100; }) >= 2,
                 qPrintable(seen));
        // Never back.
        QVERIFY2(std::is_sorted(percents.cbegin(), percents.cend()), qPrintable(seen));

        delegate.setScene(nullptr);
        scene.reset();
        drainEvents();
    }

};

PELMORA_TEST_MAIN_WIDGETS(NoticeLineTest)
#include "tst_NoticeLine.moc"
