#include "Platform/session/UrlOpener.h"

#include "Platform/Logging.h"

#include <QDesktopServices>

// GLib's headers use Qt's `signals` keyword as a field name.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace Platform {

namespace {

// The desktop's opener reports only that it started, even when nothing on this computer
// opens the address: the desktop's handlers are asked too, so a missing browser is said.
bool somethingOpens(const QUrl &url)
{
    if (url.isLocalFile())
        return true;
    // xdg-open's own fallback when no handler is registered.
    if (!qEnvironmentVariableIsEmpty("BROWSER"))
        return true;
    const QByteArray scheme = url.scheme().toLatin1();
    if (scheme.isEmpty())
        return false;
    GAppInfo *app = g_app_info_get_default_for_uri_scheme(scheme.constData());
    if (!app)
        return false;
    g_object_unref(app);
    return true;
}

class DesktopUrlOpener final : public UrlOpener
{
public:
    bool open(const QUrl &url) override
    {
        // Tried even so (a browser the handlers don't list may still take it), but said.
        const bool handled = somethingOpens(url);
        if (!handled)
            qCWarning(lcPlatform, "No application opens %s addresses", qPrintable(url.scheme()));
        return QDesktopServices::openUrl(url) && handled;
    }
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
