#pragma once

#include "CorvelKit/Hero.h"
#include "CorvelKit/WhatsNew.h"
#include "Platform/UserDefaults.h"

#include <QColor>
#include <QString>

#include <optional>

namespace CorvelKit {

namespace OnboardingWindow {

// Shows the what's-new notes when some are due at this launch and answers whether it
// did. This build has no onboarding window yet: nothing is due and nothing is recorded.
bool presentWhatsNewIfNeeded(const QString &applicationName, const HeroIcon &icon, const QColor &tint,
                             const std::optional<Changelog> &changelog, Platform::UserDefaults &defaults,
                             const std::optional<QString> &bundleIdentifier);

} // namespace OnboardingWindow

} // namespace CorvelKit
