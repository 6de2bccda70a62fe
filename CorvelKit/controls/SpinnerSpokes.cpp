/*
 * Builds a ring of round-ended spokes as vertices and one triangle strip, and hands them to the
 * scene graph as a single node. The setters and a change of size only ask for a repaint;
 * updatePaintNode then calls mesh with the current properties and copies the result into the
 * node's geometry. The mesh is rebuilt whole on each such call, so nothing of an earlier step,
 * colour or size is carried over. mesh reads no item state, so it can be called without an item.
 */
#include "CorvelKit/controls/SpinnerSpokes.h"

#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGVertexColorMaterial>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace CorvelKit {

namespace {

// Points on each round end; enough for a smooth end at the sizes a spinner is drawn.
constexpr int capSegments = 8;
// Each round end has capSegments + 1 points, so the outline has 18 points and a spoke 36 vertices,
// an inner and an outer one per point.
constexpr int outlinePoints = 2 * (capSegments + 1);

// Appends a piece to a triangle strip, joined to what is there by two empty triangles.
void appendStrip(QList<quint16> &strip, const QList<quint16> &piece)
{
    if (piece.isEmpty())
        return;
    // Appending 9, 10, 11 to 4, 5, 6 gives 4, 5, 6, 6, 9, 9, 10, 11: each triangle that spans the
    // join repeats a corner and covers no area.
    if (!strip.isEmpty()) {
        strip.append(strip.last());
        strip.append(piece.first());
    }
    strip.append(piece);
}

} // namespace

double SpinnerSpokes::spokeOpacity(int behind, bool running)
{
    return running ? 1 - behind * 0.065 : 0.3;
}

SpinnerSpokes::Mesh SpinnerSpokes::mesh(QSizeF size, int count, int step, bool running, const QColor &color,
                                        double pixel)
{
    Mesh mesh;
    if (count <= 0 || size.isEmpty() || pixel <= 0)
        return mesh;
    const double width = std::max(1.5, size.width() * 0.1);
    const double length = size.height() * 0.28;
    // The smaller side sets the radius. An item 40 wide and 4 high gives a width of 4 but a length
    // of 1.12, so the radius is 0.56, both ends share a centre and the spoke becomes a dot.
    const double radius = std::min(width, length) / 2;
    if (radius <= 0)
        return mesh;
    const QPointF centre(size.width() / 2, size.height() / 2);
    // The fringe straddles the outline; a spoke thinner than a pixel keeps a core.
    const double inset = std::min(pixel / 2, radius * 0.9);
    const double outset = pixel / 2;
    mesh.vertices.reserve(count * 2 * outlinePoints);

    for (int index = 0; index < count; ++index) {
        // A remainder can be negative in C++, hence the added count. For step 2, index 5 and count
        // 12, -3 becomes 9: spoke 5 is nine places behind, at opacity 0.415.
        const int behind = ((step - index) % count + count) % count;
        QColor lit = color;
        lit.setAlphaF(float(color.alphaF() * spokeOpacity(behind, running)));
        QColor clear = color;
        clear.setAlphaF(0);
        const double angle = index * 2 * std::numbers::pi / count;
        const double c = std::cos(angle), s = std::sin(angle);
        // With y growing downwards a positive angle turns clockwise, so spoke 3 of 12 points to
        // three o'clock.
        const auto turned = [&](QPointF p) {
            const QPointF d = p - centre;
            return centre + QPointF(d.x() * c - d.y() * s, d.x() * s + d.y() * c);
        };
        // Round end at the top, then at the bottom, clockwise, with each point's outward normal.
        const QPointF ends[2] = {{centre.x(), radius}, {centre.x(), length - radius}};
        const auto first = quint16(mesh.vertices.size());
        for (int point = 0; point < outlinePoints; ++point) {
            const bool top = point <= capSegments;
            const int along = top ? point : point - capSegments - 1;
            const double phi = (top ? std::numbers::pi : 0) + along * std::numbers::pi / capSegments;
            const QPointF normal(std::cos(phi), std::sin(phi));
            const QPointF edge = ends[top ? 0 : 1] + normal * radius;
            // The inner vertex goes in before the outer one; the index helpers below rely on that
            // order.
            mesh.vertices.append({turned(edge - normal * inset), lit});
            mesh.vertices.append({turned(edge + normal * outset), clear});
        }
        const auto inner = [first](int point) { return quint16(first + 2 * point); };
        const auto outer = [first](int point) { return quint16(first + 2 * point + 1); };
        // The core, zigzagging across the convex outline.
        QList<quint16> core;
        // Takes points 0, 17, 1, 16 and so on to 8, 9, using each once.
        for (int low = 0, high = outlinePoints - 1; low <= high; ++low, --high) {
            core.append(inner(low));
            if (low != high)
                core.append(inner(high));
        }
        appendStrip(mesh.indices, core);
        // The fringe, all the way round.
        QList<quint16> fringe;
        // Runs one step past the last point; the remainder brings it back to point 0, which closes
        // the ring.
        for (int point = 0; point <= outlinePoints; ++point) {
            fringe.append(inner(point % outlinePoints));
            fringe.append(outer(point % outlinePoints));
        }
        appendStrip(mesh.indices, fringe);
    }
    return mesh;
}

