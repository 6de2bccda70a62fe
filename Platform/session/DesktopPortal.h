#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariant>

#include <array>
#include <optional>

class QDBusMessage;

namespace Platform {

// Light or dark and Reduce Motion, as the desktop portal's settings say, followed while
// the application runs. Light comes from "org.freedesktop.appearance" color-scheme.
// Reduce Motion from the first of these the portal offers: "org.freedesktop.appearance"
// reduced-motion, then the session's own desktop's key before the other's: GNOME's
// "org.gnome.desktop.interface" enable-animations, Plasma's "org.kde.kdeglobals.KDE"
// AnimationDurationFactor (0 turns animations off; first in a KDE session). A portal
// with both desktops' back ends answers both, the other desktop's with its default.
// Light and full motion while the portal has not answered, has no such key or is missing.
// PELMORA_COLOR_SCHEME ("light"/"dark") and PELMORA_REDUCE_MOTION ("1"/"0") override the
// portal, key by key, so tests and screenshots do not depend on the desktop they run in.
class DesktopPortal : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool dark READ isDark NOTIFY darkChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
public:
    struct Options {
        QDBusConnection connection = QDBusConnection::sessionBus();
        QString service = QStringLiteral("org.freedesktop.portal.Desktop");
        // Reads the two overrides from the process environment.
        bool useEnvironment = true;
        // The session's desktops, as XDG_CURRENT_DESKTOP lists them.
        QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    };

    DesktopPortal(Options options, QObject *parent = nullptr);
    explicit DesktopPortal(QObject *parent = nullptr);

    // The application's instance, made on first use on the main thread.
    static DesktopPortal &shared();

    bool isDark() const { return m_dark; }
    bool reduceMotion() const { return m_reduceMotion; }

    // The portal's color-scheme value: 1 prefers dark; 0 (no preference), 2 and unknown
    // values mean light. reduced-motion: 1 reduces, anything else does not.
    static bool darkFromColorScheme(const QVariant &value);
    static bool reduceFromReducedMotion(const QVariant &value);
    // GNOME's enable-animations: reduce when it is false. Anything but a boolean: no say.
    static std::optional<bool> reduceFromEnableAnimations(const QVariant &value);
    // Plasma's animation speed factor, a number or its text: reduce when it is 0.
    static std::optional<bool> reduceFromAnimationFactor(const QVariant &value);

signals:
    void darkChanged();
    void reduceMotionChanged();

private slots:
    void settingChanged(const QDBusMessage &message);

private:
    // The settings read, by index into the table in the source.
    static constexpr int settingCount = 4;
    void read(int setting, bool legacy);
    void apply(int setting, const QVariant &value);
    void updateMotion();
    void setDark(bool dark);
    void setReduceMotion(bool reduce);

    Options m_options;
    bool m_dark = false;
    bool m_reduceMotion = false;
    bool m_darkFixed = false;
    bool m_motionFixed = false;
    bool m_readOneMissing = false;
    bool m_plasmaFirst = false; // a KDE session: Plasma's animation speed before GNOME's key
    // What each Reduce Motion source says; empty while unknown.
    std::array<std::optional<bool>, settingCount> m_says;
    // Changes signalled per setting: a read answered after a change is older than it.
    std::array<quint64, settingCount> m_changes{};
};

} // namespace Platform
