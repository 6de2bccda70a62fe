/*
 * Runs a private Xorg on the dummy video driver, with a chosen screen size, monitor layout and, if
 * asked, openbox as window manager. launch starts the server, learns its display number, shapes
 * the screen through xrandr and checks what a new client is told before any window manager starts.
 * Later calls open short-lived connections or run command-line tools against m_displayName, so
 * that name must be set first. The destructor stops both processes.
 */
#include "support/XServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

const char dummyDriver[] = "/usr/lib/xorg/modules/drivers/dummy_drv.so";

// Input devices off, no VT switching, one dummy screen of the size asked for.
const char configuration[] = R"(Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "DontVTSwitch" "true"
    Option "AllowMouseOpenFail" "true"
EndSection
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 256000
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0 - 1000.0
    VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual %1 %2
    EndSubSection
EndSection
)";

// xcb hands out replies allocated with malloc, so they are released with free, not delete. A null
// reply, which xcb gives on an error, is left alone by unique_ptr.
template<typename T>
struct FreeDeleter {
    void operator()(T *p) const { std::free(p); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// One short-lived client of the server. xcb_connect returns an object even when it fails, so the
// error state is what tells, and the object is disconnected in both cases. screen stays null after
// a failure; it points into the connection's own setup data and must not outlive it.
struct Connection {
    xcb_connection_t *c = nullptr;
    xcb_screen_t *screen = nullptr;
    explicit Connection(const QByteArray &display)
    {
        c = xcb_connect(display.constData(), nullptr);
        if (!xcb_connection_has_error(c))
            screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    }
    ~Connection()
    {
        // A request still queued when the client leaves may be dropped: let the server
        // handle everything first.
        if (!xcb_connection_has_error(c))
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        xcb_disconnect(c);
    }
    bool ok() const { return screen != nullptr; }
    xcb_atom_t atom(const char *name) const
    {
        // The 0 lets the server create an atom it doesn't know yet, so XCB_ATOM_NONE comes back
        // only when the request itself fails.
        Reply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    // Needs a connection that is ok(), as it reads screen->root. The 16 counts 32-bit units, so
    // longer values are cut there. A property that isn't set has format 0 and gives an empty list,
    // from which callers' value(0) makes 0.
    QList<std::uint32_t> property(const char *name) const
    {
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(c, xcb_get_property(c, 0, screen->root, atom(name), XCB_ATOM_ANY, 0, 16), nullptr));
        QList<std::uint32_t> values;
        if (reply && reply->format == 32) {
            const auto *data = static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
            for (int i = 0; i < xcb_get_property_value_length(reply.get()) / 4; ++i)
                values.append(data[i]);
        }
        return values;
    }
};

// Sleeps between tries without running the event loop, so it suits conditions that other processes
// bring about. The condition is tested before the deadline is, so it gets one more try after the
// last sleep, and one even with a timeout of 0.
bool waitUntil(const std::function<bool()> &ready, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!ready()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Picks the lines Xorg marks as errors, "(EE)", from the whole log, not just its end, and joins
// them for a message. A log that can't be opened gives an empty string.
QString tail(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = file.readAll().split('\n');
    QStringList errors;
    for (const QByteArray &line : lines) {
        if (line.contains("(EE)"))
            errors.append(QString::fromLocal8Bit(line.trimmed()));
    }
    return errors.join(QLatin1String("; "));
}

} // namespace

// When launch fails part way, destroying the server here stops whatever it had started. whyNot
// must point to a string, since failures are written to it unchecked.
std::unique_ptr<XServer> XServer::start(const Options &options, QString *whyNot)
{
    std::unique_ptr<XServer> server(new XServer);
    if (!server->launch(options, whyNot))
        return nullptr;
    return server;
}

// The order matters: the server must accept connections before xrandr can shape the screen, and
// the screen must have its final size before the layout is checked and a window manager starts on
// it. Each step that fails leaves its reason in whyNot and ends the launch.
bool XServer::launch(const Options &options, QString *whyNot)
{
    const QString xorg = QStandardPaths::findExecutable(QStringLiteral("Xorg"));
    if (xorg.isEmpty() || !QFileInfo::exists(QLatin1String(dummyDriver))) {
        *whyNot = QStringLiteral("Xorg or its dummy video driver is not installed (tools/install-deps.sh installs them)");
        return false;
    }
    if (!m_dir.isValid()) {
        *whyNot = QStringLiteral("no temporary folder");
        return false;
    }
    const QString config = m_dir.filePath(QStringLiteral("xorg.conf"));
    QFile file(config);
    const QByteArray text = QString::fromLatin1(configuration).arg(options.size.width()).arg(options.size.height()).toLatin1();
    if (!file.open(QIODevice::WriteOnly) || file.write(text) < 0) {
        *whyNot = QStringLiteral("couldn't write the Xorg configuration");
        return false;
    }
    // Closed before Xorg starts, so that the buffered text is on disk when the server reads it.
    file.close();
    // Stays empty: it is handed to -configdir so that configuration snippets from the machine's
    // usual folder aren't picked up there.
    QDir(m_dir.path()).mkpath(QStringLiteral("conf.d"));
    const QString log = m_dir.filePath(QStringLiteral("Xorg.log"));

    // -displayfd: Xorg picks a free display number itself and prints it.
    m_xorg.setProgram(xorg);
    // Descriptor 1 is standard output, the pipe read below for the display number, while standard
    // error goes to a file. Without -noreset the server would reset when its last client leaves,
    // and the modes and monitors set by short-lived xrandr runs would be lost.
    m_xorg.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-config"), config,
                         QStringLiteral("-configdir"), m_dir.filePath(QStringLiteral("conf.d")),
                         QStringLiteral("-logfile"), log, QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp"), QStringLiteral("-sharevts"), QStringLiteral("-novtswitch")});
    m_xorg.setStandardErrorFile(m_dir.filePath(QStringLiteral("Xorg.stderr")));
    m_xorg.start();
    if (!m_xorg.waitForStarted(5000)) {
        *whyNot = QStringLiteral("Xorg didn't start: ") + m_xorg.errorString();
        return false;
    }
    QByteArray number;
    QDeadlineTimer deadline(20000);
    // The number may arrive in pieces, so only the newline shows that it is complete. A server
    // that has exited ends the wait at once instead of using up the 20 seconds.
    while (!number.contains('\n')) {
        if (deadline.hasExpired() || m_xorg.state() == QProcess::NotRunning) {
            *whyNot = QStringLiteral("Xorg didn't come up: ") + tail(log);
            return false;
        }
        m_xorg.waitForReadyRead(100);
        number += m_xorg.readAllStandardOutput();
    }
    // The printed "7\n" becomes ":7", the form that both xcb_connect and DISPLAY take.
    m_displayName = ':' + number.trimmed();
    if (!waitUntil([&] { return Connection(m_displayName).ok(); }, 10000)) {
        *whyNot = QStringLiteral("Xorg accepts no connection");
        return false;
    }

    // One wide mode on the dummy output, then the monitors over it.
    const int width = options.size.width(), height = options.size.height();
    // A count of 0 or less means one monitor. From here there are two ways: real outputs with a
    // mode each, or one output whose area is split into logical monitors.
    const int count = std::max(1, options.monitors);
    if (options.outputs)
        return launchOutputs(options, count, whyNot);
    const QString mode = QStringLiteral("pelmora-%1x%2").arg(width).arg(height);
    // The blanking adds 80 pixels to a line and 8 lines to a frame. The clock is in MHz: 1920x1080
    // gives 2000 x 1088 x 10 / 1e6 = 21.76.
    const int hTotal = width + 80, vTotal = height + 8;
    const QString clock = QString::number(double(hTotal) * vTotal * 10 / 1e6, 'f', 2); // 10 Hz is plenty
    QStringList modeline{QStringLiteral("--newmode"), mode, clock};
    // The order xrandr expects is visible size, sync start, sync end and total, first across and
    // then down: 1920 1928 1960 2000 1080 1081 1084 1088 for that size.
    for (int v : {width, width + 8, width + 40, hTotal, height, height + 1, height + 4, vTotal})
        modeline.append(QString::number(v));
    QString output;
    // The screen first: the mode alone may leave clients told the driver's own size.
    const QString fb = QStringLiteral("%1x%2").arg(width).arg(height);
    if (!xrandr({QStringLiteral("--fb"), fb}, &output)) {
        *whyNot = QStringLiteral("xrandr couldn't grow the screen to %1: ").arg(fb) + output;
        return false;
    }
    // A mode must exist before it can be added to an output, and be added before the output can
    // use it. The chain stops at the first failure, so output still holds that command's message.
    if (!xrandr(modeline, &output) || !xrandr({QStringLiteral("--addmode"), QStringLiteral("DUMMY0"), mode}, &output)
        || !xrandr({QStringLiteral("--output"), QStringLiteral("DUMMY0"), QStringLiteral("--mode"), mode,
                    QStringLiteral("--primary")},
                   &output)) {
        *whyNot = QStringLiteral("xrandr couldn't size the dummy screen: ") + output;
        return false;
    }
    if (!settleScreenSize(options.size, whyNot))
        return false;
    for (int i = 0; i < count; ++i) {
        // Both edges are worked out from the full width, so rounding leaves no gap or overlap:
        // 1000 pixels over 3 monitors start at 0, 333 and 666 and are 333, 333 and 334 wide.
        const int x = width * i / count;
        const QRect monitor(x, 0, width * (i + 1) / count - x, height);
        // Sizes in millimetres at 96 dots per inch.
        const QString geometry = QStringLiteral("%1/%2x%3/%4+%5+0")
                                     .arg(monitor.width())
                                     .arg(monitor.width() * 254 / 960)
                                     .arg(height)
                                     .arg(height * 254 / 960)
                                     .arg(x);
        // The first monitor takes the output's place and is primary; the rest have no output.
        const QString name = i == 0 ? QLatin1Char('*') + monitorName(i) : monitorName(i);
        if (!xrandr({QStringLiteral("--setmonitor"), name, geometry, i == 0 ? QStringLiteral("DUMMY0") : QStringLiteral("none")},
                    &output)) {
            *whyNot = QStringLiteral("xrandr --setmonitor failed: ") + output;
            return false;
        }
        // Kept as the layout that checkFreshClient expects to find, in the same order.
        m_monitors.append(monitor);
    }
    if (!checkFreshClient(options.size, whyNot))
        return false;
    return startWindowManager(options, whyNot);
}

// The variant with one driver output per monitor. monitorName must give the driver's own output
// names here, since xrandr is told to switch them on. All outputs are equally wide: 3840 over 2
// gives 1920 each, at x 0 and 1920, and a remainder of the division goes to none of them.
bool XServer::launchOutputs(const Options &options, int count, QString *whyNot)
{
    m_outputs = true;
    const int width = options.size.width() / count, height = options.size.height();
    const QString mode = QStringLiteral("pelmora-%1x%2").arg(width).arg(height);
    const int hTotal = width + 80, vTotal = height + 8;
    const QString clock = QString::number(double(hTotal) * vTotal * 10 / 1e6, 'f', 2);
    QStringList modeline{QStringLiteral("--newmode"), mode, clock};
    for (int v : {width, width + 8, width + 40, hTotal, height, height + 1, height + 4, vTotal})
        modeline.append(QString::number(v));
    QString output;
    const QString fb = QStringLiteral("%1x%2").arg(width * count).arg(height);
    // The mode is created once, as the outputs share one size; the loop below then adds it to each
    // output by name.
    if (!xrandr({QStringLiteral("--fb"), fb}, &output) || !xrandr(modeline, &output)) {
        *whyNot = QStringLiteral("xrandr couldn't size the dummy screen: ") + output;
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const QString name = monitorName(i);
        QStringList arguments{QStringLiteral("--output"), name, QStringLiteral("--mode"), mode, QStringLiteral("--pos"),
                              QStringLiteral("%1x0").arg(width * i)};
        if (i == 0)
            arguments.append(QStringLiteral("--primary"));
        if (!xrandr({QStringLiteral("--addmode"), name, mode}, &output) || !xrandr(arguments, &output)) {
            *whyNot = QStringLiteral("xrandr couldn't drive %1: ").arg(name) + output;
            return false;
        }
        m_monitors.append(QRect(width * i, 0, width, height));
    }
    if (!settleScreenSize(options.size, whyNot) || !checkFreshClient(options.size, whyNot))
        return false;
    return startWindowManager(options, whyNot);
}

// Connects anew on each call because a client gets the screen size in its connection setup and
// keeps that copy. With no connection the result is an invalid QSize, which equals no size asked
// for.
QSize XServer::freshClientScreenSize() const
{
    Connection connection(m_displayName);
    return connection.ok() ? QSize(connection.screen->width_in_pixels, connection.screen->height_in_pixels) : QSize();
}

QList<QRect> XServer::freshClientMonitors() const
{
    // "Monitors: 2\n 0: *NAME 1920/508x1080/286+0+0  DUMMY0\n…", as a new client is told.
    QString output;
    if (!xrandr({QStringLiteral("--listmonitors")}, &output))
        return {};
    // Takes the pixel sizes and offsets and skips the millimetres: "1920/508x1080/286+0+0"
    // captures 1920, 1080, 0 and 0. QRect wants the offsets first, hence the order 3, 4, 1, 2
    // below. mid(1) drops the "Monitors:" heading.
    static const QRegularExpression line(QStringLiteral(R"((\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+))"));
    QList<QRect> monitors;
    for (const QString &text : output.split(QLatin1Char('\n')).mid(1)) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch())
            monitors.append(QRect(match.captured(3).toInt(), match.captured(4).toInt(), match.captured(1).toInt(),
                                  match.captured(2).toInt()));
    }
    return monitors;
}

