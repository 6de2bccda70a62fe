/*
 * Answers false to each call without reading its unnamed arguments, so the defaults passed in stay
 * untouched.
 */
#include "CorvelKit/Onboarding.h"

namespace CorvelKit {

namespace OnboardingWindow {

bool presentWhatsNewIfNeeded(const QString &, const HeroIcon &, const QColor &, const std::optional<Changelog> &,
                             Platform::UserDefaults &, const std::optional<QString> &)
{
    return false;
}

} // namespace OnboardingWindow

} // namespace CorvelKit
