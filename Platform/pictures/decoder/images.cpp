// The decoding child's half that links Qt's images, loaded only for what the other half
// leaves to it: the whole picture, a thumbnail, and pictures of any format but HEIF scaled
// for displays. It answers as the child does (Child.h), in the child's process.
#include "Platform/pictures/decoder/Child.h"

#include "Platform/pictures/DecoderProtocol.h"
#include "Platform/pictures/DynamicDesktop.h"
#include "Platform/pictures/HeifImage.h"
#include "Platform/pictures/PictureDecoder.h"
#include "Platform/pictures/PictureScaling.h"

#include <QFile>
#include <QImageReader>

#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

using namespace Platform::PictureDecoder;
using Decoder::failure;
using Decoder::isHeifFile;

namespace {

// Goes by the file's first bytes, not its name: HEIF is left to HeifImage, the rest to Qt's
// readers. A null image means failure, with the reason in `error`.
QImage decode(const QString &path, QString *error)
{
    const std::optional<bool> heif = isHeifFile(path, error);
    if (!heif)
        return {};
    if (*heif)
        return Platform::HeifImage::decodePrimary(path, error);
    QImageReader reader(path);
    // Turns the picture as its orientation metadata says; by default the reader leaves it as
    // stored.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        *error = reader.errorString();
    return image;
}

// A HEIF file's image for the appearance by its desktop metadata, else its primary one;
// any other format decoded straight at the thumbnail's size where its reader can.
QImage decodeThumbnail(const QString &path, int maxPixels, bool dark, QString *error)
{
    const std::optional<bool> heif = isHeifFile(path, error);
    if (!heif)
        return {};
    if (*heif) {
        const QImage image = Platform::HeifImage::decodeChosen(
            path,
            [dark](const Platform::HeifImage::Contents &contents) {
                return Platform::DynamicDesktop::frameIndex(contents.imageCount, contents.firstImageXmp, dark);
            },
            error);
        return Platform::thumbnail(image, maxPixels);
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Both size() and the scaled size are meant before the orientation is applied. A quarter turn
    // only swaps the sides, so the largest stays within maxPixels. When the reader can't tell the
    // size beforehand, the picture is read whole.
    if (size.isValid())
        reader.setScaledSize(Platform::thumbnailSize(size, maxPixels));
    const QImage image = reader.read();
    if (image.isNull()) {
        *error = reader.errorString();
        return {};
    }
    // Still needed after a scaled read: it brings the image to one of the two thumbnail formats,
    // and shrinks one that was read whole.
    return Platform::thumbnail(image, maxPixels);
}

// Lays out the shared file as the header, then the image's rows from pixelsOffset on, with the
// image's own bytesPerLine, which the header passes on. Returns the child's exit status.
int handWhole(QImage image, qint64 bound)
{
    if (!isHandedFormat(image.format()))
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // The real size, whatever the file declared.
    const qint64 bytes = qint64(image.bytesPerLine()) * image.height();
    // The second size test counts four bytes a pixel even if the rows take fewer. With a bound of
    // 1 MiB (1048576 bytes), 600×600 at one byte a pixel would take 360000 bytes but counts as
    // 1440000 and is refused.
    if (image.isNull() || bytes > bound || qint64(image.width()) * image.height() * 4 > bound)
        return failure(QStringLiteral("The picture is too large"));

    const off_t length = off_t(pixelsOffset + bytes);
    if (::ftruncate(sharedFd, length) != 0)
        return failure(QStringLiteral("The picture couldn't be handed over"));
    void *base = ::mmap(nullptr, size_t(length), PROT_READ | PROT_WRITE, MAP_SHARED, sharedFd, 0);
    if (base == MAP_FAILED)
        return failure(QStringLiteral("The picture couldn't be handed over"));
    std::memcpy(static_cast<char *>(base) + pixelsOffset, image.constBits(), size_t(bytes));
    Header header;
    header.magic = Header::expectedMagic;
    header.status = Header::decoded;
    header.width = image.width();
    header.height = image.height();
    header.bytesPerLine = image.bytesPerLine();
    header.format = int32_t(image.format());
    // Copied after the pixels, so a child that dies while copying them hasn't yet declared the
    // picture decoded.
    std::memcpy(base, &header, sizeof header);
    ::munmap(base, size_t(length));
    return 0;
}

} // namespace

// main() finds this by name with dlsym(), hence the C linkage and the default visibility; renaming
// it must be done in both places. It returns 2 for arguments that don't parse, else 0 or
// failure()'s status.
extern "C" __attribute__((visibility("default"))) int pelmora_decode_images(int argc, char *argv[])
{
    const std::optional<Decoder::Request> request = Decoder::parse(argc, argv);
    if (!request)
        return 2;
    // main() sets the limits only when it decodes a HEIF file itself, so here they must be set
    // before any decoding starts.
    Decoder::setLimits(request->bound());
    // Qt's own limit, in MiB: a reader refuses an image that would need more memory than this.
    QImageReader::setAllocationLimit(request->limitMiB);

    QString error;
    if (request->sizes) {
        return Decoder::handScaled(*request, [&](const Platform::HeifImage::Choose &choose,
                                                 const QList<Platform::HeifImage::Output> &outputs, QString *why) {
            const std::optional<bool> heif = isHeifFile(request->path, why);
            if (!heif)
                return false;
            if (*heif)
                return Platform::HeifImage::decodeChosenScaled(request->path, choose, outputs, request->bound(), why);
            // Decoded once and then scaled from the full picture for each output. `choose` isn't
            // called here, so the header's darkFrame and phaseFrame stay 0 for these formats.
            const QImage image = decode(request->path, why);
            if (image.isNull())
                return false;
            for (const Platform::HeifImage::Output &output : outputs) {
                // One failed output fails the whole answer; `why` stays empty then, and
                // handScaled() puts in its general reason.
                if (!Platform::scaleToFillInto(image, output.size, output.bits, output.bytesPerLine))
                    return false;
            }
            return true;
        });
    }
    QImage image = request->thumbnail ? decodeThumbnail(request->path, request->maxPixels, request->dark, &error)
                                      : decode(request->path, &error);
    if (image.isNull())
        return failure(error.isEmpty() ? QStringLiteral("The picture couldn't be decoded") : error);
    return handWhole(std::move(image), request->bound());
}
