// The burst's closed-form particles against worked numbers, and the item's life: which
// trigger changes start a burst, when it ends, and what Reduce Motion and hiding do.
#include "CorvelKit/effects/CelebrationBurst.h"
#include "support/SteppedAnimationDriver.h"
#include "support/TestEnvironment.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>
#include <numbers>

using CorvelKit::CelebrationBurst;
using Style = CelebrationBurst::Style;

namespace {
// SplitMix64 from state 0: the generator's published first outputs.
constexpr quint64 splitMixZero[] = {0xe220a8397b1dcdafULL, 0x6e789e6aa1b965f4ULL, 0x06c45d188009454fULL,
                                    0xf88bb8a8724c81ecULL, 0x1b39896a51a8749bULL, 0x53cb9f0c747ea2eaULL};
double unit(quint64 draw)
{
    return double(draw >> 11) / 9007199254740992.0;
}
constexpr double pi = std::numbers::pi;

struct MadeBurst : CelebrationBurst {
    using CelebrationBurst::classBegin;
    using CelebrationBurst::componentComplete;
};

// A burst in a 640 × 800 item, made as QML makes it: properties first, then complete.
std::unique_ptr<MadeBurst> madeBurst(qint64 trigger, int count, Style style)
{
    auto burst = std::make_unique<MadeBurst>();
    burst->classBegin();
    burst->setSize(QSizeF(640, 800));
    burst->setTrigger(trigger);
    burst->setCount(count);
    burst->setStyle(style);
    burst->setOrigin(QPointF(0.5, 0.25));
    burst->componentComplete();
    return burst;
}

bool anyPixel(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return true;
    return false;
}
} // namespace

class CelebrationBurstTest : public QObject
{
    Q_OBJECT

    SteppedAnimationDriver driver;

private slots:
    void initTestCase()
    {
        driver.takeOver();
    }

    void seedsAndDraws_data()
    {
        QTest::addColumn<qint64>("index");
        QTest::addColumn<qint64>("trigger");
        QTest::addColumn<quint64>("seed");
        QTest::newRow("particle 0 of trigger 0") << qint64(0) << qint64(0) << quint64(0);
        QTest::newRow("index step") << qint64(1) << qint64(0) << quint64(7919);
        QTest::newRow("trigger step") << qint64(0) << qint64(1) << quint64(104729);
        QTest::newRow("both") << qint64(2) << qint64(3) << quint64(2 * 7919 + 3 * 104729);
        // Wraps modulo 2^64 instead of overflowing.
        QTest::newRow("huge trigger") << qint64(1) << std::numeric_limits<qint64>::max()
                                      << quint64(7919) + quint64(std::numeric_limits<qint64>::max()) * 104729ULL;
    }
    void seedsAndDraws()
    {
        QFETCH(qint64, index);
        QFETCH(qint64, trigger);
        QFETCH(quint64, seed);
        QCOMPARE(CelebrationBurst::seed(index, trigger), seed);
    }

    void drawsAreSplitMix64()
    {
        for (int k = 1; k <= 6; ++k)
            QCOMPARE(CelebrationBurst::unitDraw(0, k), unit(splitMixZero[k - 1]));
        QVERIFY(CelebrationBurst::unitDraw(7919, 2) != CelebrationBurst::unitDraw(0, 2));
    }

