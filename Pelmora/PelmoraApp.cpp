#include "CorvelKit/SingleInstance.h"
#include "Platform/BuildSettings.h"
#include "Platform/TerminationSignals.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(Platform::BuildSettings::bundleName());
    QApplication::setApplicationDisplayName(Platform::BuildSettings::displayName());
    QApplication::setApplicationVersion(Platform::BuildSettings::shortVersion());
    QApplication::setOrganizationDomain(QStringLiteral("corvelquillmarsh.com"));
    QApplication::setDesktopFileName(Platform::BuildSettings::bundleIdentifier());
    // A tray application: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    // One copy per user: a later one hands over to this one and ends here.
    CorvelKit::SingleInstance::enforce();
    Platform::quitOnTerminationSignals(app);
    return app.exec();
}
