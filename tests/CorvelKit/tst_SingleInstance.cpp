/*
 * Tests the guard that keeps one copy of a program running per bundle identifier, from its pure
 * decision rules up to real processes. The rule tests call decide, launchedBefore and the path
 * helpers directly with made-up copies. The process tests start a probe program, read its standard
 * output for lines such as "running" and "activated", and meet it through its lock file and the
 * session bus. The token test also watches a private X server, to see what a hand-over did to the
 * window and the root. Probes last for one test row only, while the X server, once started, serves
 * the later rows too.
 */
#include "CorvelKit/SingleInstance.h"
#include "Platform/Paths.h"
#include "Platform/session/StartupNotification.h"
#include "support/TestEnvironment.h"
#include "support/XServer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QDBusPendingCall>
#include <QHash>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace CorvelKit::SingleInstance;
using Action = Decision::Action;

namespace {
// Passing std::nullopt makes a copy whose launch time is unknown.
RunningCopy copy(pid_t pid, std::optional<quint64> launched)
{
    return RunningCopy{pid, launched};
}

// A bundle identifier of its own per test, so parallel tests never meet on the bus.
QString uniqueIdentifier(const char *tag)
{
    // The process id separates parallel runs and the tag separates tests within one run: process
    // 4242 with "stale" gives com.corvelquillmarsh.test.p4242.stale. The "p" is needed because an
    // element of a bus name may not start with a digit.
    return QStringLiteral("com.corvelquillmarsh.test.p%1.%2").arg(::getpid()).arg(QLatin1String(tag));
}

// Stands in for a running copy on the bus, counting the hand-overs it is sent.
class ActivationCounter : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    int count = 0;
public slots:
    // Q_SCRIPTABLE is what gets the slot onto the bus, as the object is registered with
    // ExportScriptableSlots.
    Q_SCRIPTABLE void Activate(const QVariantMap &) { ++count; }
};

// xcb allocates replies with malloc and leaves them to the caller, so they are released with free
// rather than delete.
template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The test's own connection to an X server: it reads windows' properties and hears the
// startup-notification messages broadcast on the root, reassembled per sending window.
class StartupWatcher
{
public:
    // xcb_connect returns an object even when it fails, and that object has to be disconnected
    // too, so the deleter is right in both cases.
    explicit StartupWatcher(const QByteArray &display)
        : m_connection(xcb_connect(display.constData(), nullptr), &xcb_disconnect)
    {
        // Leaving early keeps m_root at none, which is how isValid reports the failure.
        if (xcb_connection_has_error(m_connection.get()))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection.get())).data->root;
        // Startup messages are sent to the root under the property-change mask, so selecting that
        // mask is what makes the server deliver them here.
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_connection.get(), m_root, XCB_CW_EVENT_MASK, &mask);
        m_begin = atom("_NET_STARTUP_INFO_BEGIN");
        m_more = atom("_NET_STARTUP_INFO");
        m_startupId = atom("_NET_STARTUP_ID");
        // Once this returns the server has acted on the event selection, so a message sent after
        // construction is not missed.
        roundTrip();
    }
    bool isValid() const { return m_root != XCB_WINDOW_NONE; }

    // The messages whole so far. What a client had the server handle before this is here.
    QList<QByteArray> messages()
    {
        // Waiting for the reply makes xcb read in every event the server sent before it. The loop
        // below can therefore look at the queue alone and still find them all.
        roundTrip();
        while (xcb_generic_event_t *event = xcb_poll_for_queued_event(m_connection.get())) {
            // The top bit marks events that another client sent, as these messages are, so it is
            // masked off: 161 becomes 33, the client message type.
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
                if (message->format == 8 && (message->type == m_begin || message->type == m_more)) {
                    // Pieces from different senders may interleave, so each window has its own
                    // unfinished text.
                    QByteArray &text = m_partial[message->window];
                    // A beginning drops whatever an unfinished message from the same window left
                    // behind.
                    if (message->type == m_begin)
                        text.clear();
                    // Each piece carries 20 bytes and the NUL ends the text. "remove: ID=" with an
                    // id of 28 bytes makes 39, so the second piece holds 19 bytes of text and its
                    // NUL at index 19. A piece without a NUL is taken whole and more is expected.
                    const QByteArray piece(reinterpret_cast<const char *>(message->data.data8), 20);
                    const qsizetype end = piece.indexOf('\0');
                    text += piece.left(end < 0 ? 20 : end);
                    // Taking the text out of m_partial also clears the way for the next message
                    // from that window.
                    if (end >= 0)
                        m_whole.append(m_partial.take(message->window));
                }
            }
            std::free(event);
        }
        // The list is never emptied, so each call returns all messages since construction, not
        // just the new ones.
        return m_whole;
    }

    // _NET_STARTUP_ID on `window`; null when it has none.
    QByteArray startupId(xcb_window_t window)
    {
        // The length counts units of four bytes, so up to 4096 bytes are read. The property is
        // left in place.
        const Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(m_connection.get(),
                                   xcb_get_property(m_connection.get(), 0, window, m_startupId, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                                   nullptr),
            &std::free);
        // A missing property is a normal reply with type none, not a failed request, so both have
        // to be checked.
        if (!reply || reply->type == XCB_ATOM_NONE)
            return {};
        return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    }

