// Decodes the colourway grid's thumbnails (360 px) of a 40-colourway pack from HEIC files
// (1920×1080, two images each as an automatic file has them) through ArtCache, from a
// fresh cache each round, next to libheif's heif-thumbnailer making the same thumbnails
// of the same files in the same run: one file after another, and as many at a time as
// the cache's decoding threads. Reports the medians, their ratio (goal: within 1.5×) and
// the cache's bytes against its budget.
//
//   bench_thumbnails [--rounds N]     (default: 3 rounds)
//
// Build with -DCMAKE_BUILD_TYPE=Release -DPELMORA_BENCH=ON; needs heif-thumbnailer
// (the heif-thumbnailer package, tools/install-deps.sh).

#include "bench/BenchSupport.h"

#include "Pelmora/views/ArtCache.h"
#include "Platform/pictures/HeifGrid.h"
#include "Platform/pictures/HeifImage.h"
#include "fixtures/DynamicPictures.h"
#include "support/ClientTestSupport.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

// The file list is four pictures times colourways / 4 names, so keep this a multiple of 4;
// otherwise fewer files are made than the report says.
constexpr int colourways = 40;
// Goes both to ArtCache and to heif-thumbnailer's -s, which keeps the two sides at the same size.
constexpr int maxPixels = 360;

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

// Sorts its own copy, so the caller's list keeps its round order. An even count gives the upper
// middle value (of 4 values, the third), and an empty list gives 0.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// The same arguments draw the same picture, so runs are comparable. `hue` itself must stay within
// 0 to 359, since only the values derived from it are wrapped.
QImage artwork(QSize size, int hue, bool dark)
{
    QImage image(size, QImage::Format_RGB888);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor::fromHsv(hue, 160, dark ? 60 : 230));
    gradient.setColorAt(1, QColor::fromHsv((hue + 90) % 360, 200, dark ? 20 : 150));
    painter.fillRect(image.rect(), gradient);
    for (int i = 0; i < 60; ++i) {
        painter.setPen(QColor::fromHsv((hue + i * 7) % 360, 120, dark ? 80 : 200));
        painter.drawEllipse(QPoint((i * 97) % size.width(), (i * 61) % size.height()), 40 + i, 30 + i);
    }
    return image;
}

// Writes one HEIC holding a light and a dark picture of the same hue. False when there is no HEVC
// encoder, the encoding fails or the file isn't written in full.
bool encode(const QString &path, int hue)
{
    // The context only serves to look up the encoder, which is used after the context is gone and
    // needs its own release below.
    heif_context *context = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    const bool got = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok;
    heif_context_free(context);
    if (!got)
        return false;
    heif_encoder_set_lossy_quality(encoder, 60);
    const QImage light = artwork(QSize(1920, 1080), hue, false), dark = artwork(QSize(1920, 1080), hue, true);
    std::vector<Platform::HeifGrid::Picture> pictures;
    // Built from raw pointers into `light` and `dark`, so both images have to outlive the encode
    // call. The stride is passed because QImage pads its lines to 4 bytes.
    for (const QImage *image : {&light, &dark})
        pictures.push_back({image->width(), image->height(), image->constBits(), size_t(image->bytesPerLine())});
    const QByteArray xmp = DynamicPictures::xmp({DynamicPictures::desktopProperty("apr", DynamicPictures::aprTable(0, 1))});
    std::string out, error;
    // With 512 px tiles a 1920x1080 picture takes 4 columns by 3 rows, 12 tiles, the last ones
    // only partly covered.
    const bool ok = Platform::HeifGrid::encode(encoder, pictures, 512, 512, xmp.toStdString(), &out, &error);
    heif_encoder_release(encoder);
    QFile file(path);
    return ok && file.open(QIODevice::WriteOnly) && file.write(out.data(), qint64(out.size())) == qint64(out.size());
}

// Requests every file at once from a cache made for this call and times until the last one
// answers, so nothing held in memory by an earlier round helps. Answers ms, or -1 on a timeout or
// a failed thumbnail; `bytes` and `budget` are set only on success.
double withArtCache(const QStringList &files, qint64 *bytes, qint64 *budget)
{
    ArtCache cache;
    QElapsedTimer clock;
    clock.start();
    int done = 0, failed = 0;
    for (const QString &file : files) {
        // The lambda captures nothing: a coroutine keeps its parameters, but captures would go
        // with the temporary lambda at the end of this statement.
        Platform::spawn([](ArtCache *cache, QUrl url, int *done, int *failed) -> QCoro::Task<> {
            const auto image = co_await cache->image(url, maxPixels, false);
            // Counted whether or not an image came, so a failed decode ends the wait below and is
            // reported, instead of using up the ten minutes.
            ++*done;
            *failed += !image;
        }(&cache, QUrl::fromLocalFile(file), &done, &failed));
    }
    // Processes events while it waits, so work that comes back through the event loop can go on.
    if (!QTest::qWaitFor([&] { return done == files.size(); }, 600000)) {
        std::fprintf(stderr, "ArtCache: the thumbnails never all came\n");
        return -1;
    }
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    if (failed > 0) {
        std::fprintf(stderr, "ArtCache: %d thumbnails failed\n", failed);
        return -1;
    }
    *bytes = cache.totalBytes();
    *budget = cache.budget();
    return ms;
}

