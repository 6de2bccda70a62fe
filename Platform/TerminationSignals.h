#pragma once

class QCoreApplication;

namespace Platform {

// Quits the application's event loop on SIGINT, SIGTERM or SIGHUP, so that it ends
// the way a normal quit does instead of being killed mid-write.
void quitOnTerminationSignals(QCoreApplication &app);

// The one way out: the event loop ends at its next pass, whether a menu, a key or a
// signal asked, so every quit unwinds the same way.
void requestQuit();

} // namespace Platform
