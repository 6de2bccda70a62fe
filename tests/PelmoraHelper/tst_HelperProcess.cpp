// The helper program as the application starts it: this test plays the application
// (its displays model and login item) on a private X server with two monitors and
// desktops, and the real helper runs beside it.
#include "Pelmora/desktop/Displays.h"
#include "Pelmora/desktop/SpacesHelper.h"
#include "PelmoraHelper/HelperDelegate.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"
#include "Platform/RunningProcesses.h"
#include "Platform/desktop/X11Workspace.h"
#include "Platform/pictures/HeifImage.h"
#include "fixtures/GridPictures.h"
#include "support/ClientTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/XServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QColor blue(20, 40, 200), green(30, 180, 60), yellow(230, 210, 20), red(210, 30, 30), magenta(200, 0, 200);

// Five points well inside the monitor all show the colour.
bool monitorShows(const QImage &root, const QRect &monitor, const QColor &colour)
{
    if (root.isNull())
        return false;
    const QRect inner = monitor.marginsRemoved(QMargins(monitor.width() / 8, monitor.height() / 8,
                                                        monitor.width() / 8, monitor.height() / 8));
    for (const QPoint &point : {inner.center(), inner.topLeft(), inner.topRight(), inner.bottomLeft(), inner.bottomRight()}) {
        const QColor shown = root.pixelColor(point);
        if (std::abs(shown.red() - colour.red()) > 16 || std::abs(shown.green() - colour.green()) > 16
            || std::abs(shown.blue() - colour.blue()) > 16)
            return false;
    }
    return true;
}

} // namespace

class HelperProcessTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<XServer> server;
    std::unique_ptr<Platform::X11Workspace> workspace;
    std::unique_ptr<Displays> displays;
    std::unique_ptr<SpacesHelper> spaces;
    QString appID = HelperDelegate::defaultAppID();
    QMap<QString, QUrl> pictures; // colour name -> HEIC in the Wallpapers folder
    qint64 greenSetAt = 0;
    QString helperLog; // what the first helper writes to its standard error

    QStringList ids() const
    {
        QStringList list;
        for (const Pelmora::Display &display : displays->all())
            list << display.id;
        return list;
    }
    QList<pid_t> helpers() const { return Platform::RunningProcesses::withExecutable(SpacesHelper::helperExecutable()); }
    bool rootShows(const QColor &colour, int timeoutMs)
    {
        return QTest::qWaitFor(
            [&] {
                const QImage root = server->grabRoot();
                return monitorShows(root, server->monitors().at(0), colour)
                       && monitorShows(root, server->monitors().at(1), colour);
            },
            timeoutMs);
    }
    bool placeAndRecord(const QString &colour, qint64 setAt)
    {
        Placement placement;
        placement.pack = QStringLiteral("tides");
        placement.colourway = colour;
        placement.edition = QStringLiteral("light");
        placement.path = pictures.value(colour).toLocalFile();
        placement.setAt = setAt;
        auto outcome = awaitTask(displays->setWallpaper(pictures.value(colour), ids(), placement));
        return outcome.finished && !outcome.error && outcome.value->size() == 2;
    }
    bool paintUnrecorded(const QString &colour)
    {
        for (const Platform::Screen &screen : workspace->screens()) {
            auto outcome = awaitTask(workspace->setDesktopImage(pictures.value(colour), screen));
            if (!outcome.finished || outcome.error)
                return false;
        }
        return true;
    }
    int decodeFailuresLogged() const
    {
        QFile file(helperLog);
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return int(file.readAll().count("Couldn't decode a desktop picture"));
    }
    // The lines a helper logs when the last pass after a change of desktop has ended:
    // from then on it puts up nothing until the next change.
    static QStringList settledLines(const QString &log)
    {
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        return lines.filter(QStringLiteral("Settled on this desktop"));
    }
    // Waits until the helper has settled more often than `before`, and this process (the
    // painter) has repainted for the switch too.
    bool settledAfter(qsizetype before)
    {
        return QTest::qWaitFor(
            [&] { return settledLines(helperLog).size() > before && !workspace->isRepainting(); }, kPatientWaitMs);
    }
    bool switchAndSettle(int desktop)
    {
        const qsizetype before = settledLines(helperLog).size();
        return server->switchDesktop(desktop) && settledAfter(before);
    }
    // Starts the helper through its login item, its standard error going to `log`.
    bool startHelper(const QString &log)
    {
        const int file = ::open(QFile::encodeName(log).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (file < 0)
            return false;
        const int saved = ::dup(STDERR_FILENO);
        ::dup2(file, STDERR_FILENO);
        spaces->setWanted(true);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        ::close(file);
        return true;
    }
    // VmHWM, the helper's peak resident memory, in KiB.
    qint64 peakMemory(pid_t pid) const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
        return -1;
    }
    std::optional<ReleasedFile> released() const
    {
        QFile file(releasedURL(appID).toLocalFile());
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return ReleasedFile::decode(file.readAll());
    }

