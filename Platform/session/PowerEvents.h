#pragma once

#include <QObject>

namespace Platform {

// When the machine is about to sleep and when it has woken.
class PowerEvents : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // logind's PrepareForSleep on the system bus; without a system bus it never fires.
    static PowerEvents &system();

signals:
    void willSleep();
    void didWake();
};

class LogindPowerEvents final : public PowerEvents
{
    Q_OBJECT
public:
    explicit LogindPowerEvents(QObject *parent = nullptr);

    bool isListening() const { return m_listening; }

private slots:
    void prepareForSleep(bool start);

private:
    bool m_listening = false;
};

// Events a test sends by hand.
class FakePowerEvents final : public PowerEvents
{
    Q_OBJECT
public:
    using PowerEvents::PowerEvents;

    void sleep() { emit willSleep(); }
    void wake() { emit didWake(); }
};

} // namespace Platform
