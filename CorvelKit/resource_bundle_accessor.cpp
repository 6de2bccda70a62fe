/*
 * Finds the folder holding the kit's files by testing a few places in order, and keeps the first
 * answer for the life of the process.
 */
#include "CorvelKit/resource_bundle_accessor.h"

#include "Platform/BuildSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace CorvelKit {

namespace ResourceBundle {

QStringList candidateFolders()
{
    const QString program = QCoreApplication::applicationDirPath();
    // cleanPath folds the "..": a program in /opt/demo/bin looks in /opt/demo/share plus the
    // bundle id.
    return {QDir::cleanPath(program + QStringLiteral("/../share/") + Platform::BuildSettings::bundleIdentifier()),
            QStringLiteral(":/CorvelKit"), program};
}

std::optional<QString> find(const QStringList &candidates)
{
    for (const QString &folder : candidates) {
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            continue;
        const QString bundle = folder + QLatin1Char('/') + QLatin1String(bundleName);
        if (QFileInfo(bundle).isDir())
            return bundle;
    }
    return std::nullopt;
}

} // namespace ResourceBundle

QString kitResources()
{
    // A static's initialiser runs once, even with several threads calling, so the disk is searched
    // on the first call only.
    static const QString bundle = [] {
        const std::optional<QString> found = ResourceBundle::find(ResourceBundle::candidateFolders());
        if (!found)
            qFatal("unable to find bundle named CorvelKit_CorvelKit");
        return *found;
    }();
    return bundle;
}

} // namespace CorvelKit
