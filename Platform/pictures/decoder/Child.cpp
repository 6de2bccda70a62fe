#include "Platform/pictures/decoder/Child.h"

#include "Platform/pictures/DecoderProtocol.h"
#include "Platform/pictures/DynamicDesktop.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define PELMORA_DECODE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELMORA_DECODE_ASAN 1
#endif
#endif

using namespace Platform::PictureDecoder;

namespace Decoder {

namespace {

constexpr rlim_t cpuSeconds = 10;

void limit(int resource, rlim_t soft, rlim_t hard)
{
    const rlimit value{soft, hard};
    ::setrlimit(resource, &value);
}

bool writeAll(const void *data, size_t size, off_t offset)
{
    const auto *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(sharedFd, bytes, size, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= size_t(written);
        offset += written;
    }
    return true;
}

// "1920x1080,2560x1440"; none when any of it is no size.
std::optional<QList<QSize>> parseSizes(const QByteArray &text)
{
    QList<QSize> sizes;
    for (const QByteArray &item : text.split(',')) {
        const QList<QByteArray> parts = item.split('x');
        bool okWidth = false, okHeight = false;
        const int width = parts.value(0).toInt(&okWidth), height = parts.value(1).toInt(&okHeight);
        if (parts.size() != 2 || !okWidth || !okHeight || width <= 0 || height <= 0 || width > 65535 || height > 65535)
            return std::nullopt;
        sizes.append(QSize(width, height));
    }
    if (sizes.isEmpty() || sizes.size() > Header::maximumSizes)
        return std::nullopt;
    return sizes;
}

} // namespace

std::optional<Request> parse(int argc, char *argv[])
{
    const bool thumbnail = argc == 6 && std::strcmp(argv[2], "--thumbnail") == 0;
    // LIMIT_MIB PATH SIZES dark: the scaled pictures of the dark appearance's image.
    const bool scaledDark = argc == 5 && std::strcmp(argv[4], "dark") == 0;
    // LIMIT_MIB PATH SIZES dark|light PHASE: those of the phase's image.
    const bool scaledPhase =
        !thumbnail && argc == 6 && (std::strcmp(argv[4], "dark") == 0 || std::strcmp(argv[4], "light") == 0);
    if (argc != 3 && argc != 4 && !thumbnail && !scaledDark && !scaledPhase)
        return std::nullopt;
    Request request;
    bool ok = false;
    request.limitMiB = QByteArray(argv[1]).toInt(&ok);
    if (!ok || request.limitMiB <= 0)
        return std::nullopt;
    if (thumbnail) {
        request.thumbnail = true;
        request.maxPixels = QByteArray(argv[3]).toInt(&ok);
        if (!ok || request.maxPixels <= 0 || request.maxPixels > 65535)
            return std::nullopt;
        if (std::strcmp(argv[4], "dark") == 0)
            request.dark = true;
        else if (std::strcmp(argv[4], "light") != 0)
            return std::nullopt;
    } else if (argc >= 4) {
        request.sizes = parseSizes(QByteArray(argv[3]));
        if (!request.sizes)
            return std::nullopt;
        request.dark = (scaledDark || scaledPhase) && std::strcmp(argv[4], "dark") == 0;
        if (scaledPhase)
            request.phase = QString::fromUtf8(argv[5]);
    }
    request.path = QFile::decodeName(argv[thumbnail ? 5 : 2]);
    return request;
}

void setLimits(qint64 boundBytes)
{
    // Each decoding thread would reserve an arena of 64 MiB of address space of its own;
    // a few shared ones keep the threads within the limit.
    mallopt(M_ARENA_MAX, 2);
    // SIGXCPU at the soft limit, SIGKILL a little later if that is caught or ignored.
    limit(RLIMIT_CPU, cpuSeconds, cpuSeconds + 2);
    limit(RLIMIT_CORE, 0, 0);
#ifndef PELMORA_DECODE_ASAN
    // Room for the libraries, the decoder's own buffers, two copies of the largest
    // picture allowed and each decoding thread's stack. AddressSanitizer reserves
    // terabytes of address space, so not there.
    const rlim_t threads = std::clamp(std::thread::hardware_concurrency(), 1u, 64u);
    const rlim_t addressSpace = rlim_t(1024) * 1024 * 1024 + rlim_t(boundBytes) * 4 + threads * 16 * 1024 * 1024;
    limit(RLIMIT_AS, addressSpace, addressSpace);
#else
    Q_UNUSED(boundBytes);
#endif
}

int failure(const QString &reason)
{
    Header header;
    header.magic = Header::expectedMagic;
    header.status = Header::failed;
    const QByteArray text = reason.toUtf8().left(int(sizeof header.message) - 1);
    std::memcpy(header.message, text.constData(), size_t(text.size()));
    if (::ftruncate(sharedFd, pixelsOffset) == 0)
        writeAll(&header, sizeof header, 0);
    return 1;
}

std::optional<bool> isHeifFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    return Platform::HeifImage::isHeif(file.read(64));
}