bool XServer::settleScreenSize(QSize size, QString *whyNot)
{
    // Grown from the driver's own first mode, the root may be the size asked for while
    // the connection setup still tells new clients the old one (feh and hsetroot then
    // paint that); a second change of the framebuffer brings the two together.
    if (freshClientScreenSize() != size) {
        QString output;
        // The detour over a width 8 pixels larger makes the second call a real change even when
        // the root already has the exact size.
        const QString wider = QStringLiteral("%1x%2").arg(size.width() + 8).arg(size.height());
        const QString exact = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        if (!xrandr({QStringLiteral("--fb"), wider}, &output) || !xrandr({QStringLiteral("--fb"), exact}, &output)) {
            *whyNot = QStringLiteral("xrandr couldn't set the screen to %1: ").arg(exact) + output;
            return false;
        }
    }
    // Two sources are compared with the size asked for: the root window's geometry, asked of the
    // server now, and the size a new client reads from its setup. If either can't be had it stays
    // an invalid size, so the check fails.
    Connection connection(m_displayName);
    Reply<xcb_get_geometry_reply_t> geometry(
        connection.ok() ? xcb_get_geometry_reply(connection.c, xcb_get_geometry(connection.c, connection.screen->root), nullptr)
                        : nullptr);
    const QSize told = freshClientScreenSize();
    const QSize root = geometry ? QSize(geometry->width, geometry->height) : QSize();
    if (told != size || root != size) {
        *whyNot = QStringLiteral("the screen is %1x%2 (new clients are told %3x%4), not the %5x%6 asked for")
                      .arg(root.width())
                      .arg(root.height())
                      .arg(told.width())
                      .arg(told.height())
                      .arg(size.width())
                      .arg(size.height());
        return false;
    }
    return true;
}

