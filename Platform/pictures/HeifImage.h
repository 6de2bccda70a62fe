#pragma once

#include <QByteArrayView>
#include <QList>
#include <QImage>
#include <QString>

#include <functional>
#include <optional>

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

// What a file holds: its top-level images in the file's order, which of them is the
// primary one, and the XMP packet of the first.
struct Contents {
    int imageCount = 0;
    int primaryIndex = 0;
    std::optional<QByteArray> firstImageXmp;
};
// The top-level image that `choose` picks from the file's contents, or the primary one
// when it picks none (or an index out of range); otherwise as decodePrimary.
QImage decodeChosen(const QString &path, const std::function<std::optional<int>(const Contents &)> &choose,
                    QString *error = nullptr);

// Where a scaled picture goes: the rows of a Format_RGB32 picture of `size`.
struct Output {
    uchar *bits = nullptr;
    qsizetype bytesPerLine = 0;
    QSize size;
};
// The image decodeChosen gives, scaled to fill each output as scaledToFill() scales it.
// A grid is decoded a tile at a time on every core, each tile row scaled into the
// outputs as soon as it is there, so that the whole picture is never held; a grid with a
// rotation, mirroring or crop of its own, and any other image, is decoded whole first.
// False with the reason when it fails.
bool decodeChosenScaled(const QString &path, const std::function<std::optional<int>(const Contents &)> &choose,
                        const QList<Output> &outputs, QString *error = nullptr);

// The width and height libheif is held to: a square of that side fits Qt's image
// allocation limit at four bytes a pixel.
int maximumSide();

// Whether this libheif can encode HEVC (Debian's encodes through x265).
bool canEncode();
// Writes the image as an HEVC HEIF file, for the project's own fixtures: a grid of tiles,
// 512×512 as cameras write them, one image when it is no larger than a tile.
bool encode(const QImage &image, const QString &path, int quality, QString *error = nullptr, int tileSide = 512);

} // namespace Platform::HeifImage
