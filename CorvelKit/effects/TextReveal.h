#pragma once

#include "CorvelKit/motion/Motion.h"

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace CorvelKit {

// Text that appears glyph slice by glyph slice: each slice fades in, rises 6 pt into
// place and sharpens from a blur, the slices starting one after another across the
// duration. Removal fades the whole text out quickly.
struct TextReveal {
    double duration = 0.8;

    // How one slice is drawn at a moment of the reveal.
    struct Slice {
        double opacity = 1;
        double offsetY = 0; // points down from its place
        double blur = 0;    // blur radius in points
        bool operator==(const Slice &) const = default;
    };

    enum class Phase { WillAppear, Identity, DidDisappear };

    // The time each slice takes: the duration, at most 0.4 s.
    static double window(double duration);
    // The time between the starts of neighbouring slices, so the last ends at the duration.
    static double stagger(double duration, qsizetype slices);
    // Whether the whole text is drawn as laid out (also when a value is not a number).
    static bool complete(double elapsed, double duration);
    static Slice slice(qsizetype index, qsizetype slices, double elapsed, double duration, bool reduceMotion);

    // What a phase of the transition gives the content: the reveal's elapsed time, the
    // content's opacity and the animation that carries the change (none when the change
    // comes without animation).
    static double elapsedFor(Phase phase, double duration);
    static double opacityFor(Phase phase);
    static MotionAnimation animationFor(Phase phase, double duration, bool animationsDisabled);
};

// Blurs a premultiplied ARGB image in place, close to a Gaussian of standard deviation
// `radius` (three box passes).
void blurImage(QImage &image, double radius);

// Draws a text with each glyph slice at its own opacity, offset and blur while the
// reveal runs, and the text as laid out once `elapsed` reaches `duration`.
class TextRevealRenderer : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(int horizontalAlignment READ horizontalAlignment WRITE setHorizontalAlignment NOTIFY horizontalAlignmentChanged)
    Q_PROPERTY(double wrapWidth READ wrapWidth WRITE setWrapWidth NOTIFY wrapWidthChanged)
    Q_PROPERTY(double elapsed READ elapsed WRITE setElapsed NOTIFY elapsedChanged)
    Q_PROPERTY(double duration READ duration WRITE setDuration NOTIFY durationChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(int sliceCount READ sliceCount NOTIFY layoutChanged)
public:
    explicit TextRevealRenderer(QQuickItem *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    QFont font() const { return m_font; }
    void setFont(const QFont &font);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    int horizontalAlignment() const { return m_alignment; }
    void setHorizontalAlignment(int alignment);
    // Lines wrap at this width; 0 leaves each paragraph on one line.
    double wrapWidth() const { return m_wrapWidth; }
    void setWrapWidth(double width);
    double elapsed() const { return m_elapsed; }
    void setElapsed(double elapsed);
    double duration() const { return m_duration; }
    void setDuration(double duration);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduceMotion);
    int sliceCount() const;

    // The text at this moment of the reveal, over the item's size.
    void paintText(QPainter &painter) const;
    void paint(QPainter *painter) override;

signals:
    void textChanged();
    void fontChanged();
    void colorChanged();
    void horizontalAlignmentChanged();
    void wrapWidthChanged();
    void elapsedChanged();
    void durationChanged();
    void reduceMotionChanged();
    void layoutChanged();

private:
    void relayout();

    QString m_text;
    QFont m_font;
    QColor m_color = Qt::black;
    int m_alignment = Qt::AlignLeft;
    double m_wrapWidth = 0;
    double m_elapsed = 0.8;
    double m_duration = 0.8;
    bool m_reduceMotion = false;
    struct Line {
        QList<QGlyphRun> slices; // one glyph each, positioned in the item
    };
    QList<Line> m_lines;
};

// QML's phase rules of the reveal: `TextRevealPhase.elapsed(phase, duration)` and the rest.
class TextRevealPhase : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    enum class Phase { WillAppear, Identity, DidDisappear };
    Q_ENUM(Phase)
    using QObject::QObject;

    Q_INVOKABLE double elapsed(CorvelKit::TextRevealPhase::Phase phase, double duration) const
    {
        return TextReveal::elapsedFor(TextReveal::Phase(int(phase)), duration);
    }
    Q_INVOKABLE double opacity(CorvelKit::TextRevealPhase::Phase phase) const
    {
        return TextReveal::opacityFor(TextReveal::Phase(int(phase)));
    }
    Q_INVOKABLE CorvelKit::MotionAnimation animation(CorvelKit::TextRevealPhase::Phase phase, double duration,
                                                     bool animationsDisabled) const
    {
        return TextReveal::animationFor(TextReveal::Phase(int(phase)), duration, animationsDisabled);
    }
};

} // namespace CorvelKit
