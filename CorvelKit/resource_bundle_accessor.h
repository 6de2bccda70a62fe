#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace CorvelKit {

// The kit's own files ("CorvelKit_CorvelKit.bundle", holding its Sounds folder).
// Looked up once per process; a process without them stops with a fatal error.
QString kitResources();

namespace ResourceBundle {

inline constexpr char bundleName[] = "CorvelKit_CorvelKit.bundle";

// Where the bundle may be, in the order tried: the installed program's resources
// (<program folder>/../share/<bundle id>), the resources compiled into the kit
// (":/CorvelKit"), the program's own folder.
QStringList candidateFolders();
// The first candidate that holds the bundle folder, or none.
std::optional<QString> find(const QStringList &candidates);

} // namespace ResourceBundle

} // namespace CorvelKit
