#include "CorvelKit/settings/SettingsComponents.h"

#include <QFile>

namespace CorvelKit {

QUrl SettingsStyle::symbolSource(const QString &name)
{
    // Names are symbol names ("gearshape.fill"): letters, digits and dots only.
    if (name.isEmpty())
        return {};
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() || c == u'.') || c.unicode() > 0x7f)
            return {};
    const QString path = QStringLiteral(":/CorvelKit/Symbols/") + name + QStringLiteral(".svg");
    if (!QFile::exists(path))
        return {};
    return QUrl(QStringLiteral("qrc") + path);
}

} // namespace CorvelKit