private slots:
    void initTestCase()
    {
        if (!Platform::HeifImage::canEncode())
            QSKIP("This libheif has no HEVC encoder for the fixtures");
        QVERIFY2(QFileInfo(SpacesHelper::helperExecutable()).isExecutable(), qPrintable(SpacesHelper::helperExecutable()));
        QString whyNot;
        server = XServer::start({}, &whyNot);
        if (!server)
            QSKIP(qPrintable(QStringLiteral("No private Xorg with the dummy driver: ") + whyNot));
        // The helper is started with this process's environment, so it finds this server.
        qputenv("DISPLAY", server->displayName());

        const QString folder = wallpapersURL(appID).toLocalFile();
        QVERIFY(QDir().mkpath(folder));
        const QList<std::pair<QString, QColor>> colours = {
            {"blue", blue}, {"green", green}, {"yellow", yellow}, {"red", red}};
        for (const auto &[name, colour] : colours) {
            QImage image(320, 180, QImage::Format_RGB32);
            image.fill(colour);
            const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".heic");
            QVERIFY(Platform::HeifImage::encode(image, path, 92));
            pictures.insert(name, QUrl::fromLocalFile(path));
        }
        workspace = std::make_unique<Platform::X11Workspace>(server->displayName(),
                                                             Platform::DesktopPictureState::defaultPath());
        QVERIFY(workspace->isPainter());
        displays = std::make_unique<Displays>(*workspace, appID);
        QCOMPARE(ids().size(), 2);
        spaces = std::make_unique<SpacesHelper>();
    }
    void cleanupTestCase()
    {
        if (spaces)
            spaces->setWanted(false);
        for (pid_t pid : helpers())
            Platform::RunningProcesses::forceTerminate(pid, SpacesHelper::helperExecutable());
        spaces.reset();
        displays.reset();
        workspace.reset();
        drainEvents();
        server.reset();
    }

    void theHelperStartsWithItsLoginItem()
    {
        // Desktop 1 has pictures of its own.
        QVERIFY(server->switchDesktop(1));
        QVERIFY(paintUnrecorded("yellow"));
        QVERIFY(server->switchDesktop(0));
        QVERIFY(placeAndRecord("blue", QDateTime::currentMSecsSinceEpoch()));
        // Then something else on desktop 0, so that the helper shows it is up by putting
        // the placed picture back.
        QVERIFY(paintUnrecorded("red"));
        QVERIFY(rootShows(red, kPatientWaitMs));
        QVERIFY(helpers().isEmpty());

        // The helper inherits this process's standard error: for its start, that is a file.
        helperLog = QDir::home().filePath("helper-stderr.log");
        QVERIFY(startHelper(helperLog));
        QCOMPARE(spaces->status(), SpacesHelper::Status::Enabled);
        QVERIFY(QFileInfo::exists(Platform::Paths::autostart() + "/com.corvelquillmarsh.Pelmora.helper.desktop"));
        QTRY_COMPARE_WITH_TIMEOUT(helpers().size(), 1, kPatientWaitMs);
        QVERIFY(settledAfter(0));
        QVERIFY(rootShows(blue, 0));
    }

    void anotherDesktopGetsThePlacedPicture()
    {
        // On the switch this process, the painter, puts desktop 1's yellow back; the
        // helper's passes end with the placed picture.
        QVERIFY(switchAndSettle(1));
        QVERIFY(rootShows(blue, 0));
        for (const Platform::Screen &screen : workspace->screens())
            QCOMPARE(workspace->desktopImageURL(screen), pictures.value("blue"));
    }

    void withUseOnAllSpacesOffOtherDesktopsAreLeftAlone()
    {
        displays->setUseOnAllSpaces(false);
        QVERIFY(switchAndSettle(0));
        greenSetAt = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(placeAndRecord("green", greenSetAt));
        QVERIFY(rootShows(green, kPatientWaitMs));

        QVERIFY(switchAndSettle(1));
        QVERIFY(rootShows(blue, 0));
        for (const Platform::Screen &screen : workspace->screens())
            QCOMPARE(workspace->desktopImageURL(screen), pictures.value("blue"));
        QCOMPARE(helpers().size(), 1);
    }

    void anotherProgramsPictureIsRecordedAsReleased()
    {
        displays->setUseOnAllSpaces(true);
        // The helper sees its placements showing on this desktop, and a switch's passes
        // release nothing.
        QVERIFY(switchAndSettle(0));
        QVERIFY(rootShows(green, 0));
        QVERIFY(!released());

        QVERIFY(server->paintRootElsewhere(magenta));
        QElapsedTimer elapsed;
        elapsed.start();
        QTRY_VERIFY_WITH_TIMEOUT(released().has_value() && released()->released.size() == 2, kPatientWaitMs);
        qInfo("released after %lld ms", qlonglong(elapsed.elapsed()));
        for (const QString &id : ids()) {
            QCOMPARE(released()->released.value(id), greenSetAt);
            QVERIFY(displays->releasedByHelper(id));
        }
        // From now on the helper leaves the user's picture where it is, on every desktop.
        QVERIFY(switchAndSettle(1));
        QVERIFY(rootShows(magenta, 0));
    }

    void brokenPicturesLeaveTheHelperRunning_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        GridPictures::Grid huge;
        huge.canvasWidth = 29285;
        huge.canvasHeight = 26979;
        GridPictures::Grid nowhere;
        nowhere.tileReference = 7;
        const QByteArray grid = GridPictures::make({});
        QTest::newRow("grid canvas far beyond its declared size") << GridPictures::make(huge);
        QTest::newRow("grid whose tile is no item") << GridPictures::make(nowhere);
        QTest::newRow("truncated") << grid.left(grid.size() - 30);
        QTest::newRow("garbage") << QByteArray(500, '\x5a');
    }
    void brokenPicturesLeaveTheHelperRunning()
    {
        QFETCH(QByteArray, bytes);
        const QList<pid_t> running = helpers();
        QCOMPARE(running.size(), 1);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString path = wallpapersURL(appID).toLocalFile() + QStringLiteral("/broken-%1.heic").arg(tag);
        QVERIFY(Platform::Files::writeAtomically(path, bytes));

        // The application placed this picture on both displays; the helper is to keep it.
        const QString placementsPath = placementsURL(appID).toLocalFile();
        PlacementFile file = PlacementFile::read(placementsPath);
        Placement placement;
        placement.pack = QStringLiteral("tides");
        placement.colourway = tag;
        placement.edition = QStringLiteral("light");
        placement.path = path;
        placement.setAt = QDateTime::currentMSecsSinceEpoch();
        for (const QString &id : ids())
            file.placements.insert(id, placement);
        QVERIFY(Platform::Files::writeAtomically(placementsPath, file.encode()));

        const int before = decodeFailuresLogged();
        const qsizetype settled = settledLines(helperLog).size();
        const int desktop = server->currentDesktop() == 0 ? 1 : 0;
        QVERIFY(server->switchDesktop(desktop));
        QTRY_VERIFY_WITH_TIMEOUT(decodeFailuresLogged() > before, kPatientWaitMs);
        // It outlives all of the switch's passes, each of which tries the picture again.
        QVERIFY(settledAfter(settled));
        QCOMPARE(helpers(), running);
        qInfo("helper peak memory %lld KiB", qlonglong(peakMemory(running.at(0))));
    }

    void theHelperPaintsAfterBrokenPictures()
    {
        QVERIFY(placeAndRecord("yellow", QDateTime::currentMSecsSinceEpoch()));
        QVERIFY(rootShows(yellow, kPatientWaitMs));
        // On the other desktop the helper puts the placed picture up itself.
        QVERIFY(switchAndSettle(server->currentDesktop() == 0 ? 1 : 0));
        QVERIFY(rootShows(yellow, 0));
        const QList<pid_t> running = helpers();
        QCOMPARE(running.size(), 1);
        qInfo("helper peak memory %lld KiB", qlonglong(peakMemory(running.at(0))));
    }

    void unwantedEndsTheHelper()
    {
        spaces->setWanted(false);
        QCOMPARE(spaces->status(), SpacesHelper::Status::NotRegistered);
        QTRY_VERIFY_WITH_TIMEOUT(helpers().isEmpty(), kPatientWaitMs);
    }

    void theHelperEndsWithItsDisplay()
    {
        const QString log = QDir::home().filePath("helper-again-stderr.log");
        QVERIFY(startHelper(log));
        QTRY_COMPARE_WITH_TIMEOUT(helpers().size(), 1, kPatientWaitMs);
        // Its first passes found both monitors: it is connected to the display.
        QTRY_VERIFY_WITH_TIMEOUT(!settledLines(log).isEmpty(), kPatientWaitMs);
        const QString settled = settledLines(log).constFirst();
        QVERIFY2(settled.endsWith(QStringLiteral(" of 2 displays")), qPrintable(settled));
        displays.reset();
        workspace.reset();
        server.reset();
        // It looks for its display every 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(helpers().isEmpty(), kPatientWaitMs);
    }
};

PELMORA_TEST_MAIN_CORE(HelperProcessTest)
#include "tst_HelperProcess.moc"
