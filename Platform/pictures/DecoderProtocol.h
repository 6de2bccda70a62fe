#pragma once

#include <cstdint>

// Between the parent and the decoding child (pelmora-decode): what the child writes into
// the shared file, and where the files arrive. Plain C++, for the child links no images.
namespace Platform::PictureDecoder {

// QImage::Format_RGB32, the scaled pictures' format.
inline constexpr int32_t rgb32Format = 4;

// What the child writes at the start of the shared file; the pixels follow at pixelsOffset.
struct Header {
    static constexpr uint32_t expectedMagic = 0x50444543;
    enum Status : uint32_t { decoded = 0, failed = 1 };

    uint32_t magic = 0;
    uint32_t status = failed;
    int32_t width = 0;
    int32_t height = 0;
    int64_t bytesPerLine = 0;
    int32_t format = 0; // a QImage::Format; rgb32Format for scaled pictures
    int32_t scaledCount = 0; // scaled pictures in `scaled`, when sizes were asked for
    int32_t darkFrame = 0;   // 1 when the dark image was asked for and the file names one
    int32_t phaseFrame = 0;  // 1 when a phase was asked for and the file shows one for it
    char message[224] = {}; // the reason, NUL-terminated, when failed

    // With sizes asked for: each picture in RGB32, its pixels at `offset` (page-aligned).
    struct Scaled {
        int32_t width = 0;
        int32_t height = 0;
        int64_t bytesPerLine = 0;
        int64_t offset = 0;
    };
    static constexpr int maximumSizes = 16;
    Scaled scaled[maximumSizes] = {};
};
inline constexpr int64_t pixelsOffset = 4096;
// Scaled pictures start on multiples of this, so that each maps on its own.
inline constexpr int64_t scaledAlignment = 65536;
static_assert(sizeof(Header) <= pixelsOffset);

// The program's arguments: the allocation bound (MiB), the file and optionally the
// sizes ("1920x1080,2560x1440"); the shared file on this fd.
inline constexpr int sharedFd = 3;
// The picture's open file, or bytes to decode from memory, arrive on this fd, named "/dev/fd/4".
inline constexpr int inputFd = 4;

} // namespace Platform::PictureDecoder
