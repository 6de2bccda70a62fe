// Runs the single-instance guard as the application does, under the bundle identifier
// given as the first argument, then reports on stdout: "running" once it may run, and
// "activated" for each hand-over it receives. With "--window" after the identifier it is
// a GUI program that brings a window forward for each hand-over, as the application's
// windows do, and reports "window <X id>" before "activated", once the X server has
// handled what it was sent.
#include "CorvelKit/SingleInstance.h"
#include "Platform/session/StartupNotification.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

void report(const QByteArray &line)
{
    std::puts(line.constData());
    std::fflush(stdout);
}

void bringWindowForward(std::unique_ptr<QWindow> &window)
{
    if (!window) {
        window = std::make_unique<QWindow>();
        window->setTitle(QStringLiteral("Probe"));
        window->resize(200, 150);
    }
    Platform::StartupNotification::beforeShow(window.get());
    window->show();
    window->raise();
    Platform::StartupNotification::requestActivate(window.get());
    if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        xcb_connection_t *connection = x11->connection();
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
    report("window " + QByteArray::number(window->winId()));
}

} // namespace

int main(int argc, char *argv[])
{
    const bool withWindow = argc > 2 && qstrcmp(argv[2], "--window") == 0;
    std::unique_ptr<QCoreApplication> app = withWindow ? std::make_unique<QGuiApplication>(argc, argv)
                                                       : std::make_unique<QCoreApplication>(argc, argv);
    const QStringList arguments = app->arguments();
    if (arguments.size() < 2)
        return 2;
    CorvelKit::SingleInstance::Options options = CorvelKit::SingleInstance::defaultOptions();
    options.bundleIdentifier = arguments.at(1);
    CorvelKit::SingleInstance::enforce(options);
    std::unique_ptr<QWindow> window;
    QObject::connect(&CorvelKit::SingleInstance::Activation::shared(), &CorvelKit::SingleInstance::Activation::requested,
                     [&window, withWindow] {
                         if (withWindow)
                             bringWindowForward(window);
                         report("activated");
                     });
    report("running");
    const int status = app->exec();
    window.reset();
    return status;
}
