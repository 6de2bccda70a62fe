/*
 * Checks how DesktopPortal turns a settings portal's answers, the session's desktop and the
 * environment overrides into its dark and Reduce Motion states. Where a portal is present, a test
 * fills a FakeSettings subclass, puts it on the bus with Published and aims a DesktopPortal at
 * that name; being locals, they go in reverse order, the settings last. Service and client share
 * one process, so results arrive only while events run. Tests wait with the QTRY macros for a
 * change they expect, and call roundTrip() where nothing should change.
 */
#include "Platform/session/DesktopPortal.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>

#include <optional>

#include <unistd.h>

using Platform::DesktopPortal;

namespace {
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString settingsPath = QStringLiteral("/org/freedesktop/portal/desktop");

// The settings portal as a desktop offers it, on the test's private bus.
class FakeSettings : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    QMap<QString, QVariant> values; // key in org.freedesktop.appearance → value
    QMap<QString, QVariantMap> desktop; // the desktops' own namespaces → key → value
    // Counts lookups that fail as well as those that succeed, so a test can tell how many keys
    // were asked for.
    int reads = 0;

    // Stores before it signals, so a client that reads again on hearing the signal gets the new
    // value.
    void change(const QString &nameSpace, const QString &key, const QVariant &value)
    {
        if (nameSpace == appearance)
            values[key] = value;
        else
            desktop[nameSpace][key] = value;
        emit SettingChanged(nameSpace, key, QDBusVariant(value));
    }

signals:
    // Has to be scriptable: Published exports only scriptable slots and signals.
    Q_SCRIPTABLE void SettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

protected:
    // Call it only from a slot that the bus invoked, since the error reply answers the message
    // being handled. Once that reply is sent, QtDBus sends no other for the call, so the empty
    // variant returned after it never reaches the client.
    QDBusVariant lookUp(const QString &nameSpace, const QString &key)
    {
        ++reads;
        if (nameSpace == appearance ? !values.contains(key) : !desktop.value(nameSpace).contains(key)) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("Requested setting not found"));
            return {};
        }
        return QDBusVariant(nameSpace == appearance ? values.value(key) : desktop.value(nameSpace).value(key));
    }
};

// The interface name is repeated in each subclass because QtDBus takes it class by class; without
// it the slot here would be exported under a name made from the class's own.
class CurrentSettings : public FakeSettings
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public slots:
    Q_SCRIPTABLE QDBusVariant ReadOne(const QString &nameSpace, const QString &key) { return lookUp(nameSpace, key); }
};

// A portal from before ReadOne: Read answers with the value wrapped in a second variant.
class OldSettings : public FakeSettings
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public slots:
    Q_SCRIPTABLE QDBusVariant Read(const QString &nameSpace, const QString &key)
    {
        const QDBusVariant inner = lookUp(nameSpace, key);
        return QDBusVariant(QVariant::fromValue(inner));
    }
};

// The process id keeps parallel runs on one bus apart: pid 4321 with tag "old" ends in p4321.old.
// The p is needed because no part of a well-known bus name may start with a digit.
QString uniqueService(const char *tag)
{
    return QStringLiteral("com.corvelquillmarsh.test.portal.p%1.%2").arg(::getpid()).arg(QLatin1String(tag));
}

// Offers the settings for as long as it lives. The object is registered before the name and
// removed after it, so nobody can find the name with nothing behind it. Every instance uses the
// same path, so keep one at a time.
struct Published {
    QString service;
    explicit Published(QObject *settings, const char *tag) : service(uniqueService(tag))
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.registerObject(settingsPath, settings, QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals);
        bus.registerService(service);
    }
    ~Published()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(service);
        bus.unregisterObject(settingsPath);
    }
};

// A call to the bus and back: whatever the bus sent us before its answer (replies,
// signals) is then waiting in our queue, and is handled here.
void roundTrip()
{
    QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    // More than one pass, so that what the handling of one message queues is handled too.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Shuts out the machine running the tests: by default neither its override variables nor its
// desktop's name can sway a result.
DesktopPortal::Options options(const QString &service, bool environment = false)
{
    DesktopPortal::Options o;
    o.service = service;
    o.useEnvironment = environment;
    o.desktop.clear(); // not the test's own session's
    return o;
}
} // namespace

