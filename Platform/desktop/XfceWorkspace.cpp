/*
 * Reads and writes Xfce's background settings over D-Bus, keeping a local copy of them in
 * m_properties. The constructor subscribes to changes and then fills the copy; signals, direct
 * reads and accepted writes update it afterwards. Setting a picture prepares a scaled file and
 * then stores its path for the shown workspace or for all of them. The same write step serves two
 * background jobs: one carries pictures to further workspaces, the other remakes them when the
 * wanted frame changes. The coroutines hold a QPointer because the object may be destroyed while
 * they are suspended.
 */
#include "Platform/desktop/XfceWorkspace.h"

#include "Platform/Logging.h"
#include "Platform/desktop/PhaseOfHour.h"
#include "Platform/desktop/PreparedPictures.h"
#include "Platform/desktop/X11Desktop.h"
#include "Platform/session/DesktopPortal.h"

#include <QCoroDBusPendingCall>
#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFileInfo>
#include <QImageReader>
#include <QScopeGuard>

namespace Platform {

namespace {

const QString objectPath = QStringLiteral("/org/xfce/Xfconf");
const QString interfaceName = QStringLiteral("org.xfce.Xfconf");
const QString prefix = QStringLiteral("xfce");
// In milliseconds; a blocking read can hold the calling thread for that long.
constexpr int callTimeout = 5000;
// xfdesktop's "zoomed": scaled proportionally to fill the monitor, clipped.
constexpr int zoomedStyle = 5;

QDBusMessage call(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(XfceWorkspace::service, objectPath, interfaceName, method);
    message.setArguments(arguments);
    return message;
}

// Takes a value out of its D-Bus wrapper. Left wrapped, a string would neither convert with
// toString() nor compare equal to the plain value in write().
QVariant plain(const QVariant &value)
{
    if (value.canConvert<QDBusVariant>())
        return value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

XfceWorkspace::XfceWorkspace(QDBusConnection bus, const QByteArray &displayName, QObject *parent)
    : Workspace(parent)
    , m_bus(std::move(bus))
    , m_desktop(new X11Desktop(displayName, this))
{
    connect(&m_frames, &FrameSource::changed, this, &XfceWorkspace::appearanceChanged);
    connect(m_desktop, &X11Desktop::screensChanged, this, &Workspace::screensChanged);
    connect(m_desktop, &X11Desktop::currentDesktopChanged, this, &Workspace::activeSpaceChanged);
    connect(m_desktop, &X11Desktop::desktopCountChanged, this, [this] {
        if (m_spans)
            Platform::spawn(spread(QPointer<XfceWorkspace>(this)));
    });
    // Subscribing comes before readAll(), so a change made between the two still arrives as a
    // signal and is applied over what was read. In the opposite order it would be missed.
    const bool watching = m_bus.connect(service, objectPath, interfaceName, QStringLiteral("PropertyChanged"), this,
                                        SLOT(propertyChanged(QDBusMessage)))
                          && m_bus.connect(service, objectPath, interfaceName, QStringLiteral("PropertyRemoved"), this,
                                           SLOT(propertyRemoved(QDBusMessage)));
    if (!watching)
        qCWarning(lcPlatform, "Xfce's desktop settings can't be watched: %s", qPrintable(m_bus.lastError().message()));
    readAll();
}

XfceWorkspace::~XfceWorkspace() = default;

// For connector HDMI-1 and workspace 2 this gives /backdrop/screen0/monitorHDMI-1/workspace2/. The
// trailing slash matters, as callers append the setting's name directly.
QString XfceWorkspace::backdropPath(const QString &connector, int workspace)
{
    return QStringLiteral("/backdrop/screen0/monitor%1/workspace%2/").arg(connector).arg(workspace);
}

bool XfceWorkspace::isConnected() const
{
    return m_desktop->isConnected() && m_bus.isConnected();
}

// Blocks until xfconf answers. On failure the copy stays as it was, which at construction means
// empty.
void XfceWorkspace::readAll()
{
    const QDBusMessage reply =
        m_bus.call(call(QStringLiteral("GetAllProperties"), {channel, QStringLiteral("/backdrop")}), QDBus::Block,
                   callTimeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCWarning(lcPlatform, "Xfce's desktop settings couldn't be read: %s", qPrintable(reply.errorMessage()));
        return;
    }
    // The dictionary arrives still marshalled, so it is streamed into a map before its values can
    // be unwrapped.
    const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
    QMap<QString, QVariant> all;
    argument >> all;
    m_properties.clear();
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        m_properties.insert(it.key(), plain(it.value()));
}

// Expects channel, property and value, and ignores signals about other channels or about
// properties outside the backdrop settings.
void XfceWorkspace::propertyChanged(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() != 3 || arguments[0].toString() != channel)
        return;
    const QString property = arguments[1].toString();
    if (property.startsWith(QStringLiteral("/backdrop/")))
        m_properties.insert(property, plain(arguments[2]));
}

// Needs no prefix test, because removing a key that the copy lacks does nothing.
void XfceWorkspace::propertyRemoved(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() == 2 && arguments[0].toString() == channel)
        m_properties.remove(arguments[1].toString());
}

// With nothing recorded, the mode counts as on and the missing number converts to 0, so the answer
// is workspace 0. With the mode off and desktop 2 current, it is 2.
int XfceWorkspace::shownWorkspace()
{
    // xfdesktop's own default: one background for all workspaces.
    if (m_properties.value(QStringLiteral("/backdrop/single-workspace-mode"), true).toBool())
        return m_properties.value(QStringLiteral("/backdrop/single-workspace-number")).toInt();
    return m_desktop->currentDesktop();
}

QList<Screen> XfceWorkspace::screens()
{
    return m_desktop->screens();
}

std::optional<QUrl> XfceWorkspace::imageURL(const QString &lastImage, const Screen &screen) const
{
    if (lastImage.isEmpty() || !screen.displayUUID)
        return std::nullopt;
    // A prepared picture is traced back to what it was made from: the entry for this display
    // first, then the one under the empty key. If neither gives a path, the stored file itself is
    // reported.
    if (const auto sources = PreparedPictures::sourcesOf(lastImage)) {
        const QString source = sources->value(*screen.displayUUID, sources->value(QString()));
        if (!source.isEmpty())
            return QUrl::fromLocalFile(source);
    }
    return QUrl::fromLocalFile(lastImage);
}

// Asks xfconf itself and updates the copy with the answer. Which workspace to ask about still
// comes from the copy, through shownWorkspace().
std::optional<QUrl> XfceWorkspace::desktopImageURL(const Screen &screen)
{
    if (screen.connector.isEmpty())
        return std::nullopt;
    const QString property = backdropPath(screen.connector, shownWorkspace()) + QStringLiteral("last-image");
    const QDBusMessage reply = m_bus.call(call(QStringLiteral("GetProperty"), {channel, property}), QDBus::Block,
                                          callTimeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        m_properties.remove(property); // no such property: nothing set there yet
        return std::nullopt;
    }
    const QString lastImage = plain(reply.arguments().constFirst()).toString();
    m_properties.insert(property, lastImage);
    return imageURL(lastImage, screen);
}

// Answers from the copy, without a D-Bus call. The result has one entry per screen in the given
// order, so a screen without a connector gets an empty entry instead of being skipped.
QList<std::optional<QUrl>> XfceWorkspace::announcedImageURLs(const QList<Screen> &screens)
{
    const int workspace = shownWorkspace();
    QList<std::optional<QUrl>> urls;
    for (const Screen &screen : screens) {
        if (screen.connector.isEmpty()) {
            urls.append(std::nullopt);
            continue;
        }
        const QString property = backdropPath(screen.connector, workspace) + QStringLiteral("last-image");
        urls.append(imageURL(m_properties.value(property).toString(), screen));
    }
    return urls;
}

QCoro::Task<> XfceWorkspace::setDesktopImage(QUrl url, Screen screen)
{
    return setPicture(QPointer<XfceWorkspace>(this), std::move(url), std::move(screen));
}

// Prepares the picture once at the monitor's size, then writes the same file to each workspace in
// turn. A failed write ends the set with an error, and workspaces already written keep the new
// picture.
QCoro::Task<> XfceWorkspace::setPicture(QPointer<XfceWorkspace> self, QUrl url, Screen screen)
{
    if (!screen.displayUUID || screen.connector.isEmpty() || screen.frame.isEmpty())
        throw DesktopPictureError::noDisplay();
    const QString prepared = co_await PreparedPictures::prepareScaled(prefix, url, screen.frame.size(), self->frame());
    if (!self)
        throw DesktopPictureError::notSet();

    for (const int workspace : self->workspacesToSet()) {
        auto writing = write(self, backdropPath(screen.connector, workspace), prepared);
        if (!co_await writing)
            throw DesktopPictureError::notSet();
    }

    // Collected from the whole copy, not just this monitor, so that files other monitors and
    // workspaces refer to are kept. write() has already recorded the new picture, so it counts as
    // in use too.
    QSet<QString> inUse;
    for (auto it = self->m_properties.cbegin(); it != self->m_properties.cend(); ++it) {
        if (it.key().endsWith(QStringLiteral("/last-image")))
            inUse.insert(it.value().toString());
    }
    PreparedPictures::removeUnused(prefix, inUse);
}

QList<int> XfceWorkspace::workspacesToSet()
{
    const int shown = shownWorkspace();
    if (!m_spans)
        return {shown};
    QList<int> all;
    for (int workspace = 0; workspace < m_desktop->desktopCount(); ++workspace)
        all.append(workspace);
    // In single-workspace mode the shown number can lie outside the desktop count. With 4 desktops
    // and number 5, the result is 0, 1, 2, 3, 5.
    if (!all.contains(shown))
        all.append(shown);
    return all;
}

// Gives true once both settings hold their values, and false if the object is gone or xfconf
// refuses. Callers rely on true meaning that self is still alive.
QCoro::Task<bool> XfceWorkspace::write(QPointer<XfceWorkspace> self, QString folder, QString picture)
{
    // The style first, so that xfdesktop draws the new picture zoomed at once.
    for (const auto &[key, value] : {std::pair{QStringLiteral("image-style"), QVariant(zoomedStyle)},
                                     std::pair{QStringLiteral("last-image"), QVariant(picture)}}) {
        // A setting already recorded with this value is not sent again: if the style is 5 already,
        // only the picture's path goes out.
        if (self->m_properties.value(folder + key) == value)
            continue;
        QDBusPendingCall pending = self->m_bus.asyncCall(
            call(QStringLiteral("SetProperty"), {channel, folder + key, QVariant::fromValue(QDBusVariant(value))}),
            callTimeout);
        const QDBusMessage reply = co_await pending;
        if (!self)
            co_return false;
        if (reply.type() != QDBusMessage::ReplyMessage) {
            qCWarning(lcPlatform, "Xfce's desktop settings refused the picture: %s", qPrintable(reply.errorMessage()));
            co_return false;
        }
        // Recorded at once, without waiting for the change signal, so that code running next
        // already sees the new value.
        self->m_properties.insert(folder + key, value);
    }
    co_return true;
}

PictureDecoder::Frame XfceWorkspace::frame() const
{
    return m_frames.frame();
}

void XfceWorkspace::followHour(PhaseOfHour *phase)
{
    m_frames.followHour(phase);
}

void XfceWorkspace::followAppearance(DesktopPortal *portal)
{
    m_frames.followAppearance(portal);
}

// At most one reframe() runs at a time. Several changes during a pass leave a single flag set, so
// they lead to one further pass, not one each.
void XfceWorkspace::appearanceChanged()
{
    m_reframeWanted = true;
    if (!m_reframing)
        Platform::spawn(reframe(QPointer<XfceWorkspace>(this)));
}

QCoro::Task<> XfceWorkspace::reframe(QPointer<XfceWorkspace> self)
{
    self->m_reframing = true;
    const auto done = qScopeGuard([self] {
        if (self)
            self->m_reframing = false;
    });
    while (self && self->m_reframeWanted) {
        self->m_reframeWanted = false;
        const PictureDecoder::Frame frame = self->frame();
        const QString ours = PreparedPictures::folder() + QLatin1Char('/');
        const QString suffix = QStringLiteral("last-image");
        // Each background of ours, on every monitor and workspace: what it is made from.
        QList<std::pair<QString, QString>> shown; // folder, picture
        // The list is gathered before anything is awaited, since m_properties can change during a
        // suspension and would invalidate the iterators.
        for (auto it = self->m_properties.cbegin(); it != self->m_properties.cend(); ++it) {
            // The match includes the slash but only the 10 characters of the name are chopped off,
            // so the folder keeps the trailing slash that write() needs.
            if (it.key().endsWith(QLatin1Char('/') + suffix) && it.value().toString().startsWith(ours))
                shown.append({it.key().chopped(suffix.size()), it.value().toString()});
        }
        for (const auto &[folder, picture] : shown) {
            const auto sources = PreparedPictures::sourcesOf(picture);
            const QString source = sources ? sources->value(QString()) : QString();
            if (source.isEmpty())
                continue;
            // The size comes from the prepared file, so backgrounds of monitors that aren't
            // connected now can be remade as well.
            const QSize size = QImageReader(picture).size();
            if (!size.isValid())
                continue;
            QString prepared;
            try {
                auto preparing = PreparedPictures::prepareScaled(prefix, QUrl::fromLocalFile(source), size, frame);
                prepared = co_await preparing;
            } catch (const DesktopPictureError &) {
                continue; // the file is gone or unreadable: the monitor keeps what it shows
            }
            // A newer change makes this frame stale, so the rest of the list is dropped and the
            // outer loop starts over with the current one.
            if (!self || self->m_reframeWanted)
                break;
            if (prepared == picture || self->m_properties.value(folder + suffix).toString() != picture)
                continue; // the same image, or set anew meanwhile
            auto writing = write(self, folder, prepared);
            if (!co_await writing)
                co_return;
        }
    }
}

// Switching this on fills the other workspaces at once. Switching it off leaves their settings as
// they are and stops a running spread() after its current write.
void XfceWorkspace::setSpansDesktops(bool spans)
{
    if (m_spans == spans)
        return;
    m_spans = spans;
    if (spans)
        Platform::spawn(spread(QPointer<XfceWorkspace>(this)));
}

// Copies the stored path instead of preparing the picture again. The shown workspace is in the
// list too, but write() sends nothing for settings that already match.
QCoro::Task<> XfceWorkspace::spread(QPointer<XfceWorkspace> self)
{
    const QString ours = PreparedPictures::folder() + QLatin1Char('/');
    const int shown = self->shownWorkspace();
    const QList<int> workspaces = self->workspacesToSet();
    for (const Screen &screen : self->screens()) {
        if (screen.connector.isEmpty())
            continue;
        const QString picture = self->m_properties.value(backdropPath(screen.connector, shown) + QStringLiteral("last-image")).toString();
        // Backgrounds chosen outside our picture folder are left alone, and a path whose file is
        // gone isn't passed on.
        if (!picture.startsWith(ours) || !QFileInfo::exists(picture))
            continue;
        for (const int workspace : workspaces) {
            auto writing = write(self, backdropPath(screen.connector, workspace), picture);
            // The order of the tests matters: write() gives false when the object is gone, so self
            // is read only while it exists.
            if (!co_await writing || !self->m_spans)
                co_return;
        }
    }
}

} // namespace Platform
