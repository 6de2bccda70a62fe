// Sets a 5120×2880 HEIC picture (a grid of tiles, as real ones are) on the two
// monitors of a private X server through Displays, as the shop does, and reports the
// time until both monitors' rectangles of the root are painted, next to libheif's own
// decode of the same file (heif-convert, to raw YUV so that no encoding is counted),
// taken in turns in the same run, and counts the decoding children of one more first set
// and their peak memory. Then it sets the same file again, already decoded, on one, two
// and four monitors of 2560×1440, next to hsetroot painting the same root.
//
//   bench_set_picture [--rounds N] [--width W --height H]     (defaults: 5 rounds, 5120×2880)
//
// Build with -DCMAKE_BUILD_TYPE=Release -DPELMORA_BENCH=ON; needs Xorg's dummy driver,
// openbox, heif-convert and hsetroot (tools/install-deps.sh).

#include "bench/ProcessTree.h"

#include "Pelmora/desktop/Displays.h"
#include "Platform/desktop/X11Workspace.h"
#include "Platform/pictures/HeifImage.h"
#include "support/ClientTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/XServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

// Runs the event loop until the task ends; rethrows its exception.
template<typename T>
T run(QCoro::Task<T> task)
{
    auto outcome = awaitTask(std::move(task), 300000);
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    return std::move(*outcome.value);
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// A picture with detail everywhere, so that the encoder has real work and the decoder too.
QImage artwork(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(18, 40, 90));
    gradient.setColorAt(0.5, QColor(220, 120, 60));
    gradient.setColorAt(1, QColor(240, 220, 180));
    painter.fillRect(image.rect(), gradient);
    QRandomGenerator random(7);
    for (int i = 0; i < 4000; ++i) {
        painter.setPen(QColor::fromHsv(random.bounded(360), 120 + random.bounded(120), 80 + random.bounded(170)));
        painter.drawLine(random.bounded(size.width()), random.bounded(size.height()), random.bounded(size.width()),
                         random.bounded(size.height()));
    }
    painter.end();
    return image;
}

double heifConvert(const QString &heic, const QString &output)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(QStringLiteral("heif-convert"), {heic, output});
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        std::fprintf(stderr, "heif-convert failed: %s\n", process.readAllStandardError().constData());
        return -1;
    }
    return timer.nsecsElapsed() / 1e6;
}

// hsetroot painting the root from a picture already at the monitors' size.
double hsetroot(const QByteArray &display, const QString &picture)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("hsetroot"), {QStringLiteral("-cover"), picture});
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        std::fprintf(stderr, "hsetroot failed: %s\n", process.readAllStandardError().constData());
        return -1;
    }
    return timer.nsecsElapsed() / 1e6;
}

QString spread(const QList<double> &values, int decimals = 0)
{
    QList<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return QStringLiteral("%1 ms (%2–%3)")
        .arg(median(values), 0, 'f', decimals)
        .arg(sorted.first(), 0, 'f', decimals)
        .arg(sorted.last(), 0, 'f', decimals);
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll().trimmed().split(' ').mid(0, 3).join(' '));
}

std::unique_ptr<XServer> server(int monitors, QSize monitor)
{
    QString whyNot;
    XServer::Options options;
    options.size = QSize(monitor.width() * monitors, monitor.height());
    options.monitors = monitors;
    auto started = XServer::start(options, &whyNot);
    if (!started)
        std::fprintf(stderr, "No private X server of %d monitors: %s\n", monitors, qPrintable(whyNot));
    return started;
}

