#pragma once

#include <QString>

#include <libheif/heif.h>

#include <memory>

// libheif's objects held by owners that free them, and its errors in words; shared by the
// decoding in this process and the lean decoding child.
namespace Platform::HeifImage::Handles {

struct ContextDeleter {
    void operator()(heif_context *p) const { heif_context_free(p); }
};
struct HandleDeleter {
    void operator()(heif_image_handle *p) const { heif_image_handle_release(p); }
};
struct ImageDeleter {
    void operator()(heif_image *p) const { heif_image_release(p); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;
using Image = std::unique_ptr<heif_image, ImageDeleter>;

inline bool failed(const heif_error &result, QString *error)
{
    if (result.code == heif_error_Ok)
        return false;
    if (error && result.subcode == heif_suberror_Security_limit_exceeded)
        *error = QStringLiteral("The picture is too large");
    else if (error)
        *error = QString::fromUtf8(result.message ? result.message : "libheif failed");
    return true;
}

} // namespace Platform::HeifImage::Handles
