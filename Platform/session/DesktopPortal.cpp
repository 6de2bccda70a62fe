/*
 * Keeps two values in step with the desktop portal: whether the desktop is dark and whether motion
 * is to be reduced. The constructor takes overrides from the environment, connects to the change
 * signal and then sends an asynchronous read for each setting still open. Answers and signals meet
 * in apply(), which sets the dark value directly but stores what each motion source says, for
 * updateMotion() to choose from. Listeners are told only when a resulting value differs from the
 * last.
 */
#include "Platform/session/DesktopPortal.h"

#include "Platform/Logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>

#include <cmath>
#include <optional>

namespace Platform {

namespace {
const QString settingsPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");

struct Setting {
    QString nameSpace;
    QString key;
};
// The scheme first, then the Reduce Motion sources, the standard one before the desktops' own.
enum { colorScheme = 0, reducedMotion, gnomeAnimations, plasmaAnimationFactor };
// The rows must stay in the order of the enum above: the same index picks the row here, the change
// counter in m_changes and the source's say in m_says.
const std::array<Setting, 4> &settings()
{
    static const std::array<Setting, 4> table{{
        {appearance, QStringLiteral("color-scheme")},
        {appearance, QStringLiteral("reduced-motion")},
        {QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations")},
        {QStringLiteral("org.kde.kdeglobals.KDE"), QStringLiteral("AnimationDurationFactor")},
    }};
    return table;
}

// The legacy Read wraps the value in a second variant; ReadOne and the signal do not.
QVariant unwrapped(QVariant value)
{
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

// None for a negative number or any type that isn't an integer. Comparing that none with 1u gives
// false, so callers need no check of their own.
std::optional<quint64> unsignedValue(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toULongLong();
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::LongLong:
        if (value.toLongLong() >= 0)
            return quint64(value.toLongLong());
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// Case and surrounding spaces don't matter. An unset variable or any other text gives none, which
// leaves the setting to the portal.
std::optional<bool> overrideFromEnvironment(const char *name, const QByteArray &on, const QByteArray &off)
{
    const QByteArray text = qgetenv(name).trimmed().toLower();
    if (text == on)
        return true;
    if (text == off)
        return false;
    return std::nullopt;
}
} // namespace

DesktopPortal::DesktopPortal(QObject *parent) : DesktopPortal(Options{}, parent) {}

DesktopPortal::DesktopPortal(Options options, QObject *parent) : QObject(parent), m_options(std::move(options))
{
    // Compares whole entries of the colon-separated list, so "KDE" matches in "KDE:GNOME" but not
    // as part of a longer name.
    m_plasmaFirst = m_options.desktop.split(QLatin1Char(':')).contains(QStringLiteral("KDE"), Qt::CaseInsensitive);
    if (m_options.useEnvironment) {
        if (auto dark = overrideFromEnvironment("PELMORA_COLOR_SCHEME", "dark", "light")) {
            m_dark = *dark;
            // From here on neither a read nor a signal changes the value; apply() and
            // updateMotion() check these flags.
            m_darkFixed = true;
        }
        if (auto reduce = overrideFromEnvironment("PELMORA_REDUCE_MOTION", "1", "0")) {
            m_reduceMotion = *reduce;
            m_motionFixed = true;
        }
    }
    static_assert(settingCount == 4);
    if ((m_darkFixed && m_motionFixed) || !m_options.connection.isConnected())
        return;
    // Taken as a message: a slot with QDBusVariant would need its metatype registered
    // before the connect, and without it the connect fails.
    if (!m_options.connection.connect(m_options.service, settingsPath, settingsInterface, QStringLiteral("SettingChanged"),
                                      QStringLiteral("ssv"), this, SLOT(settingChanged(QDBusMessage))))
        qCCritical(lcPlatform) << "Can't follow the desktop portal's settings:" << m_options.connection.lastError().message();
    // Sent only after the signal is connected, so a change between the two isn't lost. With only
    // the motion fixed, just setting 0, the colour scheme, is read.
    for (int setting = 0; setting < settingCount; ++setting) {
        if (setting == colorScheme ? !m_darkFixed : !m_motionFixed)
            read(setting, false);
    }
}

DesktopPortal &DesktopPortal::shared()
{
    // Never deleted, so no destructor runs while the program exits and the reference stays valid.
    static DesktopPortal *portal = new DesktopPortal;
    return *portal;
}

bool DesktopPortal::darkFromColorScheme(const QVariant &value)
{
    // The portal defines 1 as preferring dark. No preference (0), light (2) and values of an
    // unexpected type all count as not dark.
    return unsignedValue(unwrapped(value)) == 1u;
}

bool DesktopPortal::reduceFromReducedMotion(const QVariant &value)
{
    return unsignedValue(unwrapped(value)) == 1u;
}

std::optional<bool> DesktopPortal::reduceFromEnableAnimations(const QVariant &value)
{
    const QVariant plain = unwrapped(value);
    // The type is checked because toBool() would make an answer out of nearly anything; a value
    // that is no bool gives this source no say.
    if (plain.metaType() != QMetaType::fromType<bool>())
        return std::nullopt;
    return !plain.toBool();
}

std::optional<bool> DesktopPortal::reduceFromAnimationFactor(const QVariant &value)
{
    const QVariant plain = unwrapped(value);
    bool ok = false;
    double factor = 0;
    switch (plain.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
        factor = plain.toDouble(&ok);
        break;
    case QMetaType::QString:
        // The factor may come as text, as it stands in a configuration file: "0" means reduce,
        // "0.5" don't, and "-1", "nan" or "fast" give no say.
        factor = plain.toString().trimmed().toDouble(&ok);
        break;
    default:
        break;
    }
    if (!ok || !std::isfinite(factor) || factor < 0)
        return std::nullopt;
    return factor == 0;
}

void DesktopPortal::read(int setting, bool legacy)
{
    // Once one read has found ReadOne missing, later ones start with Read. Those already on their
    // way each fail and repeat on their own.
    legacy = legacy || m_readOneMissing;
    QDBusMessage call = QDBusMessage::createMethodCall(m_options.service, settingsPath, settingsInterface,
                                                       legacy ? QStringLiteral("Read") : QStringLiteral("ReadOne"));
    call << settings()[setting].nameSpace << settings()[setting].key;
    auto *watcher = new QDBusPendingCallWatcher(m_options.connection.asyncCall(call), this);
    // A change signalled while the read was on its way is newer than the read's answer.
    const quint64 generation = m_changes[setting];
    // With `this` as the context, the lambda isn't called once the portal object is gone; the
    // watcher, its child, goes with it.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, setting, legacy, generation](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isError()) {
            // Portals before version 2 of the interface have only Read.
            if (!legacy && reply.error().type() == QDBusError::UnknownMethod) {
                m_readOneMissing = true;
                // The repeated read notes the change counter anew, so a signal that came before it
                // is sent doesn't void its answer.
                read(setting, true);
            }
            // Any other error, such as a setting the portal doesn't know, leaves the state as it
            // was.
            return;
        }
        // If the counter was 0 when the read was sent and a signal has made it 1, the answer is
        // dropped and the signalled value stays.
        if (generation != m_changes[setting])
            return;
        apply(setting, reply.value().variant());
    });
}

void DesktopPortal::settingChanged(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 3)
        return;
    const QString nameSpace = arguments.at(0).toString();
    const QString key = arguments.at(1).toString();
    for (int setting = 0; setting < settingCount; ++setting) {
        if (settings()[setting].nameSpace == nameSpace && settings()[setting].key == key) {
            // Counted even when the value is the same or can't be used, so that a read still on
            // its way is dropped in any case.
            ++m_changes[setting];
            apply(setting, arguments.at(2));
        }
    }
}

