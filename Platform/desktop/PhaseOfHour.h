#pragma once

#include "Platform/Async.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace Platform {

class PowerEvents;

// The time-of-day phase of the current hour (DynamicDesktop::phaseOfHour), announced
// as it changes: between boundaries it sleeps on the shared clock, which keeps counting
// while the machine sleeps, and it looks at the wall clock again on waking.
class PhaseOfHour : public QObject
{
    Q_OBJECT
public:
    using WallClock = std::function<QDateTime()>;

    // `now` gives the local time (by default the system's); `power` wakes the watch
    // after a sleep (none: only the clock does).
    explicit PhaseOfHour(WallClock now = {}, PowerEvents *power = nullptr, QObject *parent = nullptr);
    ~PhaseOfHour() override;

    QString phase() const { return m_phase; }

    // The system's, waking with logind.
    static PhaseOfHour &shared();

signals:
    void phaseChanged();

private:
    static QCoro::Task<> watch(QPointer<PhaseOfHour> self, Cancellation cancellation);
    void restart();
    void check();
    QDateTime now() const;

    WallClock m_now;
    QString m_phase;
    Cancellation m_watching;
};

} // namespace Platform
