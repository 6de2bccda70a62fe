#pragma once

#include <QAnimationDriver>
#include <QCoreApplication>
#include <QVariantAnimation>

#include <algorithm>

// An animation clock that moves only when a test steps it, in frames of 16 ms as a
// display would drive them, so every frame is the same on every run.
class SteppedAnimationDriver : public QAnimationDriver
{
public:
    qint64 elapsed() const override { return m_elapsed; }
    // Makes this the animation clock. While any animation runs the clock is the driver's
    // alone; when none runs, Qt lets wall-clock time into it, so one always runs.
    void takeOver()
    {
        install();
        m_keepRunning.setStartValue(0.0);
        m_keepRunning.setEndValue(1.0);
        m_keepRunning.setDuration(1000);
        m_keepRunning.setLoopCount(-1);
        m_keepRunning.start();
    }
    void handBack()
    {
        m_keepRunning.stop();
        uninstall();
    }
    void step(int milliseconds)
    {
        // Animations that were just started join the clock through queued calls, so
        // those run first.
        for (int left = milliseconds; left > 0; left -= 16) {
            QCoreApplication::processEvents();
            m_elapsed += std::min(left, 16);
            advance();
        }
        QCoreApplication::processEvents();
    }

private:
    qint64 m_elapsed = 0;
    QVariantAnimation m_keepRunning;
};
