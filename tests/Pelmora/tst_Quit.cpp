// The shipped program ended every way a person or the session ends it: each way exits
// with 0 and, in the sanitizer build, leaves no leak behind.
#include "support/DesktopSession.h"
#include "support/LocalShop.h"
#include "support/TestEnvironment.h"
#include "support/XServer.h"

#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

// The X server and the shop are shared by all rows; each row gets its own desktop session and its
// own run of the program.
class QuitTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<XServer> server;
    LocalShop shop;

    // Blocks until xdotool ends, at most 20 seconds. A search without a match gives an empty
    // string, which callers can poll on. The display is set for the child alone, not for the test
    // process.
    QString xdotool(const QStringList &arguments) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, QString::fromLatin1(server->displayName()));
        process.setProcessEnvironment(environment);
        process.start(u"xdotool"_s, arguments);
        process.waitForFinished(20000);
        return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    }

private slots:
    void initTestCase()
    {
        QString whyNot;
        server = XServer::start({QSize(1600, 900), 1, true, false}, &whyNot);
        // A machine without such a server skips the test instead of failing it.
        if (!server)
            QSKIP(qPrintable(u"No private Xorg with the dummy driver: "_s + whyNot));
        QVERIFY(shop.start());
    }
    void cleanupTestCase() { server.reset(); }

    void everyWayOutEndsCleanly_data()
    {
        QTest::addColumn<QString>("how");
        // The value selects the route: one starting with "SIG" is sent as a signal, anything else
        // is passed to xdotool as a key combination.
        QTest::newRow("SIGTERM") << u"SIGTERM"_s;
        QTest::newRow("SIGINT") << u"SIGINT"_s;
        QTest::newRow("SIGHUP") << u"SIGHUP"_s;
        QTest::newRow("Ctrl+Q in the main window") << u"ctrl+q"_s;
    }
    void everyWayOutEndsCleanly()
    {
        QFETCH(QString, how);
        QProcessEnvironment extra;
        extra.insert(u"DISPLAY"_s, QString::fromLatin1(server->displayName()));
        QString whyNot;
        auto session = DesktopSession::start(extra, &whyNot);
        QVERIFY2(session, qPrintable(whyNot));

        QProcessEnvironment environment = session->environment();
        environment.insert(u"PELMORA_API_BASE"_s, shop.baseURL().toString());
        environment.insert(u"PELMORA_TEST_CA"_s, shop.caPath());
        environment.insert(u"QT_QUICK_BACKEND"_s, u"software"_s);
        // The leak check is what this test is for; only full stacks tell the libraries'
        // own allocations, which the suppressions name, from ours.
        environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=1:detect_stack_use_after_return=0"_s);
        environment.insert(u"LSAN_OPTIONS"_s, u"suppressions=" PELMORA_SOURCE_DIR
                                              "/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0"_s);
        QProcess *app = session->launch(QStringLiteral(PELMORA_BINARY_DIR "/Pelmora/Pelmora"), {}, u"pelmora.log"_s,
                                        environment);
        QVERIFY(app->waitForStarted(10000));

        // Up: its bus name is served and its main window, opened at launch, is shown.
        QTRY_VERIFY_WITH_TIMEOUT(session->bus().interface()->isServiceRegistered(u"com.corvelquillmarsh.Pelmora"_s),
                                 60000);
        // The search prints one window id per line and the first is kept: "111\n222" gives "111".
        // The anchored pattern leaves out windows whose title merely contains the name.
        QString window;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(window = xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Pelmora$"_s}).section(u'\n', 0, 0))
                 .isEmpty(),
            60000);

        if (how.startsWith(u"SIG"_s)) {
            const int signal = how == u"SIGTERM"_s ? SIGTERM : how == u"SIGINT"_s ? SIGINT : SIGHUP;
            // A result of 0 says only that the signal was sent; the exit is awaited below.
            QCOMPARE(::kill(pid_t(app->processId()), signal), 0);
        } else {
            // Keys go to the focused window, so --sync waits until the activation has happened.
            xdotool({u"windowactivate"_s, u"--sync"_s, window});
            xdotool({u"key"_s, u"--clearmodifiers"_s, how});
        }
        // Generous, because the leak check runs while the process exits and full stacks make it
        // slow.
        QVERIFY2(app->waitForFinished(120000), "still running");
        QFile file(session->path(u"pelmora.log"_s));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Read only after the exit, since the leak report is written last.
        const QByteArray output = file.readAll();
        QCOMPARE(app->exitStatus(), QProcess::NormalExit);
        // Checked before the exit code: a leak also makes that nonzero, but this failure prints
        // the report and not just two numbers.
        QVERIFY2(!output.contains("Sanitizer"), output.constData());
        QCOMPARE(app->exitCode(), 0);
    }
};

PELMORA_TEST_MAIN_CORE(QuitTest)
#include "tst_Quit.moc"
