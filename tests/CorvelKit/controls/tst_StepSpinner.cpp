// The step spinner's spokes as one node of plain triangles: where each spoke stands, how
// faint each is behind the lit one, that the strip covers every spoke and nothing else, and,
// drawn by GL, that it looks as twelve rotated, smoothed rectangles do.
#include "CorvelKit/controls/SpinnerSpokes.h"
#include "support/QuickItems.h"
#include "support/TestEnvironment.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <dlfcn.h>

#include <cmath>
#include <numbers>

using CorvelKit::SpinnerSpokes;

namespace {

// `p` turned back by spoke `index`'s angle about the centre of `size`.
QPointF unturned(QPointF p, QSizeF size, int index, int count)
{
    const QPointF centre(size.width() / 2, size.height() / 2);
    const double angle = -index * 2 * std::numbers::pi / count;
    const QPointF d = p - centre;
    return centre + QPointF(d.x() * std::cos(angle) - d.y() * std::sin(angle),
                            d.x() * std::sin(angle) + d.y() * std::cos(angle));
}

// How far `p` lies outside a spoke that is `width` wide and `length` long, with round ends,
// standing at the top centre of `size` (0 inside).
double outside(QPointF p, QSizeF size, double width, double length)
{
    const double radius = std::min(width, length) / 2;
    const double cx = size.width() / 2;
    const double y = std::clamp(p.y(), radius, length - radius);
    return std::max(0.0, std::hypot(p.x() - cx, p.y() - y) - radius);
}

bool inTriangle(QPointF p, QPointF a, QPointF b, QPointF c)
{
    const auto side = [](QPointF p, QPointF q, QPointF r) {
        return (p.x() - r.x()) * (q.y() - r.y()) - (q.x() - r.x()) * (p.y() - r.y());
    };
    const double d1 = side(p, a, b), d2 = side(p, b, c), d3 = side(p, c, a);
    const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
    const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
    return !(negative && positive);
}

// The triangles of the strip that have an area.
QList<std::array<int, 3>> triangles(const SpinnerSpokes::Mesh &mesh)
{
    QList<std::array<int, 3>> list;
    for (qsizetype i = 2; i < mesh.indices.size(); ++i) {
        const int a = mesh.indices[i - 2], b = mesh.indices[i - 1], c = mesh.indices[i];
        if (a == b || b == c || a == c)
            continue;
        const QPointF pa = mesh.vertices[a].position, pb = mesh.vertices[b].position, pc = mesh.vertices[c].position;
        if (std::abs((pb.x() - pa.x()) * (pc.y() - pa.y()) - (pc.x() - pa.x()) * (pb.y() - pa.y())) > 1e-9)
            list.append({a, b, c});
    }
    return list;
}

} // namespace

