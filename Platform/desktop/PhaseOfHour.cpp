#include "Platform/desktop/PhaseOfHour.h"

#include "Platform/pictures/DynamicDesktop.h"
#include "Platform/session/PowerEvents.h"

#include <chrono>

namespace Platform {

using namespace std::chrono_literals;

PhaseOfHour::PhaseOfHour(WallClock now, PowerEvents *power, QObject *parent)
    : QObject(parent)
    , m_now(std::move(now))
    , m_phase(DynamicDesktop::phaseOfHour(this->now().time().hour()))
{
    if (power)
        connect(power, &PowerEvents::didWake, this, &PhaseOfHour::restart);
    restart();
}

PhaseOfHour::~PhaseOfHour() { m_watching.cancel(); }

PhaseOfHour &PhaseOfHour::shared()
{
    static PhaseOfHour *phase = new PhaseOfHour({}, &PowerEvents::system());
    return *phase;
}

QDateTime PhaseOfHour::now() const { return m_now ? m_now() : QDateTime::currentDateTime(); }

void PhaseOfHour::check()
{
    const QString phase = DynamicDesktop::phaseOfHour(now().time().hour());
    if (phase == m_phase)
        return;
    m_phase = phase;
    emit phaseChanged();
}

void PhaseOfHour::restart()
{
    // After a wake the wall clock may have run past a boundary the sleep did not end at.
    m_watching.cancel();
    m_watching = Cancellation();
    check();
    Platform::spawn(watch(QPointer<PhaseOfHour>(this), m_watching));
}

QCoro::Task<> PhaseOfHour::watch(QPointer<PhaseOfHour> self, Cancellation cancellation)
{
    while (self && !cancellation.isCancelled()) {
        const QDateTime now = self->now();
        // A little past the hour, so that the wall clock has surely turned it.
        const auto wait = std::chrono::milliseconds(now.msecsTo(DynamicDesktop::nextPhaseChange(now))) + 500ms;
        if (!co_await Platform::sleep(std::max<std::chrono::milliseconds>(wait, 1s), cancellation) || !self)
            co_return;
        self->check();
    }
}

} // namespace Platform
