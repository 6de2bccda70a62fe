#pragma once

#include <QDBusConnection>
#include <QUrl>

namespace Platform::FileReveal {

// Shows a file selected in the desktop's file manager (org.freedesktop.FileManager1);
// where none answers, opens the folder that holds it. Returns at once.
void reveal(const QUrl &file, QDBusConnection bus = QDBusConnection::sessionBus());

} // namespace Platform::FileReveal