private:
    xcb_atom_t atom(const QByteArray &name)
    {
        // The 0 asks the server to create the atom if nobody has used the name yet, so the watcher
        // gets the right value even before any client sends a message.
        const Reply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(m_connection.get(),
                                  xcb_intern_atom(m_connection.get(), 0, uint16_t(name.size()), name.constData()), nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    void roundTrip()
    {
        // The server handles one client's requests in order, so an answer to this small request
        // means all earlier ones are done. The answer itself is of no interest.
        std::free(xcb_get_input_focus_reply(m_connection.get(), xcb_get_input_focus(m_connection.get()), nullptr));
    }

    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> m_connection;
    // Stays none unless the connection succeeded, which makes it the validity flag as well.
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_atom_t m_begin = XCB_ATOM_NONE, m_more = XCB_ATOM_NONE, m_startupId = XCB_ATOM_NONE;
    // Text of messages whose NUL has not arrived yet, by the window named in them.
    QHash<xcb_window_t, QByteArray> m_partial;
    QList<QByteArray> m_whole;
};
} // namespace

// QtTest runs the private slots, taking rows from the slot of the same name ending in _data. The
// helpers above them are ordinary members, so they are not run as tests.
class SingleInstanceTest : public QObject
{
    Q_OBJECT

    std::vector<std::unique_ptr<QProcess>> probes;
    // A private X server with a window manager, for the tests that watch its root.
    std::unique_ptr<XServer> display;

    // The probe gets the identifier as its first argument. The returned pointer belongs to probes
    // and is valid until cleanup. The start is not waited for: a probe that fails to start shows
    // up as not running in outputUntil.
    QProcess *startProbe(const QString &identifier, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                         const QStringList &options = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        // Standard error stays separate, so a warning from the probe cannot land inside a line the
        // tests look for.
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start(QStringLiteral(SINGLEINSTANCE_PROBE), QStringList{identifier} + options);
        probes.push_back(std::move(process));
        return probes.back().get();
    }

    // Everything the probe wrote until `line`, or null once it ended without writing it.
    static std::optional<QByteArray> outputUntil(QProcess *process, const QByteArray &line)
    {
        // Reading takes the output out of the process, so it is gathered here. A later call on the
        // same process sees only what was written after this one's last read.
        QByteArray seen;
        const bool found = QTest::qWaitFor(
            [&] {
                seen += process->readAllStandardOutput();
                // Comparing whole lines keeps a longer line that merely contains the word from
                // matching. An ended process stops the wait early instead of using up the 20
                // seconds.
                return seen.split('\n').contains(line) || process->state() == QProcess::NotRunning;
            },
            20000);
        // The process may write its last output and end between the read and the state check
        // above, so what is left is read once more.
        seen += process->readAllStandardOutput();
        // The wait also succeeds when the process ended, so the line itself has to be looked for
        // again.
        if (!found || !seen.split('\n').contains(line))
            return std::nullopt;
        return seen;
    }

    // The text read up to the line is dropped. A test that needs it calls outputUntil instead.
    static bool waitForLine(QProcess *process, const QByteArray &line)
    {
        return outputUntil(process, line).has_value();
    }

