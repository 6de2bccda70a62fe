// fuzz-art: mutates seed files and feeds them to the frame rule (XMP packets, property
// lists) and to the thumbnail decode (HEIC files, in this process, so that the
// sanitizers see every fault). `--write-seeds DIR` makes the seeds; `--seeds DIR
// --seconds N` runs the loop and stops at the first crash the sanitizers report.
#include "Platform/pictures/DynamicDesktop.h"
#include "Platform/pictures/HeifImage.h"
#include "Platform/pictures/PictureScaling.h"
#include "fixtures/DynamicPictures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

using namespace DynamicPictures;
using namespace Platform;

namespace {

bool write(const QString &path, const QByteArray &bytes)
{
    // WriteOnly truncates, so a shorter case leaves no tail of the one before it. A short write
    // counts as failure, and the file closes on return, before a caller hands the path on.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The result becomes the process exit code: 0 when every seed was written, 1 at the first failure,
// with the files already written left in place.
int writeSeeds(const QString &dir)
{
    QDir().mkpath(dir);
    const QByteArray apr = aprTable(0, 1), solar = solarTable(0, 3);
    // The order matters: the HEIC seeds below take their packets by index, 0 for apr and 1 for
    // solar.
    const QList<std::pair<QString, QByteArray>> xmps{
        {"apr.xmp", xmp({desktopProperty("apr", apr)})},
        {"solar.xmp", xmp({desktopProperty("solar", solar)})},
        {"both-binary.xmp", xmp({desktopProperty("apr", plistBinary(apr)), desktopProperty("solar", plistBinary(solar))})},
    };
    for (const auto &[name, bytes] : xmps) {
        if (!write(dir + '/' + name, bytes))
            return 1;
    }
    // The suffixes are part of the contract, since main picks the code to exercise from them.
    if (!write(dir + "/apr.plist", apr) || !write(dir + "/solar.bplist", plistBinary(solar)))
        return 1;
    const QColor red(200, 30, 30), blue(30, 40, 200);
    if (!writeHeic(dir + "/appearance.heic", {red, blue}, xmps[0].second, QSize(32, 24))
        || !writeHeic(dir + "/solar.heic", {red, blue, red, blue}, xmps[1].second, QSize(32, 24))
        || !writeHeic(dir + "/single.heic", {red}, QByteArray(), QSize(32, 24)))
        return 1;
    return 0;
}

QByteArray mutate(QByteArray bytes, QRandomGenerator &random)
{
    // One to eight steps, each working on the result of the last. A removal can empty the array,
    // and the loop then stops, because there is no valid position left to draw.
    const int steps = 1 + int(random.bounded(8));
    for (int i = 0; i < steps && !bytes.isEmpty(); ++i) {
        const qsizetype at = qsizetype(random.bounded(quint32(bytes.size())));
        switch (random.bounded(6)) {
        case 0:
            bytes[at] = char(bytes[at] ^ char(1 << random.bounded(8)));
            break;
        case 1:
            bytes[at] = char(random.bounded(256));
            break;
        case 2:
            bytes.insert(at, char(random.bounded(256)));
            break;
        case 3:
            // Removes 1 to 16 bytes without passing the end: with 10 bytes and at = 7, the minimum
            // is 3, the draw is 0 to 2, and 1 to 3 bytes go.
            bytes.remove(at, qsizetype(random.bounded(quint32(std::min<qsizetype>(16, bytes.size() - at)) + 1)));
            break;
        case 4: { // a chunk of itself again
            // The length is clipped to what follows at, while the insertion point is drawn
            // separately, so the copy can land inside its own source.
            const qsizetype length = std::min<qsizetype>(bytes.size() - at, 1 + random.bounded(64));
            bytes.insert(qsizetype(random.bounded(quint32(bytes.size()))), bytes.mid(at, length));
            break;
        }
        default: { // a boundary value over four bytes
            static const quint32 values[] = {0, 1, 0x7f, 0x80, 0xff, 0xffff, 0x7fffffff, 0x80000000, 0xffffffff};
            const quint32 value = values[random.bounded(quint32(std::size(values)))];
            // Written high byte first, so 0x80 becomes 00 00 00 80. Near the end the value is cut
            // off: two bytes from the end, only 00 00 is written.
            for (int b = 0; b < 4 && at + b < bytes.size(); ++b)
                bytes[at + b] = char(value >> (8 * (3 - b)));
            break;
        }
        }
    }
    return bytes;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments[1] == "--write-seeds")
        return writeSeeds(arguments[2]);
    if (arguments.size() != 5 || arguments[1] != "--seeds" || arguments[3] != "--seconds") {
        std::fprintf(stderr, "usage: fuzz-art --write-seeds DIR | --seeds DIR --seconds N\n");
        return 2;
    }
    // The limit is in megabytes; it keeps a mutated header with huge dimensions from making
    // QImageReader allocate without bound.
    QImageReader::setAllocationLimit(64);
    QList<std::pair<QString, QByteArray>> seeds;
    for (const QFileInfo &info : QDir(arguments[2]).entryInfoList(QDir::Files)) {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly))
            seeds.append({info.suffix(), file.readAll()});
    }
    // The loop draws an index below seeds.size(), so it needs at least one seed.
    if (seeds.isEmpty()) {
        std::fprintf(stderr, "fuzz-art: no seeds in %s\n", qPrintable(arguments[2]));
        return 2;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("case.heic");
    QRandomGenerator random(quint32(QDateTime::currentMSecsSinceEpoch()));
    QElapsedTimer clock;
    clock.start();
    const qint64 limit = arguments[4].toLongLong() * 1000;
    qint64 runs = 0, decoded = 0, frames = 0;
    // The time is checked only between cases, so a slow one can overrun the limit.
    while (clock.elapsed() < limit) {
        // mutate takes its array by value, so the seed stays intact and changes don't pile up from
        // run to run.
        const auto &[kind, seed] = seeds[qsizetype(random.bounded(quint32(seeds.size())))];
        const QByteArray input = mutate(seed, random);
        ++runs;
        if (kind == "xmp") {
            frames += DynamicDesktop::frameIndex(1 + int(random.bounded(6)), input, random.bounded(2) == 1).has_value();
        } else if (kind == "plist" || kind == "bplist") {
            // Input that doesn't parse ends here. For the rest, the values are discarded: the
            // accessors are called only so that the sanitizers watch them on damaged data.
            if (const auto list = DynamicDesktop::PropertyList::parse(input)) {
                for (const char *key : {"l", "d", "ap", "si", "s"}) {
                    if (const auto entry = list->entry(key)) {
                        (void)entry->integer();
                        (void)entry->text();
                        (void)entry->entry("d");
                    }
                }
            }
        } else if (write(path, input)) {
            // Any other suffix is treated as a picture file. The appearance is drawn once, before
            // the decode, so the callback sees a fixed value.
            const bool dark = random.bounded(2) == 1;
            const QImage image = HeifImage::decodeChosen(
                path,
                [dark](const HeifImage::Contents &contents) {
                    return DynamicDesktop::frameIndex(contents.imageCount, contents.firstImageXmp, dark);
                },
                nullptr);
            // The scaling runs even when the decode gave a null image; only a non-null thumbnail
            // adds 1.
            decoded += !Platform::thumbnail(image, 16).isNull();
        }
    }
    std::printf("fuzz-art: %lld runs in %lld s, %lld decoded, %lld frames chosen, nothing found\n", runs,
                clock.elapsed() / 1000, decoded, frames);
    return 0;
}
