// The private X server tells a client that connects after it started the layout it was
// asked for: the screen's size in the connection setup and the monitors. Grown from the
// dummy driver's first mode, a screen used to keep telling new clients 1920×1440.
#include "support/TestEnvironment.h"
#include "support/XServer.h"

class XServerTest : public QObject
{
    Q_OBJECT

private slots:
    void aNewClientSeesTheLayout_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("monitors");
        QTest::addColumn<bool>("outputs");
        QTest::newRow("one monitor") << QSize(1920, 1080) << 1 << false;
        QTest::newRow("one 5K monitor") << QSize(5120, 2880) << 1 << false;
        QTest::newRow("two monitors") << QSize(3840, 1080) << 2 << false;
        QTest::newRow("four monitors wider than the driver's screen") << QSize(4 * 2560, 1440) << 4 << false;
        QTest::newRow("two outputs") << QSize(3840, 1080) << 2 << true;
    }
    void aNewClientSeesTheLayout()
    {
        QFETCH(QSize, size);
        QFETCH(int, monitors);
        QFETCH(bool, outputs);
        XServer::Options options;
        options.size = size;
        options.monitors = monitors;
        options.outputs = outputs;
        options.windowManager = false;
        QString whyNot;
        const auto server = XServer::start(options, &whyNot);
        if (!server && whyNot.contains(QLatin1String("not installed")))
            QSKIP(qPrintable(whyNot));
        QVERIFY2(server, qPrintable(whyNot));
        QCOMPARE(server->freshClientScreenSize(), size);
        QList<QRect> expected;
        for (int i = 0; i < monitors; ++i)
            expected.append(QRect(size.width() * i / monitors, 0, size.width() / monitors, size.height()));
        QCOMPARE(server->freshClientMonitors(), expected);
        QCOMPARE(server->monitors(), expected);
        QCOMPARE(server->grabRoot().size(), size);
    }
};

PELMORA_TEST_MAIN_CORE(XServerTest)
#include "tst_XServer.moc"