namespace {

// The image for the dark appearance by the file's desktop metadata (`isDark` when it
// names one); with a phase, the phase's image by its sun's places (`isPhase`), else as
// in the dark or, in the light, the primary image.
Platform::HeifImage::Choose chooser(bool dark, const QString &phase, bool *isDark, bool *isPhase)
{
    return [=](const Platform::HeifImage::Contents &contents) {
        std::optional<int> index;
        if (!phase.isEmpty()) {
            index = Platform::DynamicDesktop::phaseFrameIndex(contents.imageCount, contents.firstImageXmp, phase);
            *isPhase = index.has_value();
        }
        if (!index && dark) {
            index = Platform::DynamicDesktop::frameIndex(contents.imageCount, contents.firstImageXmp, true);
            *isDark = index.has_value();
        }
        return index;
    };
}

} // namespace

// Each picture scaled straight into the shared file.
int handScaled(const Request &request, const DecodeInto &decodeInto)
{
    const QList<QSize> &sizes = *request.sizes;
    Header header;
    header.magic = Header::expectedMagic;
    header.status = Header::decoded;
    header.format = rgb32Format;
    header.scaledCount = int32_t(sizes.size());
    qint64 end = pixelsOffset, total = 0;
    QList<qsizetype> distinct; // the first of each size: the same size twice is scaled once
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const qsizetype same = sizes.indexOf(sizes[i]);
        const qint64 bytesPerLine = qint64(sizes[i].width()) * 4;
        if (same < i) {
            header.scaled[i] = header.scaled[same];
            continue;
        }
        total += bytesPerLine * sizes[i].height();
        if (total > request.bound())
            return failure(QStringLiteral("The picture is too large"));
        end = (end + scaledAlignment - 1) / scaledAlignment * scaledAlignment;
        header.scaled[i] = {sizes[i].width(), sizes[i].height(), bytesPerLine, end};
        end += bytesPerLine * sizes[i].height();
        distinct.append(i);
    }
    if (::ftruncate(sharedFd, off_t(end)) != 0)
        return failure(QStringLiteral("The picture couldn't be handed over"));
    void *base = ::mmap(nullptr, size_t(end), PROT_READ | PROT_WRITE, MAP_SHARED, sharedFd, 0);
    if (base == MAP_FAILED)
        return failure(QStringLiteral("The picture couldn't be handed over"));
    QList<Platform::HeifImage::Output> outputs;
    for (qsizetype i : distinct) {
        const Header::Scaled &part = header.scaled[i];
        outputs.append({static_cast<uchar *>(base) + part.offset, qsizetype(part.bytesPerLine), sizes[i]});
    }

    QString error;
    bool isDark = false, isPhase = false;
    const bool done = decodeInto(chooser(request.dark, request.phase, &isDark, &isPhase), outputs, &error);
    if (!done) {
        ::munmap(base, size_t(end));
        return failure(error.isEmpty() ? QStringLiteral("The picture couldn't be decoded") : error);
    }
    header.darkFrame = isDark ? 1 : 0;
    header.phaseFrame = isPhase ? 1 : 0;
    // The header last: a child that dies before it leaves no readable answer.
    std::memcpy(base, &header, sizeof header);
    ::munmap(base, size_t(end));
    return 0;
}

} // namespace Decoder