// The lists must agree in order as well as in position and size. A failed xrandr listing counts as
// a mismatch too, since it gives an empty list and launch has recorded at least one monitor.
bool XServer::checkFreshClient(QSize size, QString *whyNot) const
{
    const QSize told = freshClientScreenSize();
    const QList<QRect> monitors = freshClientMonitors();
    if (told == size && monitors == m_monitors)
        return true;
    QStringList seen;
    for (const QRect &r : monitors)
        seen.append(QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()));
    *whyNot = QStringLiteral("a new client sees a %1x%2 screen with monitors [%3], not the layout asked for")
                  .arg(told.width())
                  .arg(told.height())
                  .arg(seen.join(QStringLiteral(", ")));
    return false;
}

bool XServer::startWindowManager(const Options &options, QString *whyNot)
{
    if (options.windowManager) {
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (openbox.isEmpty()) {
            *whyNot = QStringLiteral("openbox is not installed (tools/install-deps.sh installs it)");
            return false;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // DISPLAY is set for the child process alone; the test's own environment keeps its value.
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_displayName));
        m_windowManager.setProcessEnvironment(environment);
        m_windowManager.setProgram(openbox);
        m_windowManager.setArguments({QStringLiteral("--sm-disable")});
        m_windowManager.setStandardOutputFile(m_dir.filePath(QStringLiteral("openbox.log")));
        // Both streams share one log. Standard error appends, so opening it doesn't cut off what
        // standard output has written.
        m_windowManager.setStandardErrorFile(m_dir.filePath(QStringLiteral("openbox.log")), QIODevice::Append);
        m_windowManager.start();
        Connection connection(m_displayName);
        // The property is missing, and so reads as 0, until a window manager sets it, which makes
        // it a sign that openbox is up. At least two desktops are needed for switchDesktop to have
        // somewhere to go. One connection serves all the tries, as properties are asked of the
        // server each time.
        if (!waitUntil([&] { return connection.property("_NET_NUMBER_OF_DESKTOPS").value(0) >= 2; }, 10000)) {
            *whyNot = QStringLiteral("openbox kept no desktops");
            return false;
        }
    }
    return true;
}