class StepSpinnerTest : public QObject
{
    Q_OBJECT

private slots:
    void spokes_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("running");
        QTest::addColumn<double>("pixel");
        QTest::newRow("16, the thinnest spokes") << QSizeF(16, 16) << 0 << true << 1.0;
        QTest::newRow("24, lit at five") << QSizeF(24, 24) << 5 << true << 1.0;
        QTest::newRow("32 on a doubled screen") << QSizeF(32, 32) << 11 << true << 0.5;
        QTest::newRow("stopped") << QSizeF(24, 24) << 3 << false << 1.0;
        QTest::newRow("taller than wide") << QSizeF(20, 30) << 7 << true << 1.0;
    }
    void spokes()
    {
        QFETCH(QSizeF, size);
        QFETCH(int, step);
        QFETCH(bool, running);
        QFETCH(double, pixel);
        constexpr int count = 12;
        const QColor colour(20, 40, 60, 200);
        const SpinnerSpokes::Mesh mesh = SpinnerSpokes::mesh(size, count, step, running, colour, pixel);
        QVERIFY(!mesh.vertices.isEmpty());
        QCOMPARE(mesh.vertices.size() % count, 0);
        const qsizetype perSpoke = mesh.vertices.size() / count;
        const double width = std::max(1.5, size.width() * 0.1);
        const double length = size.height() * 0.28;

        for (int index = 0; index < count; ++index) {
            const int behind = ((step - index) % count + count) % count;
            const double expected = colour.alphaF() * (running ? 1 - behind * 0.065 : 0.3);
            double litAlpha = -1;
            for (qsizetype v = index * perSpoke; v < (index + 1) * perSpoke; ++v) {
                const SpinnerSpokes::Vertex &vertex = mesh.vertices[v];
                QCOMPARE(vertex.color.rgb() & 0xffffff, colour.rgb() & 0xffffff);
                const double off = outside(unturned(vertex.position, size, index, count), size, width, length);
                if (vertex.color.alphaF() > 0) {
                    // The solid part lies inside the spoke, all of it at the spoke's opacity.
                    QVERIFY2(off < 1e-6, qPrintable(QStringLiteral("spoke %1 vertex %2 is %3 outside").arg(index).arg(v).arg(off)));
                    if (litAlpha < 0)
                        litAlpha = vertex.color.alphaF();
                    QCOMPARE(vertex.color.alphaF(), litAlpha);
                } else {
                    // The fringe fades out within half a pixel of the edge.
                    QVERIFY2(off <= pixel / 2 + 1e-6, qPrintable(QStringLiteral("spoke %1 fringe %2 px out").arg(index).arg(off)));
                }
            }
            QVERIFY(std::abs(litAlpha - expected) < 1.0 / 255);
        }

        // The strip covers each spoke's middle with solid triangles of that spoke, and no
        // triangle joins two spokes.
        const auto list = triangles(mesh);
        const QPointF centre(size.width() / 2, size.height() / 2);
        for (int index = 0; index < count; ++index) {
            const QPointF middle = unturned(QPointF(centre.x(), length / 2), size, -index, count);
            bool covered = false;
            for (const auto &t : list) {
                const bool solid = std::all_of(t.begin(), t.end(), [&](int v) { return mesh.vertices[v].color.alphaF() > 0; });
                if (solid && inTriangle(middle, mesh.vertices[t[0]].position, mesh.vertices[t[1]].position, mesh.vertices[t[2]].position))
                    covered = true;
            }
            QVERIFY2(covered, qPrintable(QStringLiteral("spoke %1's middle is not drawn").arg(index)));
        }
        for (const auto &t : list)
            QCOMPARE(t[0] / perSpoke == t[1] / perSpoke && t[1] / perSpoke == t[2] / perSpoke, true);
        // Nothing drawn at the centre, where no spoke reaches.
        for (const auto &t : list)
            QVERIFY(!inTriangle(centre, mesh.vertices[t[0]].position, mesh.vertices[t[1]].position, mesh.vertices[t[2]].position));
    }

    void nothingToDraw_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<int>("count");
        QTest::newRow("no size") << QSizeF(0, 0) << 12;
        QTest::newRow("no height") << QSizeF(16, 0) << 12;
        QTest::newRow("no spokes") << QSizeF(16, 16) << 0;
    }
    void nothingToDraw()
    {
        QFETCH(QSizeF, size);
        QFETCH(int, count);
        const SpinnerSpokes::Mesh mesh = SpinnerSpokes::mesh(size, count, 0, true, Qt::black, 1);
        QVERIFY(mesh.vertices.isEmpty());
        QVERIFY(mesh.indices.isEmpty());
    }

    // Drawn by GL beside twelve rotated, smoothed rectangles as the spinner drew them before:
    // the same spokes, the same shades, at each size, lit at each step.
    void looksAsRotatedRectanglesDo()
    {
        // Mesa's software GL driver is unloaded when the window goes; what it keeps for
        // the life of the process then looks leaked. Keeping it loaded keeps that reachable.
        ::dlopen("swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
        ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
        QQuickView view;
        view.setColor(Qt::white);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        QQmlComponent component(view.engine());
        component.setData(R"(
import QtQuick
import CorvelKit
Row {
    property int step: 0
    spacing: 8
    padding: 8
    Repeater {
        model: [16, 24, 32]
        Row {
            required property int modelData
            spacing: 8
            SpinnerSpokes {
                objectName: "spinner" + modelData
                width: modelData; height: modelData
                color: "black"
                step: parent.parent.step
            }
            Item {
                id: reference
                objectName: "reference" + modelData
                width: modelData; height: modelData
                Repeater {
                    model: 12
                    Rectangle {
                        required property int index
                        readonly property int behind: (reference.parent.parent.step - index + 12) % 12
                        x: (reference.width - width) / 2
                        width: Math.max(1.5, reference.width * 0.1)
                        height: reference.height * 0.28
                        radius: width / 2
                        color: "black"
                        opacity: 1 - behind * 0.065
                        antialiasing: true
                        transform: Rotation {
                            origin.x: width / 2
                            origin.y: reference.height / 2
                            angle: index * 30
                        }
                    }
                }
            }
        }
    }
}
)", QUrl(QStringLiteral("qrc:/spinners.qml")));
        QObject *made = component.create(view.engine()->rootContext());
        QVERIFY2(made, qPrintable(component.errorString()));
        auto *root = qobject_cast<QQuickItem *>(made);
        view.setContent(QUrl(), &component, root);
        view.resize(int(root->implicitWidth()), int(root->implicitHeight()));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(view.rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL);
        for (int step : {0, 4, 9}) {
            root->setProperty("step", step);
            for (int side : {16, 24, 32}) {
                QQuickItem *spinner = findItem(root, QStringLiteral("spinner%1").arg(side));
                QQuickItem *reference = findItem(root, QStringLiteral("reference%1").arg(side));
                QVERIFY(spinner && reference);
                const auto ink = [&](QQuickItem *item) {
                    const QImage shown = view.grabWindow();
                    const QRect box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
                    return shown.copy(box).convertToFormat(QImage::Format_Grayscale8);
                };
                const QImage ours = ink(spinner);
                const QImage theirs = ink(reference);
                QCOMPARE(ours.size(), theirs.size());
                double oursTotal = 0, theirsTotal = 0, difference = 0;
                for (int y = 0; y < ours.height(); ++y)
                    for (int x = 0; x < ours.width(); ++x) {
                        const int a = 255 - qGray(ours.pixel(x, y)), b = 255 - qGray(theirs.pixel(x, y));
                        oursTotal += a;
                        theirsTotal += b;
                        difference += std::abs(a - b);
                    }
                const QString what = QStringLiteral("%1 px at step %2: ink %3 against %4, difference %5")
                                         .arg(side).arg(step).arg(oursTotal).arg(theirsTotal).arg(difference);
                QVERIFY2(theirsTotal > 0, qPrintable(what));
                // As much ink, in the same places, give or take the edges' smoothing.
                QVERIFY2(std::abs(oursTotal - theirsTotal) < 0.05 * theirsTotal, qPrintable(what));
                QVERIFY2(difference < 0.1 * theirsTotal, qPrintable(what));
            }
        }
    }
};

PELMORA_TEST_MAIN_GUI(StepSpinnerTest)

#include "tst_StepSpinner.moc"