    // Particle 0 of trigger 0 (seed 0), worked from the generator's published outputs.
    void particleZeroFollowsTheFormulas_data()
    {
        QTest::addColumn<Style>("style");
        QTest::addColumn<double>("t");
        QTest::newRow("confetti at 0") << Style::Confetti << 0.0;
        QTest::newRow("confetti at 0.5") << Style::Confetti << 0.5;
        QTest::newRow("confetti fading at 1.485") << Style::Confetti << 1.485;
        QTest::newRow("sparkle at 0") << Style::Sparkles << 0.0;
        QTest::newRow("sparkle at 0.3") << Style::Sparkles << 0.3;
    }
    void particleZeroFollowsTheFormulas()
    {
        QFETCH(Style, style);
        QFETCH(double, t);
        const QPointF origin(320, 200);
        const auto particle = CelebrationBurst::particle(style, 0, 0, t, origin);
        QVERIFY(particle);
        const double u2 = unit(splitMixZero[1]), u3 = unit(splitMixZero[2]), u4 = unit(splitMixZero[3]);
        const double u5 = unit(splitMixZero[4]), u6 = unit(splitMixZero[5]);
        const double theta = 2 * pi * u2;
        const double life = style == Style::Confetti ? 1.8 : 1.1;
        const double p = t / life;
        QCOMPARE(particle->opacity, p <= 0.65 ? 1.0 : 1 - (p - 0.65) / 0.35);
        if (style == Style::Confetti) {
            const double v = 260 + 300 * u3, f = (1 - std::exp(-2.6 * t)) / 2.6;
            QCOMPARE(particle->position.x(), 320 + v * std::cos(theta) * f);
            QCOMPARE(particle->position.y(), 200 + (v * std::sin(theta) - 220) * f + 310 * t * t * 0.55);
            QCOMPARE(particle->rotation, u4 * 2 * pi + (18 * u5 - 9) * t);
            QCOMPARE(particle->scale, QSizeF(std::cos((4 + 6 * u6) * t), 1));
            QCOMPARE(particle->color, QColor(255, 45, 85)); // palette colour 0: pink
        } else {
            const double v = 90 + 150 * u3, f = (1 - std::exp(-3.2 * t)) / 3.2;
            QCOMPARE(particle->position, QPointF(320 + v * std::cos(theta) * f, 200 + v * std::sin(theta) * f));
            const double s = std::sin(pi * std::min(1.0, 1.4 * p)) * (0.6 + 0.6 * u4);
            QCOMPARE(particle->scale, QSizeF(s, s));
            QCOMPARE(particle->color, QColor(255, 204, 0)); // index 0 is a multiple of 3: yellow
        }
        if (t == 0) {
            QCOMPARE(particle->position, origin);
            QCOMPARE(particle->scale, style == Style::Confetti ? QSizeF(1, 1) : QSizeF(0, 0));
        }
    }

    void lifetimesAndFades()
    {
        const QPointF o(0, 0);
        // Confetti: whole until p = 0.65 (1.17 s), gone at 1.8 s.
        QCOMPARE(CelebrationBurst::particle(Style::Confetti, 3, 1, 1.17, o)->opacity, 1.0);
        QVERIFY(qAbs(CelebrationBurst::particle(Style::Confetti, 3, 1, 1.485, o)->opacity - 0.5) < 1e-9);
        QVERIFY(!CelebrationBurst::particle(Style::Confetti, 3, 1, 1.8, o));
        // Sparkles vanish by scale at p = 1/1.4, before their fade ends; gone at 1.1 s.
        QVERIFY(qAbs(CelebrationBurst::particle(Style::Sparkles, 4, 1, 1.1 / 1.4, o)->scale.width()) < 1e-9);
        QVERIFY(CelebrationBurst::particle(Style::Sparkles, 4, 1, 1.1 / 1.4, o)->opacity > 0);
        QVERIFY(!CelebrationBurst::particle(Style::Sparkles, 4, 1, 1.1, o));
        // Colours by index.
        QCOMPARE(CelebrationBurst::particle(Style::Sparkles, 1, 0, 0.1, o)->color, QColor(Qt::white));
        QCOMPARE(CelebrationBurst::particle(Style::Confetti, 9, 0, 0.1, o)->color, QColor(255, 204, 0)); // 9 mod 7 = 2
        // The same inputs give the same particle.
        const auto a = CelebrationBurst::particle(Style::Confetti, 17, 5, 0.7, o);
        const auto b = CelebrationBurst::particle(Style::Confetti, 17, 5, 0.7, o);
        QCOMPARE(a->position, b->position);
        QCOMPARE(a->rotation, b->rotation);
    }

