// The application in the tray as a user meets it: the real program against the local
// shop in a private X server with two monitors, once in an XEmbed tray (trayer) driven
// with xdotool, once beside a StatusNotifier watcher on a session bus of the test's own.
#include "Pelmora/desktop/Placements.h"
#include "Pelmora/views/AppPalette.h"
#include "Platform/BuildSettings.h"
#include "support/LocalShop.h"
#include "support/TestEnvironment.h"
#include "support/XServer.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

struct Window {
    QString id;
    QRect frame; // on the root
    bool operator==(const Window &) const = default;
};

// The watcher a StatusNotifier host runs, reduced to what an item needs of it.
class Watcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    QStringList registered;
    QString lastSender;
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return registered; }

public slots:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message)
    {
        registered.append(service);
        lastSender = message.service();
    }
    Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString &) {}

signals:
    Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString &service);
    Q_SCRIPTABLE void StatusNotifierHostRegistered();
};

// Every "label" of a dbusmenu layout, depth first.
void collectLabels(const QDBusArgument &argument, QStringList &labels)
{
    int id = 0;
    QVariantMap properties;
    argument.beginStructure();
    argument >> id >> properties;
    if (properties.contains(u"label"_s) && properties.value(u"type"_s).toString() != u"separator"_s)
        labels.append(properties.value(u"label"_s).toString());
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        collectLabels(child.variant().value<QDBusArgument>(), labels);
    }
    argument.endArray();
    argument.endStructure();
}

} // namespace

class TrayTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<XServer> server;
    LocalShop shop;
    QProcess trayer;
    QProcess app;
    QString shots;

    QString run(const QString &program, const QStringList &arguments) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, QString::fromLatin1(server->displayName()));
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        process.waitForFinished(20000);
        return QString::fromLocal8Bit(process.readAllStandardOutput());
    }

    // The program's windows on the root, mapped only, by their size.
    QList<Window> windows() const
    {
        QList<Window> found;
        static const QRegularExpression line(
            uR"(^\s*(0x[0-9a-f]+) "Pelmora": \("Pelmora" "Pelmora"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))"_s);
        for (const QString &text : server->windowTree().split(u'\n')) {
            const QRegularExpressionMatch match = line.match(text);
            if (!match.hasMatch())
                continue;
            const QString id = match.captured(1);
            if (!run(u"xwininfo"_s, {u"-id"_s, id}).contains(u"Map State: IsViewable"_s))
                continue;
            found.append({id, QRect(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(2).toInt(),
                                    match.captured(3).toInt())});
        }
        return found;
    }
    std::optional<Window> icon() const
    {
        for (const Window &window : windows())
            if (window.frame.width() <= 48 && window.frame.height() <= 48 && window.frame.top() < 40)
                return window;
        return std::nullopt;
    }
    // The main window the launch opens has the focus. Until it has, the launch is not over:
    // the window manager may still hand it the focus, away from a panel opened meanwhile,
    // which then closes.
    bool mainWindowActive() const
    {
        static const QRegularExpression active(uR"(window id # (0x[0-9a-f]+))"_s);
        const QRegularExpressionMatch match = active.match(run(u"xprop"_s, {u"-root"_s, u"_NET_ACTIVE_WINDOW"_s}));
        if (!match.hasMatch())
            return false;
        const qulonglong id = match.captured(1).mid(2).toULongLong(nullptr, 16);
        const QList<Window> all = windows();
        return std::any_of(all.cbegin(), all.cend(), [&](const Window &w) {
            return w.frame.width() >= 780 && w.id.mid(2).toULongLong(nullptr, 16) == id;
        });
    }
    std::optional<Window> panel() const
    {
        for (const Window &window : windows())
            if (window.frame.width() == 360)
                return window;
        return std::nullopt;
    }

    // The panel has opened: its background, in the left padding beside the content that
    // slides in, is drawn at full opacity. Without a compositor the window's pixels show
    // as they are, so while it fades in that spot is darker than the palette's colour
    // (the last step of the fade may be left undrawn: a shade off is opened).
    bool panelOpened() const
    {
        const std::optional<Window> shown = panel();
        if (!shown)
            return false;
        const QImage image = server->grabRoot();
        if (image.isNull())
            return false;
        const QColor spot = image.pixelColor(shown->frame.left() + 4, shown->frame.center().y());
        const QColor background = AppPalette::palette(false).color(QPalette::Window);
        return std::abs(spot.red() - background.red()) <= 2 && std::abs(spot.green() - background.green()) <= 2
               && std::abs(spot.blue() - background.blue()) <= 2;
    }

    void click(QPoint at, int button = 1) const
    {
        run(u"xdotool"_s, {u"mousemove"_s, QString::number(at.x()), QString::number(at.y()), u"click"_s,
                           QString::number(button)});
    }

    void shoot(const QString &name) const
    {
        const QImage image = server->grabRoot();
        if (!image.isNull())
            image.save(shots + u'/' + name + u".png"_s);
    }

    static QJsonObject placements()
    {
        QFile file(placementsURL(Platform::BuildSettings::bundleIdentifier()).toLocalFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object()[u"placements"_s].toObject();
    }

    QColor monitorColour(int monitor) const
    {
        // A corner no window covers.
        const QRect frame = server->monitors().value(monitor);
        const QImage image = server->grabRoot();
        return image.isNull() ? QColor() : image.pixelColor(frame.left() + 40, frame.bottom() - 40);
    }

    bool startApp(const QProcessEnvironment &extra)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, QString::fromLatin1(server->displayName()));
        environment.insert(u"PELMORA_API_BASE"_s, shop.baseURL().toString());
        environment.insert(u"PELMORA_TEST_CA"_s, shop.caPath());
        environment.insert(u"QT_QUICK_BACKEND"_s, u"software"_s);
        environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
        for (const QString &key : extra.keys())
            environment.insert(key, extra.value(key));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QStringLiteral(PELMORA_BINARY_DIR "/Pelmora/Pelmora"), {});
        return app.waitForStarted(10000);
    }
    void stopApp()
    {
        if (app.state() == QProcess::NotRunning)
            return;
        app.terminate();
        if (!app.waitForFinished(15000)) {
            app.kill();
            app.waitForFinished(5000);
        }
    }

