#pragma once

#include "Platform/pictures/FillScaler.h"

#include <QImage>
#include <QSize>

namespace Platform {

// The picture scaled proportionally so that it covers `target`, centred, the overflow
// clipped; Format_RGB32. Safe in any thread.
QImage scaledToFill(const QImage &picture, QSize target);
// The same into `destination`: the rows of a Format_RGB32 picture of `target`.
bool scaleToFillInto(const QImage &picture, QSize target, uchar *destination, qsizetype bytesPerLine);

// The size of a thumbnail of a picture of `source`: its largest side at most maxPixels,
// the proportions kept, never larger than the picture itself, at least 1×1.
QSize thumbnailSize(QSize source, int maxPixels);
// The picture at thumbnailSize(); Format_RGB32, or ARGB32_Premultiplied when it has alpha.
QImage thumbnail(const QImage &picture, int maxPixels);

} // namespace Platform
