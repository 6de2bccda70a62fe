/*
 * Checks startup notification against a live X server: which ids are accepted, how the closing
 * message is escaped and cut up, and when a window receives its _NET_STARTUP_ID. The value tests
 * call plain functions. The window tests put an id in a Scope, call beforeShow() and
 * requestActivate() while it lives, and read the property back from the server. Order matters
 * there: the scope must be open before either call, and beforeShow() comes ahead of show().
 * Without Qt's xcb platform the whole run is skipped.
 */
#include "Platform/session/StartupNotification.h"
#include "support/TestEnvironment.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

using namespace Platform::StartupNotification;

namespace {

// Owns an xcb reply, which the caller must release with free(). The deleter is a function pointer,
// so each use has to pass std::free as the second argument.
template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Null when Qt isn't running on X11. initTestCase() skips the run in that case, so the other
// callers use the result unchecked. The connection stays Qt's and must not be closed here.
xcb_connection_t *qtConnection()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The 0 asks the server to create the atom if nobody has used the name yet, so none comes back
// just when the request fails. Atoms belong to the server, not to a connection, so one fetched on
// the watcher's connection also fits what Qt sets.
xcb_atom_t atom(xcb_connection_t *connection, const QByteArray &name)
{
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// _NET_STARTUP_ID as the X server holds it; null when the window has none.
QByteArray startupIdOf(QWindow &window)
{
    xcb_connection_t *connection = qtConnection();
    // Asking for winId() creates the native window if there is none yet. The length of 1024 is in
    // 32-bit units, so up to 4096 bytes are read.
    const xcb_get_property_cookie_t cookie = xcb_get_property(
        connection, 0, xcb_window_t(window.winId()), atom(connection, "_NET_STARTUP_ID"), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    // The server reports a missing property with type none. The null result stays distinct from a
    // property that is present but empty, and the tests rely on isNull() for that.
    if (!reply || reply->type == XCB_ATOM_NONE)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

// Takes a variant, not a string, so that a test can also hand over a value of the wrong type.
QVariantMap withStartupId(const QVariant &id)
{
    return {{startupIdKey.toString(), id}};
}

} // namespace

class StartupNotificationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != u"xcb" || !qtConnection())
            QSKIP("Runs on X11 (the tests' Xvfb)");
    }

