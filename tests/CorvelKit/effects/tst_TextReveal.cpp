// The reveal's slice timings and looks against worked numbers, the phase rules, and
// what the renderer draws before, during and after a reveal.
#include "CorvelKit/effects/TextReveal.h"
#include "support/TestEnvironment.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <limits>

using CorvelKit::TextReveal;
using CorvelKit::TextRevealRenderer;

namespace {
// Paints the text without a window, as far along as its elapsed time says. The margin of 10 on
// each side keeps ink that falls outside the text's box, such as a blur, in the picture.
QImage drawn(TextRevealRenderer &renderer)
{
    QImage image(renderer.implicitWidth() + 20, renderer.implicitHeight() + 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.translate(10, 10);
    renderer.paintText(painter);
    return image;
}

// Measures how much ink there is, wherever it lies; 0 means nothing was painted.
qint64 totalAlpha(const QImage &image)
{
    qint64 sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += qAlpha(image.pixel(x, y));
    return sum;
}
} // namespace

class TextRevealTest : public QObject
{
    Q_OBJECT

private slots:
    void slicesStartInTurn_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<int>("slices");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("starts");
        QTest::addColumn<double>("ends");
        // A slice's window is 0.4 s, and the starts share what remains: (0.8 − 0.4) / 40 = 0.01 s
        // apart, so slice 20 starts at 0.2. With 10 slices in 0.6 s the last starts at 0.2. A
        // duration below 0.4 becomes the window itself and leaves no stagger, and a single slice
        // has no gaps to divide by.
        QTest::newRow("default, first of 41") << 0.8 << 41 << 0 << 0.0 << 0.4;
        QTest::newRow("default, middle of 41") << 0.8 << 41 << 20 << 0.2 << 0.6;
        QTest::newRow("default, last of 41") << 0.8 << 41 << 40 << 0.4 << 0.8;
        QTest::newRow("checklist, last of 10") << 0.6 << 10 << 9 << 0.2 << 0.6;
        QTest::newRow("short: all together") << 0.3 << 10 << 9 << 0.0 << 0.3;
        QTest::newRow("one slice") << 0.8 << 1 << 0 << 0.0 << 0.4;
    }
    void slicesStartInTurn()
    {
        QFETCH(double, duration);
        QFETCH(int, slices);
        QFETCH(int, index);
        QFETCH(double, starts);
        QFETCH(double, ends);
        const double start = index * TextReveal::stagger(duration, slices);
        QVERIFY(qAbs(start - starts) < 1e-9);
        QVERIFY(qAbs(start + TextReveal::window(duration) - ends) < 1e-9);
        // Nothing before its start, whole from its end on (while the reveal lasts).
        if (starts > 0)
            QCOMPARE(TextReveal::slice(index, slices, starts - 0.01, duration, false).opacity, 0.0);
        // For the last slice this is also the end of the whole reveal, where the text must be
        // whole as well.
        QVERIFY(qAbs(TextReveal::slice(index, slices, ends, duration, false).opacity - 1) < 1e-6);
    }

    void midwayLook()
    {
        // Halfway through its window: 1 − (1 − 0.5)³ = 0.875.
        const TextReveal::Slice mid = TextReveal::slice(20, 41, 0.4, 0.8, false);
        // Slice 20 starts at 0.2, so at 0.4 it is (0.4 − 0.2) / 0.4 = 0.5 through its window.
        QVERIFY(qAbs(mid.opacity - 0.875) < 1e-9);
        QVERIFY(qAbs(mid.offsetY - 0.75) < 1e-9);
        QVERIFY(qAbs(mid.blur - 0.75) < 1e-9);
        // Reduce Motion keeps the staggered fade and drops the rise and the blur.
        const TextReveal::Slice reduced = TextReveal::slice(20, 41, 0.4, 0.8, true);
        QVERIFY(qAbs(reduced.opacity - 0.875) < 1e-9);
        QCOMPARE(reduced.offsetY, 0.0);
        QCOMPARE(reduced.blur, 0.0);
        // At the end, and for values that are not numbers, the text is whole.
        QCOMPARE(TextReveal::slice(0, 41, 0.8, 0.8, false), TextReveal::Slice());
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // A comparison with NaN is false, so a bare test for elapsed time reaching the duration
        // would never count as complete and could leave text hidden.
        QVERIFY(TextReveal::complete(nan, 0.8));
        QVERIFY(TextReveal::complete(0.2, nan));
        QVERIFY(!TextReveal::complete(0.2, 0.8));
    }

