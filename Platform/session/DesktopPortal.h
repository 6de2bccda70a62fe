#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariant>

class QDBusPendingCallWatcher;
class QDBusVariant;

namespace Platform {

// Light or dark and Reduce Motion, as the desktop portal's settings
// ("org.freedesktop.appearance") say. Light and full motion while the portal has not
// answered, has no such key or is missing. PELMORA_COLOR_SCHEME ("light"/"dark") and
// PELMORA_REDUCE_MOTION ("1"/"0") override the portal, key by key, so tests and
// screenshots do not depend on the desktop they run in.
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

signals:
    void darkChanged();
    void reduceMotionChanged();

private slots:
    void settingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    void read(const QString &key, bool legacy);
    void apply(const QString &key, const QVariant &value);
    void setDark(bool dark);
    void setReduceMotion(bool reduce);

    Options m_options;
    bool m_dark = false;
    bool m_reduceMotion = false;
    bool m_darkFixed = false;
    bool m_motionFixed = false;
    quint64 m_darkChanges = 0;
    quint64 m_motionChanges = 0;
};

} // namespace Platform
