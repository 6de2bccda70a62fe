/*
 * Asks the desktop's file manager over D-Bus to select a file, and opens the containing folder
 * instead when the bus is not connected or the call ends in an error.
 */
#include "Platform/session/FileReveal.h"

#include "Platform/Logging.h"
#include "Platform/session/UrlOpener.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>

namespace Platform::FileReveal {

void reveal(const QUrl &file, QDBusConnection bus)
{
    if (!file.isLocalFile())
        return;
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath());
    // Holds its own copy of the folder, since it may run after reveal has returned.
    const auto openFolder = [folder] {
        if (!UrlOpener::shared().open(folder))
            qCWarning(lcPlatform, "Couldn't open the folder of a saved file");
    };
    if (!bus.isConnected()) {
        openFolder();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
    // Running out of the 5000 ms counts as an error too. The watcher has no parent, so its handler
    // must delete it.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, openFolder] {
        if (QDBusPendingReply<>(*watcher).isError())
            openFolder();
        watcher->deleteLater();
    });
}

} // namespace Platform::FileReveal
