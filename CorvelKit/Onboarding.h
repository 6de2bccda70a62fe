#pragma once

#include "Platform/UserDefaults.h"

#include <QColor>
#include <QString>

#include <optional>

namespace CorvelKit {

// Release notes read from a Markdown changelog. The text is kept as it was read; the
// releases are taken from it when the notes are shown.
struct Changelog {
    QString markdown;

    // The resource "<name>.<extension>" of the application (":/<name>.<extension>"),
    // read as UTF-8; none when it is missing, unreadable or not UTF-8.
    static std::optional<Changelog> load(const QString &name, const QString &extension);
};

// The icon at the top of the kit's onboarding screens.
struct HeroIcon {
    enum class Kind { image, symbol, appIcon };
    Kind kind = Kind::appIcon;
    QString name; // the image or symbol name

    static HeroIcon appIcon() { return {}; }
};

namespace OnboardingWindow {

// Shows the what's-new notes when some are due at this launch and answers whether it
// did. This build has no onboarding window yet: nothing is due and nothing is recorded.
bool presentWhatsNewIfNeeded(const QString &applicationName, const HeroIcon &icon, const QColor &tint,
                             const std::optional<Changelog> &changelog, Platform::UserDefaults &defaults,
                             const std::optional<QString> &bundleIdentifier);

} // namespace OnboardingWindow

} // namespace CorvelKit
