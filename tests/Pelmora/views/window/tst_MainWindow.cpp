// The main window as a person uses it: its menus and keys, clicked and pressed on the real
// QML over the real model objects, against the local shop.
#include "Pelmora/AppTestSupport.h"
#include "Pelmora/shop/ShopLiveSupport.h"
#include "Platform/session/UrlOpener.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QQuickStyle>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace AppTest;

class MainWindowTest : public QObject
{
    Q_OBJECT

    LiveShop shop;
    Platform::FakeWorkspace workspace;
    Platform::RecordingUrlOpener opener;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<MainWindowScene> scene;

    QQuickWindow *launch()
    {
        delegate = std::make_unique<AppDelegate>(builders(workspace), std::make_unique<QuietSteps>());
        scene = std::make_unique<MainWindowScene>(mainSource);
        delegate->setScene(scene.get());
        delegate->willFinishLaunching();
        delegate->didFinishLaunching();
        if (!QTest::qWaitFor([&] { return scene->window() && scene->window()->isExposed(); }, 20000))
            return nullptr;
        return scene->window();
    }

    // Opens a menu of the window's menu bar by a click on its title.
    bool openMenu(QQuickWindow *window, const QString &title)
    {
        QQuickItem *bar = findItem(window->contentItem(), [&](QQuickItem *item) {
            return item->inherits("QQuickMenuBarItem") && item->property("text").toString() == title;
        });
        if (!bar)
            return false;
        click(window, bar);
        return true;
    }

private slots:
    void initTestCase()
    {
        qputenv("QT_QUICK_BACKEND", "software");
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        QVERIFY(shop.start());
        Platform::UrlOpener::setShared(&opener);
    }
    void cleanupTestCase()
    {
        Platform::UrlOpener::setShared(nullptr);
        shop.stop();
    }
    void init() { QVERIFY(shop.reset()); }
    void cleanup()
    {
        if (delegate)
            delegate->setScene(nullptr);
        scene.reset();
        delegate.reset();
        drainEvents();
    }

    // Quit ends the event loop from the window's menu and from its key.
    void quitEndsTheApplication_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("Ctrl+Q") << true;
        QTest::newRow("the menu's Quit") << false;
    }
    void quitEndsTheApplication()
    {
        QFETCH(bool, byKey);
        QQuickWindow *window = launch();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        bool acted = false;
        QTimer::singleShot(0, this, [&] {
            if (byKey) {
                QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
                acted = true;
                return;
            }
            if (!openMenu(window, u"Pelmora"_s))
                return;
            QQuickItem *quit = nullptr;
            if (!QTest::qWaitFor([&] { return (quit = findShownText(window, u"Quit Pelmora"_s)) != nullptr; }, 10000))
                return;
            click(window, quit);
            acted = true;
        });
        // Only a loop that never ends reaches this; the test then fails.
        QTimer stuck;
        stuck.setSingleShot(true);
        connect(&stuck, &QTimer::timeout, this, [] { QCoreApplication::exit(1); });
        stuck.start(60000);
        const int status = QCoreApplication::exec();
        QVERIFY(acted);
        QCOMPARE(status, 0);
    }
};

PELMORA_TEST_MAIN_WIDGETS(MainWindowTest)
#include "tst_MainWindow.moc"
