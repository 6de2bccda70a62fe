// The kit's effects drawn beside the effects they stand in for (the graphical effects of
// Qt's compatibility module, which loaded a shader compiler into the process), in the same
// window on the GL renderer, light and dark. Each must draw what the old one drew: on
// average within a level or two of 255 per channel, with few pixels further off than 24
// levels (a shape's edge a pixel apart; the old blur's own steps at its smallest radii).
// An effect that draws nothing, a mask turned inside out or a shadow in the wrong place
// is far outside that.
#include "support/TestEnvironment.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <dlfcn.h>

namespace {
constexpr int kSide = 200;
constexpr int kMargin = 20;

struct Difference {
    double mean = 0;
    // Pixels off by more than 24 levels in some channel.
    int outliers = 0;
};

Difference compare(const QImage &a, const QImage &b)
{
    Difference d;
    qint64 sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int worst = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                        std::abs(qBlue(p) - qBlue(q))});
            sum += worst;
            if (worst > 24)
                ++d.outliers;
        }
    }
    d.mean = double(sum) / (a.width() * a.height());
    return d;
}

} // namespace

class KitEffectsTest : public QObject
{
    Q_OBJECT

    QQmlEngine engine;

    // Both halves side by side in one window, each in its own scope; the window's pixels.
    QImage render(const QByteArray &old, const QByteArray &replacement, QColor background)
    {
        const QByteArray scene = "import QtQuick\nimport Qt5Compat.GraphicalEffects\nimport CorvelKit\n"
                                 "Window {\n width: " + QByteArray::number(3 * kMargin + 2 * kSide)
                                 + "; height: " + QByteArray::number(2 * kMargin + kSide) + "\n color: \""
                                 + background.name().toLatin1() + "\"\n visible: true\n"
                                 "Loader { x: " + QByteArray::number(kMargin) + "; y: "
                                 + QByteArray::number(kMargin) + "; sourceComponent: Component {\n" + old
                                 + "\n} }\n"
                                   "Loader { x: " + QByteArray::number(2 * kMargin + kSide) + "; y: "
                                 + QByteArray::number(kMargin) + "; sourceComponent: Component {\n" + replacement
                                 + "\n} }\n}\n";
        QQmlComponent component(&engine);
        component.setData(scene, QUrl(QStringLiteral("qrc:/scene.qml")));
        std::unique_ptr<QObject> object(component.create());
        if (!object) {
            qWarning().noquote() << component.errorString();
            return {};
        }
        auto *window = qobject_cast<QQuickWindow *>(object.get());
        if (!QTest::qWaitForWindowExposed(window))
            return {};
        return window->grabWindow();
    }

private slots:
    void initTestCase()
    {
        // Mesa's software GL driver is unloaded when the window goes; what it keeps for
        // the life of the process then looks leaked. Keeping it loaded keeps that reachable.
        ::dlopen("swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
        ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
    }

    void aReplacementDrawsWhatTheOldEffectDrew_data()
    {
        QTest::addColumn<QByteArray>("old");
        QTest::addColumn<QByteArray>("replacement");
        QTest::addColumn<double>("mean");
        QTest::addColumn<int>("outliers");

        // A blue square crossed by a black bar: hard edges in both directions.
        const QByteArray shape = "Rectangle { x: 20; y: 20; width: 60; height: 60; color: '#0a84ff' }\n"
                                 "Rectangle { x: 45; y: 0; width: 10; height: 100; color: 'black' }\n";
        for (const int amount : {1, 4, 8, 12, 14}) {
            QTest::addRow("blur %d", amount)
                << "Item { width: 200; height: 200\n Item { anchors.centerIn: parent; width: 100; height: 100\n"
                   "  layer.enabled: true; layer.effect: FastBlur { radius: " + QByteArray::number(2 * amount)
                       + "; transparentBorder: true }\n" + shape + " } }"
                << "Item { width: 200; height: 200\n Item { anchors.centerIn: parent; width: 100; height: 100\n"
                   "  layer.enabled: true; layer.effect: KitBlur { amount: " + QByteArray::number(amount) + " }\n"
                       + shape + " } }"
                << 2.0 << 1000;
        }

        // A rounded surface's clip, and a list's edge that fades.
        const QByteArray content = "Rectangle { anchors.fill: parent; gradient: Gradient {\n"
                                   " GradientStop { position: 0; color: '#ff9f0a' } GradientStop { position: 1; color: '#30d158' } } }\n"
                                   "Rectangle { x: 0; y: 90; width: 200; height: 20; color: 'black' }\n";
        const QByteArray rounded = "Rectangle { id: m; width: 200; height: 200; radius: 40; visible: false }\n";
        const QByteArray fading = "Item { id: m; width: 200; height: 200; visible: false\n"
                                  " Rectangle { width: 200; height: 40; gradient: Gradient {\n"
                                  "  GradientStop { position: 0; color: 'transparent' } GradientStop { position: 1; color: 'black' } } }\n"
                                  " Rectangle { y: 40; width: 200; height: 160; color: 'black' } }\n";
        for (const auto &[name, mask] : {std::pair{"rounded", rounded}, std::pair{"fading edge", fading}}) {
            QTest::addRow("mask %s", name)
                << "Item { width: 200; height: 200\n" + mask
                       + "Item { anchors.fill: parent; layer.enabled: true; layer.effect: OpacityMask { maskSource: m }\n"
                       + content + "} }"
                << "Item { width: 200; height: 200\n" + mask
                       + "Item { anchors.fill: parent; layer.enabled: true; layer.effect: KitOpacityMask { maskSource: m }\n"
                       + content + "} }"
                << 1.0 << 150;
        }

        // The greeting's tinted tile: its shadow 10 pt down, and the light over it.
        const QByteArray tile = "Rectangle { id: tile; x: 52; y: 40; width: 96; height: 96; radius: 22; color: '#0a84ff' }\n";
        QTest::addRow("tile shadow")
            << "Item { width: 200; height: 200\n DropShadow { anchors.fill: tile; source: tile; color: Qt.rgba(0.04, 0.52, 1, 0.35)\n"
               "  radius: 18; samples: 37; verticalOffset: 10; transparentBorder: true }\n" + tile + "}"
            << "Item { width: 200; height: 200\n KitRoundShadow { x: tile.x; y: tile.y + 10; width: tile.width; height: tile.height\n"
               "  radius: tile.radius; deviation: 6; color: Qt.rgba(0.04, 0.52, 1, 0.35) }\n" + tile + "}"
            << 1.0 << 150;
        QTest::addRow("tile light")
            << "Item { width: 200; height: 200\n" + tile
                   + "RadialGradient { anchors.fill: tile; source: tile; horizontalOffset: -20; verticalOffset: -25\n"
                     " horizontalRadius: 60; verticalRadius: 60; gradient: Gradient {\n"
                     "  GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.45) } GradientStop { position: 1; color: Qt.rgba(1, 1, 1, 0) } } } }"
            << "Item { width: 200; height: 200\n" + tile
                   + "KitHighlight { anchors.fill: tile; centre: Qt.point(48 - 20, 48 - 25); reach: 60; radius: 22\n"
                     " inner: Qt.rgba(1, 1, 1, 0.45); outer: Qt.rgba(1, 1, 1, 0) } }"
            << 1.0 << 150;
        // The symbol's shadow on the tile, 2 pt down.
        const QByteArray glyph = "Rectangle { id: glyph; x: 70; y: 60; width: 60; height: 40; radius: 6; color: 'white'\n"
                                 " Rectangle { x: 25; y: -20; width: 10; height: 80; color: 'white' } }\n";
        const QByteArray backing = "Rectangle { x: 30; y: 20; width: 140; height: 160; color: '#0a84ff' }\n";
        QTest::addRow("symbol shadow")
            << "Item { width: 200; height: 200\n" + backing
                   + "DropShadow { anchors.fill: glyph; source: glyph; color: Qt.rgba(0, 0, 0, 0.18); radius: 3; samples: 7\n"
                     " verticalOffset: 2; transparentBorder: true }\n" + glyph + "}"
            << "Item { width: 200; height: 200\n" + backing
                   + "ShaderEffectSource { id: shape; sourceItem: glyph; hideSource: false; visible: false }\n"
                     "KitBlur { x: glyph.x; y: glyph.y + 2; width: glyph.width; height: glyph.height; source: shape; deviation: 1.25\n"
                     " shadowColor: Qt.rgba(0, 0, 0, 0.18) }\n" + glyph + "}"
            << 1.0 << 150;
        // A display tile's frame and its shadow 6 pt down.
        const QByteArray frame = "Rectangle { x: 20; y: 30; width: 160; height: 120; radius: 10; color: 'black' }\n";
        QTest::addRow("display shadow")
            << "Item { width: 200; height: 200\n RectangularGlow { x: 20; y: 36; width: 160; height: 120; glowRadius: 14\n"
               "  cornerRadius: 24; color: Qt.rgba(0, 0, 0, 0.18) }\n" + frame + "}"
            << "Item { width: 200; height: 200\n KitRoundShadow { x: 20; y: 36; width: 160; height: 120; radius: 10\n"
               "  deviation: 10; color: Qt.rgba(0, 0, 0, 0.18) }\n" + frame + "}"
            << 1.0 << 150;
    }

    void aReplacementDrawsWhatTheOldEffectDrew()
    {
        QFETCH(QByteArray, old);
        QFETCH(QByteArray, replacement);
        QFETCH(double, mean);
        QFETCH(int, outliers);
        for (const QColor background : {QColor(0xececec), QColor(0x1e1e1e)}) {
            const QImage shot = render(old, replacement, background);
            QVERIFY(!shot.isNull());
            const QImage before = shot.copy(kMargin, kMargin, kSide, kSide);
            const QImage after = shot.copy(2 * kMargin + kSide, kMargin, kSide, kSide);
            const Difference d = compare(before, after);
            const QString figures = QStringLiteral("on %1: mean %2, %3 pixels off").arg(background.name()).arg(d.mean).arg(d.outliers);
            QVERIFY2(d.mean <= mean && d.outliers <= outliers, qPrintable(figures));
        }
    }
};

PELMORA_TEST_MAIN_GUI(KitEffectsTest)
#include "tst_KitEffects.moc"
