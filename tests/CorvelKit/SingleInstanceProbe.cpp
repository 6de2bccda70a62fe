// Runs the single-instance guard as the application does, under the bundle identifier
// given as the first argument, then reports on stdout: "running" once it may run, and
// "activated" for each hand-over it receives.
#include "CorvelKit/SingleInstance.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2)
        return 2;
    CorvelKit::SingleInstance::Options options = CorvelKit::SingleInstance::defaultOptions();
    options.bundleIdentifier = arguments.at(1);
    CorvelKit::SingleInstance::enforce(options);
    QObject::connect(&CorvelKit::SingleInstance::Activation::shared(), &CorvelKit::SingleInstance::Activation::requested,
                     [] {
                         std::puts("activated");
                         std::fflush(stdout);
                     });
    std::puts("running");
    std::fflush(stdout);
    return app.exec();
}
