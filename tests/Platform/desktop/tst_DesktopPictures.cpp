/*
 * Checks how the record of desktop pictures is read, written, locked and set aside when
 * unreadable, and how pictures are decoded and scaled to cover a screen. The record tests write a
 * broken, missing or good file, then compare what reading gives back, the folder's contents, the
 * modes and the captured log. The scaling tests draw pictures with known colours and look at
 * pixels of the result, or compare scaling by pieces with scaling the whole. The decoding tests
 * make their own HEIF and PNG files first, so they need an HEVC encoder in libheif.
 */
#include "Platform/Files.h"
#include "Platform/Logging.h"
#include "Platform/desktop/DesktopPictures.h"
#include "Platform/pictures/HeifImage.h"
#include "support/ClientTestSupport.h"
#include "support/FileFaults.h"
#include "support/Pictures.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QPainter>

#include <libheif/heif.h>

#include <atomic>
#include <thread>

#include <unistd.h>

using Platform::DesktopPictureState;
using Platform::scaledToFill;

namespace {

// Compared with whole captured log lines, so the category name in front has to be part of it.
const QString unreadableLine = QLatin1String(lcPlatform().categoryName())
                               + QStringLiteral(" The desktop picture record couldn't be read; starting anew");

// Desktop 1 is left out between 0 and 2, so a record with gaps is what gets encoded. Tests that
// write a replacement use other keys, which keeps old and new contents apart.
DesktopPictureState someState()
{
    DesktopPictureState state;
    state.desktops[0].insert("U", "/p/a.heic");
    state.desktops[2].insert("V", "/p/b.heic");
    return state;
}

// Three vertical bands: red, green (the middle half), blue.
QImage bands(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const int quarter = size.width() / 4;
    // The middle band takes whatever the integer division leaves over: a width of 10 gives 2, 6
    // and 2. Without that, columns at the end would keep the undefined contents of a fresh QImage.
    painter.fillRect(0, 0, quarter, size.height(), Qt::red);
    painter.fillRect(quarter, 0, size.width() - 2 * quarter, size.height(), Qt::green);
    painter.fillRect(size.width() - quarter, 0, quarter, size.height(), Qt::blue);
    return image;
}

// A HEIF file of two images whose primary one is the second.
bool writeTwoImageFile(const QString &path, const QColor &first, const QColor &primary)
{
    // After the first failure ok stays false and the later steps are passed over, but control
    // still reaches the releases at the end. The handles start as null so that those never filled
    // in can be told apart there.
    heif_context *context = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    bool ok = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok;
    heif_image_handle *handles[2] = {};
    const QColor colours[2] = {first, primary};
    for (int i = 0; ok && i < 2; ++i) {
        heif_image *image = nullptr;
        heif_image_create(64, 64, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
        heif_image_add_plane(image, heif_channel_interleaved, 64, 64, 8);
        int stride = 0;
        uint8_t *plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                // Rows are stepped by the stride libheif reports, which may be more than the 192
                // bytes that 64 RGB pixels take.
                uint8_t *p = plane + y * stride + x * 3;
                p[0] = uint8_t(colours[i].red());
                p[1] = uint8_t(colours[i].green());
                p[2] = uint8_t(colours[i].blue());
            }
        }
        ok = heif_context_encode_image(context, image, encoder, nullptr, &handles[i]).code == heif_error_Ok;
        heif_image_release(image);
    }
    // libheif makes the first image encoded the primary one by default, so the second has to be
    // named explicitly for the two to differ.
    if (ok)
        ok = heif_context_set_primary_image(context, handles[1]).code == heif_error_Ok;
    if (ok)
        ok = heif_context_write_to_file(context, QFile::encodeName(path).constData()).code == heif_error_Ok;
    for (heif_image_handle *handle : handles) {
        if (handle)
            heif_image_handle_release(handle);
    }
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(context);
    return ok;
}

} // namespace

