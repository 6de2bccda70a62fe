// The whole application against the local shop: every model object wired, the main
// window's views loaded; a QML warning fails the test.
#include "Pelmora/AppDelegate.h"
#include "Pelmora/shop/ShopLiveSupport.h"
#include "Pelmora/shop/ShopTestSupport.h"
#include "Pelmora/views/window/MainWindowScene.h"
#include "Platform/UserDefaults.h"
#include "support/QuickItems.h"
#include "support/ClientTestSupport.h"
#include "support/PrivateDisplay.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QQuickStyle>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

QStringList qmlWarnings;
QtMessageHandler previousHandler = nullptr;

void recordQmlWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const bool fromQml = QByteArrayView(context.category ? context.category : "").startsWith("qml")
                         || message.contains(QLatin1String(".qml:"));
    if (fromQml && type != QtDebugMsg && type != QtInfoMsg)
        qmlWarnings.append(message);
    previousHandler(type, context, message);
}

class QuietSteps final : public AppDelegate::Steps
{
public:
    // The test is not the only copy of anything.
    void enforceSingleInstance() override {}
    bool launchedAtLogin() override { return false; }
};

} // namespace

class AppSmokeTest : public QObject
{
    Q_OBJECT

    LiveShop shop;
    Platform::FakeWorkspace workspace;

private slots:
    void initTestCase()
    {
        // No OpenGL driver is loaded and unloaded behind the test's back.
        qputenv("QT_QUICK_BACKEND", "software");
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        QVERIFY(shop.start());
        previousHandler = qInstallMessageHandler(recordQmlWarnings);
    }
    void cleanupTestCase()
    {
        qInstallMessageHandler(previousHandler);
        shop.stop();
    }

    void theMainWindowShowsThePacksAndComesBackAfterClosing()
    {
        AppDelegate::Builders builders = AppDelegate::Builders::standard();
        builders.displays = [this] { return std::make_unique<Displays>(workspace, QStringLiteral("com.example.test")); };
        builders.helper = [] {
            return std::make_unique<SpacesHelper>(std::make_unique<RecordingLoginItem>(),
                                                  std::make_unique<NoHelperProcesses>(), Platform::UserDefaults::standard());
        };
        AppDelegate delegate(builders, std::make_unique<QuietSteps>());
        auto owned = std::make_unique<MainWindowScene>(QUrl(QStringLiteral("qrc:/qt-project.org/imports/Pelmora/views/window/Main.qml")));
        MainWindowScene &scene = *owned;
        delegate.setScene(&scene);
        delegate.willFinishLaunching();
        delegate.didFinishLaunching();

        QTRY_VERIFY_WITH_TIMEOUT(scene.window() && scene.window()->isExposed(), kPatientWaitMs);
        QQuickWindow *window = scene.window();
        QCOMPARE(window->objectName(), QStringLiteral("main"));
        QCOMPARE(window->title(), QStringLiteral("Pelmora"));
        QCOMPARE(window->minimumSize(), QSize(780, 620));
        QTRY_COMPARE_WITH_TIMEOUT(delegate.shop().stateKind(), Shop::StateKind::ready, kPatientWaitMs);

        // Closing drops the window, and then its engine with what it cached; opening again
        // makes both anew.
        window->close();
        QTRY_VERIFY(!scene.window());
        QTRY_VERIFY(!scene.hasEngine());
        delegate.reopen();
        QTRY_VERIFY(scene.window() && scene.window()->isExposed());
        QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join(u'\n')));
        delegate.setScene(nullptr);
        owned.reset();
        drainEvents(); // what the window hands over for deferred deletion
    }

    void theSettingsWindowShowsEveryPane()
    {
        AppDelegate::Builders builders = AppDelegate::Builders::standard();
        builders.displays = [this] { return std::make_unique<Displays>(workspace, QStringLiteral("com.example.test")); };
        builders.helper = [] {
            return std::make_unique<SpacesHelper>(std::make_unique<RecordingLoginItem>(),
                                                  std::make_unique<NoHelperProcesses>(), Platform::UserDefaults::standard());
        };
        AppDelegate delegate(builders, std::make_unique<QuietSteps>());
        delegate.willFinishLaunching();
        auto owned = std::make_unique<MainWindowScene>(QUrl(QStringLiteral("qrc:/qt-project.org/imports/Pelmora/views/window/Main.qml")));
        delegate.setScene(owned.get());
        delegate.didFinishLaunching();
        QTRY_VERIFY_WITH_TIMEOUT(owned->window() && owned->window()->isExposed(), kPatientWaitMs);

        // "Settings…" from the main window's menu, by its key: the window active, as a
        // person has it when pressing one.
        owned->window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(owned->window(), kPatientWaitMs));
        QTest::keyClick(owned->window(), Qt::Key_Comma, Qt::ControlModifier);
        CorvelKit::SettingsWindowController &settings = delegate.settings();
        QVERIFY(settings.window());
        QVERIFY(settings.hasContent());
        QVERIFY(QTest::qWaitForWindowExposed(settings.window(), kPatientWaitMs));
        QCOMPARE(settings.window()->title(), QStringLiteral("Settings"));
        QObject *view = settings.window()->contentItem()->childItems().value(0);
        QVERIFY(view);
        QObject *split = view->property("splitView").value<QObject *>();
        QVERIFY(split);
        for (const char *title : {"General", "Account", "Storage", "About"}) {
            QObject *row = findItem(qobject_cast<QQuickItem *>(split), QStringLiteral("sidebar-") + QLatin1String(title));
            QVERIFY2(row, title);
            QMetaObject::invokeMethod(row, "clicked");
            QTRY_COMPARE(split->property("title").toString(), QLatin1String(title));
            QVERIFY(split->property("pane").value<QObject *>());
            const QImage picture = settings.window()->grabWindow();
            QVERIFY(!picture.isNull());
            // The sidebar is drawn in the window's colour, a shade darker.
            QCOMPARE(picture.pixelColor(5, picture.height() - 5).rgb(),
                     QGuiApplication::palette().color(QPalette::Window).darker(104).rgb());
        }
        // The About command opens the window on About; "Settings…" leaves the tab alone.
        QMetaObject::invokeMethod(findItem(qobject_cast<QQuickItem *>(split), QStringLiteral("sidebar-Storage")), "clicked");
        settings.window()->close();
        QTRY_VERIFY(!settings.window());
        delegate.openSettings();
        QTRY_VERIFY(settings.window() && settings.window()->isExposed());
        split = settings.window()->contentItem()->childItems().value(0)->property("splitView").value<QObject *>();
        QCOMPARE(split->property("title").toString(), QStringLiteral("Storage"));
        delegate.showAbout();
        QTRY_COMPARE(split->property("title").toString(), QStringLiteral("About"));
        QCOMPARE(Platform::UserDefaults::standard().stringValue(QStringLiteral("settingsTab")), QStringLiteral("about"));
        QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join(u'\n')));
        settings.window()->close();
        delegate.setScene(nullptr);
        owned.reset();
        drainEvents();
    }
};

// "Settings…" is reached by its key, which goes to the focus window: a display of the
// test's own, where no other test's window takes the focus.
PELMORA_TEST_MAIN_OWN_DISPLAY(QApplication, AppSmokeTest)
#include "tst_AppSmoke.moc"
