#pragma once

#include "Platform/pictures/DecoderProtocol.h"

#include <QByteArrayView>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>


// Pictures from outside are decoded in a child process of our own (pelmora-decode),
// under address-space and CPU limits, so that a decoder's crash or runaway allocation
// is a failed decode and not the caller's death. The pixels come back through a memfd
// the parent maps.
namespace Platform::PictureDecoder {

// The decoder program: beside the running program, else in the build tree.
QString executable();

// The file at a path is opened once, here, non-blocking, and must be a regular file (a
// FIFO fails at once); the child reads that open file, never the path.

// While it lives, every decode of `path` in this process reads the file `fd` is open on
// instead of opening the path: a caller that opened a picture and checked what it opened
// has that very file decoded, whatever the path names by then. Takes `fd`.
class HeldPicture
{
public:
    HeldPicture(QString path, int fd);
    ~HeldPicture();
    HeldPicture(const HeldPicture &) = delete;
    HeldPicture &operator=(const HeldPicture &) = delete;

private:
    QString m_path;
    int m_fd;
};

// Decodes the picture at `path` with `program`. A null image, with the reason in
// `error`, when it can't be decoded or the child fails in any way. Safe in any thread.
QImage decode(const QString &program, const QString &path, QString *error = nullptr);
// The same picture as scaledToFill() makes it for each of `sizes` (at most maximumSizes),
// scaled in the child, so that this process never holds the full decode. One image a
// size, in their order; none, with the reason, when it fails.
// Which of a file's images: the primary one, or the one a picture that follows the
// appearance shows in the dark (the primary one when it names none). With a time-of-day
// phase, a file that names the sun's places shows the phase's image instead
// (DynamicDesktop::phaseFrameIndex).
struct Frame {
    bool dark = false;
    QString phase;
    bool operator==(const Frame &) const = default;
};
// `isDarkFrame`: the dark image was shown; `isPhaseFrame`: the phase's image was.
QList<QImage> decodeScaled(const QString &program, const QString &path, const QList<QSize> &sizes,
                           QString *error = nullptr, const Frame &frame = {}, bool *isDarkFrame = nullptr,
                           bool *isPhaseFrame = nullptr);

// The thumbnail of the image meant for the appearance (dark or light, by the file's
// desktop metadata; else its primary image), its largest side at most maxPixels, never
// enlarged. From a file, or from bytes in memory (a fetched picture).
QImage decodeThumbnail(const QString &program, const QString &path, int maxPixels, bool dark,
                       QString *error = nullptr);
QImage decodeThumbnail(const QString &program, QByteArrayView bytes, int maxPixels, bool dark,
                       QString *error = nullptr);

static_assert(rgb32Format == int32_t(QImage::Format_RGB32));

// The only formats the child hands back: four bytes a pixel.
inline bool isHandedFormat(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32
           || format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_RGBX8888
           || format == QImage::Format_RGBA8888;
}

} // namespace Platform::PictureDecoder
