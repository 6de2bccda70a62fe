#include "Platform/pictures/HeifImage.h"

#include "Platform/pictures/HeifHandles.h"
#include "Platform/pictures/HeifGrid.h"

#include <QFile>
#include <QImageReader>
#include <QSaveFile>

#include <libheif/heif.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

namespace Platform::HeifImage {

namespace {

using namespace Handles;

struct EncoderDeleter {
    void operator()(heif_encoder *p) const { heif_encoder_release(p); }
};
using Encoder = std::unique_ptr<heif_encoder, EncoderDeleter>;

void releaseImage(void *image)
{
    heif_image_release(static_cast<heif_image *>(image));
}

// The same bound Qt's own image readers keep to, at four bytes a pixel.
qint64 allocationBound()
{
    return qint64(QImageReader::allocationLimit()) * 1024 * 1024;
}

bool tooLarge(qint64 width, qint64 height, QString *error)
{
    if (width * height * 4 <= allocationBound())
        return false;
    if (error)
        *error = QStringLiteral("The picture is too large");
    return true;
}

Context openContext(const QString &path, QString *error)
{
    Context context(heif_context_alloc());
    // libheif 1.15 bounds width and height alike, so a square side keeps any canvas it
    // allocates (a grid's too, which can be far larger than the size the file declares)
    // within the bound.
    heif_context_set_maximum_image_size_limit(context.get(), maximumSide());
    // A grid's tiles decode side by side, on every core there is.
    heif_context_set_max_decoding_threads(context.get(), int(std::clamp(std::thread::hardware_concurrency(), 1u, 64u)));
    const QByteArray file = QFile::encodeName(path);
    if (failed(heif_context_read_from_file(context.get(), file.constData(), nullptr), error))
        return {};
    return context;
}

QImage decodeHandle(heif_image_handle *handle, QString *error)
{
    // Checked before anything is allocated.
    if (tooLarge(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle), error))
        return {};

    // The file's own rotation and mirroring are applied (libheif's default).
    heif_image *rawImage = nullptr;
    if (failed(heif_decode_image(handle, &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr),
               error))
        return {};
    Image image(rawImage);
    int stride = 0;
    uint8_t *pixels = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!pixels || width <= 0 || height <= 0 || stride < width * 4) {
        if (error)
            *error = QStringLiteral("The picture has no pixels");
        return {};
    }
    // What was decoded, not what was declared.
    if (tooLarge(width, height, error))
        return {};
    // The decoded buffer becomes the image's own, without a copy: pictures are large.
    return QImage(pixels, width, height, stride, QImage::Format_RGBX8888, releaseImage, image.release());
}

} // namespace

QImage decodePrimary(const QString &path, QString *error)
{
    return decodeChosen(path, {}, error);
}

QImage decodeChosen(const QString &path, const Choose &choose, QString *error)
{
    const Context context = openContext(path, error);
    if (!context)
        return {};
    heif_item_id chosen = 0;
    if (!chosenImage(context.get(), choose, &chosen, error))
        return {};
    heif_image_handle *rawHandle = nullptr;
    if (failed(heif_context_get_image_handle(context.get(), chosen, &rawHandle), error))
        return {};
    const Handle handle(rawHandle);
    return decodeHandle(handle.get(), error);
}

int maximumSide()
{
    return sideWithin(allocationBound());
}

bool canEncode()
{
    return heif_have_encoder_for_format(heif_compression_HEVC) != 0;
}

bool encode(const QImage &source, const QString &path, int quality, QString *error, int tileSide)
{
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    Context context(heif_context_alloc());
    heif_encoder *rawEncoder = nullptr;
    if (failed(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder), error))
        return false;
    Encoder encoder(rawEncoder);
    if (failed(heif_encoder_set_lossy_quality(encoder.get(), quality), error))
        return false;

    HeifGrid::Picture picture;
    picture.width = rgb.width();
    picture.height = rgb.height();
    picture.rgb = rgb.constBits();
    picture.stride = size_t(rgb.bytesPerLine());
    std::string bytes, reason;
    if (!HeifGrid::encode(encoder.get(), {picture}, tileSide, tileSide, std::string(), &bytes, &reason)) {
        if (error)
            *error = QString::fromStdString(reason);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())
        || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace Platform::HeifImage