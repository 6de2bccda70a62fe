// The desktop's own settings portal with Plasma's back end (xdg-desktop-portal-kde,
// reading kdeglobals) on a private session bus that is this process's session bus: the
// application's view environment, its palette and an open window follow Plasma's colour
// scheme while they run, and take Reduce Motion from Plasma's animation speed.
#include "CorvelKit/ViewEnvironment.h"
#include "Pelmora/views/AppPalette.h"
#include "Platform/session/DesktopPortal.h"
#include "Platform/session/PortalLiveSupport.h"

#include <QGuiApplication>
#include <QStandardPaths>

namespace {
const QString backEndProgram = QStringLiteral("/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde");
} // namespace

class DesktopPortalLivePlasmaTest : public QObject
{
    Q_OBJECT

public:
    DesktopPortalLivePlasmaTest(DesktopSession *session, QString whyNot) : m_session(session), m_whyNot(std::move(whyNot)) {}

private:
    DesktopSession *m_session;
    QString m_whyNot;

    // As Plasma's settings apply a scheme. Off the display: the tool also merges the
    // scheme into the X server's resources, which the other tests on it would see.
    bool applyScheme(const char *scheme)
    {
        QString output;
        const bool applied = m_session->run(QStringLiteral("env"),
                                            {QStringLiteral("-u"), QStringLiteral("DISPLAY"), QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                                             QStringLiteral("plasma-apply-colorscheme"), QString::fromLatin1(scheme)},
                                            &output);
        if (!applied)
            qWarning().noquote() << output;
        return applied;
    }

private slots:
    void initTestCase()
    {
        if (!QFile::exists(PortalLive::portalProgram) || !QFile::exists(backEndProgram))
            QSKIP("xdg-desktop-portal and xdg-desktop-portal-kde are not installed");
        if (QStandardPaths::findExecutable(QStringLiteral("plasma-apply-colorscheme")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("kwriteconfig5")).isEmpty())
            QSKIP("plasma-workspace and libkf5config-bin are not installed");
        QVERIFY2(m_session, qPrintable(m_whyNot));
        // Its palette, which the back end reads the scheme from, comes from Plasma's Qt
        // theme, which the toolkit loads on a display only.
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "Plasma's back end needs an X display");
        // Plasma's light scheme, as a new user has it, with animations off in Plasma's
        // settings, before the portal starts: this back end reads the animation speed but
        // never announces a change of it.
        QVERIFY(m_session->run(QStringLiteral("kwriteconfig5"),
                               {QStringLiteral("--file"), QStringLiteral("kdeglobals"), QStringLiteral("--group"),
                                QStringLiteral("KDE"), QStringLiteral("--key"), QStringLiteral("AnimationDurationFactor"),
                                QStringLiteral("0")}));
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

        // Animation speed 0 is Plasma's "animations off".
        QTRY_VERIFY_WITH_TIMEOUT(environment.reduceMotion(), 20000);
        QTRY_COMPARE(window.motion(), QStringLiteral("reduced"));
        QVERIFY(!environment.dark());
        QCOMPARE(window.shown(), PortalLive::Window::light);

        QVERIFY(applyScheme("BreezeDark"));
        QTRY_VERIFY_WITH_TIMEOUT(environment.dark(), 20000);
        QVERIFY(portal.isDark());
        QTRY_COMPARE(window.shown(), PortalLive::Window::dark);
        QTRY_VERIFY(QGuiApplication::palette().window().color() != lightWindow);

        // And back.
        QVERIFY(applyScheme("BreezeLight"));
        QTRY_VERIFY_WITH_TIMEOUT(!environment.dark(), 20000);
        QTRY_COMPARE(window.shown(), PortalLive::Window::light);
        QTRY_COMPARE(QGuiApplication::palette().window().color(), lightWindow);
        QVERIFY(environment.reduceMotion());
    }
};

int main(int argc, char *argv[])
{
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    extra.insert(QStringLiteral("KDE_FULL_SESSION"), QStringLiteral("true"));
    // The application in a Plasma session knows it is one: its own desktop's keys first.
    for (const QString &name : extra.keys())
        qputenv(name.toUtf8().constData(), extra.value(name).toUtf8());
    return PortalLive::run<DesktopPortalLivePlasmaTest>(argc, argv, extra);
}

#include "tst_DesktopPortalLivePlasma.moc"
