// GNOME's desktop: its background settings in GSettings with the real dconf service on
// a private bus, monitors from RandR (Xorg with two monitors) and, where GNOME Shell
// runs headless here, from Mutter on Wayland with the shell's own screenshot.

#include "Platform/desktop/DesktopTestSupport.h"
#include "Platform/desktop/GnomeWorkspace.h"
#include "Platform/desktop/PreparedPictures.h"
#include "Platform/pictures/HeifGrid.h"
#include "support/ClientTestSupport.h"
#include "support/DesktopSession.h"
#include "support/TestEnvironment.h"
#include "support/XServer.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QStandardPaths>

#include <csignal>

#include <libheif/heif.h>

using Platform::GnomeWorkspace;
using Platform::Screen;

namespace {

const QColor red(200, 30, 30);
const QColor blue(30, 60, 200);
const QColor green(40, 170, 60);
const QColor yellow(220, 200, 40);
const QString schema = QStringLiteral("org.gnome.desktop.background");

const QColor night(20, 30, 90);

// A picture that follows the appearance: light primary, its dark image named in the
// desktop metadata as such files carry it.
bool appearancePicture(const QString &path)
{
    const QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                             "<key>l</key><integer>0</integer><key>d</key><integer>1</integer></dict></plist>\n";
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                            "<rdf:Description rdf:about=\"\" xmlns:apple_desktop=\"http://ns.apple.com/namespace/1.0/\" "
                            "apple_desktop:apr=\""
                            + plist.toBase64().toStdString() + "\"/></rdf:RDF></x:xmpmeta>";
    heif_context *context = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    const bool got = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok;
    heif_context_free(context);
    if (!got)
        return false;
    heif_encoder_set_lossy_quality(encoder, 80);
    heif_encoder_set_parameter_string(encoder, "x265:pools", "1"); // one thread: the machine is shared
    const QImage light = solid(QSize(128, 96), yellow).convertToFormat(QImage::Format_RGB888);
    const QImage dark = solid(QSize(128, 96), night).convertToFormat(QImage::Format_RGB888);
    std::string out, error;
    const bool ok = Platform::HeifGrid::encode(encoder,
                                               {{128, 96, light.constBits(), size_t(light.bytesPerLine())},
                                                {128, 96, dark.constBits(), size_t(dark.bytesPerLine())}},
                                               64, 48, xmp, &out, &error);
    heif_encoder_release(encoder);
    return ok && Platform::Files::writeAtomically(path, QByteArray::fromStdString(out));
}

} // namespace

class DesktopGnome : public QObject
{
    Q_OBJECT

    std::unique_ptr<XServer> x;
    std::unique_ptr<DesktopSession> system;
    std::unique_ptr<DesktopSession> session;
    std::unique_ptr<GnomeWorkspace> workspace;

