#pragma once

#include <QAnimationDriver>
#include <QCoreApplication>

#include <algorithm>

// An animation clock that moves only when a test steps it, in frames of 16 ms as a
// display would drive them, so every frame is the same on every run.
class SteppedAnimationDriver : public QAnimationDriver
{
public:
    qint64 elapsed() const override { return m_elapsed; }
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
};
