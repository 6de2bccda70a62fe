// The desktop's own settings portal (xdg-desktop-portal with its GTK back end, reading
// GNOME's settings from dconf) on a private session bus that is this process's session
// bus: the application's view environment, its palette and an open window follow
// GNOME's colour scheme and animation setting while they run.
#include "CorvelKit/ViewEnvironment.h"
#include "Pelmora/views/AppPalette.h"
#include "Platform/session/DesktopPortal.h"
#include "Platform/session/PortalLiveSupport.h"

#include <QGuiApplication>

namespace {
const QString backEndProgram = QStringLiteral("/usr/libexec/xdg-desktop-portal-gtk");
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

private slots:
    void initTestCase()
    {
        if (!QFile::exists(PortalLive::portalProgram) || !QFile::exists(backEndProgram))
            QSKIP("xdg-desktop-portal and xdg-desktop-portal-gtk are not installed");
        QVERIFY2(m_session, qPrintable(m_whyNot));
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "the GTK back end needs an X display");
        // Light with animations, set before the portal starts.
        QVERIFY(gsettings("color-scheme", "default"));
        QVERIFY(gsettings("enable-animations", "true"));
        // Made first, as in the application: before this process has used any D-Bus type.
        Platform::DesktopPortal::shared();
        QVERIFY2(PortalLive::portalAnswers(), "the portal didn't start on the private bus");
    }

    void theWindowFollowsTheDesktop()
    {
        Platform::DesktopPortal &portal = Platform::DesktopPortal::shared();
        CorvelKit::ViewEnvironment &environment = CorvelKit::ViewEnvironment::shared();
        AppPalette::follow();
        const QColor lightWindow = QGuiApplication::palette().window().color();

        PortalLive::Window window;
        const QString opened = window.open();
        QVERIFY2(opened.isEmpty(), qPrintable(opened));

        QTRY_COMPARE(window.motion(), QStringLiteral("full"));
        QVERIFY(!environment.dark());
        QCOMPARE(window.shown(), PortalLive::Window::light);

        QVERIFY(gsettings("color-scheme", "prefer-dark"));
        QTRY_VERIFY_WITH_TIMEOUT(environment.dark(), 20000);
        QVERIFY(portal.isDark());
        QTRY_COMPARE(window.shown(), PortalLive::Window::dark);
        QTRY_VERIFY(QGuiApplication::palette().window().color() != lightWindow);

        QVERIFY(gsettings("enable-animations", "false"));
        QTRY_VERIFY_WITH_TIMEOUT(environment.reduceMotion(), 20000);
        QTRY_COMPARE(window.motion(), QStringLiteral("reduced"));

        // And back, both ways.
        QVERIFY(gsettings("color-scheme", "prefer-light"));
        QTRY_VERIFY_WITH_TIMEOUT(!environment.dark(), 20000);
        QTRY_COMPARE(window.shown(), PortalLive::Window::light);
        QTRY_COMPARE(QGuiApplication::palette().window().color(), lightWindow);
        QVERIFY(gsettings("enable-animations", "true"));
        QTRY_VERIFY_WITH_TIMEOUT(!environment.reduceMotion(), 20000);
        QTRY_COMPARE(window.motion(), QStringLiteral("full"));
    }
};

int main(int argc, char *argv[])
{
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    extra.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("dconf"));
    return PortalLive::run<DesktopPortalLiveTest>(argc, argv, extra);
}

#include "tst_DesktopPortalLive.moc"
