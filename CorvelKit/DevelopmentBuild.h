#pragma once

#include <QIcon>
#include <QString>

#include <optional>

class QSystemTrayIcon;

namespace CorvelKit::DevelopmentBuild {

// A development build's bundle identifier ends in ".dev" (exactly, letter case
// included). Worked out once per process.
bool isDevelopmentBuild();
// The identifier without its ".dev"; none outside a development build.
std::optional<QString> releaseBundleIdentifier();
// A development build while the release build runs too (it holds its bundle
// identifier on the session bus).
bool isReleaseCopyRunning();

bool isDevelopmentIdentifier(const QString &bundleIdentifier);
std::optional<QString> releaseIdentifier(const QString &bundleIdentifier);

// The tray icon with a small orange dot in its top trailing corner, at every size it has.
QIcon markedIcon(const QIcon &icon);
// The label with ", development build" after it; a null label becomes "development
// build" alone, an empty one ", development build".
QString markedLabel(const QString &label);

// Marks the tray icon and its text in a development build; does nothing otherwise.
// Main thread.
void mark(QSystemTrayIcon &item);
void mark(QSystemTrayIcon &item, const QString &bundleIdentifier);

} // namespace CorvelKit::DevelopmentBuild
