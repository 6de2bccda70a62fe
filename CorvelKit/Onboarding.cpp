#include "CorvelKit/Onboarding.h"

#include <QFile>
#include <QStringDecoder>

namespace CorvelKit {

std::optional<Changelog> Changelog::load(const QString &name, const QString &extension)
{
    QFile file(QStringLiteral(":/") + name + u'.' + extension);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return Changelog{std::move(text)};
}

namespace OnboardingWindow {

bool presentWhatsNewIfNeeded(const QString &, const HeroIcon &, const QColor &, const std::optional<Changelog> &,
                             Platform::UserDefaults &, const std::optional<QString> &)
{
    return false;
}

} // namespace OnboardingWindow

} // namespace CorvelKit