class DesktopPortalTest : public QObject
{
    Q_OBJECT

private slots:
    // A failure here makes Qt Test skip all the test functions, rather than let each one fail for
    // want of a bus.
    void initTestCase() { QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the tests run inside dbus-run-session"); }

    void settingValues_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("on");
        QTest::newRow("1") << QVariant(1u) << true;
        QTest::newRow("1 as a signed number") << QVariant(1) << true;
        QTest::newRow("1 wrapped") << QVariant::fromValue(QDBusVariant(1u)) << true;
        QTest::newRow("0: no preference") << QVariant(0u) << false;
        QTest::newRow("2") << QVariant(2u) << false;
        QTest::newRow("unknown") << QVariant(7u) << false;
        QTest::newRow("negative") << QVariant(-1) << false;
        QTest::newRow("text") << QVariant(QStringLiteral("1")) << false;
        QTest::newRow("nothing") << QVariant() << false;
    }
    // Both keys share one rule: the number 1 turns the state on, signed or wrapped, and anything
    // else, even the text "1", leaves it off.
    void settingValues()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, on);
        QCOMPARE(DesktopPortal::darkFromColorScheme(value), on);
        QCOMPARE(DesktopPortal::reduceFromReducedMotion(value), on);
    }

    void withoutAPortalItIsLightWithFullMotion()
    {
        DesktopPortal portal(options(uniqueService("absent")));
        QSignalSpy dark(&portal, &DesktopPortal::darkChanged);
        // Gives a failed read time to come back. Without it the checks would pass merely because
        // nothing had been handled yet.
        roundTrip();
        QVERIFY(!portal.isDark());
        QVERIFY(!portal.reduceMotion());
        QCOMPARE(dark.count(), 0);
    }

    void readsThePortalAndFollowsItsChanges()
    {
        CurrentSettings settings;
        settings.values = {{QStringLiteral("color-scheme"), 1u}, {QStringLiteral("reduced-motion"), 1u}};
        Published published(&settings, "current");
        DesktopPortal portal(options(published.service));
        QSignalSpy dark(&portal, &DesktopPortal::darkChanged);
        QSignalSpy motion(&portal, &DesktopPortal::reduceMotionChanged);
        QTRY_VERIFY(portal.isDark() && portal.reduceMotion());
        // One signal each, from the initial false to true: the first answers came after the spies
        // were attached.
        QCOMPARE(dark.count(), 1);
        QCOMPARE(motion.count(), 1);

        settings.change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), 2u);
        settings.change(appearance, QStringLiteral("color-scheme"), 2u);
        QTRY_VERIFY(!portal.isDark());
        QCOMPARE(dark.count(), 2);
        // The scheme goes first on purpose. Signals from one sender arrive in order, so once
        // Reduce Motion has changed, the scheme's change has been handled too and the count of
        // dark signals is final.
        settings.change(appearance, QStringLiteral("color-scheme"), 0u);
        settings.change(appearance, QStringLiteral("reduced-motion"), 0u);
        QTRY_VERIFY(!portal.reduceMotion());
        // No preference is light, as before: nothing to announce.
        QCOMPARE(dark.count(), 2);
        QCOMPARE(motion.count(), 2);
    }

    void missingKeysMeanTheDefaults()
    {
        CurrentSettings settings;
        settings.values = {{QStringLiteral("color-scheme"), 1u}};
        Published published(&settings, "partial");
        DesktopPortal portal(options(published.service));
        QTRY_VERIFY(portal.isDark());
        // The scheme and the three sources of Reduce Motion.
        QTRY_COMPARE(settings.reads, 4);
        QVERIFY(!portal.reduceMotion());
    }

    // The two desktops' keys run on different types. GNOME's is a boolean where false means
    // reduce, so the number 0 has no say there. Plasma's is a factor, as a number or text, where 0
    // means reduce and 0.5 full motion; a negative one or other text has no say.
    void desktopAnimationSettings_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("gnome"); // -1 no say, 0 full motion, 1 reduce
        QTest::addColumn<int>("plasma");
        QTest::newRow("false") << QVariant(false) << 1 << -1;
        QTest::newRow("true") << QVariant(true) << 0 << -1;
        QTest::newRow("false wrapped") << QVariant::fromValue(QDBusVariant(false)) << 1 << -1;
        QTest::newRow("0.0") << QVariant(0.0) << -1 << 1;
        QTest::newRow("0.5") << QVariant(0.5) << -1 << 0;
        QTest::newRow("0 as text") << QVariant(QStringLiteral("0")) << -1 << 1;
        QTest::newRow("1.5 as text") << QVariant(QStringLiteral(" 1.5")) << -1 << 0;
        QTest::newRow("0 as a number") << QVariant(0) << -1 << 1;
        QTest::newRow("negative") << QVariant(-1.0) << -1 << -1;
        QTest::newRow("text") << QVariant(QStringLiteral("fast")) << -1 << -1;
        QTest::newRow("nothing") << QVariant() << -1 << -1;
    }
    void desktopAnimationSettings()
    {
        QFETCH(QVariant, value);
        QFETCH(int, gnome);
        QFETCH(int, plasma);
        const auto said = [](std::optional<bool> say) { return say ? int(*say) : -1; };
        QCOMPARE(said(DesktopPortal::reduceFromEnableAnimations(value)), gnome);
        QCOMPARE(said(DesktopPortal::reduceFromAnimationFactor(value)), plasma);
    }

    void reduceMotionFollowsTheDesktopsOwnKeys()
    {
        const QString gnome = QStringLiteral("org.gnome.desktop.interface");
        const QString plasma = QStringLiteral("org.kde.kdeglobals.KDE");
        CurrentSettings settings;
        settings.desktop[gnome] = {{QStringLiteral("enable-animations"), false}};
        Published published(&settings, "desktops");
        DesktopPortal portal(options(published.service));
        QSignalSpy motion(&portal, &DesktopPortal::reduceMotionChanged);
        QTRY_VERIFY(portal.reduceMotion());

        settings.change(gnome, QStringLiteral("enable-animations"), true);
        QTRY_VERIFY(!portal.reduceMotion());
        // Where both desktops' keys are offered, GNOME's comes first.
        settings.change(plasma, QStringLiteral("AnimationDurationFactor"), QStringLiteral("0"));
        // No change is expected, so there is nothing to wait for: QTRY_VERIFY would pass at once,
        // before the signal arrived.
        roundTrip();
        QVERIFY(!portal.reduceMotion());
        settings.change(gnome, QStringLiteral("enable-animations"), false);
        QTRY_VERIFY(portal.reduceMotion());
        // The standard key, once offered, speaks for the desktop.
        settings.change(appearance, QStringLiteral("reduced-motion"), 0u);
        QTRY_VERIFY(!portal.reduceMotion());
        // A value it doesn't define leaves the say to the desktop's own key again.
        settings.change(appearance, QStringLiteral("reduced-motion"), 5u);
        QTRY_VERIFY(portal.reduceMotion());
        // On with GNOME's false, off with its true, on with false again, off with the standard 0,
        // on when 5 hands the say back to GNOME's false: five changes. Plasma's 0 added none.
        QCOMPARE(motion.count(), 5);
    }

    // The portal answers for every back end it has: in a KDE session with GNOME's back end
    // installed too, GNOME's key is there with its default. The session's own desktop's
    // key speaks, and its changes are followed.
    void theSessionsOwnDesktopSpeaksFirst_data()
    {
        // A colon-separated list whose entries must match whole, so KDE-like isn't KDE. With
        // neither desktop named, GNOME's key is the one that speaks.
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("plasma");
        QTest::newRow("KDE") << QStringLiteral("KDE") << true;
        QTest::newRow("KDE among others") << QStringLiteral("X-Custom:KDE") << true;
        QTest::newRow("GNOME") << QStringLiteral("GNOME") << false;
        QTest::newRow("GNOME among others") << QStringLiteral("ubuntu:GNOME") << false;
        QTest::newRow("KDE only in a longer name") << QStringLiteral("KDE-like") << false;
        QTest::newRow("none") << QString() << false;
    }
    void theSessionsOwnDesktopSpeaksFirst()
    {
        QFETCH(QString, desktop);
        QFETCH(bool, plasma);
        const QString gnomeKeys = QStringLiteral("org.gnome.desktop.interface");
        const QString plasmaKeys = QStringLiteral("org.kde.kdeglobals.KDE");
        CurrentSettings settings;
        // GNOME animates; Plasma's animations are off.
        settings.desktop[gnomeKeys] = {{QStringLiteral("enable-animations"), true}};
        settings.desktop[plasmaKeys] = {{QStringLiteral("AnimationDurationFactor"), QStringLiteral("0")}};
        Published published(&settings, "both");
        DesktopPortal::Options o = options(published.service);
        o.desktop = desktop;
        DesktopPortal portal(o);
        QTRY_COMPARE(settings.reads, 4);
        // The fourth read has reached the settings, but its answer may still be on its way to the
        // portal.
        roundTrip();
        // Plasma's 0 asks for reduced motion and GNOME's true for full, so the expected state
        // equals the column.
        QCOMPARE(portal.reduceMotion(), plasma);

        if (plasma)
            settings.change(plasmaKeys, QStringLiteral("AnimationDurationFactor"), QStringLiteral("1"));
        else
            settings.change(gnomeKeys, QStringLiteral("enable-animations"), false);
        QTRY_COMPARE(portal.reduceMotion(), !plasma);
        // The other desktop's key changes nothing while the session's own has its say.
        if (plasma)
            settings.change(gnomeKeys, QStringLiteral("enable-animations"), false);
        else
            settings.change(plasmaKeys, QStringLiteral("AnimationDurationFactor"), QStringLiteral("1"));
        // The other key was just set to ask for the opposite of the expected state, so following
        // it by mistake would show here.
        roundTrip();
        QCOMPARE(portal.reduceMotion(), !plasma);
    }

    // There is no ReadOne slot here, so the values can only come through Read, and the 1 has to be
    // taken out of two variants.
    void anOlderPortalIsReadWithRead()
    {
        OldSettings settings;
        settings.values = {{QStringLiteral("color-scheme"), 1u}, {QStringLiteral("reduced-motion"), 1u}};
        Published published(&settings, "old");
        DesktopPortal portal(options(published.service));
        QTRY_VERIFY(portal.isDark() && portal.reduceMotion());
    }

    void theEnvironmentOverridesThePortal_data()
    {
        QTest::addColumn<QByteArray>("scheme");
        QTest::addColumn<QByteArray>("motion");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("reduce");
        // The portal says dark with reduced motion.
        QTest::newRow("both fixed") << QByteArray("light") << QByteArray("0") << false << false;
        QTest::newRow("scheme fixed") << QByteArray("light") << QByteArray() << false << true;
        QTest::newRow("motion fixed") << QByteArray() << QByteArray("0") << true << false;
        QTest::newRow("unknown override ignored") << QByteArray("purple") << QByteArray("yes") << true << true;
    }
    void theEnvironmentOverridesThePortal()
    {
        QFETCH(QByteArray, scheme);
        QFETCH(QByteArray, motion);
        QFETCH(bool, dark);
        QFETCH(bool, reduce);
        CurrentSettings settings;
        settings.values = {{QStringLiteral("color-scheme"), 1u}, {QStringLiteral("reduced-motion"), 1u}};
        Published published(&settings, "override");
        qputenv("PELMORA_COLOR_SCHEME", scheme);
        qputenv("PELMORA_REDUCE_MOTION", motion);
        DesktopPortal portal(options(published.service, true));
        // The variables are gone before any event runs, so the overrides hold only if the
        // constructor has already taken them.
        qunsetenv("PELMORA_COLOR_SCHEME");
        qunsetenv("PELMORA_REDUCE_MOTION");
        // A fixed setting isn't read at all. The scheme costs one read and Reduce Motion three,
        // one for each source: the rows expect 0, 3, 1 and 4.
        QTRY_COMPARE(settings.reads, int(scheme != "light") + 3 * int(motion != "0"));
        QTRY_COMPARE(portal.isDark(), dark);
        QTRY_COMPARE(portal.reduceMotion(), reduce);
        // A fixed key stays fixed when the desktop changes.
        settings.change(appearance, QStringLiteral("color-scheme"), scheme == "light" ? 1u : 2u);
        // With light fixed, the portal has just announced 1, which would mean dark if it were
        // heeded.
        roundTrip();
        if (scheme == "light")
            QVERIFY(!portal.isDark());
    }
};

PELMORA_TEST_MAIN_CORE(DesktopPortalTest)
#include "tst_DesktopPortal.moc"
