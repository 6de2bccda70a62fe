// The actions as the session bus offers them: arguments and answers in bus types, each
// failure a named error, options checked, and callers of another user refused.
#include "Pelmora/automation/IntentsService.h"
#include "Platform/Paths.h"
#include "support/TestEnvironment.h"

#include "Pelmora/automation/IntentsTestSupport.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A and B name the two displays that each Served connects. Tests pass them to shownKey() and
// place() to say which display they mean.
const QString A = u"00000000-0000-0000-0000-00000000000A"_s;
const QString B = u"00000000-0000-0000-0000-00000000000B"_s;
const QString bundle = u"com.example.IntentsTest"_s;
// Ends in a dot so a test appends just the last part: errors + "NotFound" gives
// com.example.IntentsTest.Error.NotFound.
const QString errors = bundle + u".Error."_s;

// Pack "p" (x, y with files, z without) bought, "q" in the shop only; two displays.
struct Served : IntentsFixture {
    // Separate from sessionBus(), which call() sends through, so caller and service are two
    // clients of the bus. It is declared before service because the service is constructed with
    // it.
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"intents-service"_s);
    std::unique_ptr<IntentsService> service = std::make_unique<IntentsService>(connection, bundle);

    Served()
    {
        // q/x has a file but its pack is not bought, so a refusal of q/x comes from ownership. p/z
        // is owned but has no file, so it reaches the later failure.
        own({pack(u"p"_s, true, false, {u"x"_s, u"y"_s, u"z"_s}), pack(u"q"_s, true, false, {u"x"_s})},
            {u"p/x"_s, u"p/y"_s, u"q/x"_s}, {u"p"_s});
        connect({A, B});
        download(u"p/x"_s);
        download(u"p/y"_s);
    }
    ~Served()
    {
        // The service goes first, while the connection it was built on is still open.
        // Disconnecting by name matters too: connectToBus() hands back an existing connection of
        // the same name, so the next Served would otherwise inherit this one.
        service.reset();
        QDBusConnection::disconnectFromBus(u"intents-service"_s);
    }

    // The reply to one call from another connection of this process, once it arrives.
    static QDBusMessage call(const QString &method, const QVariantList &arguments = {},
                             const QString &interface = IntentsService::interfaceName(bundle), bool autoStart = false)
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(bundle, IntentsService::objectPath(bundle), interface, method);
        message.setArguments(arguments);
        // Off by default, so the bus does not try to launch a program for an unowned name. One
        // test turns it on to see that nothing is launched.
        message.setAutoStartService(autoStart);
        // The service answers from this thread's event loop, so a blocking call would hold up its
        // own reply. The wait below runs the loop, and its 25 seconds outlast the call's 20, so a
        // lost reply ends as a timeout error.
        QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(message, 20000);
        (void)QTest::qWaitFor([&] { return pending.isFinished(); }, 25000);
        // If the call is still pending, this is a message of type InvalidMessage, neither a reply
        // nor an error.
        return pending.reply();
    }

    // An error or a reply without arguments also gives an empty list. A test that expects
    // emptiness must therefore check the reply's type separately.
    static QList<DBusWallpaper> wallpapers(const QDBusMessage &reply)
    {
        QList<DBusWallpaper> list;
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            reply.arguments().first().value<QDBusArgument>() >> list;
        return list;
    }
};

// Text for QVERIFY2 when a reply was expected: the error's name and message. Everything that is
// not an error reads "a reply", even an invalid message.
QString describe(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorName() + u": "_s + reply.errorMessage()
                                                      : u"a reply"_s;
}

} // namespace

class IntentsServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        // Done once before any test, since the tests read DBusWallpaper, DBusOptionCase and
        // DBusShortcut values out of bus arguments.
        IntentsService::registerTypes();
        WallpaperFocusFilter::readFromRecord();
    }

    void actionsAnswerInBusTypes()
    {
        // The steps share this one fixture and build on each other: the wallpaper set first is
        // what the later query returns and what is marked as a favourite.
        Served f;
        QVERIFY(f.service->start());

        // The empty second argument is accepted as "no edition given". The call names no display,
        // and both change.
        QDBusMessage reply = f.call(u"SetWallpaper"_s, {u"p/x"_s, u""_s});
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(describe(reply)));
        QCOMPARE(f.shownKey(A), u"p/x"_s);
        QCOMPARE(f.shownKey(B), u"p/x"_s);

        reply = f.call(u"GetCurrentWallpaper"_s);
        // An array of structs, each holding three strings and a byte array.
        QCOMPARE(reply.signature(), u"a(sssay)"_s);
        const QList<DBusWallpaper> current = f.wallpapers(reply);
        // Two displays show p/x, yet it is listed once: the answer holds distinct wallpapers, not
        // one entry per display.
        QCOMPARE(current.size(), 1);
        QCOMPARE(current.first().id, u"p/x"_s);
        QCOMPARE(current.first().packName, u"p"_s);

        // An id that matches nothing is left out without an error, and the answer does not follow
        // the order asked: p/y, ../etc, p/x comes back as p/x, p/y.
        reply = f.call(u"Entities"_s, {QStringList{u"p/y"_s, u"../etc"_s, u"p/x"_s}});
        const QList<DBusWallpaper> found = f.wallpapers(reply);
        QCOMPARE(found.size(), 2);
        QCOMPARE(found[0].id, u"p/x"_s);
        QCOMPARE(found[1].id, u"p/y"_s);
        // A capital Y still finds p/y's lower-case name, so the search ignores case.
        QCOMPARE(f.wallpapers(f.call(u"EntitiesMatching"_s, {u"Y"_s})).size(), 1);
        QCOMPARE(f.wallpapers(f.call(u"SuggestedEntities"_s)).size(), 2);

        // Interval and source travel as raw strings, the same spelling that Options returns as
        // rawValue below.
        reply = f.call(u"SetShuffle"_s, {true, u"sixHours"_s, u"favourites"_s});
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(describe(reply)));
        QCOMPARE(f.shuffle().interval(), Shuffle::Interval::sixHours);
        QCOMPARE(f.shuffle().source(), Shuffle::Source::favourites);
        QVERIFY(f.shuffle().isOn());

        reply = f.call(u"FavouriteCurrentWallpaper"_s);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(describe(reply)));
        // p/x is still the current wallpaper here, so turning shuffle on did not replace it.
        QCOMPARE(f.favourites().keys(), QStringList{u"p/x"_s});

        reply = f.call(u"Options"_s, {u"ShuffleIntervalOption"_s});
        // The reply carries two arguments: the option's title first, then the list of its cases.
        QCOMPARE(reply.arguments().value(0).toString(), u"How Often"_s);
        QList<DBusOptionCase> cases;
        reply.arguments().value(1).value<QDBusArgument>() >> cases;
        QCOMPARE(cases.size(), 4);
        QCOMPARE(cases[1].rawValue, u"sixHours"_s);
        QCOMPARE(cases[1].title, u"Every 6 hours"_s);

        reply = f.call(u"Shortcuts"_s);
        QList<DBusShortcut> shortcuts;
        reply.arguments().value(0).value<QDBusArgument>() >> shortcuts;
        QCOMPARE(shortcuts.size(), 3);
        QVERIFY(shortcuts[0].phrases.first().endsWith(AppDelegate::displayName()));
    }

    // The README's calls, run as written (with this test's names on the bus), answer with
    // text a person can read: the wallpaper's name, title and pack, not the swatch's bytes.
    void theReadmeCallsAnswerInWords()
    {
        Served f;
        QVERIFY(f.service->start());
        QVERIFY(f.call(u"SetWallpaper"_s, {u"p/x"_s, u""_s}).type() == QDBusMessage::ReplyMessage);
        QVERIFY(!f.wallpapers(f.call(u"GetCurrentWallpaper"_s)).isEmpty());

        QFile readme(QStringLiteral(PELMORA_SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        QStringList script;
        // Lines are picked by how they begin: the variable, the helper function and the call. The
        // count of three below fails if the README drops or rewords one of them, or gains another
        // that matches.
        for (const QString &line : QString::fromUtf8(readme.readAll()).split(u'\n')) {
            if (line.startsWith(u"intents="_s) || line.startsWith(u"words()"_s))
                script.append(line);
            if (line.startsWith(u"$intents.GetCurrentWallpaper"_s))
                script.append(line);
        }
        QCOMPARE(script.size(), 3);
        QString text = script.join(u'\n');
        // The longer interface name is replaced before the bare bus name, which is its beginning.
        // The other way round, the bare name's replacement would break up the interface name
        // before it could be matched.
        text.replace(u"com.corvelquillmarsh.Pelmora.Intents"_s, IntentsService::interfaceName(bundle));
        text.replace(u"/com/corvelquillmarsh/Pelmora/Intents"_s, IntentsService::objectPath(bundle));
        text.replace(u"com.corvelquillmarsh.Pelmora"_s, bundle);

        // The service answers from this process's loop: the call runs beside it.
        QProcess shell;
        // All lines go to one shell, so the variable and function defined by the first two are
        // there for the call.
        shell.start(u"bash"_s, {u"-c"_s, text});
        QVERIFY(shell.waitForStarted());
        // This polls while running the event loop. waitForFinished() would block the loop, and the
        // service could not answer the shell.
        QTRY_VERIFY_WITH_TIMEOUT(shell.state() == QProcess::NotRunning, 30000);
        const QString answer = QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
        QCOMPARE(shell.exitCode(), 0);
        QVERIFY2(answer.startsWith(u"([('p/x', '"_s) && answer.endsWith(u"')],)"_s), qPrintable(answer));
        // GVariant text writes a filled byte array with the word byte and an empty one as @ay [],
        // so either would mean the swatch was printed.
        QVERIFY2(!answer.contains(u"byte"_s) && !answer.contains(u"@ay"_s), qPrintable(answer));
    }

    void failuresAreNamedErrors_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("message"); // empty: any

        // Malformed arguments get the standard bus error, while refusals that depend on the app's
        // state get a name under the bundle's own prefix.
        const QString invalid = u"org.freedesktop.DBus.Error.InvalidArgs"_s;
        QTest::newRow("not in your packs") << "SetWallpaper" << QVariantList{u"q/x"_s, u""_s} << errors + u"NotFound"_s
                                           << "That wallpaper isn't in your packs.";
        // The edition "dark" passes here and the call fails on the missing file. The next row's
        // "Dark" is refused as an argument, so spelling is matched exactly.
        QTest::newRow("no file yet") << "SetWallpaper" << QVariantList{u"p/z"_s, u"dark"_s}
                                     << errors + u"Unavailable"_s << "It isn't available to set yet.";
        QTest::newRow("title for an edition") << "SetWallpaper" << QVariantList{u"p/x"_s, u"Dark"_s} << invalid << "";
        QTest::newRow("model edition") << "SetFocusFilter" << QVariantList{u"p/x"_s, u"appearance"_s} << invalid << "";
        QTest::newRow("model interval") << "SetShuffle" << QVariantList{true, u"six-hours"_s, u""_s} << invalid << "";
        QTest::newRow("unknown source") << "SetShuffle" << QVariantList{true, u""_s, u"everything"_s} << invalid << "";
        QTest::newRow("too few arguments") << "SetWallpaper" << QVariantList{u"p/x"_s} << invalid << "";
        // The string "true" is not converted to a boolean.
        QTest::newRow("wrong argument type") << "SetShuffle" << QVariantList{u"true"_s, u""_s, u""_s} << invalid << "";
        QTest::newRow("unknown option type") << "Options" << QVariantList{u"Edition"_s} << invalid << "";
        QTest::newRow("nothing placed") << "FavouriteCurrentWallpaper" << QVariantList{} << errors + u"NoWallpaper"_s
                                        << "The main display isn't showing one of your wallpapers.";
        QTest::newRow("no such method") << "Reboot" << QVariantList{} << "org.freedesktop.DBus.Error.UnknownMethod" << "";
        // The id is checked before the Focus record is written.
        QTest::newRow("Focus wallpaper not in your packs") << "SetFocusFilter" << QVariantList{u"q/x"_s, u""_s}
                                                           << errors + u"NotFound"_s
                                                           << "That wallpaper isn't in your packs.";
        // About four million characters, still small enough for the bus to carry, so the refusal
        // comes from the service. InvalidArgs instead of NotFound shows that length is checked
        // before the id is looked up.
        const QString overlong = u"p/"_s + QString(4 * 1024 * 1024, u'x');
        const QString bounded = u"A text argument is at most 256 characters long."_s;
        QTest::newRow("overlong Focus id") << "SetFocusFilter" << QVariantList{overlong, u""_s} << invalid << bounded;
        // 257 is the first length refused; textUpToTheBoundIsServed covers 256. A wrong edition is
        // also InvalidArgs, so the message is what tells the two apart.
        QTest::newRow("overlong edition") << "SetFocusFilter" << QVariantList{u"p/x"_s, QString(257, u'a')} << invalid
                                          << bounded;
        QTest::newRow("overlong id") << "SetWallpaper" << QVariantList{overlong, u""_s} << invalid << bounded;
        QTest::newRow("overlong search") << "EntitiesMatching" << QVariantList{QString(257, u'x')} << invalid
                                         << bounded;
        // One overlong id refuses the whole list, although the other is valid. An id that is
        // merely unknown is skipped instead.
        QTest::newRow("overlong id in a list") << "Entities" << QVariantList{QStringList{u"p/x"_s, overlong}}
                                               << invalid << bounded;
        QTest::newRow("overlong option type") << "Options" << QVariantList{QString(257, u'E')} << invalid << bounded;
    }
    void failuresAreNamedErrors()
    {
        QFETCH(QString, method);
        QFETCH(QVariantList, arguments);
        QFETCH(QString, error);
        QFETCH(QString, message);
        // Each row gets a fresh fixture with nothing placed, which the NoWallpaper row depends on.
        Served f;
        QVERIFY(f.service->start());
        const QDBusMessage reply = f.call(method, arguments);
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), error);
        if (!message.isEmpty())
            QCOMPARE(reply.errorMessage(), message);
        // A failed call must leave no trace: no wallpaper set and no Focus record written.
        QVERIFY(f.workspace.sets.isEmpty());
        QVERIFY(!QFile::exists(WallpaperFocusFilter::Record::path()));
    }

    void textUpToTheBoundIsServed()
    {
        Served f;
        QVERIFY(f.service->start());
        const QDBusMessage reply = f.call(u"EntitiesMatching"_s, {QString(256, u'x')});
        // Checked before the list, because wallpapers() would also give an empty list for an
        // error.
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(describe(reply)));
        QVERIFY(f.wallpapers(reply).isEmpty());
    }

    void aShopThatCouldNotLoadIsNotReady()
    {
        Served f;
        QVERIFY(f.service->start());
        // Set after start(), so the service is on the bus and it is the action itself that reports
        // the failed shop.
        f.shop().setState(Shop::State::failed(u"No catalogue."_s));
        const QDBusMessage reply = f.call(u"ShuffleWallpaper"_s);
        QCOMPARE(reply.errorName(), errors + u"NotReady"_s);
        QCOMPARE(reply.errorMessage(), u"Still starting. Try again in a moment."_s);
        // The query answers nothing rather than failing.
        QCOMPARE(f.call(u"SuggestedEntities"_s).type(), QDBusMessage::ReplyMessage);
    }

    void theFocusFilterKeepsWhatItWasLastGiven()
    {
        Served f;
        QVERIFY(f.service->start());
        // Gives the display a wallpaper of its own, so that lifting the filter has something to
        // return to.
        f.place(A, u"p/y"_s);
        QDBusMessage reply = f.call(u"SetFocusFilter"_s, {u"p/x"_s, u"light"_s});
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(describe(reply)));
        QCOMPARE(f.shownKey(A), u"p/x"_s);
        // The record is readable and writable by its owner alone.
        QCOMPARE(fileMode(WallpaperFocusFilter::Record::path()), 0600);

        reply = f.call(u"GetFocusFilter"_s);
        // Id, edition, title and pack name. Only these four are compared; whatever follows them in
        // the reply is left out.
        QCOMPARE(reply.arguments().mid(0, 4), (QVariantList{u"p/x"_s, u"light"_s, u"x"_s, u"p"_s}));

        // An empty id lifts the filter: A goes back to p/y, and the empty edition reads back as
        // "automatic".
        reply = f.call(u"SetFocusFilter"_s, {u""_s, u""_s});
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(describe(reply)));
        QVERIFY(!f.shuffle().focus());
        QCOMPARE(f.shownKey(A), u"p/y"_s);
        QCOMPARE(f.call(u"GetFocusFilter"_s).arguments().mid(0, 3),
                 (QVariantList{u""_s, u"automatic"_s, u"No wallpaper"_s}));
        // What a later start reads.
        QCOMPARE(awaitTask(WallpaperFocusFilter::current()).value->wallpaper, std::nullopt);
        // Removed so the record does not outlast this test; failuresAreNamedErrors asserts that
        // none exists.
        QFile::remove(WallpaperFocusFilter::Record::path());
    }

    void onlyTheServedUserIsAnswered()
    {
        Served f;
        QVERIFY(f.service->start());
        // The calls still come from this process, so moving the served user to the next uid makes
        // the caller the stranger.
        f.service->host().setServedUser(uint(::getuid()) + 1);
        const QDBusMessage reply = f.call(u"SetWallpaper"_s, {u"p/x"_s, u""_s});
        QCOMPARE(reply.errorName(), u"org.freedesktop.DBus.Error.AccessDenied"_s);
        QVERIFY(f.workspace.sets.isEmpty());
        // Introspection tells nothing private: anyone may read it.
        const QDBusMessage xml = f.call(u"Introspect"_s, {}, u"org.freedesktop.DBus.Introspectable"_s);
        QVERIFY(xml.arguments().value(0).toString().contains(u"<method name=\"SetFocusFilter\">"_s));
    }

    void aProcessOfAnotherUserIsRefused()
    {
        const QString gdbus = QStandardPaths::findExecutable(u"gdbus"_s);
        const QString setpriv = QStandardPaths::findExecutable(u"setpriv"_s);
        // Only root can switch to another uid with setpriv.
        if (::getuid() != 0 || gdbus.isEmpty() || setpriv.isEmpty())
            QSKIP("Needs root, gdbus and setpriv to call as another user");
        // A bus of its own that lets any user connect, as a shared bus might.
        TestEnvironment here;
        QFile config(here.path(u"bus.conf"_s));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // EXTERNAL authentication ties each client to its real uid, and the policy lets every user
        // connect, send and own names. A refusal therefore has to come from the service, not from
        // the bus.
        config.write("<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                     "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        // Closing flushes the text to disk before the daemon reads it.
        config.close();
        QProcess daemon;
        // --nofork keeps the daemon as this QProcess's own child, so terminate() reaches it. The
        // printed address is how the test learns where to connect.
        daemon.start(u"dbus-daemon"_s, {u"--config-file="_s + config.fileName(), u"--nofork"_s, u"--print-address"_s});
        QVERIFY(daemon.waitForStarted());
        QTRY_VERIFY(daemon.canReadLine());
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();

        {
            Served f;
            QDBusConnection shared = QDBusConnection::connectToBus(address, u"shared-bus"_s);
            QVERIFY(shared.isConnected());
            // Served is already on the test's bus; this copy answers on the shared one.
            IntentsService service(shared, bundle);
            QVERIFY(service.start());

            // Both users run exactly these arguments, so the uid is the only difference between
            // the refused call and the accepted one.
            const QStringList call{u"call"_s, u"--address"_s, address, u"--dest"_s, bundle, u"--object-path"_s,
                                   IntentsService::objectPath(bundle), u"--method"_s,
                                   IntentsService::interfaceName(bundle) + u".SetWallpaper"_s, u"p/x"_s, u""_s};
            QProcess other;
            // Runs gdbus as uid and gid 65534 with no supplementary groups left over from root.
            other.start(setpriv, QStringList{u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, gdbus} + call);
            QVERIFY(other.waitForStarted());
            // The service lives in this process, so the loop has to keep running until gdbus
            // exits.
            QTRY_VERIFY_WITH_TIMEOUT(other.state() == QProcess::NotRunning, 20000);
            QVERIFY2(other.exitCode() != 0, other.readAllStandardOutput().constData());
            QVERIFY(QString::fromUtf8(other.readAllStandardError()).contains(u"AccessDenied"_s));
            QVERIFY(f.workspace.sets.isEmpty());

            // The same call from this user goes through.
            QProcess own;
            own.start(gdbus, call);
            QVERIFY(own.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(own.state() == QProcess::NotRunning, 20000);
            QVERIFY2(own.exitCode() == 0, own.readAllStandardError().constData());
            // The service on the shared bus acts on the same app state as the fixture, so f sees
            // the change.
            QCOMPARE(f.shownKey(A), u"p/x"_s);
        }
        // Runs after the block has destroyed the service and the local handle that used this
        // connection.
        QDBusConnection::disconnectFromBus(u"shared-bus"_s);
        daemon.terminate();
        QVERIFY(daemon.waitForFinished());
    }

    void theNameBelongsToOneCopyAndIsNeverStartedOnDemand()
    {
        {
            Served f;
            // The single-instance listener of this process may hold the name already.
            QVERIFY(f.connection.registerService(bundle));
            QVERIFY(f.service->start());
            QCOMPARE(f.call(u"GetCurrentWallpaper"_s).type(), QDBusMessage::ReplyMessage);
        }
        {
            // Another process's name is never taken over.
            QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"other-copy"_s);
            // The bus sees each connection as a separate owner, so a second one in this process
            // can stand in for another copy.
            QVERIFY(other.registerService(bundle));
            Served f;
            QVERIFY(!f.service->start());
            // Given up here so that nobody owns the name when the last call below is made.
            other.unregisterService(bundle);
            QDBusConnection::disconnectFromBus(u"other-copy"_s);
        }
        // Without a running copy the caller hears so at once: nothing starts one.
        const QDBusMessage reply =
            Served::call(u"GetCurrentWallpaper"_s, {}, IntentsService::interfaceName(bundle), true);
        // Auto-start was allowed for this call, so this error means the bus knew of no program to
        // launch for the name. Both fixtures are gone by now, which is why call() is static.
        QCOMPARE(reply.errorName(), u"org.freedesktop.DBus.Error.ServiceUnknown"_s);
    }
};

PELMORA_TEST_MAIN_GUI(IntentsServiceTest)
#include "tst_IntentsService.moc"
