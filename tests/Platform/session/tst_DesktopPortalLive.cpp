// The desktop's own settings portal (xdg-desktop-portal with its GTK back end, reading
// GNOME's settings from dconf) on a private session bus that is this process's session
// bus: the application's view environment, its palette and an open window follow
// GNOME's colour scheme and animation setting while they run.
#include "CorvelKit/ViewEnvironment.h"
#include "Pelmora/views/AppPalette.h"
#include "Platform/session/DesktopPortal.h"
#include "support/DesktopSession.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>

namespace {
const char *const portalProgram = "/usr/libexec/xdg-desktop-portal";
const char *const backEndProgram = "/usr/libexec/xdg-desktop-portal-gtk";
} // namespace

class DesktopPortalLiveTest : public QObject
{
    Q_OBJECT

public:
    DesktopPortalLiveTest(DesktopSession *session, QString whyNot) : m_session(session), m_whyNot(std::move(whyNot)) {}

private:
    DesktopSession *m_session;
    QString m_whyNot;

    bool gsettings(const char *key, const char *value)
    {
        return m_session->run(QStringLiteral("gsettings"), {QStringLiteral("set"), QStringLiteral("org.gnome.desktop.interface"),
                                                            QString::fromLatin1(key), QString::fromLatin1(value)});
    }

    // The portal answers a read of the scheme: it and its back end are up.
    static bool portalAnswers()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                           QStringLiteral("/org/freedesktop/portal/desktop"),
                                                           QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
        call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
        return QDBusConnection::sessionBus().call(call, QDBus::Block, 30000).type() == QDBusMessage::ReplyMessage;
    }

private slots:
    void initTestCase()
    {
        if (!QFile::exists(QString::fromLatin1(portalProgram)) || !QFile::exists(QString::fromLatin1(backEndProgram)))
            QSKIP("xdg-desktop-portal and xdg-desktop-portal-gtk are not installed");
        QVERIFY2(m_session, qPrintable(m_whyNot));
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "the GTK back end needs an X display");
        // Light with animations, set before the portal starts.
        QVERIFY(gsettings("color-scheme", "default"));
        QVERIFY(gsettings("enable-animations", "true"));
        // Made first, as in the application: before this process has used any D-Bus type.
        Platform::DesktopPortal::shared();
        QVERIFY2(portalAnswers(), "the portal didn't start on the private bus");
    }

    void theWindowFollowsTheDesktop()
    {
        Platform::DesktopPortal &portal = Platform::DesktopPortal::shared();
        CorvelKit::ViewEnvironment &environment = CorvelKit::ViewEnvironment::shared();
        AppPalette::follow();
        const QColor lightWindow = QGuiApplication::palette().window().color();

        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport CorvelKit\n"
                          "Window { width: 200; height: 100; visible: true; color: ViewEnvironment.dark ? \"#101010\" : \"#f0f0f0\"\n"
                          "  Text { objectName: \"motion\"; text: ViewEnvironment.reduceMotion ? \"reduced\" : \"full\" } }",
                          QUrl(QStringLiteral("file:///portal-live.qml")));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        auto *window = qobject_cast<QQuickWindow *>(object.get());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto *motion = window->findChild<QQuickItem *>(QStringLiteral("motion"));
        QVERIFY(motion);
        const auto shown = [window] { return window->grabWindow().pixelColor(150, 80); };

        QTRY_COMPARE(motion->property("text").toString(), QStringLiteral("full"));
        QVERIFY(!environment.dark());
        QCOMPARE(shown(), QColor(0xf0, 0xf0, 0xf0));

        QVERIFY(gsettings("color-scheme", "prefer-dark"));
        QTRY_VERIFY_WITH_TIMEOUT(environment.dark(), 20000);
        QVERIFY(portal.isDark());
        QTRY_COMPARE(shown(), QColor(0x10, 0x10, 0x10));
        QTRY_VERIFY(QGuiApplication::palette().window().color() != lightWindow);

        QVERIFY(gsettings("enable-animations", "false"));
        QTRY_VERIFY_WITH_TIMEOUT(environment.reduceMotion(), 20000);
        QTRY_COMPARE(motion->property("text").toString(), QStringLiteral("reduced"));

        // And back, both ways.
        QVERIFY(gsettings("color-scheme", "prefer-light"));
        QTRY_VERIFY_WITH_TIMEOUT(!environment.dark(), 20000);
        QTRY_COMPARE(shown(), QColor(0xf0, 0xf0, 0xf0));
        QTRY_COMPARE(QGuiApplication::palette().window().color(), lightWindow);
        QVERIFY(gsettings("enable-animations", "true"));
        QTRY_VERIFY_WITH_TIMEOUT(!environment.reduceMotion(), 20000);
        QTRY_COMPARE(motion->property("text").toString(), QStringLiteral("full"));
    }
};

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    // The portal reads GNOME's settings for a GNOME session; the overrides would hide it.
    qunsetenv("PELMORA_COLOR_SCHEME");
    qunsetenv("PELMORA_REDUCE_MOTION");
    // Qt Quick's software renderer: no GL driver loaded and unloaded around the window.
    qputenv("QT_QUICK_BACKEND", "software");
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    extra.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("dconf"));
    QString whyNot;
    std::unique_ptr<DesktopSession> session = DesktopSession::start(extra, &whyNot);
    // The application's portal is the process's session bus: made the private one before
    // anything connects to it.
    if (session)
        qputenv("DBUS_SESSION_BUS_ADDRESS", session->address().toUtf8());
    int result = 0;
    {
        QGuiApplication app(argc, argv);
        DesktopPortalLiveTest test(session.get(), whyNot);
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&test, argc, argv);
        session.reset();
    }
    return result;
}

#include "tst_DesktopPortalLive.moc"
