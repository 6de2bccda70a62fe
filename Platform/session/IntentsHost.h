#pragma once

#include "Platform/Async.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHash>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace Platform {

// Where automation reaches the running application: one object of a session-bus name,
// one method per action. Each call is served on the main thread as a coroutine and
// answered when it ends; only processes of the user running the application are served,
// as the bus itself reports them. Where the bus has the application's service file, a
// call while it is not running starts it.
class IntentsHost : public QDBusVirtualObject
{
public:
    // Given the call, gives the reply or the error to send.
    using Perform = std::function<QCoro::Task<QDBusMessage>(QDBusMessage call, Cancellation lifetime)>;
    struct Method {
        QString name;
        QString signature; // of the arguments, exactly
        Perform perform;
    };

    IntentsHost(QDBusConnection bus, QString service, QString path, QString interface, QObject *parent = nullptr);
    // Ends the waits of calls still running; their callers get their answers or none.
    ~IntentsHost() override;

    void addMethod(Method method);
    // The interface's introspection: the <interface> element.
    void setIntrospection(QString xml) { m_introspection = std::move(xml); }
    // Exports the object without taking the name; false, logged, when it fails. A call the
    // bus holds back while it starts the application arrives the moment the name is taken,
    // so every object is exported before that.
    bool exportObject();
    // Exports the object unless done, and takes the name unless this process holds it
    // already; false, logged, when either fails.
    bool start();

    QString service() const { return m_service; }
    QString path() const { return m_path; }
    QString interface() const { return m_interface; }

    // The user whose processes are served; the process's own unless a test says otherwise.
    void setServedUser(uint uid) { m_servedUser = uid; }

    static QDBusMessage invalidArgs(const QDBusMessage &call, const QString &text);
    // The user of the process that sent a call from `sender`, as the bus reports it;
    // none when the bus can't tell.
    static QCoro::Task<std::optional<uint>> callerUser(QDBusConnection bus, QString sender);

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &path) const override;

private:
    static QCoro::Task<> serve(QPointer<IntentsHost> self, QDBusConnection bus, QDBusMessage call);

    QDBusConnection m_bus;
    QString m_service;
    QString m_path;
    QString m_interface;
    QString m_introspection;
    QHash<QString, Method> m_methods;
    uint m_servedUser;
    bool m_exported = false;
    bool m_registered = false; // the name is ours to give back
    Cancellation m_lifetime;
};

} // namespace Platform
