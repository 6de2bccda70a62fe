// The tray panel's QML over its real view models, as the desktop changes under it: a new
// current pack brings its colourways, editions and heart in with the standard spring (a
// 0.15 s ease-in-out under Reduce Motion) and takes them away at once; the shuffle block
// changes its symbol, title, status and control together when shuffle pauses or resumes,
// and shows any other change at once. The animation clock is stepped.
#include "Pelmora/shop/Keychain.h"
#include "Pelmora/views/tray/MenuBarView.h"
#include "Platform/session/SecretService.h"
#include "support/QuickItems.h"
#include "support/SteppedAnimationDriver.h"
#include "support/TestEnvironment.h"

#include "Pelmora/desktop/ShuffleTestSupport.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace {

const QRegularExpression qmlWarningLine(u"\\.qml:\\d+"_s);

Colourway artColourway(const QString &slug)
{
    Colourway c;
    c.slug = slug;
    c.name = slug.toUpper();
    c.thumbnails.insert(Appearance::light, u"test:thumb-"_s + slug);
    return c;
}

Pack artPack(const QString &slug, const QStringList &colourways)
{
    Pack p;
    p.slug = slug;
    p.name = slug.at(0).toUpper() + slug.mid(1);
    for (const QString &c : colourways)
        p.colourways.append(artColourway(c));
    return p;
}

// The names of the colourway cells the row shows.
QStringList cellNames(QQuickItem *row)
{
    QStringList names;
    for (QQuickItem *child : row->childItems())
        if (child->property("key").isValid() && child->isVisible())
            names.append(child->property("name").toString());
    return names;
}

} // namespace

class PanelQmlTest : public QObject
{
    Q_OBJECT

    Platform::FakeSecretStore first;
    Platform::FakeSecretStore second;
    SteppedAnimationDriver driver;

    // The panel on display A, over a store owning "coast" (sand, sea) and "meadow" (poppy).
    struct Panel {
        ShuffleFixture f;
        std::unique_ptr<MenuBarModel> model;
        std::unique_ptr<ShuffleBlockModel> block;
        QQmlEngine engine;
        QQuickWindow window;
        std::unique_ptr<QQuickItem> view;

        QQuickItem *item(const QString &name) const { return findItem(view.get(), name); }
    };

    std::unique_ptr<Panel> panel(bool reduceMotion)
    {
        QDir(Shop::supportDirectory().toLocalFile()).removeRecursively();
        QFile::remove(placementsURL(u"com.example.test"_s).toLocalFile());
        auto p = std::make_unique<Panel>();
        ShuffleFixture &f = p->f;
        f.own({artPack(u"coast"_s, {u"sand"_s, u"sea"_s}), artPack(u"meadow"_s, {u"poppy"_s})},
              {u"coast/sand"_s, u"coast/sea"_s, u"meadow/poppy"_s});
        f.connect({u"A"_s});
        f.make();
        MenuBarModel::Actions actions;
        actions.play = [](CorvelKit::FeedbackEvent) {};
        actions.phaseID = [] { return u"morning"_s; };
        actions.preload = [](QUrl, int, bool) -> QCoro::Task<> { co_return; };
        p->model = std::make_unique<MenuBarModel>(*f.shop, f.account, f.displays, f.favourites, *f.shuffle,
                                                  std::move(actions));
        p->block = std::make_unique<ShuffleBlockModel>(*f.shuffle);

        QQmlComponent component(&p->engine);
        component.setData("import QtQuick\nimport Pelmora\nMenuBarView {}", QUrl(u"qrc:/panel-qml-test.qml"_s));
        std::unique_ptr<QObject> made(component.createWithInitialProperties(
            {{u"model"_s, QVariant::fromValue(p->model.get())},
             {u"shuffleModel"_s, QVariant::fromValue(p->block.get())},
             {u"reduceMotion"_s, reduceMotion}}));
        if (!made) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        p->view.reset(qobject_cast<QQuickItem *>(made.release()));
        p->view->setParentItem(p->window.contentItem());
        p->window.resize(360, 640);
        p->window.show();
        if (!QTest::qWaitForWindowExposed(&p->window))
            return nullptr;
        return p;
    }

private slots:
    void initTestCase()
    {
        qputenv("QT_QUICK_BACKEND", "software");
        qputenv("QSG_RENDER_LOOP", "basic");
        QQuickStyle::setStyle(u"Fusion"_s);
        Keychain::setStores(&first, &second);
    }
    void cleanupTestCase() { Keychain::setStores(nullptr, nullptr); }
    // Any warning from the panel's QML (a role or property its Qt does not have, a failed
    // binding) fails the test it came in.
    void init() { QTest::failOnWarning(qmlWarningLine); }