    static bool waitForBusName(const QString &identifier)
    {
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        // Tells only that someone owns the name, not who does.
        return QTest::qWaitFor([&] { return bus->isServiceRegistered(identifier).value(); }, 20000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the tests run inside dbus-run-session");
        // Probes inherit this environment, and the variable switches their guard off, so with it
        // set here a second copy would run instead of handing over.
        QVERIFY(!qEnvironmentVariableIsSet("XCTestConfigurationFilePath"));
    }

    void cleanup()
    {
        // Runs after every test and data row, failed ones included, so no probe carries its lock
        // or bus name into the next. Waiting after the kill makes sure the process is really gone.
        for (auto &process : probes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
        // Destroys the processes, so pointers from startProbe must not be kept past a test.
        probes.clear();
    }

    void decidesWhoRuns_data()
    {
        // The target is compared for hand-over rows only. The other rows carry 0 as a filler.
        QTest::addColumn<QList<RunningCopy>>("others");
        QTest::addColumn<bool>("tookLock");
        QTest::addColumn<int>("action");
        QTest::addColumn<pid_t>("target");

        const auto run = int(Action::Run), handOver = int(Action::HandOver), exit = int(Action::Exit);
        // This copy launched at tick 500.
        QTest::newRow("alone with the lock") << QList<RunningCopy>{} << true << run << pid_t(0);
        QTest::newRow("an older copy runs") << QList<RunningCopy>{copy(10, 400)} << false << handOver << pid_t(10);
        // Age outranks the lock: 400 is before 500, so this copy gives way although it holds the
        // lock.
        QTest::newRow("older copy wins even when we got the lock") << QList<RunningCopy>{copy(10, 400)} << true << handOver
                                                                   << pid_t(10);
        // The choice is the first older copy, not the oldest: 600 is not before 500, 450 is, so
        // pid 20 is taken and pid 10 with 100 is not reached.
        QTest::newRow("first older one in list order") << QList<RunningCopy>{copy(30, 600), copy(20, 450), copy(10, 100)}
                                                       << false << handOver << pid_t(20);
        // An equal time does not count as older, so the lock settles the tie.
        QTest::newRow("same launch time, lock taken: we run") << QList<RunningCopy>{copy(10, 500)} << true << run
                                                              << pid_t(0);
        // No copy is older here, but someone else has the lock, so the first in the list is
        // called, whatever its launch time.
        QTest::newRow("same launch time, lock held: first of others")
            << QList<RunningCopy>{copy(11, 500), copy(12, 700)} << false << handOver << pid_t(11);
        QTest::newRow("younger copy only, lock taken") << QList<RunningCopy>{copy(10, 900)} << true << run << pid_t(0);
        // With the lock taken and nobody to call, the only thing left is to leave.
        QTest::newRow("lock held by no copy we can see") << QList<RunningCopy>{} << false << exit << pid_t(0);
        QTest::newRow("a copy without launch time counts as older") << QList<RunningCopy>{copy(10, std::nullopt)} << true
                                                                    << handOver << pid_t(10);
    }
    void decidesWhoRuns()
    {
        QFETCH(QList<RunningCopy>, others);
        QFETCH(bool, tookLock);
        QFETCH(int, action);
        QFETCH(pid_t, target);
        // This copy is always pid 1 at tick 500; the rows vary the others and the lock.
        const Decision decision = decide(others, copy(1, 500), tookLock);
        QCOMPARE(int(decision.action), action);
        // The target is only looked into for a hand-over, as the other actions need not have one.
        if (decision.action == Action::HandOver)
            QCOMPARE(decision.target->pid, target);
    }

    void launchedBeforeTakesMissingTimesAsFarPastAndFarFuture_data()
    {
        QTest::addColumn<std::optional<quint64>>("other");
        QTest::addColumn<std::optional<quint64>>("self");
        QTest::addColumn<bool>("before");
        QTest::newRow("earlier") << std::optional<quint64>(1) << std::optional<quint64>(2) << true;
        QTest::newRow("equal") << std::optional<quint64>(2) << std::optional<quint64>(2) << false;
        QTest::newRow("later") << std::optional<quint64>(3) << std::optional<quint64>(2) << false;
        // A missing time counts as the far past for the other copy and as the far future for this
        // one, so either gap makes the other copy the earlier one.
        QTest::newRow("other unknown") << std::optional<quint64>() << std::optional<quint64>(2) << true;
        QTest::newRow("self unknown") << std::optional<quint64>(3) << std::optional<quint64>() << true;
        // With both times missing the answer is still yes, so it holds in both directions between
        // two such copies.
        QTest::newRow("both unknown") << std::optional<quint64>() << std::optional<quint64>() << true;
    }
    void launchedBeforeTakesMissingTimesAsFarPastAndFarFuture()
    {
        QFETCH(std::optional<quint64>, other);
        QFETCH(std::optional<quint64>, self);
        QFETCH(bool, before);
        QCOMPARE(launchedBefore(copy(2, other), copy(1, self)), before);
    }

    void lockLivesInTheRuntimeFolderUnderTheBundleIdentifier()
    {
        QCOMPARE(lockFilePath(QStringLiteral("/run/user/1000"), QStringLiteral("com.corvelquillmarsh.Pelmora")),
                 QStringLiteral("/run/user/1000/com.corvelquillmarsh.Pelmora.lock"));
        // The process tests look for the probe's lock under Paths::runtime(), so they depend on
        // this being the default folder.
        QCOMPARE(defaultOptions().lockFolder, Platform::Paths::runtime());
        // Callers work out the object path from the identifier alone, so a change here changes
        // where a running copy can be reached.
        QCOMPARE(objectPath(QStringLiteral("com.corvelquillmarsh.Pelmora.dev")),
                 QStringLiteral("/com/corvelquillmarsh/Pelmora/dev"));
    }

    void secondCopyHandsOverAndExits()
    {
        const QString identifier = uniqueIdentifier("handover");
        QProcess *first = startProbe(identifier);
        QVERIFY(waitForLine(first, "running"));
        // The hand-over travels over the bus, so the second copy is started only after the first
        // one's name is there.
        QVERIFY(waitForBusName(identifier));
        QVERIFY(QFile::exists(lockFilePath(Platform::Paths::runtime(), identifier)));

        // Started by a launcher: its id reaches a copy that has no windows to give it to.
        QProcessEnvironment launched = QProcessEnvironment::systemEnvironment();
        launched.insert(QStringLiteral("DESKTOP_STARTUP_ID"), QStringLiteral("launcher-9_TIME1"));
        QProcess *second = startProbe(identifier, launched);
        // The second copy has to end by itself; a hang fails here.
        QVERIFY(second->waitForFinished(20000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        // Exit code 0 alone would not show that the guard stopped it. The missing line does.
        QVERIFY(!second->readAllStandardOutput().contains("running"));
        QVERIFY(waitForLine(first, "activated"));
        QCOMPARE(first->state(), QProcess::Running);
    }

    void staleLockLetsANewCopyRun()
    {
        const QString identifier = uniqueIdentifier("stale");
        // A lock file left behind by a copy that crashed: present, held by no one.
        QFile left(lockFilePath(Platform::Paths::runtime(), identifier));
        // Opening for writing creates the file, and closing it leaves it there without any lock.
        QVERIFY(left.open(QIODevice::WriteOnly));
        left.close();
        QProcess *copy = startProbe(identifier);
        QVERIFY(waitForLine(copy, "running"));

        // And one whose holder was killed: the lock died with it.
        copy->kill();
        // The kernel drops the lock when the holder's descriptors close at its end, so the next
        // copy may only start after this wait.
        QVERIFY(copy->waitForFinished(10000));
        QProcess *next = startProbe(identifier);
        QVERIFY(waitForLine(next, "running"));
    }

    void lockHeldWithNoCopyToHandOverToExitsWithoutCallingAnyone()
    {
        const QString identifier = uniqueIdentifier("held");
        // The lock is held (here, by this test) while no copy of the program runs, as
        // when the holder is already on its way out.
        const QByteArray path = QFile::encodeName(lockFilePath(Platform::Paths::runtime(), identifier));
        // A child process would share the lock through an inherited descriptor, so O_CLOEXEC keeps
        // it out of the probe started below.
        const int holder = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(holder >= 0);
        // LOCK_NB makes a lock held elsewhere fail the test at once instead of blocking it.
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        ActivationCounter counter;
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The counter sits at the very name and path a hand-over would use, so a call made by
        // mistake would be counted rather than lost.
        QVERIFY(bus.registerObject(objectPath(identifier), &counter, QDBusConnection::ExportScriptableSlots));
        QVERIFY(bus.registerService(identifier));

        QProcess *copy = startProbe(identifier);
        QVERIFY(copy->waitForFinished(20000));
        QCOMPARE(copy->exitCode(), 0);
        QVERIFY(!copy->readAllStandardOutput().contains("running"));
        // Calls reach the counter through this thread's event loop, which waitForFinished does not
        // run. Without this step the count would be 0 even if a call had come in.
        QCoreApplication::processEvents();
        QCOMPARE(counter.count, 0);

        bus.unregisterService(identifier);
        bus.unregisterObject(objectPath(identifier));
        ::close(holder);
    }

    void testEnvironmentVariableSwitchesTheGuardOff()
    {
        const QString identifier = uniqueIdentifier("xctest");
        QProcess *first = startProbe(identifier);
        QVERIFY(waitForLine(first, "running"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XCTestConfigurationFilePath"), QString());
        QProcess *second = startProbe(identifier, environment);
        // Both copies use the same identifier and the first still runs, so reaching this line
        // shows that the second skipped the guard.
        QVERIFY(waitForLine(second, "running"));
        QCOMPARE(second->state(), QProcess::Running);
        // waitForLine already took the output up to "running", so this looks at what the first
        // copy wrote since.
        QVERIFY(!first->readAllStandardOutput().contains("activated"));
    }

    void activationAnswersOnlyTheServedUser()
    {
        const QString path = objectPath(uniqueIdentifier("activate"));
        QDBusConnection bus = QDBusConnection::sessionBus();
        Activation &activation = Activation::shared();
        QVERIFY(bus.registerObject(path, &activation, QDBusConnection::ExportScriptableSlots));
        QSignalSpy requested(&activation, &Activation::requested);
        // From a connection of its own, so the call goes through the bus as another program's would.
        QDBusConnection caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("activate-caller"));
        QVERIFY(caller.isConnected());
        // Caller and served object live in the same thread. A blocking call would stop the event
        // loop that has to answer it, so the call is asynchronous and the loop runs until it
        // finishes.
        const auto activate = [&] {
            QDBusMessage call = QDBusMessage::createMethodCall(bus.baseService(), path,
                                                               QStringLiteral("org.freedesktop.Application"),
                                                               QStringLiteral("Activate"));
            call << QVariantMap();
            // The call gives up after 20 seconds and the wait after 25, so the call's own timeout
            // error arrives before the wait ends.
            QDBusPendingCall pending = caller.asyncCall(call, 20000);
            (void)QTest::qWaitFor([&] { return pending.isFinished(); }, 25000);
            return pending.reply();
        };

        // Any id other than this user's makes the caller below a stranger to the activation.
        activation.setServedUser(uint(::getuid()) + 1);
        QDBusMessage reply = activate();
        QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
        // A refused call must not emit the signal either.
        QCOMPARE(requested.count(), 0);

        // Leaves the activation serving this user, which activationRefusesAProcessOfAnotherUser
        // expects without setting it.
        activation.setServedUser(uint(::getuid()));
        reply = activate();
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(requested.count(), 1);

        bus.unregisterObject(path);
        QDBusConnection::disconnectFromBus(QStringLiteral("activate-caller"));
    }

    void activationRefusesAProcessOfAnotherUser()
    {
        const QString gdbus = QStandardPaths::findExecutable(QStringLiteral("gdbus"));
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        // Changing to another user id takes root, so the test is skipped elsewhere.
        if (::getuid() != 0 || gdbus.isEmpty() || setpriv.isEmpty())
            QSKIP("Needs root, gdbus and setpriv to call as another user");
        // A bus of its own that lets any user connect, as a shared bus might.
        TestEnvironment here;
        QFile config(here.path(QStringLiteral("bus.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // A session bus normally admits only its own user, so the policy opens it to all. EXTERNAL
        // authentication gives the bus the caller's real user id, which the refusal depends on.
        config.write("<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                     "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        config.close();
        QProcess daemon;
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                      QStringLiteral("--print-address")});
        QVERIFY(daemon.waitForStarted());
        // The daemon prints its address as one line; nothing can connect before that is read.
        QTRY_VERIFY(daemon.canReadLine());
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
        {
            // The inner block lets this connection object go before the connection is closed by
            // name and the daemon stopped.
            QDBusConnection shared = QDBusConnection::connectToBus(address, QStringLiteral("activation-shared-bus"));
            QVERIFY(shared.isConnected());
            const QString path = objectPath(uniqueIdentifier("otheruser"));
            Activation &activation = Activation::shared();
            QVERIFY(shared.registerObject(path, &activation, QDBusConnection::ExportScriptableSlots));
            QSignalSpy requested(&activation, &Activation::requested);
            // Both calls below use this same list, so the user is the only difference between
            // them.
            const QStringList call{QStringLiteral("call"), QStringLiteral("--address"), address,
                                   QStringLiteral("--dest"), shared.baseService(), QStringLiteral("--object-path"), path,
                                   QStringLiteral("--method"), QStringLiteral("org.freedesktop.Application.Activate"),
                                   QStringLiteral("@a{sv} {}")};
            QProcess other;
            // setpriv takes on the other ids, drops the extra groups and then runs gdbus, so the
            // bus sees user 65534 as the caller.
            other.start(setpriv, QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                             QStringLiteral("--clear-groups"), gdbus}
                                     + call);
            QVERIFY(other.waitForStarted());
            // The activation answers from this process, so the event loop has to keep running
            // while gdbus waits. A blocking waitForFinished would hold up the answer.
            QTRY_VERIFY_WITH_TIMEOUT(other.state() == QProcess::NotRunning, 20000);
            QVERIFY2(other.exitCode() != 0, other.readAllStandardOutput().constData());
            // A failing exit code could also mean that gdbus never connected; the error name ties
            // it to a refusal.
            QVERIFY(QString::fromUtf8(other.readAllStandardError()).contains(QStringLiteral("AccessDenied")));
            QCOMPARE(requested.count(), 0);

            // The same call from this user goes through.
            QProcess own;
            own.start(gdbus, call);
            QVERIFY(own.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(own.state() == QProcess::NotRunning, 20000);
            QVERIFY2(own.exitCode() == 0, own.readAllStandardError().constData());
            QCOMPARE(requested.count(), 1);
            shared.unregisterObject(path);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("activation-shared-bus"));
        daemon.terminate();
        QVERIFY(daemon.waitForFinished());
    }

    void theLaunchersTokenReachesTheWindowBroughtForward_data()
    {
        QTest::addColumn<bool>("byBus"); // sent by the test itself rather than a later copy
        QTest::addColumn<QVariant>("token");
        QTest::addColumn<QByteArray>("onWindow"); // null: none
        QTest::addColumn<QByteArray>("message");  // null: none

        const QByteArray plain("openbox-4121-studio-Pelmora-7_TIME421337");
        QTest::newRow("a launcher's id") << false << QVariant(QString::fromLatin1(plain)) << plain
                                         << QByteArray("remove: ID=" + plain);
        // The property carries the id as it is, while the message puts a backslash before each
        // blank, quote and backslash.
        const QByteArray odd("say \"hi\"\\there_TIME5");
        QTest::newRow("blanks, quotes, backslashes: escaped")
            << false << QVariant(QString::fromLatin1(odd)) << odd << QByteArray("remove: ID=say\\ \\\"hi\\\"\\\\there_TIME5");
        // "remove: ID=" and the id fill two pieces exactly, the NUL last.
        const QByteArray twoPieces(28, 'q');
        // 11 bytes of prefix, 28 of id and the NUL make 40, two pieces of 20.
        QTest::newRow("ends on a piece's last byte") << false << QVariant(QString::fromLatin1(twoPieces)) << twoPieces
                                                     << QByteArray("remove: ID=" + twoPieces);
        const QByteArray longest(Platform::StartupNotification::longestToken, 'L');
        QTest::newRow("longest") << false << QVariant(QString::fromLatin1(longest)) << longest
                                 << QByteArray("remove: ID=" + longest);
        // One byte over the limit drops the token altogether instead of cutting it: nothing on the
        // window, nothing on the root.
        QTest::newRow("too long") << false << QVariant(QString(Platform::StartupNotification::longestToken + 1, u'L'))
                                  << QByteArray() << QByteArray();
        QTest::newRow("empty") << false << QVariant(QString()) << QByteArray() << QByteArray();
        QTest::newRow("not ASCII") << false << QVariant(QString::fromUtf8("zoë-1_TIME9")) << QByteArray() << QByteArray();
        // An invalid variant leaves the variable out of the second copy's environment, unlike the
        // empty row, which sets it.
        QTest::newRow("no token") << false << QVariant() << QByteArray() << QByteArray();
        // The running copy checks what any caller hands it.
        QTest::newRow("by bus: a launcher's id") << true << QVariant(QString::fromLatin1(plain)) << plain
                                                 << QByteArray("remove: ID=" + plain);
        QTest::newRow("by bus: a line break") << true << QVariant(QStringLiteral("one\ntwo")) << QByteArray() << QByteArray();
        // A number under the key shows that the value's type is checked as well as its text.
        QTest::newRow("by bus: not text") << true << QVariant(7) << QByteArray() << QByteArray();
    }
    void theLaunchersTokenReachesTheWindowBroughtForward()
    {
        QFETCH(bool, byBus);
        QFETCH(QVariant, token);
        QFETCH(QByteArray, onWindow);
        QFETCH(QByteArray, message);
        // The server is started by the first row that needs it and kept in the member for the
        // rest.
        if (!display) {
            QString whyNot;
            display = XServer::start({QSize(1280, 800), 1, true, false}, &whyNot);
            if (!display)
                QSKIP(qPrintable(whyNot));
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLocal8Bit(display->displayName()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Ids inherited from whatever started the tests would mix with the row's own token, so
        // both variables are removed first.
        environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
        environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        // Each row gets an identifier of its own, so no row can meet a copy or lock from the one
        // before.
        static int row = 0;
        const QString identifier = uniqueIdentifier("token") + QString::number(++row);
        QProcess *first = startProbe(identifier, environment, {QStringLiteral("--window")});
        QVERIFY(waitForLine(first, "running"));
        QVERIFY(waitForBusName(identifier));
        // Created after the first copy is up and before the hand-over, so the watcher misses
        // messages from that copy's start and hears those of the activation.
        StartupWatcher watcher(display->displayName());
        QVERIFY(watcher.isValid());

        if (byBus) {
            QDBusMessage call = QDBusMessage::createMethodCall(identifier, objectPath(identifier),
                                                               QStringLiteral("org.freedesktop.Application"),
                                                               QStringLiteral("Activate"));
            call << QVariantMap{{Platform::StartupNotification::startupIdKey.toString(), token}};
            QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, 20000);
            QVERIFY(QTest::qWaitFor([&] { return pending.isFinished(); }, 25000));
            // Rows with a refused token expect a normal reply too: a bad token is ignored, but the
            // activation still takes place.
            QCOMPARE(pending.reply().type(), QDBusMessage::ReplyMessage);
        } else {
            QProcessEnvironment launched = environment;
            if (token.isValid())
                launched.insert(QStringLiteral("DESKTOP_STARTUP_ID"), token.toString());
            // A GUI program like the application: Qt takes the id out of its environment.
            QProcess *second = startProbe(identifier, launched, {QStringLiteral("--window")});
            QVERIFY(second->waitForFinished(20000));
            QCOMPARE(second->exitCode(), 0);
        }
        // The window line has to come in this part of the output, since waitForLine dropped what
        // it read along with "running".
        const std::optional<QByteArray> output = outputUntil(first, "activated");
        QVERIFY(output);
        xcb_window_t window = XCB_WINDOW_NONE;
        // The number starts after the seven characters of "window ". Text that is no number
        // converts to 0, which is the same as no window and fails below.
        for (const QByteArray &line : output->split('\n'))
            if (line.startsWith("window "))
                window = xcb_window_t(line.mid(7).toULongLong());
        QVERIFY(window != XCB_WINDOW_NONE);

        // The probe had the server handle all it sent before it reported.
        QCOMPARE(watcher.messages(), message.isNull() ? QList<QByteArray>() : QList<QByteArray>{message});
        QCOMPARE(watcher.startupId(window), onWindow);
    }

    void secondCallInTheHoldingProcessReturnsAtOnce()
    {
        Options options = defaultOptions();
        options.bundleIdentifier = uniqueIdentifier("inprocess");
        // The guard runs inside the test process here, so no earlier test may have called enforce;
        // the others use probes.
        QCOMPARE(lockDescriptor(), -1);
        enforce(options);
        const int held = lockDescriptor();
        QVERIFY(held >= 0);
        // A second copy of this program, had it started, would meet the held lock.
        const QByteArray path = QFile::encodeName(lockFilePath(options.lockFolder, options.bundleIdentifier));
        // Each open makes its own lock owner, even within one process, so this attempt is refused
        // just as another program's would be. Without O_CREAT it also shows that the file exists.
        const int other = ::open(path.constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(other >= 0);
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), -1);
        ::close(other);

        // A guard that opened and locked the file again would meet its own lock, as the attempt
        // above did, and take itself for another copy. The unchanged descriptor shows that it
        // returns early.
        enforce(options);
        QCOMPARE(lockDescriptor(), held);
    }
};

PELMORA_TEST_MAIN_CORE(SingleInstanceTest)
#include "tst_SingleInstance.moc"
