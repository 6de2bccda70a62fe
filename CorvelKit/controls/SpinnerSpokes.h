#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace CorvelKit {

// The step spinner's spokes as one node of plain coloured triangles, their edges smoothed by
// a fringe that fades out over a pixel. Drawn so, a window whose first frame shows a spinner
// builds no shader for it beyond the one its plain rectangles use (rotated, smoothed
// rectangles each need one of their own, which a software GL compiles for a while).
class SpinnerSpokes : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int spokes READ spokes WRITE setSpokes NOTIFY appearanceChanged)
    Q_PROPERTY(int step READ step WRITE setStep NOTIFY appearanceChanged)
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY appearanceChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY appearanceChanged)

public:
    struct Vertex {
        QPointF position;
        QColor color; // not premultiplied
    };
    struct Mesh {
        QList<Vertex> vertices;
        QList<quint16> indices; // triangles
    };

    // Spoke `index` of `count` stands at index × 360° / count from twelve o'clock, turned
    // about the centre of `size`: `max(1.5, width × 0.1)` wide, `height × 0.28` long, with
    // round ends, from the top edge inwards. The lit one (`step`) is opaque and each place
    // behind it 0.065 fainter; all at 0.3 while not running. `pixel` is the size of a device
    // pixel, over which the edges fade. The indices make one triangle strip, the pieces
    // joined by empty triangles, as the scene graph draws its plain rectangles.
    static Mesh mesh(QSizeF size, int count, int step, bool running, const QColor &color, double pixel);
    // The opacity of a spoke `behind` places after the lit one.
    static double spokeOpacity(int behind, bool running);

    explicit SpinnerSpokes(QQuickItem *parent = nullptr);

    int spokes() const { return m_spokes; }
    void setSpokes(int spokes);
    int step() const { return m_step; }
    void setStep(int step);
    bool running() const { return m_running; }
    void setRunning(bool running);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

signals:
    void appearanceChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    int m_spokes = 12;
    int m_step = 0;
    bool m_running = true;
    QColor m_color = Qt::black;
};

} // namespace CorvelKit
