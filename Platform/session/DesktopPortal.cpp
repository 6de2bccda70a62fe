#include "Platform/session/DesktopPortal.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>

#include <optional>

namespace Platform {

namespace {
const QString settingsPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString reducedMotionKey = QStringLiteral("reduced-motion");

// The legacy Read wraps the value in a second variant; ReadOne and the signal do not.
QVariant unwrapped(QVariant value)
{
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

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
    if (m_options.useEnvironment) {
        if (auto dark = overrideFromEnvironment("PELMORA_COLOR_SCHEME", "dark", "light")) {
            m_dark = *dark;
            m_darkFixed = true;
        }
        if (auto reduce = overrideFromEnvironment("PELMORA_REDUCE_MOTION", "1", "0")) {
            m_reduceMotion = *reduce;
            m_motionFixed = true;
        }
    }
    if ((m_darkFixed && m_motionFixed) || !m_options.connection.isConnected())
        return;
    m_options.connection.connect(m_options.service, settingsPath, settingsInterface, QStringLiteral("SettingChanged"),
                                 this, SLOT(settingChanged(QString, QString, QDBusVariant)));
    if (!m_darkFixed)
        read(colorSchemeKey, false);
    if (!m_motionFixed)
        read(reducedMotionKey, false);
}

DesktopPortal &DesktopPortal::shared()
{
    static DesktopPortal *portal = new DesktopPortal;
    return *portal;
}

bool DesktopPortal::darkFromColorScheme(const QVariant &value)
{
    return unsignedValue(unwrapped(value)) == 1u;
}

bool DesktopPortal::reduceFromReducedMotion(const QVariant &value)
{
    return unsignedValue(unwrapped(value)) == 1u;
}

void DesktopPortal::read(const QString &key, bool legacy)
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_options.service, settingsPath, settingsInterface,
                                                       legacy ? QStringLiteral("Read") : QStringLiteral("ReadOne"));
    call << appearance << key;
    auto *watcher = new QDBusPendingCallWatcher(m_options.connection.asyncCall(call), this);
    // A change signalled while the read was on its way is newer than the read's answer.
    const bool dark = key == colorSchemeKey;
    const quint64 generation = dark ? m_darkChanges : m_motionChanges;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key, legacy, dark, generation](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isError()) {
            // Portals before version 2 of the interface have only Read.
            if (!legacy && reply.error().type() == QDBusError::UnknownMethod)
                read(key, true);
            return;
        }
        if (generation != (dark ? m_darkChanges : m_motionChanges))
            return;
        apply(key, reply.value().variant());
    });
}

void DesktopPortal::settingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value)
{
    if (nameSpace != appearance)
        return;
    if (key == colorSchemeKey)
        ++m_darkChanges;
    else if (key == reducedMotionKey)
        ++m_motionChanges;
    apply(key, value.variant());
}

void DesktopPortal::apply(const QString &key, const QVariant &value)
{
    if (key == colorSchemeKey && !m_darkFixed)
        setDark(darkFromColorScheme(value));
    else if (key == reducedMotionKey && !m_motionFixed)
        setReduceMotion(reduceFromReducedMotion(value));
}

void DesktopPortal::setDark(bool dark)
{
    if (m_dark == dark)
        return;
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
