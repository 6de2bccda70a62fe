#include "Platform/BuildSettings.h"
#include "Platform/TerminationSignals.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("PelmoraHelper"));
    QCoreApplication::setApplicationVersion(Platform::BuildSettings::shortVersion());
    Platform::quitOnTerminationSignals(app);
    return app.exec();
}
