#include "Platform/session/PowerEvents.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

// logind's signal, sent on the test's own bus standing in for the system bus.
class PowerEventsTest : public QObject
{
    Q_OBJECT

    static void send(QDBusConnection &connection, bool start)
    {
        QDBusMessage signal = QDBusMessage::createSignal(u"/org/freedesktop/login1"_s,
                                                         u"org.freedesktop.login1.Manager"_s, u"PrepareForSleep"_s);
        signal << start;
        QVERIFY(connection.send(signal));
    }

private slots:
    void initTestCase()
    {
        const QByteArray session = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        if (session.isEmpty())
            QSKIP("No session bus to stand in for the system bus");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", session);
    }

    void prepareForSleepFromLogindOnly()
    {
        const QString address = QString::fromUtf8(qgetenv("DBUS_SESSION_BUS_ADDRESS"));
        // logind owns its name before anyone listens, as on a real system.
        QDBusConnection logind = QDBusConnection::connectToBus(address, u"logind"_s);
        QVERIFY(logind.registerService(u"org.freedesktop.login1"_s));
        QDBusConnection impostor = QDBusConnection::connectToBus(address, u"impostor"_s);
        QVERIFY(impostor.isConnected());

        Platform::LogindPowerEvents events;
        QVERIFY(events.isListening());
        QSignalSpy sleeps(&events, &Platform::PowerEvents::willSleep);
        QSignalSpy wakes(&events, &Platform::PowerEvents::didWake);
        // A round trip, so that the match rules are in place before anything is sent.
        QDBusConnection::systemBus().interface()->isServiceRegistered(u"org.freedesktop.login1"_s);

        send(impostor, true); // another program on the bus can't fake logind
        send(logind, true);
        QTRY_COMPARE(sleeps.count(), 1);
        send(logind, false);
        QTRY_COMPARE(wakes.count(), 1);
        QCOMPARE(sleeps.count(), 1);
        QDBusConnection::disconnectFromBus(u"impostor"_s);
        QDBusConnection::disconnectFromBus(u"logind"_s);
    }
};

PELMORA_TEST_MAIN_CORE(PowerEventsTest)
#include "tst_PowerEvents.moc"
