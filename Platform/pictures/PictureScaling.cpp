/*
 * Fits pictures to a size in two ways: filling a target completely, or shrinking to a thumbnail.
 * The fill writes into rows the caller owns, so scaledToFill() can pass a new image's memory and
 * the decoding child its shared file. The thumbnail works out a size first and scales to it only
 * if it differs. An empty size or a null picture gives false or a null image.
 */
#include "Platform/pictures/PictureScaling.h"

#include <algorithm>
#include <cmath>

namespace Platform {

bool scaleToFillInto(const QImage &picture, QSize target, uchar *destination, qsizetype bytesPerLine)
{
    if (picture.isNull() || target.isEmpty())
        return false;
    const QRect crop = FillScaler(picture.size(), target).crop();
    // The picture's own pixels where they are four bytes in a known order; the crop
    // converted where they are not (or where alpha must first be laid over black).
    QImage source = picture;
    bool redFirst = false;
    QRect rect = picture.rect();
    switch (picture.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
        break;
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888_Premultiplied:
        redFirst = true;
        break;
    default:
        // Only the crop is copied and converted, so large margins cost nothing. The rect then
        // tells the scaler which part of the full picture these pixels are, since it still gets
        // the full size.
        source = picture.copy(crop).convertToFormat(QImage::Format_RGB32);
        rect = crop;
        if (source.isNull())
            return false;
        break;
    }
    const FillScaler::Piece whole{source.constBits(), source.bytesPerLine(), rect};
    return scalePieceToFill(whole, picture.size(), redFirst, target, destination, bytesPerLine);
}

QImage scaledToFill(const QImage &picture, QSize target)
{
    if (picture.isNull() || target.isEmpty())
        return {};
    QImage scaled(target, QImage::Format_RGB32);
    if (scaled.isNull() || !scaleToFillInto(picture, target, scaled.bits(), scaled.bytesPerLine()))
        return {};
    return scaled;
}

QSize thumbnailSize(QSize source, int maxPixels)
{
    if (source.isEmpty() || maxPixels <= 0)
        return {};
    const int side = std::max(source.width(), source.height());
    if (side <= maxPixels)
        return source;
    const double scale = double(maxPixels) / side;
    // 4000×3 at 256 gives a scale of 0.064: the width becomes 256, the height 0.192, which rounds
    // to 0 and is raised to 1 so that the size isn't empty.
    return QSize(std::max(1, int(std::lround(source.width() * scale))), std::max(1, int(std::lround(source.height() * scale))));
}

QImage thumbnail(const QImage &picture, int maxPixels)
{
    const QSize size = thumbnailSize(picture.size(), maxPixels);
    if (size.isEmpty())
        return {};
    QImage result = size == picture.size() ? picture : picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage::Format format = result.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (result.format() != format)
        result.convertTo(format);
    return result;
}

} // namespace Platform
