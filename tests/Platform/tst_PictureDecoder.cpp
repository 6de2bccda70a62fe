// Pictures from outside decode in a child process: good files come back with their
// pixels, and every fault of the file or of the child is a null image with a reason
// while this process goes on.
#include "Platform/DesktopPictures.h"
#include "Platform/HeifImage.h"
#include "Platform/PictureDecoder.h"
#include "fixtures/GridPictures.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QImageReader>

using namespace Platform;

namespace {

// Compares each channel by itself, since lossy encoding shifts colours a little: with the default
// tolerance a channel of 128 accepts 114 to 142. Alpha is left out, so half-transparent red still
// matches plain red.
bool near(QRgb pixel, const QColor &colour, int tolerance = 14)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance
           && std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

// The format has no alpha and takes four bytes a pixel, which the size reckoning of the allocation
// test relies on.
QImage solid(QSize size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Reports a short write as failure, so a fixture can't be cut off unnoticed. Empty permissions
// mean that the file keeps the mode it was created with.
bool write(const QString &path, const QByteArray &bytes, QFile::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    return permissions == QFile::Permissions() || file.setPermissions(permissions);
}

const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

} // namespace

class PictureDecoderTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // A known good picture, written once and decoded again after each fault to show that this
    // process still works.
    QString goodPng;

private slots:
    void initTestCase()
    {
        // Skipping here skips the whole class, since the fixtures can't be made without the
        // encoder.
        if (!HeifImage::canEncode())
            QSKIP("This libheif has no HEVC encoder for the fixtures");
        // Checked once up front, so a decoder that was not built shows as its path and not as a
        // row of failed decodes.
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
        // This row's size and colour are only expectations: the picture comes from the fixture's
        // defaults, while the other kinds are drawn from the two columns.
        QTest::newRow("HEIC grid of one tile") << "grid" << QSize(64, 48) << QColor(0, 128, 128);
        QTest::newRow("PNG with alpha") << "alpha" << QSize(5, 7) << QColor(Qt::red);
    }
    void goodPicturesComeBackWhole()
    {
        QFETCH(QString, kind);
        QFETCH(QSize, size);
        QFETCH(QColor, colour);
        // The name has no suffix, so the PNG rows name their format when saving, and nothing in
        // the name tells the decoder what the file holds.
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
        // The pixels came from another process, so their format must be one of those accepted from
        // it.
        QVERIFY(PictureDecoder::isHandedFormat(image.format()));
        // The centre is tested, column 16 and row 8 for the 33 by 17 picture, away from the edges.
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

        GridPictures::Grid huge;
        // The canvas comes to 790,080,015 pixels, over 3 GB at four bytes each, so the refusal has
        // to come before the memory is asked for.
        huge.canvasWidth = 29285;
        huge.canvasHeight = 26979;
        GridPictures::Grid nowhere;
        // The reference names an item that the file doesn't contain.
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
        // The script kills itself with the signal, and the number in the message is read from how
        // the child ended.
        QTest::newRow("decoder that crashes") << grid << QByteArray("#!/bin/sh\nkill -SEGV $$\n")
                                              << "The picture decoder stopped on signal 11";
        QTest::newRow("decoder that fails an assertion") << grid << QByteArray("#!/bin/sh\nkill -ABRT $$\n")
                                                         << "The picture decoder stopped on signal 6";
        // A clean exit is not enough: without an answer the result is still an error.
        QTest::newRow("decoder that answers nothing") << grid << QByteArray("#!/bin/sh\nexit 0\n")
                                                      << "The picture decoder's answer is unreadable";
        // A header for 64×48 pixels, and the file ends after it.
        QTest::newRow("decoder whose pixels are missing")
            << grid
            << QByteArray("#!/bin/sh\n"
                          "printf 'CEDP\\0\\0\\0\\0@\\0\\0\\0\\060\\0\\0\\0\\0\\1\\0\\0\\0\\0\\0\\0\\4\\0\\0\\0\\0\\0\\0\\0' >&3\n"
                          "truncate -s 4096 /dev/fd/3\n")
            << "The picture decoder's answer is unreadable";
        // The script leaves its answer on descriptor 3, like the one above, but reports failure
        // and exits with 1. The expected text shows that such an answer is understood and not
        // called unreadable.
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
        // The row's name goes into the file names, so rows sharing the folder don't meet each
        // other's files.
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString path = dir.filePath(QStringLiteral("broken-%1.heic").arg(tag));
        // Null and empty differ here: null bytes write no file at all, which makes the
        // missing-file row.
        if (!bytes.isNull())
            QVERIFY(write(path, bytes));
        // Three cases follow: the real decoder by default, a path where nothing exists for "none",
        // and otherwise the row's script written out as a program.
        QString decoder = PictureDecoder::executable();
        if (program == "none") {
            decoder = dir.filePath("no-such-decoder");
        } else if (!program.isEmpty()) {
            decoder = dir.filePath(QStringLiteral("decoder-%1").arg(tag));
            QVERIFY(write(decoder, program, executable));
        }

        QString error;
        const QImage image = PictureDecoder::decode(decoder, path, &error);
        QVERIFY(image.isNull());
        // Rows without a fixed reason accept any text, so the log is where the actual one can be
        // seen.
        qInfo("%s", qPrintable(error));
        QVERIFY(!error.isEmpty());
        if (!reason.isEmpty())
            QCOMPARE(error, reason);
        // And this process decodes the next picture as before.
        QVERIFY(near(decodePicture(goodPng).pixel(4, 4), Qt::yellow));
    }

    void theBoundTravelsToTheChild()
    {
        // The caller's allocation limit holds in the child, for libheif's canvas too.
        const QString path = dir.filePath("large.png");
        QVERIFY(solid(QSize(1024, 768), Qt::gray).save(path));
        // The limit belongs to the whole process, so it is saved here and put back before the
        // checks, any of which may return early.
        const int limit = QImageReader::allocationLimit();
        QImageReader::setAllocationLimit(2); // MiB; the picture needs 3
        QString error;
        const QImage refused = decodePicture(path, &error);
        // Read while the small limit is still in force, since the value is expected to follow from
        // it.
        const int side = HeifImage::maximumSide();
        QImageReader::setAllocationLimit(limit);
        QVERIFY(refused.isNull());
        QVERIFY(!error.isEmpty());
        // A square of that side at four bytes a pixel must fit in 2 MiB, which allows at most 724.
        // The product is taken in 64 bits so that a large side can't overflow.
        QVERIFY(qint64(side) * side * 4 <= 2 * 1024 * 1024);
        // The same file decodes once the limit is back, so the refusal came from the limit and not
        // from the picture.
        QCOMPARE(decodePicture(path).size(), QSize(1024, 768));
    }
};

PELMORA_TEST_MAIN_CORE(PictureDecoderTest)
#include "tst_PictureDecoder.moc"
