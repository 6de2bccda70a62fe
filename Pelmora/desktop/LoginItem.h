#pragma once

#include "Platform/session/LoginItems.h"

#include <QString>

#include <memory>

// Whether the desktop starts the application itself when the user logs in: an XDG
// autostart entry for Pelmora (the helper's entry is another one, kept by SpacesHelper).
enum class LoginItem { off, on, needsApproval };

namespace LoginItems {

// The state now, read from the autostart folder.
LoginItem current();
// Switches the entry on or off and answers the state read back afterwards; a failure
// is logged, never thrown.
LoginItem set(bool opensAtLogin);
// Whether this process was started by the login entry. Its mark is read once, at the
// first call, and then removed from the environment so programs started from here
// don't inherit it.
bool launchedAtLogin();

// The variable the entry sets for the program it starts.
inline constexpr char loginLaunchVariable[] = "PELMORA_LAUNCHED_AT_LOGIN";

// The application's own entry; the service used by current and set. Tests put another
// in place (nullptr puts back the real one); the caller keeps ownership.
std::unique_ptr<Platform::AutostartLoginItem> makeService();
void setService(Platform::LoginItemService *service);

} // namespace LoginItems