    static QString readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QString key(const QString &name)
    {
        QString value;
        if (!session->run(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, name}, &value))
            return {};
        if (value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    bool setKey(const QString &name, const QString &value)
    {
        return session->run(QStringLiteral("gsettings"), {QStringLiteral("set"), schema, name, value});
    }
    // The picture a key names, as GNOME reads it.
    QImage keyPicture(const QString &name)
    {
        const QUrl url(key(name));
        return url.isLocalFile() ? QImage(url.toLocalFile()) : QImage();
    }
    static void await(QCoro::Task<> task)
    {
        const auto outcome = awaitTask(std::move(task), 60000);
        QVERIFY2(outcome.finished && !outcome.error, qPrintable(outcome.errorText()));
    }
    void set(const QString &path, const Screen &screen)
    {
        await(workspace->setDesktopImage(QUrl::fromLocalFile(path), screen));
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty()
            || !QFile::exists(QStringLiteral("/usr/share/glib-2.0/schemas/org.gnome.desktop.background.gschema.xml"))
            || !QFile::exists(QStringLiteral("/usr/libexec/dconf-service")))
            QSKIP("gsettings, dconf-service and gsettings-desktop-schemas are not installed (tools/install-deps.sh installs them)");
        QString why;
        XServer::Options options;
        options.windowManager = false;
        x = XServer::start(options, &why);
        QVERIFY2(x, qPrintable(why));
        // GNOME Shell asks logind on the system bus: a private one stands in.
        system = DesktopSession::start({}, &why);
        QVERIFY2(system, qPrintable(why));
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(x->displayName()));
        extra.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("dconf"));
        extra.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        extra.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), system->address());
        session = DesktopSession::start(extra, &why);
        QVERIFY2(session, qPrintable(why));
        // This process's GSettings reaches dconf through the same bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", session->address().toUtf8());
        qputenv("GSETTINGS_BACKEND", "dconf");

        GnomeWorkspace::Options gnome;
        gnome.bus = session->bus();
        gnome.displayName = x->displayName();
        workspace = std::make_unique<GnomeWorkspace>(gnome);
        QVERIFY(workspace->hasSettings());
        QCOMPARE(workspace->screens().size(), 2);
    }

    void cleanupTestCase()
    {
        workspace.reset();
        // dconf's connection ends the process with SIGTERM once its bus goes away, as a
        // session's programs should; this one ends its bus itself.
        std::signal(SIGTERM, SIG_IGN);
        session.reset();
        system.reset();
        x.reset();
    }

    // One picture across both monitors, each monitor's part where it lies, in the light
    // and the dark key; setting one monitor keeps the other's picture.
    void composesSpannedPicture()
    {
        const QList<Screen> screens = workspace->screens();
        const QString a = DesktopTest::picture(QStringLiteral("red.png"), red);
        const QString b = DesktopTest::picture(QStringLiteral("blue.png"), blue, {300, 500});
        set(a, screens[0]);
        set(b, screens[1]);

        QCOMPARE(key(QStringLiteral("picture-options")), QStringLiteral("spanned"));
        for (const QString &name : {QStringLiteral("picture-uri"), QStringLiteral("picture-uri-dark")}) {
            const QUrl url(key(name));
            QVERIFY2(url.isLocalFile() && url.toLocalFile().startsWith(Platform::PreparedPictures::folder() + QLatin1Char('/')),
                     qPrintable(name + QLatin1String(": ") + url.toString()));
            QCOMPARE(fileMode(url.toLocalFile()), 0600);
            const QImage picture(url.toLocalFile());
            QCOMPARE(picture.size(), QSize(3840, 1080));
            for (const QPoint &at : {QPoint(10, 10), QPoint(960, 540), QPoint(1909, 1069)})
                QVERIFY2(near(picture.pixel(at), red), qPrintable(name));
            for (const QPoint &at : {QPoint(1930, 10), QPoint(2880, 540), QPoint(3829, 1069)})
                QVERIFY2(near(picture.pixel(at), blue), qPrintable(name));
        }
        QCOMPARE(workspace->desktopImageURL(screens[0]), QUrl::fromLocalFile(a));
        QCOMPARE(workspace->desktopImageURL(screens[1]), QUrl::fromLocalFile(b));
    }

    // The dark key gets the dark image of a file that follows the appearance, so GNOME
    // itself shows it in the dark; a file without one shows the same in both.
    void darkKeyShowsDarkImages()
    {
        const QString automatic = wallpapersURL(DesktopTest::appID()).toLocalFile() + QStringLiteral("/automatic.heic");
        if (!appearancePicture(automatic))
            QSKIP("libheif can't encode HEVC here");
        const QList<Screen> screens = workspace->screens();
        const QString b = DesktopTest::picture(QStringLiteral("blue.png"), blue);
        set(automatic, screens[0]);
        set(b, screens[1]);
        const QImage light = keyPicture(QStringLiteral("picture-uri"));
        const QImage dark = keyPicture(QStringLiteral("picture-uri-dark"));
        QVERIFY(!light.isNull() && !dark.isNull());
        QVERIFY(near(light.pixel(960, 540), yellow, 20));
        QVERIFY(near(dark.pixel(960, 540), night, 20));
        QVERIFY(near(light.pixel(2880, 540), blue) && near(dark.pixel(2880, 540), blue));
        QCOMPARE(workspace->desktopImageURL(screens[0]), QUrl::fromLocalFile(automatic));

        // In the dark appearance GNOME shows the dark key: still our pictures.
        QVERIFY(session->run(QStringLiteral("gsettings"), {QStringLiteral("set"), QStringLiteral("org.gnome.desktop.interface"),
                                                           QStringLiteral("color-scheme"), QStringLiteral("prefer-dark")}));
        QTRY_COMPARE(workspace->desktopImageURL(screens[1]), QUrl::fromLocalFile(b));
        QVERIFY(session->run(QStringLiteral("gsettings"), {QStringLiteral("reset"), QStringLiteral("org.gnome.desktop.interface"),
                                                           QStringLiteral("color-scheme")}));
    }

    // A picture that follows the sun: composed from the phase's image in both keys, and
    // composed again when the hour turns into the next phase; the other monitor keeps its own.
    void keysFollowTheHour()
    {
        const QString sunny = DesktopTest::sunPicture(QStringLiteral("sunny.heic"), yellow, red, night);
        if (sunny.isEmpty())
            QSKIP("libheif can't encode HEVC here");
        const QList<Screen> screens = workspace->screens();
        const QString b = DesktopTest::picture(QStringLiteral("blue.png"), blue);
        DesktopTest::MovedHour hour;
        // Once the hour is gone the workspace follows none, with nothing to redo.
        workspace->followHour(hour.phase());
        set(sunny, screens[0]);
        set(b, screens[1]);
        for (const QString &name : {QStringLiteral("picture-uri"), QStringLiteral("picture-uri-dark")}) {
            const QImage picture = keyPicture(name);
            QVERIFY2(near(picture.pixel(960, 540), red, 20) && near(picture.pixel(2880, 540), blue), qPrintable(name));
        }

        hour.intoTheNight();
        QTRY_VERIFY_WITH_TIMEOUT(near(keyPicture(QStringLiteral("picture-uri")).pixel(960, 540), night, 20), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(near(keyPicture(QStringLiteral("picture-uri-dark")).pixel(960, 540), night, 20), 30000);
        QVERIFY(near(keyPicture(QStringLiteral("picture-uri")).pixel(2880, 540), blue));
        QCOMPARE(workspace->desktopImageURL(screens[0]), QUrl::fromLocalFile(sunny));
        QCOMPARE(workspace->desktopImageURL(screens[1]), QUrl::fromLocalFile(b));
    }

    // A set and the re-composition for a new phase, each begun while the other is under
    // way: the keys end at the newest set's picture composed for the phase of now, and
    // never at the pictures the keys showed before that set.
    void setAndNewPhaseInEitherOrder_data()
    {
        QTest::addColumn<bool>("setFirst");
        QTest::newRow("the hour turns while a set composes") << true;
        QTest::newRow("a set begins while the hour's composition runs") << false;
    }
    void setAndNewPhaseInEitherOrder()
    {
        QFETCH(bool, setFirst);
        const QString sunny = DesktopTest::sunPicture(QStringLiteral("sunny.heic"), yellow, red, night);
        if (sunny.isEmpty())
            QSKIP("libheif can't encode HEVC here");
        const QList<Screen> screens = workspace->screens();
        const QString b = DesktopTest::picture(QStringLiteral("blue.png"), blue);
        const QString c = DesktopTest::picture(QStringLiteral("green.png"), green);
        DesktopTest::MovedHour hour;
        workspace->followHour(hour.phase());
        set(sunny, screens[0]);
        set(b, screens[1]);
        QVERIFY(near(keyPicture(QStringLiteral("picture-uri")).pixel(960, 540), red, 20));

        const auto intoTheNight = [&] {
            hour.intoTheNight();
            // The workspace hears of the phase as it changes: its composition has begun.
            QTRY_COMPARE(hour.phase()->phase(), QStringLiteral("night"));
        };
        if (setFirst) {
            // Tasks start at once: the set has read the keys and composes in the background.
            QCoro::Task<> setting = workspace->setDesktopImage(QUrl::fromLocalFile(c), screens[1]);
            intoTheNight();
            await(std::move(setting));
        } else {
            intoTheNight();
            set(c, screens[1]);
        }
        const auto shows = [&](const QString &name) {
            const QImage picture = keyPicture(name);
            return !picture.isNull() && near(picture.pixel(960, 540), night, 20) && near(picture.pixel(2880, 540), green);
        };
        QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("picture-uri")) && shows(QStringLiteral("picture-uri-dark")), 30000);
        QCOMPARE(workspace->desktopImageURL(screens[0]), QUrl::fromLocalFile(sunny));
        QCOMPARE(workspace->desktopImageURL(screens[1]), QUrl::fromLocalFile(c));
    }

    // Two sets begun together, as when the helper's passes overlap: each monitor keeps the
    // picture set on it, whichever set ends first.
    void setsBegunTogetherKeepBoth()
    {
        const QList<Screen> screens = workspace->screens();
        const QString c = DesktopTest::picture(QStringLiteral("green.png"), green);
        set(c, screens[0]);
        set(c, screens[1]);
        const QString a = DesktopTest::picture(QStringLiteral("red.png"), red);
        const QString b = DesktopTest::picture(QStringLiteral("blue.png"), blue, {300, 500});
        QCoro::Task<> first = workspace->setDesktopImage(QUrl::fromLocalFile(a), screens[0]);
        QCoro::Task<> second = workspace->setDesktopImage(QUrl::fromLocalFile(b), screens[1]);
        await(std::move(second));
        await(std::move(first));
        for (const QString &name : {QStringLiteral("picture-uri"), QStringLiteral("picture-uri-dark")}) {
            const QImage picture = keyPicture(name);
            QVERIFY2(!picture.isNull() && near(picture.pixel(960, 540), red) && near(picture.pixel(2880, 540), blue),
                     qPrintable(name));
        }
        QCOMPARE(workspace->desktopImageURL(screens[0]), QUrl::fromLocalFile(a));
        QCOMPARE(workspace->desktopImageURL(screens[1]), QUrl::fromLocalFile(b));
    }

    void setsAllAtOnce()
    {
        const QList<Screen> screens = workspace->screens();
        const QString c = DesktopTest::picture(QStringLiteral("green.png"), green);
        const auto outcome = awaitTask(workspace->setDesktopImages(QUrl::fromLocalFile(c), screens), 60000);
        QVERIFY(outcome.finished && outcome.value);
        const Platform::Workspace::MultipleSet result = *outcome.value;
        QVERIFY(!result.failure);
        QCOMPARE(result.set, (QStringList{*screens[0].displayUUID, *screens[1].displayUUID}));
        const QImage picture = keyPicture(QStringLiteral("picture-uri"));
        QVERIFY(near(picture.pixel(960, 540), green) && near(picture.pixel(2880, 540), green));
    }

    void unreadablePictureChangesNothing()
    {
        const QString before = key(QStringLiteral("picture-uri"));
        const QString broken = wallpapersURL(DesktopTest::appID()).toLocalFile() + QStringLiteral("/broken.png");
        QVERIFY(Platform::Files::writeAtomically(broken, "no picture"));
        const auto outcome = awaitTask(workspace->setDesktopImage(QUrl::fromLocalFile(broken), workspace->screens().at(0)), 60000);
        QVERIFY(outcome.finished);
        const auto error = outcome.errorAs<Platform::DesktopPictureError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), Platform::DesktopPictureError::Kind::unreadable);
        QCOMPARE(key(QStringLiteral("picture-uri")), before);
    }

    // A picture chosen in GNOME's settings is the user's own: released on every display
    // it covers, and kept on the monitors we don't set afterwards.
    void keyChangedOutsideIsReleased()
    {
        const QList<Screen> screens = workspace->screens();
        const QString a = DesktopTest::picture(QStringLiteral("red.png"), red);
        const QString b = DesktopTest::picture(QStringLiteral("blue.png"), blue);
        await(workspace->setDesktopImage(QUrl::fromLocalFile(a), screens[0]));
        await(workspace->setDesktopImage(QUrl::fromLocalFile(b), screens[1]));
        const QString ida = *screens[0].displayUUID, idb = *screens[1].displayUUID;
        QVERIFY(DesktopTest::writePlacements({{ida, DesktopTest::placement(a, 1000)}, {idb, DesktopTest::placement(b, 2000)}}));
        auto owned = std::make_unique<HelperDelegate>(*workspace, DesktopTest::appID());
        HelperDelegate &helper = *owned;
        helper.start();
        QTRY_VERIFY_WITH_TIMEOUT(helper.seen().value(ida) == 1000 && helper.seen().value(idb) == 2000, 30000);
        // Once a settle pass found both right, no pass of this cycle sets them again.
        QTRY_VERIFY_WITH_TIMEOUT(helper.settled().contains(ida) && helper.settled().contains(idb), 30000);

        const QString theirs = DesktopTest::picture(QStringLiteral("theirs.png"), yellow, {1920, 1080});
        QVERIFY(setKey(QStringLiteral("picture-uri"), QUrl::fromLocalFile(theirs).toString()));
        QTRY_VERIFY_WITH_TIMEOUT(DesktopTest::released().value(ida) == 1000 && DesktopTest::released().value(idb) == 2000,
                                 30000);
        QCOMPARE(workspace->desktopImageURL(screens[0]), QUrl::fromLocalFile(theirs));
        // Released: the next passes leave the key alone.
        helper.refresh(); // its first pass sets nothing, so it has run on return
        QCOMPARE(key(QStringLiteral("picture-uri")), QUrl::fromLocalFile(theirs).toString());

        // Setting one monitor again keeps the user's picture on the other.
        await(workspace->setDesktopImage(QUrl::fromLocalFile(a), screens[0]));
        const QImage picture = keyPicture(QStringLiteral("picture-uri"));
        QVERIFY(near(picture.pixel(960, 540), red));
        QVERIFY(near(picture.pixel(2880, 540), yellow));
        QCOMPARE(workspace->desktopImageURL(screens[1]), QUrl::fromLocalFile(theirs));
        owned.reset();
        drainEvents(); // the helper's cancelled waits unwind
    }

    // GNOME Shell itself, headless on Wayland with two virtual monitors: the monitors
    // come from Mutter, and the shell's own screenshot shows each monitor's picture.
    void shellShowsThePicture()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-shell")).isEmpty())
            QSKIP("gnome-shell is not installed: the shell's own drawing is not checked");
        // Alone it passes in seconds; beside several other copies on a loaded machine it
        // has been seen to stall, so it runs when asked for.
        if (qEnvironmentVariableIntValue("PELMORA_TEST_GNOME_SHELL") != 1)
            QSKIP("PELMORA_TEST_GNOME_SHELL=1 runs GNOME Shell headless for what it draws");
        QProcessEnvironment environment = session->environment();
        environment.remove(QStringLiteral("DISPLAY"));
        // Software rendering takes a thread per core otherwise: the machine is shared.
        environment.insert(QStringLiteral("LP_NUM_THREADS"), QStringLiteral("2"));
        const QString display = QStringLiteral("pelmora-%1").arg(QCoreApplication::applicationPid());
        QProcess *shell = session->launch(
            QStringLiteral("gnome-shell"),
            {QStringLiteral("--headless"), QStringLiteral("--virtual-monitor"), QStringLiteral("1920x1080"),
             QStringLiteral("--virtual-monitor"), QStringLiteral("1280x1024"), QStringLiteral("--wayland"),
             QStringLiteral("--no-x11"), QStringLiteral("--wayland-display"), display},
            QStringLiteral("gnome-shell.log"),
            environment);
        QDBusConnection bus = session->bus();
        const auto up = [&] {
            return bus.interface()->isServiceRegistered(QStringLiteral("org.gnome.Shell"))
                   && bus.interface()->isServiceRegistered(QStringLiteral("org.gnome.Mutter.DisplayConfig"));
        };
        (void)QTest::qWaitFor([&] { return shell->state() != QProcess::Running || up(); }, 90000);
        if (shell->state() != QProcess::Running || !up()) {
            qWarning().noquote() << readAll(session->path(QStringLiteral("gnome-shell.log"))).right(2000);
            QSKIP("gnome-shell doesn't come up headless here: the shell's own drawing is not checked");
        }

        GnomeWorkspace::Options options;
        options.bus = bus;
        options.wayland = true;
        GnomeWorkspace wayland(options);
        QTRY_COMPARE_WITH_TIMEOUT(wayland.screens().size(), 2, 30000);
        const QList<Screen> screens = wayland.screens();
        QCOMPARE(screens[0].connector, QStringLiteral("Meta-0"));
        QCOMPARE(screens[0].frame, QRect(0, 0, 1920, 1080));
        QVERIFY(screens[0].isPrimary);
        QCOMPARE(screens[1].connector, QStringLiteral("Meta-1"));
        QCOMPARE(screens[1].frame, QRect(1920, 0, 1280, 1024));
        QCOMPARE(screens[0].displayUUID,
                 Platform::outputUUID(u"Meta-0", u"MetaVendor", u"MetaVirtualMonitor", u"0x00"));
        QVERIFY(screens[1].displayUUID && screens[1].displayUUID != screens[0].displayUUID);

        const QString a = DesktopTest::picture(QStringLiteral("red.png"), red);
        const QString b = DesktopTest::picture(QStringLiteral("blue.png"), blue);
        await(wayland.setDesktopImage(QUrl::fromLocalFile(a), screens[0]));
        await(wayland.setDesktopImage(QUrl::fromLocalFile(b), screens[1]));
        const QImage composed = keyPicture(QStringLiteral("picture-uri"));
        QCOMPARE(composed.size(), QSize(3200, 1080));
        QCOMPARE(wayland.desktopImageURL(screens[1]), QUrl::fromLocalFile(b));

        // The shell starts in the overview; its screenshot serves the screenshot tool only.
        QDBusMessage leave = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                                                            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        leave << QStringLiteral("org.gnome.Shell") << QStringLiteral("OverviewActive") << QVariant::fromValue(QDBusVariant(false));
        QCOMPARE(bus.call(leave).type(), QDBusMessage::ReplyMessage);
        QVERIFY(bus.registerService(QStringLiteral("org.gnome.Screenshot")));
        const QString shot = session->path(QStringLiteral("screenshot.png"));
        const auto shows = [&](const QColor &left, const QColor &right) {
            QFile::remove(shot);
            QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell/Screenshot"),
                                                               QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("Screenshot"));
            call << false << false << shot;
            const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
            const QImage image(shot);
            return reply.type() == QDBusMessage::ReplyMessage && image.width() >= 3200
                   && near(image.pixel(960, 540), left, 20) && near(image.pixel(2560, 600), right, 20);
        };
        QTRY_VERIFY_WITH_TIMEOUT(shows(red, blue), 60000);
    }
};

PELMORA_TEST_MAIN_CORE(DesktopGnome)
#include "tst_DesktopGnome.moc"