XServer::~XServer()
{
    // The window manager goes first, while its display still exists. Each process gets 5 seconds
    // to end by itself before it is killed.
    for (QProcess *process : {&m_windowManager, &m_xorg}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
}

// True only for a run that ended within 10 seconds, normally and with exit code 0. Both output
// streams land in output, replacing what an earlier call left there, so after a failure it holds
// the error text of the command that failed.
bool XServer::xrandr(const QStringList &arguments, QString *output) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_displayName));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("xrandr"), arguments);
    const bool finished = process.waitForFinished(10000);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString XServer::windowTree() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_displayName));
    // A window that goes away while xwininfo walks the tree (windows come and go as programs
    // start, panels close) ends the walk with an error part way, the rest unlisted.
    for (int walk = 0; walk < 100; ++walk) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
        // A walk cut short exits with an error and is done over, so a partial tree is never
        // returned. After 100 failed walks the result is empty.
        if (process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            return QString::fromLocal8Bit(process.readAllStandardOutput());
    }
    qWarning("XServer: xwininfo could not list the windows");
    return {};
}

// Desktops count from 0, and 0 is also what a missing property gives, so the two can't be told
// apart here.
int XServer::currentDesktop() const
{
    return int(Connection(m_displayName).property("_NET_CURRENT_DESKTOP").value(0));
}

