#pragma once

#include "Platform/pictures/HeifScaled.h"

#include <QImage>
#include <QString>

// HEIF pictures through libheif, whole, and written. Every function is safe in any thread.
namespace Platform::HeifImage {

// The file's primary image, without its alpha channel; a null image, with the reason
// in `error`, when the file can't be read or decoded. A file of several images gives
// its primary one.
// Decodes in this process: files from outside go through Platform::decodePicture,
// which runs this in a child process under limits.
QImage decodePrimary(const QString &path, QString *error = nullptr);

// The top-level image that `choose` picks from the file's contents, or the primary one
// when it picks none (or an index out of range); otherwise as decodePrimary.
QImage decodeChosen(const QString &path, const Choose &choose, QString *error = nullptr);

// The width and height libheif is held to: a square of that side fits Qt's image
// allocation limit at four bytes a pixel.
int maximumSide();

// Whether this libheif can encode HEVC (Debian's encodes through x265).
bool canEncode();
// Writes the image as an HEVC HEIF file, for the project's own fixtures: a grid of tiles,
// 512×512 as cameras write them, one image when it is no larger than a tile.
bool encode(const QImage &image, const QString &path, int quality, QString *error = nullptr, int tileSide = 512);

} // namespace Platform::HeifImage
