/*
 * Serves D-Bus calls to one object path. handleMessage queues each call to the host's own thread,
 * where serve runs it as a coroutine: it answers introspection, asks the bus for the caller's
 * user, checks interface, method and signature, then awaits the registered action and sends its
 * reply. Methods and introspection text belong in place before exportObject, because calls can
 * arrive from then on. The host may be destroyed during any wait, so serve holds it only weakly.
 */
#include "Platform/session/IntentsHost.h"

#include "Platform/Logging.h"

#include <QCoroDBusPendingCall>
#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QMetaObject>

#include <unistd.h>

namespace Platform {

IntentsHost::IntentsHost(QDBusConnection bus, QString service, QString path, QString interface, QObject *parent)
    : QDBusVirtualObject(parent)
    , m_bus(std::move(bus))
    , m_service(std::move(service))
    , m_path(std::move(path))
    , m_interface(std::move(interface))
    , m_servedUser(uint(::getuid()))
{
}

// Cancels first, so running actions see the end of the host. The name and the object are given
// back only if this host took them itself.
IntentsHost::~IntentsHost()
{
    m_lifetime.cancel();
    if (m_registered)
        m_bus.unregisterService(m_service);
    if (m_exported)
        m_bus.unregisterObject(m_path);
}

void IntentsHost::addMethod(Method method)
{
    // Copied out first, because the move below empties method. A second method of the same name
    // replaces the first.
    const QString name = method.name;
    m_methods.insert(name, std::move(method));
}

bool IntentsHost::exportObject()
{
    if (m_exported)
        return true;
    if (!m_bus.isConnected()) {
        qCWarning(lcPlatform, "No session bus: automation can't reach the application");
        return false;
    }
    if (!m_bus.registerVirtualObject(m_path, this, QDBusConnection::SingleNode)) {
        qCWarning(lcPlatform, "The automation object couldn't be exported");
        return false;
    }
    m_exported = true;
    return true;
}

bool IntentsHost::start()
{
    if (!exportObject())
        return false;
    // The application's one copy may hold the name already for its own activation.
    const QDBusReply<QString> owner = m_bus.interface()->serviceOwner(m_service);
    // baseService is this connection's unique name, such as ":1.42". On a match m_registered stays
    // false, so the destructor leaves the name to whoever took it.
    if (owner.isValid() && owner.value() == m_bus.baseService())
        return true;
    // Never queued and never replaced: one copy of the application answers.
    if (!m_bus.registerService(m_service)) {
        qCWarning(lcPlatform, "The automation service's name is taken");
        return false;
    }
    m_registered = true;
    return true;
}

QDBusMessage IntentsHost::invalidArgs(const QDBusMessage &call, const QString &text)
{
    return call.createErrorReply(QDBusError::InvalidArgs, text);
}

bool IntentsHost::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    // The calls run where the model objects live.
    const QPointer<IntentsHost> self(this);
    // Queued even when already on the host's thread, so no action starts inside the bus's
    // dispatch.
    QMetaObject::invokeMethod(
        this, [self, connection, message] { spawn(serve(self, connection, message)); }, Qt::QueuedConnection);
    // Claims the message, so Qt sends no error of its own; the reply comes later from serve.
    return true;
}

QString IntentsHost::introspect(const QString &) const
{
    return m_introspection;
}

// Takes its arguments by value, since they must outlive the caller's expression while the
// coroutine waits.
QCoro::Task<std::optional<uint>> IntentsHost::callerUser(QDBusConnection bus, QString sender)
{
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("GetConnectionUnixUser"));
    ask << sender;
    const QDBusMessage answer = co_await QDBusPendingCall(bus.asyncCall(ask));
    // An error reply or an unexpected type gives no user, which serve treats as a refusal.
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().size() != 1
        || answer.arguments().first().metaType() != QMetaType::fromType<uint>())
        co_return std::nullopt;
    co_return answer.arguments().first().toUInt();
}

// The connection and the call are copies kept in the coroutine, so a reply can still be sent after
// the host is gone. A call that wants no reply is performed all the same.
QCoro::Task<> IntentsHost::serve(QPointer<IntentsHost> self, QDBusConnection bus, QDBusMessage call)
{
    const bool wantsReply = call.isReplyRequired();
    const auto answer = [&](const QDBusMessage &reply) {
        if (wantsReply)
            bus.send(reply);
    };
    if (!self)
        co_return;
    // What the object offers is no secret: any peer may ask.
    if (call.interface() == u"org.freedesktop.DBus.Introspectable" && call.member() == u"Introspect") {
        answer(call.createReply(QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\" "
                                               "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>"
                                               "<interface name=\"org.freedesktop.DBus.Introspectable\">"
                                               "<method name=\"Introspect\"><arg name=\"xml_data\" type=\"s\" direction=\"out\"/>"
                                               "</method></interface>%1</node>")
                                    .arg(self->m_introspection)));
        co_return;
    }
    // Read before the wait, after which the host may no longer exist.
    const uint served = self->m_servedUser;
    // The bus says who sent it; nothing the caller writes does.
    const std::optional<uint> caller = co_await callerUser(bus, call.service());
    if (!caller || *caller != served) {
        answer(call.createErrorReply(QDBusError::AccessDenied,
                                     QStringLiteral("Only the user running the application may call it.")));
        co_return;
    }
    if (!self)
        co_return;
    // D-Bus lets a caller leave out the interface; such a call is matched by method name alone.
    if (!call.interface().isEmpty() && call.interface() != self->m_interface) {
        answer(call.createErrorReply(QDBusError::UnknownInterface, QStringLiteral("No such interface.")));
        co_return;
    }
    const auto found = self->m_methods.constFind(call.member());
    if (found == self->m_methods.cend()) {
        answer(call.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method.")));
        co_return;
    }
    // The match is exact: a method declared with "su" refuses both "s" and "sus".
    if (call.signature() != found->signature) {
        answer(invalidArgs(call, QStringLiteral("The method takes arguments of the signature \"%1\".")
                                     .arg(found->signature)));
        co_return;
    }
    // A copy, because the table entry may be gone before the action finishes. It also keeps alive
    // whatever the function captured while its coroutine is suspended.
    const Perform perform = found->perform;
    QDBusMessage reply;
    // An exception becomes a general error reply, so the caller isn't left waiting. Nothing after
    // the wait touches the host.
    try {
        reply = co_await perform(call, self->m_lifetime);
    } catch (...) {
        reply = call.createErrorReply(QDBusError::Failed, QStringLiteral("The call failed."));
    }
    answer(reply);
}

} // namespace Platform
