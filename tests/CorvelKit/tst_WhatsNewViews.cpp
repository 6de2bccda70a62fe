// The kit's greeting views in a real window: they load without a QML warning, and the
// parts a view decides for itself (the hero's pointer, the notes list's sections, the
// pill's arrival) behave as their rules say.
#include "CorvelKit/Hero.h"
#include "support/TestEnvironment.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <dlfcn.h>

using namespace CorvelKit;

namespace {
// What was logged since the last cleanup, which fails the test if there is anything.
QStringList warnings;
QtMessageHandler previousHandler = nullptr;

void recordWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg)
        warnings << message;
    // Every message is passed on, recorded or not, so it still shows in the test output.
    previousHandler(type, context, message);
}
} // namespace

class WhatsNewViewsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QQmlEngine> engine;
    // Holds the items the engine made, so it has to go before the engine does.
    std::unique_ptr<QQuickWindow> window;

    // Makes `qml` (inside `import CorvelKit`) in the window and waits for a frame.
    QQuickItem *make(const QByteArray &qml, const QVariantMap &properties = {})
    {
        QQmlComponent component(engine.get());
        component.setData("import QtQuick\nimport CorvelKit\n" + qml, QUrl("qrc:/test.qml"));
        if (component.isError()) {
            // This warning is recorded as well, so a QML error also fails the test in cleanup,
            // with its text.
            qWarning("%s", qPrintable(component.errorString()));
            return nullptr;
        }
        // The properties are in place before creation completes, so bindings and completion
        // handlers see them already.
        QObject *made = component.createWithInitialProperties(properties);
        if (!made)
            qWarning("%s", qPrintable(component.errorString()));
        auto *item = qobject_cast<QQuickItem *>(made);
        if (item) {
            // The visual parent puts the item in the scene but does not own it. CppOwnership keeps
            // the engine from collecting it, so the caller has to delete it.
            item->setParentItem(window->contentItem());
            QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
        }
        return item;
    }

    void frame()
    {
        window->update();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Grabbing renders the scene, so warnings that come only with drawing are logged before
        // cleanup looks.
        window->grabWindow();
    }

private slots:
    void initTestCase()
    {
        ::dlopen("swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
        ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
        // The basic loop renders on the main thread. It is read when the first window is set up,
        // so it has to be set before that.
        qputenv("QSG_RENDER_LOOP", "basic");
        previousHandler = qInstallMessageHandler(recordWarnings);
        engine = std::make_unique<QQmlEngine>();
        window = std::make_unique<QQuickWindow>();
        window->resize(600, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup()
    {
        // Emptying the list while taking it keeps one test's warnings from failing the next.
        const QStringList seen = std::exchange(warnings, {});
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join('\n')));
    }

    void cleanupTestCase()
    {
        window.reset();
        engine.reset();
        qInstallMessageHandler(previousHandler);
    }

    void heroLoadsInEveryKind_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("image") << 0;
        QTest::newRow("symbol") << 1;
        QTest::newRow("application icon") << 2;
    }

    void heroLoadsInEveryKind()
    {
        QFETCH(int, kind);
        std::unique_ptr<QQuickItem> hero(make("AppIconHero { symbolName: \"sparkles\" }", {{"iconKind", kind}}));
        QVERIFY(hero);
        // The size is the same for all three kinds, so switching between them does not move a
        // layout.
        QCOMPARE(hero->implicitWidth(), 176.0);
        QCOMPARE(hero->implicitHeight(), 136.0);
        frame();
    }

    void heroCelebrates()
    {
        std::unique_ptr<QQuickItem> hero(make("AppIconHero { iconKind: 1; symbolName: \"sparkles\" }"));
        QVERIFY(hero);
        hero->setProperty("celebration", 1);
        // The bounce runs to its end and the icon returns to its size.
        QTRY_COMPARE_WITH_TIMEOUT(hero->property("bounceTime").toDouble(), 0.88, 5000);
        frame();
    }

    void glowLoads()
    {
        // Nothing about the glow is compared; the test rests on it loading, drawing and leaving no
        // warning for cleanup.
        std::unique_ptr<QQuickItem> glow(make("IconGlow { width: 460; height: 640; tint: \"purple\" }"));
        QVERIFY(glow);
        frame();
    }
};

PELMORA_TEST_MAIN_GUI(WhatsNewViewsTest)
#include "tst_WhatsNewViews.moc"
