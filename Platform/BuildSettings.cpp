/*
 * Serves values compiled in as preprocessor strings, either through small accessors or by string
 * key through infoValue, which calls those same accessors so both routes agree. Only the
 * web-service base can differ at run time: apiBase passes the environment's text, then the built
 * value, through parseAPIBase.
 */
#include "Platform/BuildSettings.h"

#include "BuildSettingsValues.h"
#include "Platform/Logging.h"

namespace Platform::BuildSettings {

QString displayName() { return QStringLiteral(PELMORA_DISPLAY_NAME); }
QString bundleName() { return QStringLiteral(PELMORA_BUNDLE_NAME); }
QString shortVersion() { return QStringLiteral(PELMORA_SHORT_VERSION); }
QString buildVersion() { return QStringLiteral(PELMORA_BUILD_VERSION); }
QString copyright() { return QStringLiteral(PELMORA_COPYRIGHT); }
QString bundleIdentifier() { return QStringLiteral(PELMORA_BUNDLE_ID); }
QUrl feedURL() { return QUrl(QStringLiteral(PELMORA_FEED_URL)); }
QString helperAppID() { return QStringLiteral(PELMORA_HELPER_APP_ID); }
QUrl productPage() { return QUrl(QStringLiteral(PELMORA_PRODUCT_PAGE), QUrl::StrictMode); }
QString contactAddress() { return QStringLiteral(PELMORA_CONTACT_ADDRESS); }
QString creditLine() { return QStringLiteral(PELMORA_CREDIT_LINE); }

bool isUIElement()
{
    // Upper-casing makes the match ignore case, so "on" and "On" both count; other text, the empty
    // one included, gives false.
    const QByteArray text = QByteArray(PELMORA_UI_ELEMENT_TEXT).toUpper();
    return text == "ON" || text == "TRUE" || text == "YES" || text == "1";
}

QUrl parseAPIBase(const QString &text)
{
    // The path is compared whole, so "/api/app/v1/" with its trailing slash is refused. A refusal
    // is an empty QUrl, which apiBase detects with isValid().
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()
        || url.path() != QLatin1String("/api/app/v1") || url.hasQuery() || url.hasFragment()
        || !url.userInfo().isEmpty())
        return {};
    return url;
}

QUrl apiBase()
{
    // The initialiser runs once, on the first call, even with several threads calling; a later
    // change to the environment has no effect in this process.
    static const QUrl base = [] {
        const QString override = qEnvironmentVariable("PELMORA_API_BASE");
        if (!override.isEmpty()) {
            QUrl url = parseAPIBase(override);
            if (url.isValid())
                return url;
            qCWarning(lcShop, "Ignoring PELMORA_API_BASE: not an https URL ending in /api/app/v1");
        }
        return parseAPIBase(QStringLiteral(PELMORA_API_BASE));
    }();
    return base;
}

QVariant infoValue(QStringView key)
{
    if (key == u"CFBundleDisplayName")
        return displayName();
    if (key == u"CFBundleName")
        return bundleName();
    if (key == u"CFBundleShortVersionString")
        return shortVersion();
    if (key == u"CFBundleVersion")
        return buildVersion();
    if (key == u"NSHumanReadableCopyright")
        return copyright();
    if (key == u"CFBundleIdentifier")
        return bundleIdentifier();
    if (key == u"LSUIElement")
        return isUIElement();
    if (key == u"SUFeedURL")
        return feedURL().toString();
    if (key == u"PelmoraAppID")
        return helperAppID();
    return {};
}

} // namespace Platform::BuildSettings
