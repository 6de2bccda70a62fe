#pragma once

namespace Platform {

// Whether a compositing manager runs on the application's X11 screen (it owns the
// _NET_WM_CM_S<n> selection), so that windows with an alpha channel are drawn
// translucent. False off X11 and when the server can't be asked.
bool isCompositing();

} // namespace Platform
