#include "Platform/pictures/PictureScaling.h"

#include <algorithm>
#include <cmath>

namespace Platform {

QImage scaledToFill(const QImage &picture, QSize target)
{
    if (picture.isNull() || target.isEmpty())
        return {};
    const double scale = std::max(double(target.width()) / picture.width(), double(target.height()) / picture.height());
    // The part of the picture that lands on the screen, centred.
    const int width = std::clamp(int(std::lround(target.width() / scale)), 1, picture.width());
    const int height = std::clamp(int(std::lround(target.height() / scale)), 1, picture.height());
    const QRect crop((picture.width() - width) / 2, (picture.height() - height) / 2, width, height);

    QImage part;
    if (picture.depth() >= 8 && picture.depth() % 8 == 0) {
        // A view into the picture's own pixels: no copy of a large decode.
        const uchar *origin = picture.constBits() + qsizetype(crop.y()) * picture.bytesPerLine()
                              + qsizetype(crop.x()) * (picture.depth() / 8);
        part = QImage(origin, crop.width(), crop.height(), picture.bytesPerLine(), picture.format());
    } else {
        part = picture.copy(crop);
    }
    QImage scaled = part.size() == target ? part.copy() : part.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.format() != QImage::Format_RGB32)
        scaled.convertTo(QImage::Format_RGB32);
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
