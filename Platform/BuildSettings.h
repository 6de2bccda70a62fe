#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

// The values a bundle's settings file would hold, fixed when the programs are built.
namespace Platform::BuildSettings {

QString displayName();
QString bundleName();
QString shortVersion();
QString buildVersion();
QString copyright();
QString bundleIdentifier();
bool isUIElement();
QUrl feedURL();
QString helperAppID();
// The About pane's links and the shop's library page.
QUrl productPage();
QString contactAddress();
QString creditLine();

// The shop's web-service base. PELMORA_API_BASE overrides the built value so the
// local test shop can stand in; only an https URL with the service's path is taken.
QUrl apiBase();
QUrl parseAPIBase(const QString &text);

// Looks a value up by its bundle key ("CFBundleDisplayName", "LSUIElement"…);
// an unknown key gives an invalid QVariant.
QVariant infoValue(QStringView key);

} // namespace Platform::BuildSettings
