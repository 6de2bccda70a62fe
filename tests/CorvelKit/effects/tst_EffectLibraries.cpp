// Every kit component that draws an effect, drawn at once in one window: none of them may
// bring a shader compiler into the process (Qt's shader tools, or the graphical effects
// plugin that links them), whose load alone holds megabytes for the life of the process.
#include "CorvelKit/onboarding/Welcome.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <dlfcn.h>

namespace {
// Draws the kit's effect components in one real window, then reads which files the kernel has
// mapped into the process and looks for shader compiler libraries among them. The helper turns the
// process's memory map into a list of distinct file paths, and the test filters that list by name.
// The order matters: the scene must be shown and grabbed before the map is read, because a library
// loaded on first use is not listed earlier. If the map can't be opened the list is empty, which
// the test has to tell apart from a good result.
QStringList mappedLibraries()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList paths;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        // The path is the last field of a line and starts at its first slash. Anonymous mappings
        // such as the heap have none and are skipped. A library usually has several mapped
        // segments, so repeats are dropped.
        const int slash = line.indexOf('/');
        if (slash >= 0 && !paths.contains(QString::fromLocal8Bit(line.mid(slash))))
            paths.append(QString::fromLocal8Bit(line.mid(slash)));
    }
    return paths;
}
} // namespace

class EffectLibrariesTest : public QObject
{
    Q_OBJECT

private slots:
    // The results of dlopen are ignored: where a name can't be found it returns null and the test
    // carries on.
    void initTestCase()
    {
        // Mesa's software GL driver is unloaded when the window goes; what it keeps for
        // the life of the process then looks leaked. Keeping it loaded keeps that reachable.
        ::dlopen("swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
        ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
    }

    void theKitsEffectsLoadNoShaderCompiler()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // KitBlur and KitOpacityMask are set as layer effects, so they run only while
        // layer.enabled is true. The mask rectangle is hidden and serves just as the mask's
        // source.
        component.setData(
            "import QtQuick\n"
            "import CorvelKit\n"
            "Item {\n"
            "    id: views\n"
            "    property QtObject welcome\n"
            "    width: 600; height: 700\n"
            "    Item { width: 100; height: 100; layer.enabled: true; layer.effect: KitBlur { amount: 12 }\n"
            "        Rectangle { x: 20; y: 20; width: 60; height: 60; color: 'black' } }\n"
            "    Rectangle { id: mask; width: 100; height: 100; radius: 20; visible: false }\n"
            "    Rectangle { x: 120; width: 100; height: 100; color: 'red'\n"
            "        layer.enabled: true; layer.effect: KitOpacityMask { maskSource: mask } }\n"
            "    KitRoundShadow { x: 240; y: 10; width: 80; height: 80; radius: 10; deviation: 10 }\n"
            "    KitHighlight { x: 360; width: 80; height: 80; radius: 20 }\n"
            "    MorphSurface { objectName: 'surface'; y: 120; width: 300; height: 80; cornerRadius: 18\n"
            "        content: Component { Text { text: 'Notice' } } }\n"
            "    AppIconHero { x: 320; y: 120; iconKind: 1; symbolName: 'star' }\n"
            "    ReleaseNotesList { y: 260; width: 300; height: 200 }\n"
            "    WelcomeStepList { x: 300; y: 260; width: 300; welcome: views.welcome }\n"
            "}\n",
            QUrl(QStringLiteral("qrc:/effect-libraries.qml")));
        QVERIFY2(!component.isError(), qPrintable(component.errorString()));

        CorvelKit::WelcomeStep step;
        step.id = QStringLiteral("a");
        step.title = QStringLiteral("A step");
        step.actionTitle = QStringLiteral("Do it");
        // Declared before the root item, so it is destroyed after it and the QML property never
        // points at a dead model.
        CorvelKit::WelcomeModel welcome({QStringLiteral("Pelmora"), CorvelKit::HeroIcon::appIcon(), QColor(Qt::blue),
                                         QStringLiteral("Hello"), QStringLiteral("All done"), QStringLiteral("Start")},
                                        {step}, {}, std::nullopt);
        welcome.setFeedback([](CorvelKit::FeedbackEvent) {});
        std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(
            component.createWithInitialProperties({{QStringLiteral("welcome"), QVariant::fromValue(&welcome)}})));
        QVERIFY2(root, qPrintable(component.errorString()));
        QQuickWindow window;
        window.resize(600, 700);
        // setParentItem places the item in the window's scene but doesn't hand over ownership; the
        // unique_ptr still deletes it.
        root->setParentItem(window.contentItem());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Set once the window is exposed, so the surface changes while it is on screen.
        root->findChild<QObject *>(QStringLiteral("surface"))->setProperty("identity", QStringLiteral("shown"));
        // Drawn, with every effect's shaders in use.
        QVERIFY(!window.grabWindow().isNull());

        const QStringList libraries = mappedLibraries();
        // Guards the two checks below, which an empty list would pass. Qt Quick is certainly in
        // use here, so its library must be listed.
        QVERIFY2(libraries.filter(QStringLiteral("libQt6Quick.so")).size() > 0, "the maps could not be read");
        QCOMPARE(libraries.filter(QStringLiteral("ShaderTools"), Qt::CaseInsensitive), QStringList());
        QCOMPARE(libraries.filter(QStringLiteral("graphicaleffects"), Qt::CaseInsensitive), QStringList());
    }
};

PELMORA_TEST_MAIN_GUI(EffectLibrariesTest)
#include "tst_EffectLibraries.moc"