    void aNewPackComesInAndAGonePackLeavesAtOnce_data()
    {
        QTest::addColumn<bool>("reduceMotion");
        QTest::newRow("full motion") << false;
        QTest::newRow("Reduce Motion") << true;
    }
    void aNewPackComesInAndAGonePackLeavesAtOnce()
    {
        QFETCH(bool, reduceMotion);
        auto p = panel(reduceMotion);
        QVERIFY(p);
        driver.takeOver();
        driver.step(32);
        QQuickItem *row = p->item(u"colourwayRow"_s);
        QQuickItem *picker = p->item(u"editionPicker"_s);
        QQuickItem *heart = p->item(u"favouriteButton"_s);
        QVERIFY(row && picker && heart);
        QVERIFY(!row->isVisible());

        // The display shows a colourway of "coast": its row, editions and heart come in.
        p->f.place(u"A"_s, u"coast/sand"_s);
        driver.step(48);
        QVERIFY(row->isVisible() && picker->isVisible() && heart->isVisible());
        QCOMPARE(cellNames(row), (QStringList{u"SAND"_s, u"SEA"_s}));
        for (QQuickItem *part : {row, picker, heart})
            QVERIFY2(part->opacity() > 0 && part->opacity() < 1, qPrintable(QString::number(part->opacity())));
        // Past the reduced 0.15 s the spring is still on its way; the reduced fade is done.
        driver.step(128);
        if (reduceMotion)
            QCOMPARE(row->opacity(), 1.0);
        else
            QVERIFY2(row->opacity() < 1, qPrintable(QString::number(row->opacity())));
        driver.step(1000);
        for (QQuickItem *part : {row, picker, heart})
            QCOMPARE(part->opacity(), 1.0);

        // Another colourway of the same pack is no new pack: nothing fades.
        p->f.place(u"A"_s, u"coast/sea"_s);
        driver.step(16);
        QCOMPARE(row->opacity(), 1.0);
        QCOMPARE(p->model->currentColourway(), u"sea"_s);

        // Another pack: its cells come in afresh.
        p->f.place(u"A"_s, u"meadow/poppy"_s);
        driver.step(16);
        QCOMPARE(cellNames(row), QStringList{u"POPPY"_s});
        QVERIFY(row->opacity() < 0.5);
        driver.step(1000);
        QCOMPARE(row->opacity(), 1.0);

        // The display shows something of its own: the pack's parts are gone at once.
        p->f.place(u"A"_s, u"meadow/poppy"_s, false);
        driver.step(0);
        QVERIFY(!row->isVisible() && !picker->isVisible() && !heart->isVisible());
        driver.handBack();
    }

