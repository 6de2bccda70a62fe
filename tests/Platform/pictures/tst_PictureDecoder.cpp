// Pictures from outside decode in a child process: good files come back with their
// pixels, and every fault of the file or of the child is a null image with a reason
// while this process goes on.
#include "Platform/desktop/DesktopPictures.h"
#include "Platform/pictures/HeifGrid.h"
#include "Platform/pictures/HeifImage.h"
#include "Platform/pictures/PictureDecoder.h"
#include "fixtures/DynamicPictures.h"
#include "fixtures/GridPictures.h"
#include "support/Pictures.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QScopeGuard>

#include <algorithm>

#include <libheif/heif.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace Platform;

namespace {

// Makes sound and damaged pictures in a temporary folder, has a separate decoder program decode
// them, and checks the pixels or the error text that come back. The helpers ahead of the class
// produce the inputs: painted images, HEIC files made of tiles, and byte-level edits of such
// files. The scaling tests decode a picture whole first and demand exactly the pixels that scaling
// this whole gives. Sizes and pictures that can't be handled must end in an empty result with a
// reason. The setup step runs first and writes a small good picture that later tests reuse.
bool write(const QString &path, const QByteArray &bytes, QFile::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    // Empty permissions leave those the file was created with. Buffered bytes are written out when
    // the file closes on return, before a caller runs or reads the path.
    return permissions == QFile::Permissions() || file.setPermissions(permissions);
}

const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// Four colours meeting off the tiles' edges, at 3/8 of the width and 5/8 of the height.
QImage quadrants(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    // For 1024×512 the colours meet at 384 and 320, inside the first 512-sided tile. The far parts
    // are measured from x and y to the picture's end, which leaves no gap where the division by
    // eight rounds down.
    const int x = size.width() * 3 / 8, y = size.height() * 5 / 8;
    QPainter painter(&image);
    painter.fillRect(0, 0, x, y, QColor(200, 30, 30));
    painter.fillRect(x, 0, size.width() - x, y, QColor(30, 160, 40));
    painter.fillRect(0, y, x, size.height() - y, QColor(30, 40, 200));
    painter.fillRect(x, y, size.width() - x, size.height() - y, QColor(220, 200, 30));
    return image;
}

// A one-image HEIC file as libheif writes it.
bool encodedSingle(std::string *out)
{
    // The context serves only to look up an encoder, which is used after the context is gone and
    // needs its own heif_encoder_release. When none is found there is nothing to release.
    heif_context *context = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    const bool got = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok;
    heif_context_free(context);
    if (!got)
        return false;
    const QImage rgb = solid(QSize(64, 64), Qt::cyan).convertToFormat(QImage::Format_RGB888);
    // The picture holds a bare pointer into rgb, which has to live until encode returns. At 64×64
    // it fits in one 512-sided tile.
    HeifGrid::Picture picture{64, 64, rgb.constBits(), size_t(rgb.bytesPerLine())};
    std::string error;
    const bool ok = HeifGrid::encode(encoder, {picture}, 512, 512, std::string(), out, &error);
    heif_encoder_release(encoder);
    return ok;
}


// Detail everywhere, the tiles' seams included, so that a pixel out of place shows.
QImage detailed(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        // One pixel to the right changes red by 7 and one down changes it by 3, modulo 256, so a
        // shift by a single pixel is visible. At (10, 4) the colour is 82, 64, 70.
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7 + y * 3) & 255, (x * x / 5 + y * 11) & 255, ((x ^ y) * 5) & 255));
    }
    return image;
}

// One HEIC file of grids of `tile`-sided tiles, one a picture, the first primary.
bool writeGrids(const QString &path, const QList<QImage> &images, int tile, const QByteArray &xmp = {})
{
    heif_context *context = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    const bool got = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok;
    heif_context_free(context);
    if (!got)
        return false;
    heif_encoder_set_lossy_quality(encoder, 90);
    QList<QImage> rgb;
    std::vector<HeifGrid::Picture> pictures;
    // The pictures keep bare pointers to the pixels of the images in rgb. Growing that list moves
    // only the QImage handles, so earlier pointers stay good, but rgb must outlive encode. The
    // line length is passed too because QImage pads lines to four bytes: 197 pixels take 592
    // bytes, not 591.
    for (const QImage &image : images) {
        rgb.append(image.convertToFormat(QImage::Format_RGB888));
        pictures.push_back({rgb.last().width(), rgb.last().height(), rgb.last().constBits(), size_t(rgb.last().bytesPerLine())});
    }
    std::string out, error;
    const bool ok = HeifGrid::encode(encoder, pictures, tile, tile, xmp.toStdString(), &out, &error);
    heif_encoder_release(encoder);
    return ok && write(path, QByteArray::fromStdString(out));
}

