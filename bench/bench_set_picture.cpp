// Sets a 5120×2880 HEIC picture on the two monitors of a private X server through
// Displays, as the shop does, and reports the time until both monitors' rectangles
// of the root are painted, next to libheif's own decode of the same file
// (heif-convert, to raw YUV so that no encoding is counted) in the same run. Then it
// sets the same file again, already decoded.
//
//   bench_set_picture [--rounds N] [--width W --height H]     (defaults: 3 rounds, 5120×2880)
//
// Build with -DCMAKE_BUILD_TYPE=Release -DPELMORA_BENCH=ON; needs Xorg's dummy driver,
// openbox and heif-convert (tools/install-deps.sh).

#include "Pelmora/ClientTestSupport.h"
#include "Pelmora/Displays.h"
#include "Platform/HeifImage.h"
#include "Platform/X11Workspace.h"
#include "support/TestEnvironment.h"
#include "support/XServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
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

} // namespace

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QCoreApplication app(argc, argv);
    int rounds = 3;
    QSize pictureSize(5120, 2880);
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--rounds"))
            rounds = std::max(1, arguments[i + 1].toInt());
        else if (arguments[i] == QLatin1String("--width"))
            pictureSize.setWidth(arguments[i + 1].toInt());
        else if (arguments[i] == QLatin1String("--height"))
            pictureSize.setHeight(arguments[i + 1].toInt());
    }
    if (QStandardPaths::findExecutable(QStringLiteral("heif-convert")).isEmpty() || !Platform::HeifImage::canEncode()) {
        std::fprintf(stderr, "Needs heif-convert and a libheif that encodes HEVC (tools/install-deps.sh)\n");
        return 2;
    }

    QString whyNot;
    XServer::Options options;
    options.size = QSize(5120, 1440); // two monitors of 2560×1440
    options.monitors = 2;
    const auto server = XServer::start(options, &whyNot);
    if (!server) {
        std::fprintf(stderr, "No private X server: %s\n", qPrintable(whyNot));
        return 2;
    }

    const QString heic = environment.path(QStringLiteral("data/artwork.heic"));
    QDir().mkpath(QFileInfo(heic).path());
    QElapsedTimer encoding;
    encoding.start();
    if (!Platform::HeifImage::encode(artwork(pictureSize), heic, 80, &whyNot)) {
        std::fprintf(stderr, "Couldn't make the picture: %s\n", qPrintable(whyNot));
        return 2;
    }
    std::printf("picture: %dx%d HEIC, %lld bytes (made in %.0f ms)\n", pictureSize.width(), pictureSize.height(),
                QFileInfo(heic).size(), encoding.nsecsElapsed() / 1e6);
    std::printf("screen: %dx%d as two monitors of %dx%d\n\n", options.size.width(), options.size.height(),
                server->monitors().at(0).width(), server->monitors().at(0).height());

    QList<double> convertTimes, decodeTimes, coldTimes, warmTimes;
    for (int round = 0; round < rounds; ++round) {
        convertTimes.append(heifConvert(heic, environment.path(QStringLiteral("decoded.y4m"))));
        QFile::remove(environment.path(QStringLiteral("decoded.y4m")));

        QElapsedTimer decoding;
        decoding.start();
        const QImage decoded = Platform::HeifImage::decodePrimary(heic);
        decodeTimes.append(decoding.nsecsElapsed() / 1e6);
        if (decoded.isNull())
            return 1;

        // A new workspace each round: nothing decoded yet.
        Platform::X11Workspace workspace(server->displayName(), Platform::DesktopPictureState::defaultPath());
        Displays displays(workspace, QStringLiteral("com.corvelquillmarsh.Pelmora"));
        QStringList ids;
        for (const Pelmora::Display &display : displays.all())
            ids.append(display.id);
        Placement placement{QStringLiteral("bench"), QStringLiteral("artwork"), QStringLiteral("light"), heic, 1};

        QElapsedTimer cold;
        cold.start();
        const QStringList set = run(displays.setWallpaper(QUrl::fromLocalFile(heic), ids, placement));
        coldTimes.append(cold.nsecsElapsed() / 1e6);
        if (set.size() != 2) {
            std::fprintf(stderr, "Set on %lld displays, not 2\n", qlonglong(set.size()));
            return 1;
        }
        QElapsedTimer warm;
        warm.start();
        run(displays.setWallpaper(QUrl::fromLocalFile(heic), ids, placement));
        warmTimes.append(warm.nsecsElapsed() / 1e6);
        std::printf("round %d: heif-convert %.0f ms, libheif decode %.0f ms, set %.0f ms, set again %.1f ms\n",
                    round + 1, convertTimes.last(), decodeTimes.last(), coldTimes.last(), warmTimes.last());
    }

    const double convert = median(convertTimes);
    std::printf("\nmedians of %d rounds\n", rounds);
    std::printf("  heif-convert to YUV (libheif's decode)  %8.0f ms\n", convert);
    std::printf("  libheif decode to RGBA in this process  %8.0f ms\n", median(decodeTimes));
    std::printf("  set on two monitors until painted       %8.0f ms   %.2fx of heif-convert (goal 1.2x)\n",
                median(coldTimes), median(coldTimes) / convert);
    std::printf("  the same file again, already decoded    %8.1f ms   %.3fx of heif-convert (goal 0.1x)\n",
                median(warmTimes), median(warmTimes) / convert);
    return 0;
}
