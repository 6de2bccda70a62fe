#pragma once

#include <QString>

// Where the programs keep their files. Both programs resolve the same folders.
namespace Platform::Paths {

// $XDG_DATA_HOME/<bundle id>: the application's own files, shared with the helper.
QString applicationSupport();
// $XDG_CONFIG_HOME/<bundle id>: the user-defaults file.
QString configuration();
// The user's Downloads folder as the desktop names it (xdg-user-dirs).
QString downloads();
// The per-user runtime folder ($XDG_RUNTIME_DIR); never the shared /tmp.
QString runtime();
// $XDG_CONFIG_HOME/autostart: the desktop's login items.
QString autostart();

} // namespace Platform::Paths
