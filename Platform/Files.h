#pragma once

#include <QByteArray>
#include <QString>

// Files the programs own: whole-file replacement, folders 0700, files 0600.
namespace Platform::Files {

// Creates the folder and any missing parents, each new one with mode 0700.
bool ensureDirectory(const QString &path, QString *error = nullptr);

// Replaces the file in one step; a reader sees the old bytes or the new, never a mix.
bool writeAtomically(const QString &path, const QByteArray &data, QString *error = nullptr);

// A name beside `path` that no file has yet: path + suffix, then path + suffix + "-2", "-3"…
QString unusedName(const QString &path, const QString &suffix);

} // namespace Platform::Files
