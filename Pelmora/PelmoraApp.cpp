#include "CorvelKit/SingleInstance.h"
#include "Pelmora/AppDelegate.h"
#include "Pelmora/automation/Intents.h"
#include "Pelmora/automation/IntentsService.h"
#include "Pelmora/views/AppPalette.h"
#include "Pelmora/views/window/MainWindowScene.h"
#include "Platform/BuildSettings.h"
#include "Platform/TerminationSignals.h"

#include <QApplication>
#include <QIcon>
#include <QQuickStyle>
#include <QTimer>

namespace {

void drainDeletions()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(Platform::BuildSettings::bundleName());
    QApplication::setApplicationDisplayName(AppDelegate::displayName());
    QApplication::setApplicationVersion(Platform::BuildSettings::shortVersion());
    QApplication::setOrganizationDomain(QStringLiteral("corvelquillmarsh.com"));
    QApplication::setDesktopFileName(Platform::BuildSettings::bundleIdentifier());
    QApplication::setWindowIcon(QIcon::fromTheme(Platform::BuildSettings::bundleIdentifier(),
                                                 QIcon(QStringLiteral(":/Pelmora/data/app-icon.svg"))));
    // A tray application: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    Platform::quitOnTerminationSignals(app);

    int status = 0;
    {
        AppDelegate delegate;
        // Automation reaches this copy on the session bus. Its object is there before the
        // single-instance guard takes the name: a call that made the bus start this copy
        // arrives as soon as it does.
        IntentsService intents(QDBusConnection::sessionBus(), Platform::BuildSettings::bundleIdentifier());
        intents.host().exportObject();
        // One copy per user: a later one hands over to this one and ends there.
        delegate.willFinishLaunching();
        // The Focus filter's last values are kept in a record of their own.
        WallpaperFocusFilter::readFromRecord();
        intents.start();
        // Fusion draws with the application's palette, so the views follow the appearance.
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        AppPalette::follow();
        MainWindowScene scene(QUrl(QStringLiteral("qrc:/qt-project.org/imports/Pelmora/views/window/Main.qml")));
        delegate.setScene(&scene);
        auto &activation = CorvelKit::SingleInstance::Activation::shared();
        QObject::connect(&activation, &CorvelKit::SingleInstance::Activation::requested, &delegate, &AppDelegate::reopen);
        // A launcher of the D-Bus activatable desktop entry runs its actions here.
        activation.setActions(IntentsService::desktopActions());
        QObject::connect(&activation, &CorvelKit::SingleInstance::Activation::actionRequested, &delegate,
                         [](const QString &id) { Platform::spawn(IntentsService::performDesktopAction(id)); });
        // Started by the bus for a call (its service file passes the option): the call is
        // served and no window opens.
        AppDelegate::Launch launch;
        launch.isDefault = !QCoreApplication::arguments().contains(QStringLiteral("--bus-activated"));
        QTimer::singleShot(0, &delegate, [&delegate, launch] { delegate.didFinishLaunching(launch); });
        status = app.exec();
        // However the loop ended (a menu, a key, a signal), the windows it closed are deleted
        // now, while the model objects their views read still exist.
        drainDeletions();
        delegate.setScene(nullptr);
    }
    drainDeletions();
    return status;
}
