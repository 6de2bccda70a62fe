#include "CorvelKit/SingleInstance.h"
#include "Pelmora/AppDelegate.h"
#include "Pelmora/automation/Intents.h"
#include "Pelmora/automation/IntentsService.h"
#include "Pelmora/desktop/LoginItem.h"
#include "Pelmora/shop/Keychain.h"
#include "Pelmora/views/AppPalette.h"
#include "Pelmora/views/window/MainWindowScene.h"
#include "Platform/BuildSettings.h"
#include "Platform/TerminationSignals.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QOpenGLContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <optional>
#include <thread>
#include <vector>

namespace {

void drainDeletions()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// What the main window's first frame waits for and the launch's own steps don't need:
// the GL driver, which the window's render loop would otherwise load on this thread as
// the window is made, and the font database, which its first text would read in. Each
// loads on a thread of its own beside the launch; the window waits only for what is not
// in yet. Destroyed, it waits for both.
class FirstFramePreparation
{
public:
    FirstFramePreparation()
    {
        if (QQuickWindow::graphicsApi() == QSGRendererInterface::OpenGL)
            m_threads.emplace_back([] {
                QOpenGLContext context;
                (void)context.create();
            });
        m_threads.emplace_back([] { (void)QFontDatabase::families(); });
    }
    FirstFramePreparation(const FirstFramePreparation &) = delete;
    FirstFramePreparation &operator=(const FirstFramePreparation &) = delete;
    ~FirstFramePreparation()
    {
        for (std::thread &thread : m_threads)
            thread.join();
    }

private:
    std::vector<std::thread> m_threads;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Started by the bus for a call (its service file passes the option) or at login: no
    // window opens.
    const bool opensWindow = !QCoreApplication::arguments().contains(QStringLiteral("--bus-activated"))
                             && !LoginItems::launchedAtLogin();
    std::optional<FirstFramePreparation> preparation;
    if (opensWindow)
        preparation.emplace();
    // The account reads both as the launch builds it: their answers come in meanwhile.
    Keychain::readAhead({Keychain::Item::sessionToken, Keychain::Item::pendingRevocation});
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