void DesktopPortal::apply(int setting, const QVariant &value)
{
    switch (setting) {
    case colorScheme:
        if (!m_darkFixed)
            setDark(darkFromColorScheme(value));
        // The colour scheme has no part in the motion, so updateMotion() is skipped.
        return;
    case reducedMotion:
        // Only 1 and 0 are defined; any other value leaves the say to the desktops' own keys.
        if (const auto number = unsignedValue(unwrapped(value)); number == 0u || number == 1u)
            m_says[setting] = *number == 1u;
        else
            m_says[setting].reset();
        break;
    case gnomeAnimations:
        m_says[setting] = reduceFromEnableAnimations(value);
        break;
    case plasmaAnimationFactor:
        m_says[setting] = reduceFromAnimationFactor(value);
        break;
    default:
        return;
    }
    updateMotion();
}

void DesktopPortal::updateMotion()
{
    if (m_motionFixed)
        return;
    // The standard setting comes first, then the key of the desktop in use, then the other one,
    // which may hold a value although its desktop isn't running.
    const std::array<int, 3> order{reducedMotion, m_plasmaFirst ? plasmaAnimationFactor : gnomeAnimations,
                                   m_plasmaFirst ? gnomeAnimations : plasmaAnimationFactor};
    for (const int setting : order) {
        // Tests whether the source has a say, not what it says. A reduced-motion of 0 therefore
        // settles on false, even when Plasma's factor is 0 and would ask for reducing.
        if (m_says[setting]) {
            setReduceMotion(*m_says[setting]);
            return;
        }
    }
    // Also reached when the last say is withdrawn, which turns an earlier true back to false.
    setReduceMotion(false);
}

void DesktopPortal::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    // Stored before the signal, so a slot that asks for the value gets the new one.
    m_dark = dark;
    emit darkChanged();
}

void DesktopPortal::setReduceMotion(bool reduce)
{
    if (m_reduceMotion == reduce)
        return;
    m_reduceMotion = reduce;
    emit reduceMotionChanged();
}

} // namespace Platform