// Reads up to four bytes, most significant first: 00 01 2C gives 300. The quint8 cast keeps a byte
// above 127 from being sign-extended over the rest.
quint32 bigEndian(const QByteArray &bytes, qsizetype at, int size)
{
    quint32 value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | quint8(bytes.at(at + i));
    return value;
}

// The primary grid of a file HeifGrid wrote, turned by a property of its own: the first
// tile's pixi box becomes a `type` box of `value` (irot, imir) associated with the grid
// instead, every size and offset as it was.
bool transformGrid(QByteArray &file, const char *type, char value)
{
    // What indexOf finds is a box's four-letter type, which follows its four-byte length; the box
    // itself starts four bytes earlier.
    const qsizetype pitm = file.indexOf("pitm"), ipco = file.indexOf("ipco"), pixi = file.indexOf("pixi");
    const qsizetype ipma = file.indexOf("ipma");
    // Version 0 and flags 0 of ipma mean two-byte item numbers and one-byte associations, the only
    // layout read below. Testing pixi < ipco also catches a pixi that wasn't found, as that is -1.
    if (pitm < 0 || ipco < 0 || pixi < ipco || ipma < 0 || file.at(ipma + 4) != 0 || bigEndian(file, ipma + 5, 3) != 0)
        return false;
    const quint32 grid = bigEndian(file, pitm + 8, 2);
    // The pixi box's index among the properties, from one.
    int index = 1;
    qsizetype at = ipco + 4;
    // Each child of ipco starts with its own length, so adding lengths steps from box to box. If
    // pixi is the third child, two steps end on it with index 3. Ending past its start means that
    // the letters found aren't the type of a direct child, and the file is refused.
    while (at < pixi - 4) {
        at += bigEndian(file, at, 4);
        ++index;
    }
    if (at != pixi - 4)
        return false;
    // One record of ipma. In each association byte the top bit marks the property as essential and
    // the low seven bits are its index.
    struct Entry {
        quint32 item;
        QList<quint8> associations;
    };
    QList<Entry> entries;
    const quint32 count = bigEndian(file, ipma + 8, 4);
    at = ipma + 12;
    for (quint32 i = 0; i < count; ++i) {
        Entry entry{bigEndian(file, at, 2), {}};
        const int associations = quint8(file.at(at + 2));
        for (int a = 0; a < associations; ++a)
            entry.associations.append(quint8(file.at(at + 3 + a)));
        at += 3 + associations;
        entries.append(entry);
    }
    bool moved = false;
    // Every item's link to the pixi box goes, since that index is about to name a turn or a
    // mirroring. The removal stands left of the ||, so it still runs for later entries once moved
    // is true.
    for (Entry &entry : entries)
        moved = entry.associations.removeIf([&](quint8 a) { return (a & 0x7f) == index; }) > 0 || moved;
    const auto owner = std::find_if(entries.begin(), entries.end(), [&](const Entry &e) { return e.item == grid; });
    if (!moved || owner == entries.end())
        return false;
    // The top bit makes the new association essential, so index 3 becomes 0x83: a reader that
    // can't apply the transform may not ignore it.
    owner->associations.append(quint8(0x80 | index));
    QByteArray rewritten;
    for (const Entry &entry : entries) {
        rewritten.append(char(entry.item >> 8)).append(char(entry.item)).append(char(entry.associations.size()));
        for (quint8 a : entry.associations)
            rewritten.append(char(a));
    }
    // One association taken out and one added leave the table as long as before, and the
    // replacement covers exactly as many bytes as it writes, so offsets into the file still hold.
    file.replace(ipma + 12, rewritten.size(), rewritten);
    file.replace(pixi, 4, type);
    // The irot and imir boxes carry no version or flags, so their value is the byte right after
    // the type, where pixi had its version.
    file[pixi + 4] = value;
    return true;
}

} // namespace

