#pragma once

// Small pictures for the picture tests, and a tolerant comparison of their pixels.

#include <QColor>
#include <QImage>

#include <cstdlib>

// Whether the pixel is within `tolerance` of the colour in each channel (lossy codecs).
inline bool near(QRgb pixel, const QColor &colour, int tolerance = 14)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance
           && std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

inline QImage solid(QSize size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}