// Asks the window manager to switch, by the message desktop pagers send, and waits until the root
// property shows it. With no window manager to act on the message, the wait runs out and the
// result is false.
bool XServer::switchDesktop(int desktop, int timeoutMs)
{
    {
        Connection connection(m_displayName);
        if (!connection.ok())
            return false;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = connection.screen->root;
        event.type = connection.atom("_NET_CURRENT_DESKTOP");
        event.data.data32[0] = std::uint32_t(desktop);
        event.data.data32[1] = XCB_CURRENT_TIME;
        // Sent to the root with the substructure masks because a window manager listens with
        // those; data32 holds the desktop's number and then a timestamp.
        xcb_send_event(connection.c, 0, connection.screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&event));
    } // the connection's end waits for the server to have delivered the request
    // Events keep flowing meanwhile, so the programs under test see the switch.
    return QTest::qWaitFor([&] { return currentDesktop() == desktop; }, timeoutMs);
}

QImage XServer::grabRoot() const
{
    Connection connection(m_displayName);
    if (!connection.ok() || connection.screen->root_depth != 24)
        return {};
    // The root's own size: the connection setup may still tell the driver's first one.
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection.c, xcb_get_geometry(connection.c, connection.screen->root), nullptr));
    if (!geometry)
        return {};
    const int width = geometry->width, height = geometry->height;
    QImage image(width, height, QImage::Format_RGB32);
    // Fetching in bands bounds the size of each reply: at 1920 pixels wide a band is 983040 bytes.
    // A height of 1080 takes 8 full bands and a last one of 56 rows.
    const int band = 128;
    for (int y = 0; y < height; y += band) {
        const int rows = std::min(band, height - y);
        Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
            connection.c,
            xcb_get_image(connection.c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection.screen->root, 0, std::int16_t(y),
                          std::uint16_t(width), std::uint16_t(rows), ~0u),
            nullptr));
        // Pixels of depth 24 are expected to take 4 bytes each, as in Format_RGB32. A missing or
        // short reply gives up the whole grab, so no caller gets an image with unfilled rows.
        if (!reply || xcb_get_image_data_length(reply.get()) < width * rows * 4)
            return {};
        const uint8_t *data = xcb_get_image_data(reply.get());
        for (int row = 0; row < rows; ++row)
            std::memcpy(image.scanLine(y + row), data + qsizetype(row) * width * 4, size_t(width) * 4);
    }
    return image;
}

