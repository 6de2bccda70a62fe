// The helper program: no window, no tray icon. It runs until the session ends or the
// application ends it, carrying the placed pictures onto every desktop.
#include "PelmoraHelper/HelperDelegate.h"
#include "Platform/Async.h"
#include "Platform/BuildSettings.h"
#include "Platform/Logging.h"
#include "Platform/TerminationSignals.h"
#include "Platform/desktop/DesktopChoice.h"
#include "Platform/desktop/DesktopPictures.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>

#include <memory>

#include <malloc.h>

using namespace std::chrono_literals;

namespace {

// The session is over once its desktop is gone (the X display, or the bus of a desktop
// that has none): the helper ends with it, as the desktop's own programs do, instead of
// lingering without a desktop. One that never reached a desktop has no session to
// follow and waits.
QCoro::Task<> quitWithTheDesktop(QPointer<Platform::Workspace> workspace, Platform::Cancellation stopped)
{
    if (!workspace || !workspace->isConnected())
        co_return;
    while (workspace && workspace->isConnected()) {
        auto waiting = Platform::sleep(10s, stopped); // a local check, no round trip
        if (!co_await waiting)
            co_return;
    }
    qCInfo(lcHelper, "The desktop is gone; the helper ends");
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char *argv[])
{
    // Pictures are decoded in worker threads into large buffers. Mapped on their own,
    // they go back to the system once freed instead of staying in the threads' heaps,
    // so the idle helper stays small.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // No display connection unless the desktop tells its monitors only through one.
    const std::unique_ptr<QCoreApplication> application(Platform::desktopNeedsGuiScreens()
                                                            ? new QGuiApplication(argc, argv)
                                                            : new QCoreApplication(argc, argv));
    QCoreApplication &app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("PelmoraHelper"));
    QCoreApplication::setApplicationVersion(Platform::BuildSettings::shortVersion());
    Platform::quitOnTerminationSignals(app);
    Platform::Workspace &workspace = Platform::Workspace::shared();
    // The desktop keeps what was set; the helper needs no copy of it while it waits.
    workspace.setKeepsPictures(false);
    auto delegate = std::make_unique<HelperDelegate>(workspace, HelperDelegate::defaultAppID());
    delegate->start();
    const Platform::Cancellation stopped;
    Platform::spawn(quitWithTheDesktop(QPointer<Platform::Workspace>(&workspace), stopped));
    const int code = app.exec();

    // The waits end when cancelled, on the event loop: let them unwind before leaving.
    stopped.cancel();
    delegate.reset();
    for (int round = 0; round < 4; ++round)
        QCoreApplication::processEvents();
    return code;
}
