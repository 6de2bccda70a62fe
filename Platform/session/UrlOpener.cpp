#include "Platform/session/UrlOpener.h"

#include <QDesktopServices>

namespace Platform {

namespace {
class DesktopUrlOpener final : public UrlOpener
{
public:
    bool open(const QUrl &url) override { return QDesktopServices::openUrl(url); }
};

UrlOpener *sharedOverride = nullptr;
} // namespace

UrlOpener &UrlOpener::shared()
{
    static DesktopUrlOpener desktop;
    return sharedOverride ? *sharedOverride : desktop;
}

void UrlOpener::setShared(UrlOpener *opener) { sharedOverride = opener; }

} // namespace Platform