// Paints the root the way wallpaper programs do: a filled pixmap becomes the root's background,
// and its id is published in two root properties. The pixmap has to outlive the connection that
// made it.
bool XServer::paintRootElsewhere(const QColor &colour)
{
    Connection connection(m_displayName);
    if (!connection.ok())
        return false;
    xcb_connection_t *c = connection.c;
    const xcb_window_t root = connection.screen->root;
    const std::uint16_t width = connection.screen->width_in_pixels, height = connection.screen->height_in_pixels;
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, connection.screen->root_depth, pixmap, root, width, height);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    // The mask drops the alpha byte, leaving the red, green and blue bits as the pixel value.
    const std::uint32_t foreground = colour.rgb() & 0xffffff;
    xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, &foreground);
    const xcb_rectangle_t all{0, 0, width, height};
    xcb_poly_fill_rectangle(c, pixmap, gc, 1, &all);
    xcb_free_gc(c, gc);

    const xcb_atom_t rootPixmap = connection.atom("_XROOTPMAP_ID"), setRoot = connection.atom("ESETROOT_PMAP_ID");
    const std::uint32_t published = connection.property("_XROOTPMAP_ID").value(0);
    // Both properties naming the same pixmap marks it as left by an earlier painter. Killing by
    // that id frees what the painter's connection retained. The checked form waits for the answer
    // and takes up the error that comes if the pixmap is already gone.
    if (published != 0 && published == connection.property("ESETROOT_PMAP_ID").value(0))
        std::free(xcb_request_check(c, xcb_kill_client_checked(c, published)));
    // Both properties get the same id, so the next call here recognises this pixmap and frees it.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, rootPixmap, XCB_ATOM_PIXMAP, 32, 1, &pixmap);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, setRoot, XCB_ATOM_PIXMAP, 32, 1, &pixmap);
    xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXMAP, &pixmap);
    // A width and height of 0 reach to the window's far edges, so the whole root is redrawn from
    // its new background.
    xcb_clear_area(c, 0, root, 0, 0, 0, 0);
    // Closing the connection would otherwise free the pixmap, and the published id would name
    // nothing. The mode is set before the return, when Connection's destructor waits for the
    // queued requests and disconnects.
    xcb_set_close_down_mode(c, XCB_CLOSE_DOWN_RETAIN_PERMANENT);
    return true;
}