SpinnerSpokes::SpinnerSpokes(QQuickItem *parent) : QQuickItem(parent)
{
    // Without this flag the scene graph does not call updatePaintNode.
    setFlag(ItemHasContents);
    connect(this, &SpinnerSpokes::appearanceChanged, this, &QQuickItem::update);
}

void SpinnerSpokes::setSpokes(int spokes)
{
    if (spokes == m_spokes)
        return;
    m_spokes = spokes;
    emit appearanceChanged();
}

void SpinnerSpokes::setStep(int step)
{
    if (step == m_step)
        return;
    m_step = step;
    emit appearanceChanged();
}

void SpinnerSpokes::setRunning(bool running)
{
    if (running == m_running)
        return;
    m_running = running;
    emit appearanceChanged();
}

void SpinnerSpokes::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit appearanceChanged();
}

void SpinnerSpokes::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Vertices are in the item's own coordinates, so a mere move needs no new mesh.
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QSGNode *SpinnerSpokes::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    const double ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const Mesh made = mesh(size(), m_spokes, m_step, m_running, m_color, 1.0 / ratio);
    if (made.indices.isEmpty()) {
        delete old;
        return nullptr;
    }
    auto *node = static_cast<QSGGeometryNode *>(old);
    if (!node) {
        node = new QSGGeometryNode;
        auto *geometry = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 0, 0,
                                         QSGGeometry::UnsignedShortType);
        geometry->setDrawingMode(QSGGeometry::DrawTriangleStrip);
        node->setGeometry(geometry);
        node->setMaterial(new QSGVertexColorMaterial);
        // The node deletes its geometry and material with itself, so deleting the old node above
        // frees all three.
        node->setFlags(QSGNode::OwnsGeometry | QSGNode::OwnsMaterial);
    }
    QSGGeometry *geometry = node->geometry();
    geometry->allocate(int(made.vertices.size()), int(made.indices.size()));
    QSGGeometry::ColoredPoint2D *points = geometry->vertexDataAsColoredPoint2D();
    for (qsizetype i = 0; i < made.vertices.size(); ++i) {
        const Vertex &vertex = made.vertices.at(i);
        // The material takes premultiplied colours.
        const QColor c = vertex.color.toRgb();
        const float a = c.alphaF();
        points[i].set(float(vertex.position.x()), float(vertex.position.y()), uchar(qRound(c.redF() * a * 255)),
                      uchar(qRound(c.greenF() * a * 255)), uchar(qRound(c.blueF() * a * 255)), uchar(qRound(a * 255)));
    }
    std::copy(made.indices.cbegin(), made.indices.cend(), geometry->indexDataAsUShort());
    // The scene graph does not notice writes to vertex memory. The colours lie in the vertices
    // too, so the material needs no mark.
    node->markDirty(QSGNode::DirtyGeometry);
    return node;
}

} // namespace CorvelKit
