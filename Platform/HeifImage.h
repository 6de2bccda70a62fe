#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QString>

// HEIF pictures through libheif. Every function is safe in any thread.
namespace Platform::HeifImage {

// Whether these first bytes of a file (at least 12) are those of a HEIF file.
bool isHeif(QByteArrayView head);

// The file's primary image, without its alpha channel; a null image, with the reason
// in `error`, when the file can't be read or decoded. A file of several images gives
// its primary one.
// Decodes in this process: files from outside go through Platform::decodePicture,
// which runs this in a child process under limits.
QImage decodePrimary(const QString &path, QString *error = nullptr);

// The image a picture that follows the appearance shows in the dark, as its metadata
// names it (Apple's desktop XMP: "apr", or the appearance picks of "solar" and "h24").
// `found` false, and a null image, when the file names none; decodes in this process.
QImage decodeDark(const QString &path, bool *found, QString *error = nullptr);

// The width and height libheif is held to: a square of that side fits Qt's image
// allocation limit at four bytes a pixel.
int maximumSide();

// Whether this libheif can encode HEVC (Debian's encodes through x265).
bool canEncode();
// Writes the image as an HEVC HEIF file, for the project's own fixtures: a grid of
// 512×512 tiles as cameras write them, one image when it is no larger than a tile.
bool encode(const QImage &image, const QString &path, int quality, QString *error = nullptr);

} // namespace Platform::HeifImage