QStringList displayIDs(Displays &displays)
{
    QStringList ids;
    for (const Pelmora::Display &display : displays.all())
        ids.append(display.id);
    return ids;
}

} // namespace

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QCoreApplication app(argc, argv);
    int rounds = 5;
    QSize pictureSize(5120, 2880);
    const QSize monitor(2560, 1440);
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--rounds"))
            rounds = std::max(1, arguments[i + 1].toInt());
        else if (arguments[i] == QLatin1String("--width"))
            pictureSize.setWidth(arguments[i + 1].toInt());
        else if (arguments[i] == QLatin1String("--height"))
            pictureSize.setHeight(arguments[i + 1].toInt());
    }
    for (const char *tool : {"heif-convert", "hsetroot"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::fprintf(stderr, "Needs %s (tools/install-deps.sh)\n", tool);
            return 2;
        }
    }
    if (!Platform::HeifImage::canEncode()) {
        std::fprintf(stderr, "Needs a libheif that encodes HEVC (tools/install-deps.sh)\n");
        return 2;
    }

    QString whyNot;
    const QString heic = environment.path(QStringLiteral("data/artwork.heic"));
    QDir().mkpath(QFileInfo(heic).path());
    QElapsedTimer encoding;
    encoding.start();
    const QImage art = artwork(pictureSize);
    if (!Platform::HeifImage::encode(art, heic, 80, &whyNot)) {
        std::fprintf(stderr, "Couldn't make the picture: %s\n", qPrintable(whyNot));
        return 2;
    }
    // hsetroot's picture: already the monitors' size, so that it only loads and paints.
    const QString png = environment.path(QStringLiteral("data/monitor.png"));
    if (!Platform::scaledToFill(art, monitor).save(png)) {
        std::fprintf(stderr, "Couldn't make hsetroot's picture\n");
        return 2;
    }
    std::printf("picture: %dx%d HEIC in tiles of 512x512, %lld bytes (made in %.0f ms); %d cores, load average %s\n\n",
                pictureSize.width(), pictureSize.height(), QFileInfo(heic).size(), encoding.nsecsElapsed() / 1e6,
                QThread::idealThreadCount(), qPrintable(loadAverage()));
    Placement placement{QStringLiteral("bench"), QStringLiteral("artwork"), QStringLiteral("light"), heic, 1};
    bool failed = false;

    // The first set: decoded, scaled and painted on two monitors, next to libheif's own
    // decode of the same file, taken in turns.
    {
        const auto two = server(2, monitor);
        if (!two)
            return 1;
        QList<double> convertTimes, decodeTimes, coldTimes;
        for (int round = 0; round < rounds; ++round) {
            const auto peers = [&] {
                convertTimes.append(heifConvert(heic, environment.path(QStringLiteral("decoded.y4m"))));
                QFile::remove(environment.path(QStringLiteral("decoded.y4m")));
                QElapsedTimer decoding;
                decoding.start();
                if (Platform::HeifImage::decodePrimary(heic).isNull())
                    return false;
                decodeTimes.append(decoding.nsecsElapsed() / 1e6);
                return true;
            };
            // The peers first in odd rounds, last in even ones.
            if (round % 2 == 0 && !peers())
                return 1;

            // A new workspace each round: nothing decoded yet.
            {
                Platform::X11Workspace workspace(two->displayName(), Platform::DesktopPictureState::defaultPath());
                Displays displays(workspace, QStringLiteral("com.corvelquillmarsh.Pelmora"));
                const QStringList ids = displayIDs(displays);
                QElapsedTimer cold;
                cold.start();
                const QStringList set = run(displays.setWallpaper(QUrl::fromLocalFile(heic), ids, placement));
                coldTimes.append(cold.nsecsElapsed() / 1e6);
                if (set.size() != 2) {
                    std::fprintf(stderr, "Set on %lld displays, not 2\n", qlonglong(set.size()));
                    return 1;
                }
            }
            if (round % 2 == 1 && !peers())
                return 1;
            std::printf("round %d: heif-convert %.0f ms, libheif decode in this process %.0f ms, first set %.0f ms\n",
                        round + 1, convertTimes.last(), decodeTimes.last(), coldTimes.last());
        }
        const double ratio = median(coldTimes) / median(convertTimes);
        std::printf("\nfirst set on two monitors of %dx%d, medians (lowest–highest) of %d rounds\n", monitor.width(),
                    monitor.height(), rounds);
        std::printf("  heif-convert to YUV (libheif's decode)   %s\n", qPrintable(spread(convertTimes)));
        std::printf("  libheif decode to RGBA in this process   %s\n", qPrintable(spread(decodeTimes)));
        std::printf("  first set until painted                  %s   %.2fx of heif-convert (goal 0.4x) %s\n",
                    qPrintable(spread(coldTimes)), ratio, ratio <= 0.4 ? "met" : "missed");

        // Memory, in a round of its own so that watching costs the timed ones nothing: one
        // more first set, its decoding children counted and measured.
        Platform::X11Workspace workspace(two->displayName(), Platform::DesktopPictureState::defaultPath());
        Displays displays(workspace, QStringLiteral("com.corvelquillmarsh.Pelmora"));
        Bench::ProcessTree watching(QCoreApplication::applicationPid(), QByteArrayLiteral("pelmora-decode"));
        run(displays.setWallpaper(QUrl::fromLocalFile(heic), displayIDs(displays), placement));
        const Bench::ProcessTree::Figures tree = watching.stop();
        if (tree.children < 1 || tree.largestChildPeakMiB <= 0) {
            std::fprintf(stderr, "A first set with %d decoding children seen, the largest at %.1f MiB: no figure\n",
                         tree.children, tree.largestChildPeakMiB);
            return 1;
        }
        std::printf("  decoding children of a first set        %d, the largest peaking at %.1f MiB resident\n\n",
                    tree.children, tree.largestChildPeakMiB);
    }

    // Setting again, already decoded, on one, two and four monitors, next to hsetroot
    // painting the same root, taken in turns.
    QMap<int, double> ours;
    for (int monitors : {1, 2, 4}) {
        const auto x = server(monitors, monitor);
        if (!x)
            return 1;
        Platform::X11Workspace workspace(x->displayName(), Platform::DesktopPictureState::defaultPath());
        Displays displays(workspace, QStringLiteral("com.corvelquillmarsh.Pelmora"));
        const QStringList ids = displayIDs(displays);
        if (ids.size() != monitors) {
            std::fprintf(stderr, "%d monitors asked for, %lld displays found\n", monitors, qlonglong(ids.size()));
            return 1;
        }
        run(displays.setWallpaper(QUrl::fromLocalFile(heic), ids, placement)); // decoded once
        QList<double> warmTimes, peerTimes;
        for (int round = 0; round < rounds; ++round) {
            QElapsedTimer warm;
            warm.start();
            run(displays.setWallpaper(QUrl::fromLocalFile(heic), ids, placement));
            warmTimes.append(warm.nsecsElapsed() / 1e6);
            peerTimes.append(hsetroot(x->displayName(), png));
            if (peerTimes.last() < 0)
                failed = true;
        }
        ours.insert(monitors, median(warmTimes));
        std::printf("set again on %d monitor%s (root %dx%d): %s, hsetroot %s, %.2fx of hsetroot\n", monitors,
                    monitors == 1 ? "" : "s", monitor.width() * monitors, monitor.height(),
                    qPrintable(spread(warmTimes, 1)), qPrintable(spread(peerTimes, 1)),
                    median(warmTimes) / median(peerTimes));
    }
    const double growth = ours.value(4) / ours.value(1);
    std::printf("\nset again: four monitors take %.2fx of one (goal within 4.5x) %s\n", growth,
                growth <= 4.5 ? "met" : "missed");
    std::printf("load average at the end: %s\n", qPrintable(loadAverage()));
    return failed ? 1 : 0;
}