// Runs one heif-thumbnailer process per file, at most `atOnce` together, and answers the wall time
// in ms, process starts included, or -1 if one failed. `atOnce` must be at least 1, as the loop
// waits on the front of `running`.
double withThumbnailer(const QStringList &files, const QString &outDir, int atOnce)
{
    QElapsedTimer clock;
    clock.start();
    QList<QProcess *> running;
    qsizetype next = 0;
    bool ok = true;
    while (next < files.size() || !running.isEmpty()) {
        while (running.size() < atOnce && next < files.size()) {
            auto *process = new QProcess;
            process->start(QStringLiteral("heif-thumbnailer"),
                           {QStringLiteral("-s"), QString::number(maxPixels), files[next],
                            outDir + QStringLiteral("/t%1.png").arg(next)});
            running.append(process);
            ++next;
        }
        // Waits for the oldest process, not for whichever ends first: with 4 at once, file 4
        // starts only when file 0 is done, even if file 1 ended sooner.
        running.front()->waitForFinished(120000);
        if (running.front()->exitStatus() != QProcess::NormalExit || running.front()->exitCode() != 0) {
            std::fprintf(stderr, "heif-thumbnailer failed: %s\n", running.front()->readAllStandardError().constData());
            // The loop goes on after a failure, so the processes already started are still waited
            // for and deleted.
            ok = false;
        }
        delete running.takeFirst();
    }
    return ok ? double(clock.nsecsElapsed()) / 1e6 : -1;
}

} // namespace

// Returns 1 when a tool is lacking or a round can't be measured. A missed goal or an exceeded
// budget is only printed and still returns 0.
int main(int argc, char *argv[])
{
    TestEnvironment environment;
    // Has to be set before the application object, which picks its platform plugin as it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int rounds = 3;
    const QStringList arguments = app.arguments();
    // Index 0 is the program's name, and a value must follow the option. A value that isn't a
    // number reads as 0 and becomes 1 round.
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--rounds")); at > 0 && at + 1 < arguments.size())
        rounds = std::max(1, arguments[at + 1].toInt());
    if (QStandardPaths::findExecutable(QStringLiteral("heif-thumbnailer")).isEmpty()) {
        std::fprintf(stderr, "Needs heif-thumbnailer (tools/install-deps.sh)\n");
        return 1;
    }
    if (!Platform::HeifImage::canEncode()) {
        std::fprintf(stderr, "Needs a libheif that encodes HEVC (tools/install-deps.sh)\n");
        return 1;
    }
    // Four different pictures, each behind ten names: the same work per file, no file twice.
    QElapsedTimer made;
    made.start();
    QStringList files;
    // Hues 0, 80, 160 and 240, each encoded once and then copied under nine more names.
    for (int i = 0; i < 4; ++i) {
        const QString first = environment.path(QStringLiteral("c%1-0.heic").arg(i));
        if (!encode(first, i * 80)) {
            std::fprintf(stderr, "Couldn't make the pictures\n");
            return 1;
        }
        files.append(first);
        for (int copy = 1; copy < colourways / 4; ++copy) {
            const QString path = environment.path(QStringLiteral("c%1-%2.heic").arg(i).arg(copy));
            QFile::copy(first, path);
            files.append(path);
        }
    }
    // Half the cores, held between 2 and 4: 2 cores give 2, 6 give 3, 16 give 4. ArtCache isn't
    // handed this number, so it must be kept equal to the cache's own thread count.
    const int threads = std::clamp(QThread::idealThreadCount() / 2, 2, 4);
    std::printf("pack: %d colourways, 1920x1080 HEIC with two images in tiles of 512x512, %lld bytes each (made in "
                "%.0f ms); thumbnails of %d px; %d cores, load average %s\n\n",
                colourways, QFileInfo(files.first()).size(), double(made.elapsed()), maxPixels,
                QThread::idealThreadCount(), loadAverage().constData());
    QList<double> ours, theirsOne, theirsMany;
    qint64 bytes = 0, budget = 0;
    QTemporaryDir out;
    for (int round = 0; round < rounds; ++round) {
        // Each round another side goes first; a round the load disturbed runs again.
        Bench::steadyRound("round", [&] {
            double a = -1, b = -1, c = -1;
            for (int turn = 0; turn < 3; ++turn) {
                // Round 0 runs a, b, c; round 1 b, c, a; round 2 c, a, b. Over three rounds each
                // side has each place once.
                switch ((turn + round) % 3) {
                case 0: a = withArtCache(files, &bytes, &budget); break;
                case 1: b = withThumbnailer(files, out.path(), 1); break;
                default: c = withThumbnailer(files, out.path(), threads); break;
                }
            }
            if (a <= 0 || b <= 0 || c <= 0)
                return false;
            // More entries than `round` means this round was already recorded by an earlier
            // attempt. The three lists change together, so an index is the same round in each.
            if (ours.size() > round) {
                ours.removeLast();
                theirsOne.removeLast();
                theirsMany.removeLast();
            }
            ours.append(a);
            theirsOne.append(b);
            theirsMany.append(c);
            return true;
        });
        // The lists' length tells whether an attempt succeeded: after round 0 there must be one
        // entry.
        if (ours.size() <= round) {
            std::fprintf(stderr, "a round measured nothing\n");
            return 1;
        }
    }
    // The ratio below divides these medians, so its two figures may come from different rounds.
    const double a = median(ours), b = median(theirsOne), c = median(theirsMany);
    std::printf("ArtCache (%d decoding threads)           %8.0f ms\n", threads, a);
    std::printf("heif-thumbnailer, one at a time            %8.0f ms\n", b);
    std::printf("heif-thumbnailer, %d at a time              %8.0f ms   ratio %.2f (goal: within 1.50)\n", threads, c,
                c > 0 ? a / c : 0);
    // Both figures are from the last ArtCache run that succeeded, not a peak over the rounds.
    std::printf("cache: %lld bytes of a budget of %lld (%s)\n", bytes, budget, bytes <= budget ? "within" : "OVER");
    Bench::printLoad("after");
    return 0;
}
