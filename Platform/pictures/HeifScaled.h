#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

struct heif_context;

// HEIF pictures scaled for displays through libheif, with Qt Core alone: the decoding
// child links no more than this. Every function is safe in any thread.
namespace Platform::HeifImage {

// Whether these first bytes of a file (at least 12) are those of a HEIF file.
bool isHeif(QByteArrayView head);

// What a file holds: its top-level images in the file's order, which of them is the
// primary one, and the XMP packet of the first.
struct Contents {
    int imageCount = 0;
    int primaryIndex = 0;
    std::optional<QByteArray> firstImageXmp;
};
using Choose = std::function<std::optional<int>(const Contents &)>;

// Where a scaled picture goes: the rows of a Format_RGB32 picture of `size`.
struct Output {
    uchar *bits = nullptr;
    qsizetype bytesPerLine = 0;
    QSize size;
};
// The top-level image that `choose` picks from the file's contents (the primary one when
// it picks none or an index out of range), scaled to fill each output as scaledToFill()
// scales it, no decoded image larger than `boundBytes` at four bytes a pixel.
// A grid is decoded a tile at a time on every core, each tile row scaled into the
// outputs as soon as it is there, so that the whole picture is never held; a grid with a
// rotation, mirroring or crop of its own, and any other image, is decoded whole first.
// False with the reason when it fails.
bool decodeChosenScaled(const QString &path, const Choose &choose, const QList<Output> &outputs, qint64 boundBytes,
                        QString *error = nullptr);

// The largest width and height libheif is held to within `boundBytes`: a square of that
// side fits it at four bytes a pixel.
int sideWithin(qint64 boundBytes);

// The item of the top-level image of an open file that `choose` picks, else of its
// primary one; false with the reason when the file names none.
bool chosenImage(heif_context *context, const Choose &choose, std::uint32_t *chosen, QString *error);

} // namespace Platform::HeifImage
