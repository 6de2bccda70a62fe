#pragma once

class QCoreApplication;

namespace Platform {

// Quits the application's event loop on SIGINT, SIGTERM or SIGHUP, so that it ends
// the way a normal quit does instead of being killed mid-write.
void quitOnTerminationSignals(QCoreApplication &app);

} // namespace Platform
