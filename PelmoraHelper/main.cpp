// The helper program: no window, no tray icon. It runs until the session ends or the
// application ends it, carrying the placed pictures onto every desktop.
#include "PelmoraHelper/HelperDelegate.h"
#include "Platform/BuildSettings.h"
#include "Platform/DesktopPictures.h"
#include "Platform/TerminationSignals.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("PelmoraHelper"));
    QCoreApplication::setApplicationVersion(Platform::BuildSettings::shortVersion());
    Platform::quitOnTerminationSignals(app);
    HelperDelegate delegate(Platform::Workspace::shared(), HelperDelegate::defaultAppID());
    delegate.start();
    return app.exec();
}
