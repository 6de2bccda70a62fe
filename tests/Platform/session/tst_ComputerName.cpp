/*
 * Checks how a display name is picked out of machine-info text, and that the machine running the
 * tests yields some name. The parsing cases pass their text in directly, so only the last check
 * depends on the host.
 */
#include "Platform/session/ComputerName.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>

class ComputerNameTest : public QObject
{
    Q_OBJECT

private slots:
    void machineInfo_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QByteArray("PRETTY_HOSTNAME=Studio\n") << "Studio";
        // Without the C++ escapes the value is "Ada's \"Desk\"": the outer quotes go, the escaped
        // inner ones stay, and the CHASSIS line before it is skipped.
        QTest::newRow("double quoted") << QByteArray("CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ada's \\\"Desk\\\"\"\n") << "Ada's \"Desk\"";
        QTest::newRow("single quoted") << QByteArray("PRETTY_HOSTNAME='Studio One'") << "Studio One";
        QTest::newRow("utf-8") << QByteArray("PRETTY_HOSTNAME=\"Zoë’s laptop\"") << "Zoë’s laptop";
        QTest::newRow("absent") << QByteArray("CHASSIS=desktop\n") << "";
        QTest::newRow("empty") << QByteArray("PRETTY_HOSTNAME=\n") << "";
    }
    void machineInfo()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, name);
        QCOMPARE(Platform::prettyHostnameFromMachineInfo(contents), name);
    }

    void someNameIsFound()
    {
        // Every machine has at least a host name.
        QVERIFY(!Platform::computerName().isEmpty());
    }
};

PELMORA_TEST_MAIN_CORE(ComputerNameTest)
#include "tst_ComputerName.moc"