    void drawsOnlyWithinTheLifetime()
    {
        QImage image(640, 800, QImage::Format_ARGB32_Premultiplied);
        auto paintAt = [&](Style style, double t) {
            image.fill(Qt::transparent);
            QPainter painter(&image);
            CelebrationBurst::paintBurst(painter, image.size(), style, 60, 1, QPointF(0.5, 0.25), t);
        };
        // At the start confetti sit whole on the emission point (320, 200); sparkles have no size.
        paintAt(Style::Confetti, 0);
        QVERIFY(qAlpha(image.pixel(320, 200)) > 0);
        paintAt(Style::Sparkles, 0);
        QVERIFY(!anyPixel(image));
        paintAt(Style::Sparkles, 0.3);
        QVERIFY(anyPixel(image));
        paintAt(Style::Confetti, 1.8);
        QVERIFY(!anyPixel(image));
    }

    void firstValueStartsNothingLaterChangesDo()
    {
        auto burst = madeBurst(5, 60, Style::Confetti);
        QVERIFY(!burst->isBursting());
        burst->setTrigger(6);
        QVERIFY(burst->isBursting());
        QCOMPARE(burst->burst()->style, Style::Confetti);
        // The burst keeps its style; the next one takes the new one.
        burst->setStyle(Style::Sparkles);
        driver.step(500);
        QCOMPARE(burst->burst()->style, Style::Confetti);
        QVERIFY(qAbs(burst->elapsed() - 0.5) < 0.02);
        // Half a second in, another change restarts it from the emission point...
        burst->setTrigger(7);
        QCOMPARE(burst->burst()->style, Style::Sparkles);
        QVERIFY(burst->elapsed() < 0.02);
        // ...and it ends a sparkle lifetime after the second change, not the first.
        driver.step(1000);
        QVERIFY(burst->isBursting());
        driver.step(150);
        QVERIFY(!burst->isBursting());
    }

    void confettiEndsAfterItsLifetime()
    {
        auto burst = madeBurst(0, 60, Style::Confetti);
        burst->setTrigger(1);
        driver.step(1750);
        QVERIFY(burst->isBursting());
        driver.step(100);
        QVERIFY(!burst->isBursting());
    }

    void nothingStartsWithoutParticlesOrUnderReduceMotion_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("reduceMotion");
        QTest::newRow("no particles") << 0 << false;
        QTest::newRow("negative count") << -3 << false;
        QTest::newRow("reduce motion") << 60 << true;
    }
    void nothingStartsWithoutParticlesOrUnderReduceMotion()
    {
        QFETCH(int, count);
        QFETCH(bool, reduceMotion);
        auto burst = madeBurst(0, 60, Style::Confetti);
        burst->setTrigger(1);
        driver.step(200);
        // A change that starts nothing leaves a running burst alone.
        burst->setCount(count);
        if (reduceMotion) {
            // Turning Reduce Motion on clears the running burst at once.
            burst->setReduceMotion(true);
            QVERIFY(!burst->isBursting());
        }
        burst->setTrigger(2);
        QCOMPARE(burst->isBursting(), !reduceMotion);
        if (!reduceMotion)
            QVERIFY(burst->elapsed() > 0.15); // not restarted
    }

    void hidingCancelsTheCleanUpButKeepsTheBurst()
    {
        auto burst = madeBurst(0, 60, Style::Sparkles);
        burst->setTrigger(1);
        burst->setVisible(false);
        QVERIFY(!burst->hasCleanup());
        driver.step(1200);
        // Past its lifetime it stays, drawing nothing, until the next qualifying change.
        QVERIFY(burst->isBursting());
        QImage image(640, 800, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        burst->paint(&painter);
        painter.end();
        QVERIFY(!anyPixel(image));
        burst->setVisible(true);
        burst->setTrigger(2);
        driver.step(1150);
        QVERIFY(!burst->isBursting());
    }
};

PELMORA_TEST_MAIN_GUI(CelebrationBurstTest)
#include "tst_CelebrationBurst.moc"