private slots:
    void initTestCase()
    {
        QString whyNot;
        server = XServer::start({}, &whyNot);
        if (!server)
            QSKIP(qPrintable(u"No private Xorg with the dummy driver: "_s + whyNot));
        QVERIFY(shop.start());
        shots = QStringLiteral(PELMORA_BINARY_DIR "/tests/tray-shots");
        QDir().mkpath(shots);
    }
    void cleanupTestCase()
    {
        stopApp();
        if (trayer.state() != QProcess::NotRunning) {
            trayer.terminate();
            trayer.waitForFinished(5000);
        }
        server.reset();
    }

    void xembedTray()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, QString::fromLatin1(server->displayName()));
        trayer.setProcessEnvironment(environment);
        trayer.start(u"trayer"_s, {u"--edge"_s, u"top"_s, u"--align"_s, u"right"_s, u"--monitor"_s, u"primary"_s,
                                   u"--widthtype"_s, u"request"_s, u"--height"_s, u"24"_s, u"--SetDockType"_s,
                                   u"true"_s, u"--SetPartialStrut"_s, u"true"_s, u"--transparent"_s, u"false"_s,
                                   u"--tint"_s, u"0x303030"_s});
        QVERIFY(trayer.waitForStarted(10000));
        QVERIFY(startApp({}));
        // The icon is embedded in the tray at the top of the primary monitor.
        QTRY_VERIFY_WITH_TIMEOUT(icon().has_value(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowActive(), 30000);
        const QRect tray = icon()->frame;
        QVERIFY2(tray.right() < server->monitors().value(0).right() + 1, qPrintable(QString::number(tray.right())));

        // A click drops the panel under it (the main window, opened at launch, stays).
        click(tray.center());
        QTRY_VERIFY_WITH_TIMEOUT(panel().has_value(), 15000);
        QRect frame = panel()->frame;
        QVERIFY2(std::abs(frame.top() - (tray.bottom() + 1 + 6)) <= 1, qPrintable(QString::number(frame.top())));
        QVERIFY(frame.right() <= server->monitors().value(0).right() - 8 + 1);
        QTRY_VERIFY_WITH_TIMEOUT(panelOpened(), 15000);
        shoot(u"xembed-panel-light"_s);

        // Escape takes it away.
        run(u"xdotool"_s, {u"key"_s, u"Escape"_s});
        QTRY_VERIFY_WITH_TIMEOUT(!panel().has_value(), 10000);

        // A right click shows the menu instead.
        const QList<Window> before = windows();
        click(tray.center(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(windows().size() > before.size(), 10000);
        QVERIFY(!panel().has_value());
        shoot(u"xembed-menu"_s);
        run(u"xdotool"_s, {u"key"_s, u"Escape"_s});
        QTRY_COMPARE_WITH_TIMEOUT(windows().size(), before.size(), 10000);

        // Next shuffles now: the free pack's pictures go on both displays.
        click(tray.center());
        QTRY_VERIFY_WITH_TIMEOUT(panel().has_value(), 15000);
        // Past the opening: until then Next is still sliding into its place.
        QTRY_VERIFY_WITH_TIMEOUT(panelOpened(), 15000);
        frame = panel()->frame;
        click(QPoint(frame.left() + 321, frame.top() + 192));
        QTRY_COMPARE_WITH_TIMEOUT(placements().size(), 2, 60000);
        const QStringList ids = placements().keys();
        // The pack's colourways and editions come in below the preview: the panel grows.
        const int packless = frame.height();
        QTRY_VERIFY_WITH_TIMEOUT(panel().has_value() && panel()->frame.height() > packless, 15000);

        // Hovering Next previews the next pick on the tiles.
        frame = panel()->frame;
        run(u"xdotool"_s, {u"mousemove"_s, QString::number(frame.left() + 321), QString::number(frame.top() + 192)});
        QTest::qWait(1000);
        shoot(u"xembed-next-hover"_s);

        // The colourway that isn't showing, set from the row on the target display only.
        QJsonObject placed = placements();
        QString target;
        for (const QString &id : ids)
            if (placed[id].toObject()[u"pack"_s].toString() == u"meadow"_s)
                target = id;
        QVERIFY(!target.isEmpty());
        const QString shown = placed[ids.first()].toObject()[u"colourway"_s].toString();
        const QString other = shown == u"clover"_s ? u"poppy"_s : u"clover"_s;
        const QColor first = monitorColour(0), second = monitorColour(1);
        // Two colourways, 54 px wide with 6 between, centred under the preview.
        const int cell = other == u"clover"_s ? 0 : 1;
        run(u"xdotool"_s, {u"mousemove"_s, QString::number(frame.left() + 150 + cell * 60),
                           QString::number(frame.top() + 252), u"click"_s, u"1"_s});
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(ids.cbegin(), ids.cend(), [&](const QString &id) {
                                     return placements()[id].toObject()[u"colourway"_s].toString() == other;
                                 }), 30000);
        int changed = 0;
        for (const QString &id : ids)
            changed += placements()[id].toObject()[u"colourway"_s].toString() == other;
        QCOMPARE(changed, 1);
        QTRY_VERIFY_WITH_TIMEOUT(monitorColour(0) != first, 15000);
        QCOMPARE(monitorColour(1), second);
        QTest::qWait(500);
        shoot(u"xembed-after-colourway"_s);

        stopApp();
        trayer.terminate();
        trayer.waitForFinished(5000);
    }

    void statusNotifierItem()
    {
        // A session bus of the test's own, with a watcher on it.
        QProcess bus;
        bus.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
        QVERIFY(bus.waitForStarted(10000));
        QVERIFY(bus.waitForReadyRead(10000));
        const QString address = QString::fromLatin1(bus.readLine()).trimmed();
        QDBusConnection connection = QDBusConnection::connectToBus(address, u"tray-test"_s);
        QVERIFY(connection.isConnected());
        Watcher watcher;
        QVERIFY(connection.registerObject(u"/StatusNotifierWatcher"_s, &watcher,
                                          QDBusConnection::ExportScriptableContents | QDBusConnection::ExportAllProperties));
        QVERIFY(connection.registerService(u"org.kde.StatusNotifierWatcher"_s));

        QProcessEnvironment extra;
        extra.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, address);
        QVERIFY(startApp(extra));
        QTRY_VERIFY_WITH_TIMEOUT(!watcher.registered.isEmpty(), 30000);
        const QString service = watcher.registered.first().startsWith(u'/') ? watcher.lastSender
                                                                             : watcher.registered.first();
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowActive(), 30000);

        const auto property = [&](const QString &name) {
            QDBusMessage get = QDBusMessage::createMethodCall(service, u"/StatusNotifierItem"_s,
                                                              u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
            get << u"org.kde.StatusNotifierItem"_s << name;
            const QDBusMessage reply = connection.call(get, QDBus::Block, 10000);
            return reply.arguments().value(0).value<QDBusVariant>().variant();
        };
        QCOMPARE(property(u"Title"_s).toString().startsWith(u"Pelmora"_s), true);
        QCOMPARE(property(u"Status"_s).toString(), u"Active"_s);
        const QDBusArgument pixmaps = property(u"IconPixmap"_s).value<QDBusArgument>();
        QCOMPARE(pixmaps.currentSignature(), u"a(iiay)"_s);
        int icons = 0;
        pixmaps.beginArray();
        while (!pixmaps.atEnd()) {
            int width = 0, height = 0;
            QByteArray bytes;
            pixmaps.beginStructure();
            pixmaps >> width >> height >> bytes;
            pixmaps.endStructure();
            QCOMPARE(bytes.size(), width * height * 4);
            ++icons;
        }
        pixmaps.endArray();
        QVERIFY(icons > 0);

        // The menu the host shows on a right click: no update entry while no version waits.
        const QString menuPath = property(u"Menu"_s).value<QDBusObjectPath>().path();
        QVERIFY(!menuPath.isEmpty());
        QDBusMessage layout = QDBusMessage::createMethodCall(service, menuPath, u"com.canonical.dbusmenu"_s,
                                                             u"GetLayout"_s);
        layout << 0 << -1 << QStringList();
        const QDBusMessage reply = connection.call(layout, QDBus::Block, 10000);
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QStringList labels;
        collectLabels(reply.arguments().value(1).value<QDBusArgument>(), labels);
        QVERIFY2(labels.contains(u"Open Pelmora"_s), qPrintable(labels.join(u", "_s)));
        QVERIFY(labels.contains(u"Check for Updates…"_s));
        QVERIFY(labels.contains(u"Quit Pelmora"_s));
        QVERIFY(std::none_of(labels.cbegin(), labels.cend(), [](const QString &l) { return l.startsWith(u"Update to"_s); }));

        // The host's activation opens the panel at the pointer, on the pointer's monitor.
        run(u"xdotool"_s, {u"mousemove"_s, u"2800"_s, u"4"_s});
        QDBusMessage activate = QDBusMessage::createMethodCall(service, u"/StatusNotifierItem"_s,
                                                               u"org.kde.StatusNotifierItem"_s, u"Activate"_s);
        activate << 2800 << 4;
        connection.call(activate, QDBus::Block, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(panel().has_value(), 15000);
        const QRect frame = panel()->frame;
        QVERIFY(server->monitors().value(1).contains(frame));
        QVERIFY2(std::abs(frame.center().x() - 2800) <= 2, qPrintable(QString::number(frame.center().x())));
        QTRY_VERIFY_WITH_TIMEOUT(panelOpened(), 15000);
        shoot(u"sni-panel"_s);

        stopApp();
        QDBusConnection::disconnectFromBus(u"tray-test"_s);
        bus.terminate();
        bus.waitForFinished(5000);
    }
};

PELMORA_TEST_MAIN_CORE(TrayTest)
#include "tst_Tray.moc"
