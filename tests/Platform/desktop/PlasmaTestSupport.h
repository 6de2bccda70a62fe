#pragma once

// What the tests of Plasma's shell share: asking the shell as another program would.

#include "Platform/desktop/PlasmaWorkspace.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace PlasmaTest {

// The shell's answer to our script, which sets `wallpaper` when there is one; none
// when the shell didn't run it.
inline std::optional<Platform::PlasmaWorkspace::Answer>
runScript(const QDBusConnection &bus, const std::optional<Platform::PlasmaWorkspace::Wallpaper> &wallpaper = std::nullopt)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(Platform::PlasmaWorkspace::service, QStringLiteral("/PlasmaShell"),
                                       QStringLiteral("org.kde.PlasmaShell"), QStringLiteral("evaluateScript"));
    message.setArguments({Platform::PlasmaWorkspace::script(wallpaper)});
    const QDBusMessage reply = QDBusConnection(bus).call(message, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return Platform::PlasmaWorkspace::parseAnswer(reply.arguments().constFirst().toString());
}

} // namespace PlasmaTest