// Qt Test runs the private slots in order of declaration and calls each slot once per row of its
// _data partner. The temporary folder is shared by the lock and decoding tests, so each file in it
// needs a name of its own.
class DesktopPicturesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole class, including the record and scaling tests
        // that encode nothing.
        if (!Platform::HeifImage::canEncode())
            QSKIP("This libheif has no HEVC encoder for the fixtures");
    }

    void stateReadsLeniently_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("picture"); // desktop 1, display "U"
        QTest::addColumn<int>("entries");
        QTest::newRow("one picture") << QByteArray(R"({"desktops":{"1":{"U":"/p/a.heic"}}})") << "/p/a.heic" << 1;
        // Only the faulty entry is dropped: "U" goes because its path is relative, while "V"
        // beside it stays and makes the count 1.
        QTest::newRow("relative path left out") << QByteArray(R"({"desktops":{"1":{"U":"a.heic","V":"/p/b"}}})") << "" << 1;
        QTest::newRow("desktop that is no number") << QByteArray(R"({"desktops":{"one":{"U":"/p/a"}}})") << "" << 0;
        QTest::newRow("negative desktop") << QByteArray(R"({"desktops":{"-1":{"U":"/p/a"}}})") << "" << 0;
        QTest::newRow("path that is no text") << QByteArray(R"({"desktops":{"1":{"U":5}}})") << "" << 0;
        QTest::newRow("not JSON") << QByteArray("{{") << "" << 0;
    }
    void stateReadsLeniently()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, picture);
        QFETCH(int, entries);
        const DesktopPictureState state = DesktopPictureState::decode(json);
        QCOMPARE(state.desktops.value(1).value("U"), picture);
        // Entries are counted over every desktop, not just desktop 1. A key such as "one" wrongly
        // taken as 0 would leave the lookup above unchanged but raise the count from 0 to 1.
        int count = 0;
        for (const auto &desktop : state.desktops)
            count += int(desktop.size());
        QCOMPARE(count, entries);
        // What survived the lenient reading must come through encoding and decoding unchanged.
        QCOMPARE(DesktopPictureState::decode(state.encode()), state);
    }

    void stateFileIsPrivate()
    {
        DesktopPictureState state;
        state.desktops[0].insert("U", "/p/a.heic");
        state.desktops[3].insert("V", "/p/b.heic");
        const QString path = DesktopPictureState::defaultPath();
        QVERIFY(state.write(path));
        QCOMPARE(DesktopPictureState::read(path), state);
        // Only the owner may read or write the record, and only the owner may enter its folder;
        // both modes are octal.
        QCOMPARE(fileMode(path), 0600);
        QCOMPARE(fileMode(QFileInfo(path).path()), 0700);
    }

    void unreadableStateIsToldOnceAndSetAsideByTheNextWrite_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("kind"); // as placeUnreadable takes it
        const QByteArray good = someState().encode();
        // Cutting three bytes off the end leaves the outer object unclosed, so it is no longer
        // JSON.
        QTest::newRow("truncated") << good.left(good.size() - 3) << "bytes";
        QTest::newRow("empty file") << QByteArray("") << "bytes";
        // The length is passed because the leading NUL would otherwise end the text at once.
        QTest::newRow("garbage bytes") << QByteArray("\x00\xff\xfe{\"desktops\"", 13) << "bytes";
        QTest::newRow("array") << QByteArray(R"([{"desktops":{}}])") << "bytes";
        QTest::newRow("desktops of the wrong type") << QByteArray(R"({"desktops":[1,2]})") << "bytes";
        QTest::newRow("no desktops") << QByteArray(R"({"pictures":{}})") << "bytes";
        QTest::newRow("folder in its place") << QByteArray() << "folder";
        // The contents are good here, so the mode alone makes the record unreadable.
        QTest::newRow("no read permission") << good << "no permission";
    }
    void unreadableStateIsToldOnceAndSetAsideByTheNextWrite()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, kind);
        if (kind == "no permission" && geteuid() == 0)
            QSKIP("root reads a file of mode 000; the folder row covers a file that can't be opened");
        QTemporaryDir folder;
        const QString path = folder.filePath("desktop-pictures.json");
        placeUnreadable(path, kind, contents);
        LogCapture log;
        // Every paint and every question for the picture reads it.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(DesktopPictureState::read(path), DesktopPictureState());
        // Reading alone moves nothing; the broken record stays in place until a write needs its
        // name.
        QVERIFY(!QFileInfo::exists(path + ".unreadable"));
        DesktopPictureState state;
        // This entry is in none of the broken contents, so the comparison after the write can't
        // succeed by reading the old record again.
        state.desktops[1].insert("W", "/p/c.heic");
        QString error;
        QVERIFY2(state.write(path, &error), qPrintable(error));
        QCOMPARE(DesktopPictureState::read(path), state);
        QCOMPARE(fileMode(path), 0600);
        QVERIFY(keptAt(path + ".unreadable", kind, contents));
        // Three reads and a write all met the broken record, yet it is logged once.
        QCOMPARE(log.lines().count(unreadableLine), 1);
    }

    // A record that doesn't exist is an ordinary start, unlike an unreadable one: reading gives an
    // empty state, the write leaves no aside file, and nothing at all is logged.
    void missingStateIsEmptyWithoutAWord()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("desktop-pictures.json");
        LogCapture log;
        QCOMPARE(DesktopPictureState::read(path), DesktopPictureState());
        QVERIFY(someState().write(path));
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"desktop-pictures.json"});
        QCOMPARE(log.lines(), QStringList());
    }

    void stateThatCannotBeSetAsideIsLeftAsItIs()
    {
        QTemporaryDir base;
        // Room for the file's name and a save's temporary name, none for the aside name.
        const QString folder = folderOfLength(base.path(), longestPath - int(strlen("/desktop-pictures.json.unreadable")) + 1);
        // The aside suffix makes the name 33 characters with its slash, so the folder is
        // longestPath - 32 long. The record's path is then longestPath - 10 and fits, while the
        // aside path is longestPath + 1, one too many.
        const QString path = folder + "/desktop-pictures.json";
        // This save succeeding also shows that the path itself can be written, so the failure
        // below comes from the aside name.
        QVERIFY(Platform::Files::writeAtomically(path, "{\"desktops\":{\"0\":"));
        LogCapture log;
        QString error;
        // The write must give up before replacing anything: the old bytes stay and no temporary
        // file is left behind. No read came before it, so the single log line stems from the write
        // looking at the old record itself.
        QVERIFY(!someState().write(path, &error));
        QVERIFY2(error.startsWith("The unreadable desktop picture record couldn't be set aside: "), qPrintable(error));
        QCOMPARE(contentsOf(path), QByteArray("{\"desktops\":{\"0\":"));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"desktop-pictures.json"});
        QCOMPARE(log.lines().count(unreadableLine), 1);
    }

    void theLockExcludesOthers()
    {
        const QString path = dir.filePath("state.json");
        std::atomic<bool> entered{false};
        // Declared outside the block so that it can be joined after the first lock is gone.
        // Joining inside would wait forever, as the second lock waits for the first.
        std::thread other;
        {
            Platform::DesktopPictureStateLock lock(path);
            QVERIFY(lock.isLocked());
            other = std::thread([&] {
                Platform::DesktopPictureStateLock second(path);
                entered = second.isLocked();
            });
            // Gives the other thread time to reach its lock; had it got in, entered would be true
            // by now.
            QThread::msleep(150);
            QVERIFY(!entered);
        }
        other.join();
        QVERIFY(entered);
    }

    void scaledToFill_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<bool>("sidesShow"); // the red and blue bands reach the screen
        QTest::newRow("same shape, smaller") << QSize(1600, 900) << QSize(320, 180) << true;
        QTest::newRow("same shape, larger") << QSize(160, 90) << QSize(640, 360) << true;
        // Covering the square needs a scale of 1, so a centred cut keeps columns 300 to 500 of
        // 800, all within the green band from 200 to 600. The tall screen likewise loses its
        // sides, while the last row is cut only at top and bottom.
        QTest::newRow("wide picture on a square screen") << QSize(800, 200) << QSize(200, 200) << false;
        QTest::newRow("tall screen") << QSize(1600, 900) << QSize(90, 160) << false;
        QTest::newRow("tall picture on a wide screen") << QSize(200, 800) << QSize(400, 100) << true;
    }
    void scaledToFill()
    {
        QFETCH(QSize, picture);
        QFETCH(QSize, screen);
        QFETCH(bool, sidesShow);
        // The leading :: is needed because the test slot of the same name hides the function
        // inside the class.
        const QImage scaled = ::scaledToFill(bands(picture), screen);
        QCOMPARE(scaled.size(), screen);
        QCOMPARE(scaled.format(), QImage::Format_RGB32);
        const int y = screen.height() / 2;
        QVERIFY(near(scaled.pixel(screen.width() / 2, y), Qt::green));
        // Compared with sidesShow rather than just verified, so a row expecting a cut also fails
        // if red or blue still shows.
        QCOMPARE(near(scaled.pixel(2, y), Qt::red), sidesShow);
        QCOMPARE(near(scaled.pixel(screen.width() - 3, y), Qt::blue), sidesShow);
    }

    // Scaled a band of rows at a time from pieces of the picture (tiles, in any order of
    // bands), the result is the very pixels of scaling the whole picture.
    void scaledInPiecesAsWhole_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("piece");
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<int>("band"); // rows of the result a call
        // The picture isn't a whole number of pieces: 203 is 5 * 37 + 18 and 157 is 5 * 29 + 12,
        // so the last column and row of pieces are cut short.
        QTest::newRow("smaller, odd pieces") << QSize(203, 157) << QSize(37, 29) << QSize(90, 50) << 7;
        QTest::newRow("larger") << QSize(203, 157) << QSize(64, 64) << QSize(500, 300) << 16;
        QTest::newRow("own size") << QSize(120, 80) << QSize(50, 30) << QSize(120, 80) << 9;
        // Each result pixel covers about 44 source pixels a side (400 / 9), more than two pieces
        // of 16.
        QTest::newRow("much smaller: filters span pieces") << QSize(400, 300) << QSize(16, 16) << QSize(9, 5) << 1;
        QTest::newRow("tall screen, one row at a time") << QSize(203, 157) << QSize(40, 40) << QSize(31, 77) << 1;
    }
    void scaledInPiecesAsWhole()
    {
        QFETCH(QSize, picture);
        QFETCH(QSize, piece);
        QFETCH(QSize, screen);
        QFETCH(int, band);
        QImage source(picture, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x)
                source.setPixel(x, y, qRgb((x * 13 + y) & 255, (y * 7) & 255, ((x ^ y) * 3) & 255));
        }
        const QImage whole = ::scaledToFill(source, screen);

        // Each piece in a buffer of its own, in the order of RGBX8888.
        QList<QImage> copies;
        // The pieces hold bare pointers into the copies, which must therefore outlive the scaling.
        // Growing the list moves the QImage objects but not their pixel buffers.
        QList<Platform::FillScaler::Piece> pieces;
        for (int y = 0; y < picture.height(); y += piece.height()) {
            for (int x = 0; x < picture.width(); x += piece.width()) {
                const QRect rect = QRect(QPoint(x, y), piece).intersected(source.rect());
                copies.append(source.copy(rect).convertToFormat(QImage::Format_RGBX8888));
                pieces.append({copies.last().constBits(), copies.last().bytesPerLine(), rect});
            }
        }
        const Platform::FillScaler scaler(picture, screen);
        QImage banded(screen, QImage::Format_RGB32);
        // A row that no band writes stays black instead of holding undefined pixels.
        banded.fill(Qt::black);
        // The bands from the bottom up: none depends on another.
        for (int begin = (screen.height() - 1) / band * band; begin >= 0; begin -= band) {
            QList<Platform::FillScaler::Piece> reached;
            for (const Platform::FillScaler::Piece &p : std::as_const(pieces)) {
                // The last row is capped for the lookup of source rows. With 50 rows in bands of
                // 7, the first pass begins at 49 and last is 49, not 55.
                const int last = std::min(begin + band, screen.height()) - 1;
                // The bottom of a QRect is inclusive while endRow is one past the end, hence >= on
                // one side and < on the other. A piece wrongly left out would leave the filter
                // without source rows.
                if (p.rect.bottom() >= scaler.firstRow(begin) && p.rect.top() < scaler.endRow(last))
                    reached.append(p);
            }
            // The end isn't capped here: 49 + 7 gives 56 for 50 rows, so scaleRows has to stop at
            // the screen's height. It gets the start of the whole image each time, so rows count
            // from the image's top, not the band's.
            scaler.scaleRows(reached, true, begin, begin + band, banded.bits(), banded.bytesPerLine());
        }
        QCOMPARE(banded, whole);
    }

    void scaledToFillOfNothing()
    {
        // A null picture or a screen with no width gives a null image rather than a division by
        // zero or an empty bitmap.
        QVERIFY(::scaledToFill(QImage(), QSize(10, 10)).isNull());
        QVERIFY(::scaledToFill(bands(QSize(40, 40)), QSize(0, 10)).isNull());
    }

    void decodesPictures()
    {
        const QString heic = dir.filePath("teal.heic");
        QString error;
        QVERIFY2(Platform::HeifImage::encode(solid(QSize(96, 54), QColor(0, 128, 128)), heic, 90, &error), qPrintable(error));
        const QImage image = Platform::decodePicture(heic, &error);
        QCOMPARE(image.size(), QSize(96, 54));
        // HEVC encoding is lossy, so the colour is compared with some tolerance.
        QVERIFY(near(image.pixel(48, 27), QColor(0, 128, 128)));

        const QString png = dir.filePath("plain.png");
        QVERIFY(solid(QSize(8, 8), Qt::yellow).save(png));
        QVERIFY(near(Platform::decodePicture(png).pixel(4, 4), Qt::yellow));
    }

    void picturesBeyondTheAllocationLimitAreRefused()
    {
        const QString path = dir.filePath("large.heic");
        QVERIFY(Platform::HeifImage::encode(solid(QSize(1024, 768), Qt::gray), path, 50));
        // The limit belongs to the whole process. It is put back before any check, since a failing
        // check returns from the slot at once and would leave the low limit to later tests.
        const int limit = QImageReader::allocationLimit();
        QImageReader::setAllocationLimit(2); // MiB; the picture needs 3
        QString error;
        const QImage refused = Platform::decodePicture(path, &error);
        QImageReader::setAllocationLimit(limit);
        QVERIFY(refused.isNull());
        QCOMPARE(error, QStringLiteral("The picture is too large"));
        // The same file decodes under the usual limit, so the refusal was due to its size: 1024 *
        // 768 * 4 bytes are exactly 3 MiB.
        QCOMPARE(Platform::decodePicture(path).size(), QSize(1024, 768));
    }

    void theprimaryImageOfSeveral()
    {
        const QString path = dir.filePath("two.heic");
        QVERIFY(writeTwoImageFile(path, Qt::red, Qt::green));
        const QImage image = Platform::decodePicture(path);
        // Taking the first image instead of the primary one would give red.
        QVERIFY(near(image.pixel(32, 32), Qt::green));
    }

    void unreadableFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // null: no file
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("text") << QByteArray("not a picture at all");
        // The literal is split because the f of the next part would otherwise be read as another
        // hex digit of the escape. The length is passed because the text contains NULs.
        QTest::newRow("a HEIF header and nothing more") << QByteArray("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24);
    }
    void unreadableFiles()
    {
        QFETCH(QByteArray, bytes);
        const QString path = dir.filePath(QStringLiteral("broken-%1").arg(QTest::currentDataTag()));
        // A null array means that no file is made, which is how the missing row differs from a
        // file with unusable contents.
        if (!bytes.isNull()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        QString error;
        // Failure has to show both ways: a null image and a message for the caller.
        QVERIFY(Platform::decodePicture(path, &error).isNull());
        QVERIFY(!error.isEmpty());
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in a source file,
// not in a header.
PELMORA_TEST_MAIN_CORE(DesktopPicturesTest)
#include "tst_DesktopPictures.moc"