// The tests share one temporary folder, removed with the object. File names come from the test or
// its row, so that different contents don't collide.
class PictureDecoderTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // An 8×8 yellow PNG written by initTestCase. It is decoded after each fault to show that
    // nothing lingers, and it gives the refused sizes a picture that decodes by itself.
    QString goodPng;

private slots:
    // Qt Test runs this first, and a skip or failure here keeps the other tests from running. The
    // decoder program has to be built and executable at the path PictureDecoder reports.
    void initTestCase()
    {
        if (!HeifImage::canEncode())
            QSKIP("This libheif has no HEVC encoder for the fixtures");
        QVERIFY2(QFileInfo(PictureDecoder::executable()).isExecutable(), qPrintable(PictureDecoder::executable()));
        goodPng = dir.filePath("good.png");
        QVERIFY(solid(QSize(8, 8), Qt::yellow).save(goodPng));
    }

    void goodPicturesComeBackWhole_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("HEIC") << "heic" << QSize(96, 54) << QColor(0, 128, 128);
        QTest::newRow("PNG") << "png" << QSize(33, 17) << QColor(Qt::magenta);
        QTest::newRow("HEIC grid of one tile") << "grid" << QSize(64, 48) << QColor(0, 128, 128);
        QTest::newRow("PNG with alpha") << "alpha" << QSize(5, 7) << QColor(Qt::red);
    }
    void goodPicturesComeBackWhole()
    {
        QFETCH(QString, kind);
        QFETCH(QSize, size);
        QFETCH(QColor, colour);
        const QString path = dir.filePath(QStringLiteral("good-%1").arg(kind));
        if (kind == "heic") {
            QVERIFY(HeifImage::encode(solid(size, colour), path, 90));
        } else if (kind == "grid") {
            QVERIFY(write(path, GridPictures::make({})));
        } else if (kind == "alpha") {
            QImage image(size, QImage::Format_ARGB32);
            image.fill(QColor(255, 0, 0, 128));
            QVERIFY(image.save(path, "PNG"));
        } else {
            QVERIFY(solid(size, colour).save(path, "PNG"));
        }
        QString error;
        const QImage image = decodePicture(path, &error);
        QVERIFY2(!image.isNull(), qPrintable(error));
        QCOMPARE(image.size(), size);
        QVERIFY(PictureDecoder::isHandedFormat(image.format()));
        QVERIFY(near(image.pixel(size.width() / 2, size.height() / 2), colour));
        // The mapping stays the image's own through copies and conversions.
        const QImage converted = image.convertToFormat(QImage::Format_RGB888);
        QVERIFY(near(converted.pixel(0, 0), colour));
    }

    void faultsAreFailedDecodes_data()
    {
        QTest::addColumn<QByteArray>("bytes");   // the picture file; null: none
        QTest::addColumn<QByteArray>("program"); // a stand-in decoder script; empty: the real one
        QTest::addColumn<QString>("reason");     // empty: any

        // A canvas of 29285×26979 is 790 million pixels, over 3 GB at four bytes each.
        GridPictures::Grid huge;
        huge.canvasWidth = 29285;
        huge.canvasHeight = 26979;
        GridPictures::Grid nowhere;
        nowhere.tileReference = 7;
        const QByteArray grid = GridPictures::make({});

        // In process, libheif 1.15 allocates 5.4 GB for this 64×48 picture.
        QTest::newRow("grid canvas far beyond its declared size") << GridPictures::make(huge) << QByteArray()
                                                                   << "The picture is too large";
        QTest::newRow("grid whose tile is no item") << GridPictures::make(nowhere) << QByteArray() << "";
        QTest::newRow("truncated HEIC") << grid.left(grid.size() - 30) << QByteArray() << "";
        QTest::newRow("garbage") << QByteArray(300, '\x5a') << QByteArray() << "";
        QTest::newRow("missing file") << QByteArray() << QByteArray() << "";
        QTest::newRow("no decoder program") << grid << QByteArray("none") << "The picture decoder is missing";
        // The script kills its own shell, so the parent sees a child ended by a signal. The
        // expected text carries the signal's number, 11 here and 6 in the next row.
        QTest::newRow("decoder that crashes") << grid << QByteArray("#!/bin/sh\nkill -SEGV $$\n")
                                              << "The picture decoder stopped on signal 11";
        QTest::newRow("decoder that fails an assertion") << grid << QByteArray("#!/bin/sh\nkill -ABRT $$\n")
                                                         << "The picture decoder stopped on signal 6";
        // Leaving with status 0 isn't enough: without an answer to read, the decode has failed.
        QTest::newRow("decoder that answers nothing") << grid << QByteArray("#!/bin/sh\nexit 0\n")
                                                      << "The picture decoder's answer is unreadable";
        // A header for 64×48 pixels, and the file ends after it.
        QTest::newRow("decoder whose pixels are missing")
            << grid
            << QByteArray("#!/bin/sh\n"
                          "printf 'CEDP\\0\\0\\0\\0@\\0\\0\\0\\060\\0\\0\\0\\0\\1\\0\\0\\0\\0\\0\\0\\4\\0\\0\\0\\0\\0\\0\\0' >&3\n"
                          "truncate -s 4096 /dev/fd/3\n")
            << "The picture decoder's answer is unreadable";
        // The answer goes through descriptor 3. Here the byte after the four-letter tag is 1,
        // where the row above has 0, and the script also leaves with 1; the expected reason is
        // then a general one.
        QTest::newRow("decoder that fails with a reason")
            << grid
            << QByteArray("#!/bin/sh\nprintf 'CEDP\\1\\0\\0\\0' >&3\ntruncate -s 4096 /dev/fd/3\nexit 1\n")
            << "The picture couldn't be decoded";
    }
    void faultsAreFailedDecodes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, program);
        QFETCH(QString, reason);
        // Row names become parts of file names, so that each row writes its own picture and
        // script.
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString path = dir.filePath(QStringLiteral("broken-%1.heic").arg(tag));
        if (!bytes.isNull())
            QVERIFY(write(path, bytes));
        QString decoder = PictureDecoder::executable();
        // The word none is a marker, not a script: it selects a path where no program exists. An
        // empty value keeps the real decoder.
        if (program == "none") {
            decoder = dir.filePath("no-such-decoder");
        } else if (!program.isEmpty()) {
            decoder = dir.filePath(QStringLiteral("decoder-%1").arg(tag));
            QVERIFY(write(decoder, program, executable));
        }

        QString error;
        const QImage image = PictureDecoder::decode(decoder, path, &error);
        QVERIFY(image.isNull());
        qInfo("%s", qPrintable(error));
        QVERIFY(!error.isEmpty());
        if (!reason.isEmpty())
            QCOMPARE(error, reason);
        // Scaled for a desktop, a grid a tile at a time where it can be, the fault is the same.
        error.clear();
        // An empty list is the failure here, as a null image is above. The error was cleared
        // first, so the text checked next can only come from this call.
        QVERIFY(PictureDecoder::decodeScaled(decoder, path, {QSize(32, 24)}, &error).isEmpty());
        QVERIFY(!error.isEmpty());
        if (!reason.isEmpty())
            QCOMPARE(error, reason);
        // And this process decodes the next picture as before.
        QVERIFY(near(decodePicture(goodPng).pixel(4, 4), Qt::yellow));
    }

    // Opened here without blocking: no decode waits on a FIFO that no one writes.
    void aFIFOIsRefusedAtOnce()
    {
        const QString fifo = dir.filePath("fifo.heic");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString notAFile = QStringLiteral("The picture isn't a regular file");
        QString error;
        // Opening a FIFO for reading normally waits for a writer, so a mistake here would show as
        // a test that hangs, not as a wrong value.
        QVERIFY(PictureDecoder::decode(PictureDecoder::executable(), fifo, &error).isNull());
        QCOMPARE(error, notAFile);
        error.clear();
        QVERIFY(decodePictureScaled(fifo, {QSize(16, 9)}, &error).isEmpty());
        QCOMPARE(error, notAFile);
        error.clear();
        QVERIFY(PictureDecoder::decodeThumbnail(PictureDecoder::executable(), fifo, 64, false, &error).isNull());
        QCOMPARE(error, notAFile);
        error.clear();
        // A directory can be opened for reading as well, and is refused with the same reason.
        QVERIFY(decodePicture(dir.path(), &error).isNull());
        QCOMPARE(error, notAFile);
    }

    // A held picture is what its path decodes to, whatever the path names meanwhile.
    void aHeldPictureIsDecodedWhateverThePathNamesByThen()
    {
        const QString path = dir.filePath("held.png");
        const QString other = dir.filePath("swapped-in.png");
        QVERIFY(solid(QSize(8, 8), Qt::blue).save(path));
        QVERIFY(solid(QSize(8, 8), Qt::red).save(other));
        {
            // The descriptor is opened before the name changes. Removing the name leaves the
            // opened file alive, so the blue picture stays readable through it while the path
            // becomes a symbolic link to the red one.
            const PictureDecoder::HeldPicture held(path, ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::link(other, path));
            QString error;
            const QImage image = decodePicture(path, &error);
            QVERIFY2(!image.isNull(), qPrintable(error));
            QVERIFY(near(image.pixel(4, 4), Qt::blue));
            const QList<QImage> scaled = decodePictureScaled(path, {QSize(4, 4)}, &error);
            QVERIFY2(scaled.size() == 1, qPrintable(error));
            QVERIFY(near(scaled.first().pixel(2, 2), Qt::blue));
            // Other paths are not held.
            QVERIFY(near(decodePicture(other).pixel(4, 4), Qt::red));
        }
        // Let go: the path again.
        QVERIFY(near(decodePicture(path).pixel(4, 4), Qt::red));
    }

    void theBoundTravelsToTheChild()
    {
        // The caller's allocation limit holds in the child, for libheif's canvas too.
        const QString path = dir.filePath("large.png");
        QVERIFY(solid(QSize(1024, 768), Qt::gray).save(path));
        // The limit belongs to the whole process, so it is put back before the first check. A
        // failed QVERIFY returns from the function and would otherwise leave 2 MiB for the tests
        // after it.
        const int limit = QImageReader::allocationLimit();
        QImageReader::setAllocationLimit(2); // MiB; the picture needs 3
        QString error;
        const QImage refused = decodePicture(path, &error);
        // Read while the low limit is still set. The largest side that passes the check below is
        // 724, as 724×724×4 is 2096704 bytes, just under 2097152.
        const int side = HeifImage::maximumSide();
        QImageReader::setAllocationLimit(limit);
        QVERIFY(refused.isNull());
        QVERIFY(!error.isEmpty());
        QVERIFY(qint64(side) * side * 4 <= 2 * 1024 * 1024);
        QCOMPARE(decodePicture(path).size(), QSize(1024, 768));
    }

    // Scaled in the child, the pictures are those scaledToFill makes of the whole decode.
    void scaledAsInThisProcess_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QList<QSize>>("sizes");
        QTest::newRow("smaller, same shape") << "png" << QList<QSize>{{350, 250}};
        QTest::newRow("wider: top and bottom cut") << "png" << QList<QSize>{{400, 150}};
        QTest::newRow("taller: sides cut") << "png" << QList<QSize>{{100, 300}};
        QTest::newRow("larger") << "png" << QList<QSize>{{1400, 1000}};
        QTest::newRow("the picture's own size") << "png" << QList<QSize>{{700, 500}};
        QTest::newRow("monitors of two sizes") << "png" << QList<QSize>{{320, 180}, {200, 200}};
        QTest::newRow("the same size twice") << "png" << QList<QSize>{{320, 180}, {320, 180}};
        // At 1300×700 this picture is larger than a 512-sided tile both ways and becomes three
        // columns by two rows.
        QTest::newRow("HEIC grid") << "heic" << QList<QSize>{{640, 360}, {333, 333}};
    }
    void scaledAsInThisProcess()
    {
        QFETCH(QString, kind);
        QFETCH(QList<QSize>, sizes);
        const QString path = dir.filePath("scaled." + kind);
        // Rows of one kind share a file, which the first of them writes.
        if (!QFileInfo::exists(path)) {
            const QImage picture = quadrants(kind == "png" ? QSize(700, 500) : QSize(1300, 700));
            QVERIFY(kind == "png" ? picture.save(path) : HeifImage::encode(picture, path, 90));
        }
        const QImage whole = PictureDecoder::decode(PictureDecoder::executable(), path);
        QVERIFY(!whole.isNull());
        QString error;
        const QList<QImage> scaled = decodePictureScaled(path, sizes, &error);
        QVERIFY2(scaled.size() == sizes.size(), qPrintable(error));
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            QCOMPARE(scaled[i].size(), sizes[i]);
            QCOMPARE(scaled[i].format(), QImage::Format_RGB32);
            // The reference is the decoded picture, not the painted one, so what HEIC loses is in
            // both and the pixels can be compared exactly.
            QCOMPARE(scaled[i], scaledToFill(whole, sizes[i]));
        }
    }

    // A grid is decoded a tile at a time straight into the scaled pictures: the very
    // pixels of scaling the whole decode, across the tiles' seams, at every size.
    void gridsScaleTileByTileAsWhole_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QList<QSize>>("sizes");
        // With 64-sided tiles, 197×131 makes four columns and three rows, the last column 5 pixels
        // wide and the last row 3 high.
        QTest::newRow("odd sides, smaller and larger") << QSize(197, 131) << QList<QSize>{{50, 30}, {300, 200}, {120, 120}};
        QTest::newRow("its own size") << QSize(197, 131) << QList<QSize>{{197, 131}};
        QTest::newRow("a pixel smaller, and tall") << QSize(300, 170) << QList<QSize>{{299, 169}, {37, 61}};
        QTest::newRow("a column of tiles") << QSize(70, 400) << QList<QSize>{{400, 100}, {64, 64}};
        QTest::newRow("one row of tiles") << QSize(400, 60) << QList<QSize>{{100, 20}, {401, 61}};
        // 640×384 is ten by six tiles, so at 10×6 each pixel of the result covers a whole tile,
        // and a filter wider than that takes in the neighbours.
        QTest::newRow("filters reaching across rows of tiles") << QSize(640, 384) << QList<QSize>{{10, 6}, {3, 40}};
        QTest::newRow("the same size twice") << QSize(260, 140) << QList<QSize>{{90, 50}, {90, 50}};
    }
    void gridsScaleTileByTileAsWhole()
    {
        QFETCH(QSize, picture);
        QFETCH(QList<QSize>, sizes);
        const QString path = dir.filePath(QStringLiteral("tiles-%1x%2.heic").arg(picture.width()).arg(picture.height()));
        QVERIFY(writeGrids(path, {detailed(picture)}, 64));
        const QImage whole = PictureDecoder::decode(PictureDecoder::executable(), path);
        QCOMPARE(whole.size(), picture);
        QString error;
        const QList<QImage> scaled = decodePictureScaled(path, sizes, &error);
        QVERIFY2(scaled.size() == sizes.size(), qPrintable(error));
        for (qsizetype i = 0; i < sizes.size(); ++i)
            QCOMPARE(scaled[i], scaledToFill(whole, sizes[i]));
    }

    // Setting a HEIF picture needs only the program: alone in a folder, without the module
    // of Qt's images beside it, it scales grids and single images to the very pixels of
    // scaling their whole decode, and whatever needs the module fails with a reason.
    void heifPicturesScaleWithoutTheImagesModule()
    {
        const QString alone = dir.filePath("alone/pelmora-decode");
        QVERIFY(QDir().mkpath(QFileInfo(alone).path()));
        // QFile::copy keeps the permissions, so the copy can be run. Nothing else is placed in its
        // folder.
        QVERIFY(QFile::exists(alone) || QFile::copy(PictureDecoder::executable(), alone));
        const QString grid = dir.filePath("alone-grid.heic"), single = dir.filePath("alone-single.heic");
        QVERIFY(writeGrids(grid, {detailed(QSize(300, 170))}, 64));
        std::string bytes;
        QVERIFY(encodedSingle(&bytes));
        QVERIFY(write(single, QByteArray::fromStdString(bytes)));
        const QList<QSize> sizes{{120, 80}, {33, 61}};
        // The reference comes from the program in its usual place; only the scaling is asked of
        // the copy.
        for (const QString &path : {grid, single}) {
            const QImage whole = PictureDecoder::decode(PictureDecoder::executable(), path);
            QVERIFY(!whole.isNull());
            QString error;
            const QList<QImage> scaled = PictureDecoder::decodeScaled(alone, path, sizes, &error);
            QVERIFY2(scaled.size() == sizes.size(), qPrintable(error));
            for (qsizetype i = 0; i < sizes.size(); ++i)
                QCOMPARE(scaled[i], scaledToFill(whole, sizes[i]));
        }
        const QString incomplete = QStringLiteral("The picture decoder is incomplete");
        QString error;
        // A PNG, a whole decode and a thumbnail each need the module, even when the file is the
        // grid that scaled a moment ago.
        QVERIFY(PictureDecoder::decodeScaled(alone, goodPng, sizes, &error).isEmpty());
        QCOMPARE(error, incomplete);
        error.clear();
        QVERIFY(PictureDecoder::decode(alone, grid, &error).isNull());
        QCOMPARE(error, incomplete);
        error.clear();
        QVERIFY(PictureDecoder::decodeThumbnail(alone, grid, 64, false, &error).isNull());
        QCOMPARE(error, incomplete);
    }

    // A grid turned or mirrored as a whole is decoded whole, then scaled.
    void turnedGridsScaleAsWhole_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<int>("value");
        QTest::addColumn<QSize>("decoded");
        // A quarter turn swaps the sides. The other two rows keep them, so there the size proves
        // nothing and only the comparison with the unturned decode shows that the transform was
        // applied.
        QTest::newRow("a quarter turn") << QByteArray("irot") << 1 << QSize(131, 197);
        QTest::newRow("a half turn") << QByteArray("irot") << 2 << QSize(197, 131);
        QTest::newRow("mirrored") << QByteArray("imir") << 1 << QSize(197, 131);
    }
    void turnedGridsScaleAsWhole()
    {
        QFETCH(QByteArray, type);
        QFETCH(int, value);
        QFETCH(QSize, decoded);
        const QString plain = dir.filePath(QStringLiteral("unturned.heic"));
        QVERIFY(writeGrids(plain, {detailed(QSize(197, 131))}, 64));
        QFile file(plain);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        // On an unexpected layout transformGrid returns false before it changes a byte, and the
        // test stops here.
        QVERIFY(transformGrid(bytes, type.constData(), char(value)));
        const QString path = dir.filePath(QStringLiteral("turned-%1-%2.heic").arg(QString::fromLatin1(type)).arg(value));
        QVERIFY(write(path, bytes));
        const QImage whole = PictureDecoder::decode(PictureDecoder::executable(), path);
        QCOMPARE(whole.size(), decoded);
        QVERIFY(whole != PictureDecoder::decode(PictureDecoder::executable(), plain)); // it is turned
        const QList<QSize> sizes{{60, 40}, {50, 90}};
        QString error;
        const QList<QImage> scaled = decodePictureScaled(path, sizes, &error);
        QVERIFY2(scaled.size() == sizes.size(), qPrintable(error));
        for (qsizetype i = 0; i < sizes.size(); ++i)
            QCOMPARE(scaled[i], scaledToFill(whole, sizes[i]));
    }

    // The dark image of a file of grids is scaled tile by tile as the light one is.
    void theDarkGridScalesAsWhole()
    {
        const QString path = dir.filePath(QStringLiteral("dark-grids.heic"));
        const QImage light = detailed(QSize(150, 100));
        // The shape is the same and the content mirrored left to right, so taking the light image
        // by mistake would give the right sizes but the wrong pixels.
        const QImage dark = detailed(QSize(150, 100)).mirrored(true, false);
        QVERIFY(writeGrids(path, {light, dark}, 64,
                           DynamicPictures::xmp({DynamicPictures::desktopProperty("apr", DynamicPictures::aprTable(0, 1))})));
        // The reference picks image 1 by a fixed callback, so it doesn't depend on the metadata
        // rule that the scaled decode has to follow.
        const QImage wholeDark = HeifImage::decodeChosen(path, [](const HeifImage::Contents &) { return 1; });
        QVERIFY(!wholeDark.isNull());
        const QList<QSize> sizes{{70, 40}, {33, 50}};
        QString error;
        bool isDark = false;
        // The frame's true asks for dark, which the apr table maps to image 1. As isDark starts
        // out false, the call itself has to set it.
        const QList<QImage> scaled = decodePictureScaled(path, sizes, &error, PictureDecoder::Frame{true, {}}, &isDark);
        QVERIFY2(scaled.size() == sizes.size(), qPrintable(error));
        QVERIFY(isDark);
        for (qsizetype i = 0; i < sizes.size(); ++i)
            QCOMPARE(scaled[i], scaledToFill(wholeDark, sizes[i]));
    }

    void scaledToNoSizeIsRefused_data()
    {
        QTest::addColumn<QList<QSize>>("sizes");
        QTest::newRow("no sizes") << QList<QSize>{};
        // One empty size refuses the whole call; the valid 320×180 isn't answered alone.
        QTest::newRow("an empty size") << QList<QSize>{{320, 180}, {0, 100}};
        QTest::newRow("wider than X allows") << QList<QSize>{{70000, 100}};
        QTest::newRow("more sizes than the answer holds") << QList<QSize>(PictureDecoder::Header::maximumSizes + 1, {8, 8});
    }
    void scaledToNoSizeIsRefused()
    {
        QFETCH(QList<QSize>, sizes);
        QString error;
        QVERIFY(decodePictureScaled(goodPng, sizes, &error).isEmpty());
        QVERIFY(!error.isEmpty());
    }

    // Pictures larger than a tile are grids: one image of the whole size, every part
    // where it belongs, edge tiles cut back to the picture.
    void largePicturesAreGridsOfTiles_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("whole tiles") << QSize(1024, 512);
        // This makes three columns by two rows: the last column holds 1100 - 1024 = 76 pixels and
        // the last row 700 - 512 = 188.
        QTest::newRow("partial edge tiles") << QSize(1100, 700);
        QTest::newRow("one tile") << QSize(300, 200);
    }
    void largePicturesAreGridsOfTiles()
    {
        QFETCH(QSize, size);
        const QString path = dir.filePath(QStringLiteral("grid-%1x%2.heic").arg(size.width()).arg(size.height()));
        QVERIFY(HeifImage::encode(quadrants(size), path, 90));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Only a picture with a side above 512 needs more than one tile, and a grid item is
        // recognised here by its type letters in the file.
        QCOMPARE(bytes.contains("grid"), size.width() > 512 || size.height() > 512);
        heif_context *context = heif_context_alloc();
        const auto guard = qScopeGuard([&] { heif_context_free(context); });
        // Without a copy libheif keeps pointing into bytes, which is declared before the guard and
        // so outlives the context. The guard also frees the context when a check returns early.
        QCOMPARE(int(heif_context_read_from_memory_without_copy(context, bytes.constData(), size_t(bytes.size()), nullptr).code),
                 int(heif_error_Ok));
        QCOMPARE(heif_context_get_number_of_top_level_images(context), 1); // the tiles are hidden

        const QImage decoded = decodePicture(path);
        QCOMPARE(decoded.size(), size);
        const QImage expected = quadrants(size);
        const int w = size.width(), h = size.height();
        // Four points lie near the corners, one in each colour, and two lie 8 pixels either side
        // of where the colours meet: (404, 429) and (420, 445) for 1100×700. Keeping off the edges
        // leaves room for what compression blurs.
        for (const QPoint &point : {QPoint(2, 2), QPoint(w - 3, 2), QPoint(2, h - 3), QPoint(w - 3, h - 3),
                                    QPoint(w * 3 / 8 - 8, h * 5 / 8 - 8), QPoint(w * 3 / 8 + 8, h * 5 / 8 + 8)}) {
            QVERIFY2(near(decoded.pixel(point), expected.pixel(point)),
                     qPrintable(QStringLiteral("at %1,%2").arg(point.x()).arg(point.y())));
        }
    }

    void gridsOfFilesNotLaidOutAsExpectedAreRefused_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<quint32>("tile");
        std::string single;
        // This file is valid as it stands, so the second row fails only through its missing 40
        // bytes and the third only through the tile number.
        QVERIFY(encodedSingle(&single));
        const QByteArray whole = QByteArray::fromStdString(single);
        QTest::newRow("garbage") << QByteArray(300, 'x') << 1u;
        QTest::newRow("truncated") << whole.left(whole.size() - 40) << 1u;
        QTest::newRow("a tile that is no item") << whole << 99u;
    }
    void gridsOfFilesNotLaidOutAsExpectedAreRefused()
    {
        QFETCH(QByteArray, file);
        QFETCH(quint32, tile);
        std::string bytes = file.toStdString();
        HeifGrid::Grid grid;
        // A one-by-one grid of 64×64 has the size of the single image, so the dimensions give no
        // reason to refuse it.
        grid.tiles = {tile};
        grid.rows = grid.columns = 1;
        grid.width = grid.height = 64;
        std::string error;
        QVERIFY(!HeifGrid::addGrids(bytes, {grid}, &error));
        QVERIFY(!error.empty());
        QCOMPARE(bytes, file.toStdString()); // left as it was
    }
};

PELMORA_TEST_MAIN_CORE(PictureDecoderTest)
#include "tst_PictureDecoder.moc"
