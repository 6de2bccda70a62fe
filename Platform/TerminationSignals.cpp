/*
 * Turns termination signals into an ordinary quit of the Qt event loop. The signal handler writes
 * one byte to a socket pair, a notifier on the other end wakes the loop, and the loop then queues
 * the quit. The pair lives for the rest of the process.
 */
#include "Platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform {

namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here: the event loop does the rest.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}
} // namespace

void quitOnTerminationSignals(QCoreApplication &app)
{
    // A second call finds the pair already open and leaves the first setup in place.
    if (signalPipe[0] >= 0)
        return;
    // Non-blocking matters at both ends: the handler can't hang on a full buffer, and the draining
    // loop below stops once nothing is left. If this fails, the signals keep the action they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char buffer[16];
        // Empties the socket, or the notifier would fire again at once; several signals that
        // arrived together become one pass.
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        requestQuit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Installed last, so the handler can't run before its descriptor exists.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

void requestQuit()
{
    // Queued, so a request made before the loop starts is still honoured when it does; a direct
    // quit would be lost then.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace Platform