    void phases()
    {
        using Phase = TextReveal::Phase;
        QCOMPARE(TextReveal::elapsedFor(Phase::WillAppear, 0.6), 0.0);
        QCOMPARE(TextReveal::elapsedFor(Phase::Identity, 0.6), 0.6);
        QCOMPARE(TextReveal::elapsedFor(Phase::DidDisappear, 0.6), 0.6); // stays whole while it fades
        QCOMPARE(TextReveal::opacityFor(Phase::DidDisappear), 0.0);
        QCOMPARE(TextReveal::opacityFor(Phase::Identity), 1.0);
        // Elapsed time goes from 0 to 0.6 in 0.6 s, so the reveal runs in real time. It has to be
        // linear because each slice already eases its own window.
        QCOMPARE(TextReveal::animationFor(Phase::Identity, 0.6, false), CorvelKit::MotionAnimation::linear(0.6));
        QCOMPARE(TextReveal::animationFor(Phase::DidDisappear, 0.6, false), CorvelKit::MotionAnimation::easeOut(0.15));
        QVERIFY(!TextReveal::animationFor(Phase::Identity, 0.6, true).animates());
        QVERIFY(!TextReveal::animationFor(Phase::DidDisappear, 0.6, true).animates());
    }

    void rendererDrawsSlicesAsTheRevealGoes()
    {
        TextRevealRenderer renderer;
        QFont font;
        font.setPixelSize(24);
        renderer.setFont(font);
        renderer.setDuration(0.8);
        renderer.setText(QStringLiteral("Hello"));
        // One slice for each letter.
        QCOMPARE(renderer.sliceCount(), 5);

        // At the full duration the text is whole, which gives the amount of ink the early picture
        // is compared with.
        renderer.setElapsed(0.8);
        const qint64 whole = totalAlpha(drawn(renderer));
        QVERIFY(whole > 0);
        renderer.setElapsed(0);
        QCOMPARE(totalAlpha(drawn(renderer)), 0);
        // Early on the first letters show and the last do not yet.
        renderer.setElapsed(0.3);
        const QImage early = drawn(renderer);
        const qint64 partly = totalAlpha(early);
        QVERIFY(partly > 0 && partly < whole);
        // Leaves out the margin of 10 and goes 8 pixels into the text, so the strip from here to
        // the edge takes in the end of the last letter.
        const int rightEdge = early.width() - 10 - 8;
        qint64 lastLetter = 0;
        for (int y = 0; y < early.height(); ++y)
            for (int x = rightEdge; x < early.width(); ++x)
                lastLetter += qAlpha(early.pixel(x, y));
        QCOMPARE(lastLetter, 0);
    }

    void emptyTextDrawsNothing()
    {
        TextRevealRenderer renderer;
        renderer.setText(QString());
        QCOMPARE(renderer.sliceCount(), 0);
        renderer.setElapsed(0.3);
        // A fixed size, since empty text gives no useful one of its own.
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.paintText(painter);
        painter.end();
        QCOMPARE(totalAlpha(image), 0);
    }

    void blurSpreadsAndKeepsCoverage()
    {
        // A block of 5 × 5 opaque pixels in the middle, with 18 clear pixels on each side for the
        // blur to spread into.
        QImage image(41, 41, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        for (int y = 18; y < 23; ++y)
            for (int x = 18; x < 23; ++x)
                image.setPixel(x, y, 0xffffffff);
        const qint64 before = totalAlpha(image);
        CorvelKit::blurImage(image, 3);
        QVERIFY(qAlpha(image.pixel(20, 20)) < 255);
        // Four rows above the block's top edge at 18, so alpha here can only have come from the
        // blur.
        QVERIFY(qAlpha(image.pixel(20, 14)) > 0);
        // Box passes lose at most rounding per pixel and pass.
        QVERIFY(qAbs(totalAlpha(image) - before) < before / 10);
    }
};

PELMORA_TEST_MAIN_GUI(TextRevealTest)
#include "tst_TextReveal.moc"
