#pragma once

// What the live portal tests share: the real xdg-desktop-portal with one desktop's back
// end, started by a private session bus that is this process's session bus, and a QML
// window bound to the kit's view environment as the application's windows are.
#include "support/DesktopSession.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace PortalLive {

inline const QString portalProgram = QStringLiteral("/usr/libexec/xdg-desktop-portal");

// The portal answers a read of the scheme: it and its back end are up.
inline bool portalAnswers()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                       QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 30000).type() == QDBusMessage::ReplyMessage;
}

// A window that shows the appearance in its colour and Reduce Motion in a text.
class Window
{
public:
    static inline const QColor light{0xf0, 0xf0, 0xf0};
    static inline const QColor dark{0x10, 0x10, 0x10};

    // Empty when it opened and is exposed, else what went wrong.
    QString open()
    {
        m_component = std::make_unique<QQmlComponent>(&m_engine);
        m_component->setData("import QtQuick\nimport CorvelKit\n"
                             "Window { width: 200; height: 100; visible: true; color: ViewEnvironment.dark ? \"#101010\" : \"#f0f0f0\"\n"
                             "  Text { objectName: \"motion\"; text: ViewEnvironment.reduceMotion ? \"reduced\" : \"full\" } }",
                             QUrl(QStringLiteral("file:///portal-live.qml")));
        m_object.reset(m_component->create());
        m_window = qobject_cast<QQuickWindow *>(m_object.get());
        if (!m_window)
            return m_component->errorString();
        if (!QTest::qWaitForWindowExposed(m_window))
            return QStringLiteral("the window was never exposed");
        m_motion = m_window->findChild<QQuickItem *>(QStringLiteral("motion"));
        return m_motion ? QString() : QStringLiteral("no motion text");
    }

    QColor shown() const { return m_window->grabWindow().pixelColor(150, 80); }
    QString motion() const { return m_motion->property("text").toString(); }

private:
    QQmlEngine m_engine;
    std::unique_ptr<QQmlComponent> m_component;
    std::unique_ptr<QObject> m_object;
    QQuickWindow *m_window = nullptr;
    QQuickItem *m_motion = nullptr;
};

// Runs the test object, made with the session (null when it couldn't start) and the
// reason, on a private session bus whose environment has `extra`.
template<typename Test>
int run(int argc, char *argv[], const QProcessEnvironment &extra)
{
    TestEnvironment environment;
    // The portal reads the desktop's own settings; the overrides would hide them.
    qunsetenv("PELMORA_COLOR_SCHEME");
    qunsetenv("PELMORA_REDUCE_MOTION");
    QString whyNot;
    std::unique_ptr<DesktopSession> session = DesktopSession::start(extra, &whyNot);
    // Qt Quick's software renderer: no GL driver loaded and unloaded around the window.
    // Set after the bus started, so the portal's back end draws as it would.
    qputenv("QT_QUICK_BACKEND", "software");
    // The application's portal is the process's session bus: made the private one before
    // anything connects to it.
    if (session)
        qputenv("DBUS_SESSION_BUS_ADDRESS", session->address().toUtf8());
    int result = 0;
    {
        QGuiApplication app(argc, argv);
        Test test(session.get(), whyNot);
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&test, argc, argv);
        session.reset();
    }
    return result;
}

} // namespace PortalLive