    void theShuffleBlockChangesTogetherWhenItPauses_data()
    {
        QTest::addColumn<bool>("reduceMotion");
        QTest::newRow("full motion") << false;
        QTest::newRow("Reduce Motion") << true;
    }
    void theShuffleBlockChangesTogetherWhenItPauses()
    {
        QFETCH(bool, reduceMotion);
        auto p = panel(reduceMotion);
        QVERIFY(p);
        Shuffle &shuffle = *p->f.shuffle;
        const QDateTime monday(QDate(2026, 3, 2), QTime(10, 0), QTimeZone::utc());
        shuffle.setCalendar(Shuffle::Calendar{QTimeZone::utc(), Qt::Monday});
        shuffle.setNow([monday] { return monday; });
        shuffle.setAnchor(monday);
        shuffle.setIsOn(true);
        driver.takeOver();
        driver.step(32);
        QQuickItem *toggle = p->item(u"shuffleSwitch"_s);
        QQuickItem *resume = p->item(u"resumeButton"_s);
        QQuickItem *symbol = p->item(u"shuffleSymbol"_s);
        QVERIFY(toggle && resume && symbol);
        QVERIFY(toggle->isVisible() && !resume->isVisible());
        auto text = [&](const QString &name) {
            QQuickItem *label = p->item(name);
            return label ? label->property("text").toString() : QString();
        };
        QCOMPARE(text(u"shuffleTitleText"_s), u"Shuffle"_s);
        const QString scheduled = text(u"shuffleStatusText"_s);
        QVERIFY2(scheduled.startsWith(u"Next change "_s), qPrintable(scheduled));

        // The user's own picture on the one display pauses shuffle.
        p->f.place(u"A"_s, u"coast/sand"_s, false);
        QVERIFY(p->block->paused());
        driver.step(48);
        QCOMPARE(text(u"shuffleTitleText"_s), u"Shuffle paused"_s);
        QCOMPARE(text(u"shuffleStatusText"_s), u"You chose a wallpaper in your desktop's settings."_s);
        QQuickItem *newSymbol = findItem(symbol, u"currentSymbol"_s);
        QVERIFY(newSymbol);
        QCOMPARE(newSymbol->property("name").toString(), u"pause.fill"_s);
        QQuickItem *title = p->item(u"shuffleTitleText"_s);
        if (reduceMotion) {
            // All of it at once.
            QCOMPARE(resume->opacity(), 1.0);
            QVERIFY(!toggle->isVisible());
            QCOMPARE(newSymbol->opacity(), 1.0);
            QCOMPARE(title->parentItem()->opacity(), 1.0);
        } else {
            // All of it on its way together: the control, the symbol and the texts.
            for (QQuickItem *part : {resume, toggle, newSymbol, title->parentItem()})
                QVERIFY2(part->opacity() > 0 && part->opacity() < 1, qPrintable(QString::number(part->opacity())));
            driver.step(1000);
            QCOMPARE(resume->opacity(), 1.0);
            QVERIFY(!toggle->isVisible());
            QCOMPARE(newSymbol->opacity(), 1.0);
            QCOMPARE(title->parentItem()->opacity(), 1.0);
        }

        // Once laid out, Resume and the status line, wrapped on two lines, keep to the block.
        QQuickItem *block = symbol->parentItem()->parentItem()->parentItem();
        QQuickItem *interval = p->item(u"intervalPicker"_s);
        QQuickItem *statusLine = p->item(u"shuffleStatusText"_s);
        QVERIFY(interval && statusLine);
        const auto inBlock = [&](QQuickItem *item) { return item->mapRectToItem(block, item->boundingRect()); };
        QTRY_VERIFY2(inBlock(resume).right() <= block->width() + 0.5, qPrintable(QString::number(inBlock(resume).right())));
        QTRY_VERIFY(statusLine->property("lineCount").toInt() == 2
                    && inBlock(statusLine).bottom() <= inBlock(interval).top() + 0.5);

        // Resuming by hand: the picture placed by the app ends the pause, back together.
        p->f.place(u"A"_s, u"coast/sand"_s, true);
        QVERIFY(!p->block->paused());
        driver.step(1000);
        QCOMPARE(text(u"shuffleTitleText"_s), u"Shuffle"_s);
        QCOMPARE(toggle->opacity(), 1.0);
        QVERIFY(!resume->isVisible());

        // A new schedule is no pause: its status line is there at once.
        p->f.shuffle->setInterval(Shuffle::Interval::week);
        driver.step(0);
        QQuickItem *status = p->item(u"shuffleStatusText"_s);
        QVERIFY(status);
        QVERIFY(status->property("text").toString() != scheduled);
        QCOMPARE(status->parentItem()->opacity(), 1.0);
        driver.handBack();
    }
};

PELMORA_TEST_MAIN_GUI(PanelQmlTest)
#include "tst_PanelQml.moc"
