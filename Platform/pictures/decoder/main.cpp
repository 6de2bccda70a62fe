// pelmora-decode LIMIT_MIB PATH [WxH,... [dark|light [PHASE]]]: decodes one picture from
// outside under limits of its own and writes it into the shared file on fd 3 (a header,
// then the pixels): the whole picture, or scaled to fill each size; of these its dark
// image, or the image of the time-of-day phase when the file names the sun's places.
// pelmora-decode LIMIT_MIB --thumbnail MAX_PIXELS light|dark PATH: the thumbnail of the
// image meant for the appearance, its largest side at most MAX_PIXELS. Any fault here ends this process
// only; the parent turns it into a failed decode.
//
// A HEIF picture scaled for displays, what setting a desktop picture asks for, is decoded
// with Qt Core and libheif alone; for everything else this process loads its other half,
// pelmora-decode-images.so beside it, which links Qt's images and their readers.
#include "Platform/pictures/decoder/Child.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace {

int fromImages(int argc, char *argv[])
{
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QByteArray module = QFile::encodeName(QFileInfo(self).path() + QStringLiteral("/pelmora-decode-images.so"));
    void *handle = self.isEmpty() ? nullptr : ::dlopen(module.constData(), RTLD_NOW | RTLD_LOCAL);
    using Entry = int (*)(int, char *[]);
    const auto entry = handle ? reinterpret_cast<Entry>(::dlsym(handle, "pelmora_decode_images")) : nullptr;
    if (!entry)
        return Decoder::failure(QStringLiteral("The picture decoder is incomplete"));
    return entry(argc, argv);
}

} // namespace

int main(int argc, char *argv[])
{
    const std::optional<Decoder::Request> request = Decoder::parse(argc, argv);
    if (!request)
        return 2;
    QString error;
    if (request->sizes) {
        const std::optional<bool> heif = Decoder::isHeifFile(request->path, &error);
        if (!heif)
            return Decoder::failure(error);
        if (*heif) {
            Decoder::setLimits(request->bound());
            return Decoder::handScaled(*request, [&](const Platform::HeifImage::Choose &choose,
                                                     const QList<Platform::HeifImage::Output> &outputs, QString *why) {
                return Platform::HeifImage::decodeChosenScaled(request->path, choose, outputs, request->bound(), why);
            });
        }
    }
    return fromImages(argc, argv);
}
