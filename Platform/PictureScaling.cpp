#include "Platform/PictureScaling.h"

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

} // namespace Platform
