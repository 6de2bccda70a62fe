// A display of the test's own lives as long as the test: a server that started afresh
// whenever its last client left would forget what was set on it, and refuse the clients
// connecting while it did.
#include "support/PrivateDisplay.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QScopeGuard>

#include <xcb/xcb.h>

namespace {

// The sockets the server holds: its listeners and one per client.
int socketsOf(qint64 pid)
{
    int sockets = 0;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System))
        sockets += QFile::symLinkTarget(fds.filePath(fd)).contains(QLatin1String("socket:"));
    return sockets;
}

xcb_atom_t atom(xcb_connection_t *c, const char *name, bool create)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, !create, uint16_t(qstrlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

} // namespace

class PrivateDisplayTest : public QObject
{
    Q_OBJECT

private slots:
    void outlivesItsLastClient()
    {
        PrivateDisplay display;
        QVERIFY(display.start());
        const QByteArray name = qgetenv("DISPLAY");
        QTRY_VERIFY(socketsOf(display.processId()) > 0);
        const int listening = socketsOf(display.processId());

        xcb_connection_t *first = xcb_connect(name.constData(), nullptr);
        QVERIFY(!xcb_connection_has_error(first));
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(first)).data->root;
        const xcb_atom_t mark = atom(first, "PELMORA_PRIVATE_DISPLAY_MARK", true);
        QVERIFY(mark != XCB_ATOM_NONE);
        const char value[] = "here";
        xcb_change_property(first, XCB_PROP_MODE_REPLACE, root, mark, XCB_ATOM_STRING, 8, sizeof value - 1, value);
        std::free(xcb_get_input_focus_reply(first, xcb_get_input_focus(first), nullptr));
        xcb_disconnect(first);
        // The server has closed the client's socket: it saw the last client leave.
        QTRY_COMPARE(socketsOf(display.processId()), listening);

        xcb_connection_t *next = xcb_connect(name.constData(), nullptr);
        const auto close = qScopeGuard([next] { xcb_disconnect(next); });
        QVERIFY(!xcb_connection_has_error(next));
        QCOMPARE(atom(next, "PELMORA_PRIVATE_DISPLAY_MARK", false), mark);
        xcb_get_property_reply_t *property = xcb_get_property_reply(
            next, xcb_get_property(next, false, root, mark, XCB_ATOM_STRING, 0, 16), nullptr);
        QVERIFY(property);
        const QByteArray read(static_cast<const char *>(xcb_get_property_value(property)),
                              xcb_get_property_value_length(property));
        std::free(property);
        QCOMPARE(read, QByteArray("here"));
    }
};

PELMORA_TEST_MAIN_CORE(PrivateDisplayTest)
#include "tst_PrivateDisplay.moc"