    void tokensFromOutsideAreChecked_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("usable");
        QTest::newRow("a launcher's id") << "openbox-812-studio-Pelmora-3_TIME1234567" << true;
        QTest::newRow("blanks, quotes and backslashes") << "my \"launcher\"\\x_TIME5" << true;
        QTest::newRow("longest") << QString(longestToken, u'a') << true;
        // The limit is inclusive: longestToken characters pass, one more fails.
        QTest::newRow("one too long") << QString(longestToken + 1, u'a') << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("not ASCII") << QString::fromUtf8("zoë_TIME1") << false;
        QTest::newRow("line break") << "first\nsecond" << false;
        QTest::newRow("tab") << "a\tb" << false;
        // Delete is within ASCII but is a control character, so a check for ASCII alone would let
        // it through.
        QTest::newRow("delete") << "a\x7f" << false;
    }
    void tokensFromOutsideAreChecked()
    {
        QFETCH(QString, token);
        QFETCH(bool, usable);
        QCOMPARE(isUsableToken(token), usable);

        // What a later copy hands on from its environment is held to the same rule.
        QProcessEnvironment environment;
        // Both variables hold the same token, so the data has either two entries or none.
        environment.insert(QStringLiteral("DESKTOP_STARTUP_ID"), token);
        environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), token);
        const QVariantMap data = platformData(environment);
        QCOMPARE(data.value(startupIdKey.toString()), usable ? QVariant(token) : QVariant());
        QCOMPARE(data.value(activationTokenKey.toString()), usable ? QVariant(token) : QVariant());
        QCOMPARE(data.size(), usable ? 2 : 0);
    }

    void theLaunchEndsWithAnEscapedRemoveMessage_data()
    {
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("plain") << QByteArray("xterm-1_TIME9") << QByteArray("remove: ID=xterm-1_TIME9");
        QTest::newRow("blank") << QByteArray("a b") << QByteArray("remove: ID=a\\ b");
        QTest::newRow("quote") << QByteArray("a\"b") << QByteArray("remove: ID=a\\\"b");
        QTest::newRow("backslash") << QByteArray("a\\b") << QByteArray("remove: ID=a\\\\b");
        // Equals signs and colons need no backslash, even when the id itself looks like a key.
        QTest::newRow("equals and colon stay") << QByteArray("ID=x:y") << QByteArray("remove: ID=ID=x:y");
    }
    void theLaunchEndsWithAnEscapedRemoveMessage()
    {
        QFETCH(QByteArray, id);
        QFETCH(QByteArray, message);
        QCOMPARE(removeMessage(id), message);
    }

    void messagesGoInPiecesOfTwentyBytesEndingInNul_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("pieces");
        QTest::newRow("short") << 5 << 1;
        // 19 characters and the NUL make exactly 20 bytes.
        QTest::newRow("its NUL fills the first piece") << 19 << 1;
        // 20 characters and the NUL make 21 bytes, so a second piece carries the NUL and 19 bytes
        // of padding.
        QTest::newRow("its NUL needs a second piece") << 20 << 2;
        // 61 characters and the NUL make 62 bytes: four pieces, 80 bytes, the last 18 of them
        // padding.
        QTest::newRow("several") << 61 << 4;
    }
    void messagesGoInPiecesOfTwentyBytesEndingInNul()
    {
        QFETCH(int, length);
        QFETCH(int, pieces);
        QByteArray message;
        for (int i = 0; i < length; ++i)
            message += char('a' + i % 26);
        const QList<QByteArray> sent = messagePieces(message);
        QCOMPARE(sent.size(), pieces);
        QByteArray joined;
        for (const QByteArray &piece : sent) {
            QCOMPARE(piece.size(), 20);
            joined += piece;
        }
        // The text, its NUL, then nothing but padding: no NUL comes before the end.
        QCOMPARE(joined.left(length), message);
        // A reader stops at the first NUL, so one any earlier would cut the message short.
        QCOMPARE(joined.indexOf('\0'), length);
        QCOMPARE(joined.mid(length), QByteArray(joined.size() - length, '\0'));
    }

    // The window manager reads the id as it maps a window: it must be there before the map.
    void aNewWindowCarriesTheIdBeforeItIsMapped()
    {
        xcb_connection_t *qt = qtConnection();
        QWindow window;
        window.resize(120, 80);
        // Creates the native window without mapping it, so the watcher can subscribe before there
        // is anything to miss.
        const auto id = xcb_window_t(window.winId());
        // A connection of the test's own sees the window's events in the server's order.
        const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> watcher(xcb_connect(nullptr, nullptr),
                                                                                  &xcb_disconnect);
        QVERIFY(!xcb_connection_has_error(watcher.get()));
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        // Each client has its own event mask on a window, so this leaves Qt's selection as it was.
        xcb_change_window_attributes(watcher.get(), id, XCB_CW_EVENT_MASK, &mask);
        // Waiting for this reply also ensures that the server has handled the event selection
        // above before Qt sets the id or maps the window.
        const xcb_atom_t startupAtom = atom(watcher.get(), "_NET_STARTUP_ID");

        {
            const Scope launch(withStartupId(QStringLiteral("launcher-1_TIME77")));
            beforeShow(&window);
            window.show();
            window.raise();
            requestActivate(&window);
        }
        QTRY_VERIFY(window.isExposed());
        // The focus is of no interest, only the round trips. The first makes the server finish
        // everything Qt has sent; the second brings the resulting events into the watcher's queue
        // ahead of its reply. The loop below reads that queue without going to the socket, so in
        // the other order, or without these, it could miss events.
        std::free(xcb_get_input_focus_reply(qt, xcb_get_input_focus(qt), nullptr));
        std::free(xcb_get_input_focus_reply(watcher.get(), xcb_get_input_focus(watcher.get()), nullptr));

        // Positions in the order of the server's events; -1 means not seen.
        int propertyAt = -1, mapAt = -1, startupChanges = 0;
        int index = 0;
        while (xcb_generic_event_t *event = xcb_poll_for_queued_event(watcher.get())) {
            // The top bit marks events sent by another client, so it is masked off to leave the
            // plain type.
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_PROPERTY_NOTIFY && reinterpret_cast<xcb_property_notify_event_t *>(event)->atom == startupAtom) {
                ++startupChanges;
                if (propertyAt < 0)
                    propertyAt = index;
            }
            if (type == XCB_MAP_NOTIFY && mapAt < 0)
                mapAt = index;
            ++index;
            std::free(event);
        }
        QVERIFY2(propertyAt >= 0, "the id was never set");
        QVERIFY2(mapAt >= 0, "the window was never mapped");
        QVERIFY(propertyAt < mapAt);
        // Set once: a window manager that follows the property is not told twice.
        QCOMPARE(startupChanges, 1);
        QCOMPARE(startupIdOf(window), QByteArray("launcher-1_TIME77"));
    }

    void aWindowAlreadyShownTakesTheIdWhenBroughtForward()
    {
        QWindow window;
        window.resize(120, 80);
        window.show();
        QTRY_VERIFY(window.isExposed());
        // Shown outside any scope, the window has no id, so the one found later must come from
        // requestActivate().
        QVERIFY(startupIdOf(window).isNull());
        {
            const Scope launch(withStartupId(QStringLiteral("again-2_TIME78")));
            requestActivate(&window);
        }
        QCOMPARE(startupIdOf(window), QByteArray("again-2_TIME78"));
    }

    void onlyTheActivationsOwnWindowsUseItsToken_data()
    {
        QTest::addColumn<QVariant>("id");
        QTest::newRow("a line break") << QVariant(QStringLiteral("a\nb"));
        QTest::newRow("too long") << QVariant(QString(longestToken + 1, u'x'));
        QTest::newRow("not text") << QVariant(42);
        // The bytes would pass as text, so it is the type that rules them out.
        QTest::newRow("bytes, not text") << QVariant(QByteArray("bytes_TIME1"));
        QTest::newRow("none") << QVariant();
    }
    void onlyTheActivationsOwnWindowsUseItsToken()
    {
        QFETCH(QVariant, id);
        QWindow window;
        window.resize(120, 80);
        {
            // The row without a value gives an empty map: an activation that brings no id at all.
            const Scope launch(id.isValid() ? withStartupId(id) : QVariantMap());
            beforeShow(&window);
            window.show();
            requestActivate(&window);
        }
        QTRY_VERIFY(window.isExposed());
        QVERIFY(startupIdOf(window).isNull());

        // Nor does a window brought forward after an activation ended use its id.
        QWindow later;
        later.resize(120, 80);
        {
            // Opened and closed with no window in between, so the id is never used and must end
            // with the scope.
            const Scope launch(withStartupId(QStringLiteral("spent-3_TIME79")));
        }
        beforeShow(&later);
        later.show();
        requestActivate(&later);
        QTRY_VERIFY(later.isExposed());
        QVERIFY(startupIdOf(later).isNull());
    }

    void onlyTheFirstWindowBroughtForwardTakesTheId()
    {
        QWindow first, second;
        first.resize(120, 80);
        second.resize(120, 80);
        {
            const Scope launch(withStartupId(QStringLiteral("once-4_TIME80")));
            beforeShow(&first);
            first.show();
            requestActivate(&first);
            // The scope is still open and its id valid, but the first window has used it up, so
            // the same calls leave this one without.
            beforeShow(&second);
            second.show();
            requestActivate(&second);
        }
        QTRY_VERIFY(first.isExposed() && second.isExposed());
        QCOMPARE(startupIdOf(first), QByteArray("once-4_TIME80"));
        QVERIFY(startupIdOf(second).isNull());
    }
};

PELMORA_TEST_MAIN_GUI(StartupNotificationTest)
#include "tst_StartupNotification.moc"
