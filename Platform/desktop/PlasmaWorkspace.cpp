/*
 * Reads and sets KDE Plasma's wallpapers by sending the shell a script over D-Bus and parsing the
 * JSON it prints. The same script serves both jobs: without a wallpaper it only lists the
 * desktops, with one it also writes it. Listings are kept in m_desktops, from which
 * announcedImageURLs answers without a call. Startup, a changed config file, changed monitors and
 * a newly registered shell all lead to readLater, which renews that copy. A set prepares a
 * picture, finds the screen's desktop, writes to it and then clears out unused pictures; reframe
 * does the same again when the phase or the appearance changes.
 */
#include "Platform/desktop/PlasmaWorkspace.h"

#include "Platform/Logging.h"
#include "Platform/desktop/DesktopChoice.h"
#include "Platform/desktop/PhaseOfHour.h"
#include "Platform/desktop/PreparedPictures.h"
#include "Platform/desktop/X11Desktop.h"
#include "Platform/session/DesktopPortal.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>

#include <algorithm>

#include <sys/stat.h>

namespace Platform {

namespace {

const QString objectPath = QStringLiteral("/PlasmaShell");
const QString interfaceName = QStringLiteral("org.kde.PlasmaShell");
// Goes both to prepareScaled and to removeUnused; the two have to agree, so that the cleanup looks
// at the same pictures the sets prepare.
const QString prefix = QStringLiteral("plasma");
// The script spells this name out for itself; a change here needs the same change there.
const QString imagePlugin = QStringLiteral("org.kde.image");
// Milliseconds. It also bounds the blocking call in ask(), so a caller there can wait up to five
// seconds for a hung shell.
constexpr int callTimeout = 5000;
// What the bus answers when nobody owns the service name; readFinished takes it as "not started
// yet" and logs nothing.
const QString serviceUnknown = QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown");
// The image plugin's "Scaled and Cropped" (Qt's PreserveAspectCrop).
constexpr int croppedFill = 2;

// Lists every desktop, marking those of the current activity; sets the wallpaper asked
// for on the current desktop of that screen when the screen is still where it was.
const char scriptBody[] = R"js(
var imagePlugin = "org.kde.image";
var current = {};
var ours = desktopsForActivity(currentActivity());
for (var i = 0; i < ours.length; ++i)
    current[ours[i].id] = true;
var isSet = false;
var listed = [];
var all = desktops();
for (var i = 0; i < all.length; ++i) {
    var d = all[i];
    var g = d.screen >= 0 ? screenGeometry(d.screen) : { x: 0, y: 0, width: 0, height: 0 };
    var w = data.wallpaper;
    if (w && current[d.id] === true && d.screen === w.screen && g.x === w.x && g.y === w.y
            && g.width === w.width && g.height === w.height) {
        d.wallpaperPlugin = imagePlugin;
        d.currentConfigGroup = ["Wallpaper", imagePlugin, "General"];
        d.writeConfig("FillMode", w.fillMode);
        d.writeConfig("Image", w.image);
        isSet = true;
    }
    var entry = { screen: d.screen, current: current[d.id] === true, x: g.x, y: g.y, width: g.width,
                  height: g.height, plugin: String(d.wallpaperPlugin), image: "" };
    if (entry.plugin === imagePlugin) {
        d.currentConfigGroup = ["Wallpaper", imagePlugin, "General"];
        entry.image = String(d.readConfig("Image", ""));
    }
    listed.push(entry);
}
print(JSON.stringify({ set: isSet, desktops: listed }));
)js";

// Only builds the call; each caller decides whether to send it blocking or asynchronously, and
// with which timeout.
QDBusMessage evaluate(const QString &script)
{
    QDBusMessage message = QDBusMessage::createMethodCall(PlasmaWorkspace::service, objectPath, interfaceName,
                                                          QStringLiteral("evaluateScript"));
    message.setArguments({script});
    return message;
}

// The script's printed text comes back as the reply's first argument. An error, a reply without
// arguments and unreadable text all end as nullopt after a warning, so callers need no log of
// their own.
std::optional<PlasmaWorkspace::Answer> answerOf(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCWarning(lcPlatform, "Plasma's shell didn't run our script: %s", qPrintable(reply.errorMessage()));
        return std::nullopt;
    }
    auto answer = PlasmaWorkspace::parseAnswer(reply.arguments().constFirst().toString());
    if (!answer)
        qCWarning(lcPlatform, "Plasma's shell gave an answer we can't read");
    return answer;
}

// The file's identity: whether it changed since it was last read.
QByteArray stampOf(const QString &path)
{
    struct stat info {};
    // A file that is missing has an empty stamp, unlike any that exists, so both its removal and
    // its return count as changes.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // The inode tells a replaced file, the size and the time a rewritten one: inode 812, 4096
    // bytes, changed at 100 s and 5 ns gives "812 4096 100.5". The nanoseconds aren't padded,
    // which is enough for a test of equality but not for ordering.
    return QByteArray::number(qulonglong(info.st_ino)) + ' ' + QByteArray::number(qlonglong(info.st_size)) + ' '
           + QByteArray::number(qlonglong(info.st_mtim.tv_sec)) + '.'
           + QByteArray::number(qlonglong(info.st_mtim.tv_nsec));
}

} // namespace

QString PlasmaWorkspace::configPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/plasma-org.kde.plasma.desktop-appletsrc");
}

PlasmaWorkspace::PlasmaWorkspace(QObject *parent)
    : PlasmaWorkspace(Options{QDBusConnection::sessionBus(), isWaylandSession(), {}}, parent)
{
}

PlasmaWorkspace::PlasmaWorkspace(Options options, QObject *parent)
    : Workspace(parent)
    , m_options(std::move(options))
{
    // A new phase or appearance arrives as one signal from m_frames, whichever of the two it was.
    connect(&m_frames, &FrameSource::changed, this, &PlasmaWorkspace::appearanceChanged);
    if (m_options.wayland) {
        watchToolkitScreens();
    } else {
        m_desktop = new X11Desktop(m_options.displayName, this);
        // Virtual desktops share their screen's wallpaper: a switch changes nothing shown.
        connect(m_desktop, &X11Desktop::screensChanged, this, &Workspace::screensChanged);
    }
    // Made for both kinds of session: new monitors change which desktop belongs to which screen,
    // so the kept listing is read again.
    connect(this, &Workspace::screensChanged, this, &PlasmaWorkspace::readLater);

    // The shell writes a wallpaper into its file as soon as it is chosen; the file is
    // replaced, so its folder is watched too.
    const QString config = configPath();
    m_watcher = new QFileSystemWatcher(this);
    // A folder that doesn't exist can't be watched, and on a fresh account it may not be there
    // yet.
    QDir().mkpath(QFileInfo(config).path());
    m_watcher->addPath(QFileInfo(config).path());
    if (QFileInfo::exists(config))
        m_watcher->addPath(config);
    // Taken before the signals are connected, so that the first notice is compared with the file
    // as it was at startup.
    m_configStamp = stampOf(config);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &PlasmaWorkspace::configChanged);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &PlasmaWorkspace::configChanged);

    // Catches a shell that starts after this program or is restarted; the read below finds nobody
    // to answer in the first case.
    auto *shell = new QDBusServiceWatcher(service, m_options.bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(shell, &QDBusServiceWatcher::serviceRegistered, this, &PlasmaWorkspace::readLater);
    // Asynchronous: until its answer arrives m_desktops is unset and announcedImageURLs knows no
    // picture.
    readLater();
}

PlasmaWorkspace::~PlasmaWorkspace() = default;

// On X11 both the bus and the X connection must be up. On Wayland m_desktop stays null and the bus
// alone decides.
bool PlasmaWorkspace::isConnected() const
{
    return m_options.bus.isConnected() && (!m_desktop || m_desktop->isConnected());
}

QList<Screen> PlasmaWorkspace::screens()
{
    return m_desktop ? m_desktop->screens() : toolkitScreens();
}

QList<Screen> PlasmaWorkspace::toolkitScreens()
{
    QList<Screen> screens;
    // QScreen needs a graphical application; under a plain QCoreApplication there are no monitors
    // to tell.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return screens;
    const QScreen *primary = QGuiApplication::primaryScreen();
    for (const QScreen *screen : QGuiApplication::screens()) {
        Screen s;
        s.connector = screen->name();
        s.name = screen->model().isEmpty() ? screen->name() : screen->model();
        // In Qt's device-independent pixels, which pixelSize turns into real ones.
        s.frame = screen->geometry();
        s.isPrimary = screen == primary;
        s.displayUUID = outputUUID(screen->name(), screen->manufacturer(), screen->model(), screen->serialNumber());
        // The primary screen goes first; the others keep Qt's order.
        if (s.isPrimary)
            screens.prepend(s);
        else
            screens.append(s);
    }
    return screens;
}

void PlasmaWorkspace::watchToolkitScreens()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app) {
        qCWarning(lcPlatform, "Plasma on Wayland tells its monitors only to a graphical program");
        return;
    }
    // Qt drops these connections when the screen or this object is destroyed, so a removed screen
    // needs no disconnecting.
    const auto watch = [this](QScreen *screen) {
        connect(screen, &QScreen::geometryChanged, this, &Workspace::screensChanged);
    };
    for (QScreen *screen : QGuiApplication::screens())
        watch(screen);
    // A screen plugged in later has to be watched as well, or its later changes of mode or place
    // would go unnoticed.
    connect(app, &QGuiApplication::screenAdded, this, [this, watch](QScreen *screen) {
        watch(screen);
        emit screensChanged();
    });
    connect(app, &QGuiApplication::screenRemoved, this, &Workspace::screensChanged);
    connect(app, &QGuiApplication::primaryScreenChanged, this, &Workspace::screensChanged);
}

// The size to prepare a picture in. On X11 the frame is used as it is; on Wayland it is multiplied
// by the scale of the QScreen with the same connector, so 1536×864 at 1.25 gives 1920×1080.
QSize PlasmaWorkspace::pixelSize(const Screen &screen) const
{
    if (m_desktop)
        return screen.frame.size();
    for (const QScreen *shown : QGuiApplication::screens()) {
        if (shown->name() == screen.connector)
            return (QSizeF(screen.frame.size()) * shown->devicePixelRatio()).toSize();
    }
    // The screen was unplugged since it was listed: its unscaled size is the best still known.
    return screen.frame.size();
}

// The input is put before the script as a JSON literal, so quotes and backslashes in a path arrive
// escaped and can't end the string early. With no wallpaper the literal is {}, data.wallpaper is
// undefined and the script writes nothing.
QString PlasmaWorkspace::script(const std::optional<Wallpaper> &wallpaper)
{
    QJsonObject data;
    if (wallpaper) {
        // Screen number and geometry travel along so that the script can check, at the moment of
        // writing, that the desktop is still in its place.
        data.insert(QStringLiteral("wallpaper"),
                    QJsonObject{{QStringLiteral("screen"), wallpaper->screen},
                                {QStringLiteral("x"), wallpaper->geometry.x()},
                                {QStringLiteral("y"), wallpaper->geometry.y()},
                                {QStringLiteral("width"), wallpaper->geometry.width()},
                                {QStringLiteral("height"), wallpaper->geometry.height()},
                                {QStringLiteral("fillMode"), croppedFill},
                                {QStringLiteral("image"), wallpaper->image}});
    }
    QByteArray json = QJsonDocument(data).toJson(QJsonDocument::Compact);
    // JSON takes these two line separators raw inside strings; older JavaScript doesn't.
    json.replace("\xE2\x80\xA8", "\\u2028").replace("\xE2\x80\xA9", "\\u2029");
    return QStringLiteral("var data = ") + QString::fromUtf8(json) + QStringLiteral(";\n")
           + QString::fromUtf8(scriptBody);
}

// Desktops of the current activity go into `desktops`; the images of every activity go into
// `inUse`. Text that isn't a JSON object with a "desktops" array gives nullopt, while a missing
// "set" counts as false.
std::optional<PlasmaWorkspace::Answer> PlasmaWorkspace::parseAnswer(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.trimmed().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    if (!object.value(QStringLiteral("desktops")).isArray())
        return std::nullopt;
    Answer answer;
    answer.set = object.value(QStringLiteral("set")).toBool();
    for (const QJsonValue &value : object.value(QStringLiteral("desktops")).toArray()) {
        const QJsonObject entry = value.toObject();
        if (!entry.value(QStringLiteral("current")).toBool())
            continue;
        Desktop desktop;
        // A missing number becomes -1, the same as a desktop shown on no screen, which
        // desktopsOfScreens passes over.
        desktop.screen = entry.value(QStringLiteral("screen")).toInt(-1);
        // Read as doubles and rounded, because toInt would give 0 for a number with a fraction.
        desktop.geometry = QRect(qRound(entry.value(QStringLiteral("x")).toDouble()),
                                 qRound(entry.value(QStringLiteral("y")).toDouble()),
                                 qRound(entry.value(QStringLiteral("width")).toDouble()),
                                 qRound(entry.value(QStringLiteral("height")).toDouble()));
        desktop.plugin = entry.value(QStringLiteral("plugin")).toString();
        desktop.image = entry.value(QStringLiteral("image")).toString();
        answer.desktops.append(desktop);
    }
    // Pictures of ours that desktops of other activities show are still in use.
    for (const QJsonValue &value : object.value(QStringLiteral("desktops")).toArray()) {
        // Kept as the shell spells them, path or URL; setPicture turns them into paths before
        // comparing.
        const QString image = value.toObject().value(QStringLiteral("image")).toString();
        if (!image.isEmpty())
            answer.inUse.insert(image);
    }
    return answer;
}

// Gives for each screen the index of its desktop, or -1. Equal geometry decides first. What is
// left is paired by position, for when the shell and the screen list measure differently: screens
// 1920 wide at x 0 and 1920 match no desktops 1536 wide at x 0 and 1536, yet left still goes with
// left and right with right.
QList<int> PlasmaWorkspace::desktopsOfScreens(const QList<Desktop> &desktops, const QList<Screen> &screens)
{
    QList<int> found(screens.size(), -1);
    QList<bool> taken(desktops.size(), false);
    const auto usable = [&](qsizetype d) {
        // Desktops on no screen get an empty geometry from the script, and a desktop already given
        // away can't be given twice.
        return !taken[d] && desktops[d].screen >= 0 && !desktops[d].geometry.isEmpty();
    };
    for (qsizetype s = 0; s < screens.size(); ++s) {
        for (qsizetype d = 0; d < desktops.size(); ++d) {
            if (usable(d) && desktops[d].geometry == screens[s].frame) {
                found[s] = int(d);
                // Two mirrored screens have the same frame; without this both would claim the
                // first desktop that fits.
                taken[d] = true;
                break;
            }
        }
    }
    QList<qsizetype> screensLeft, desktopsLeft;
    for (qsizetype s = 0; s < screens.size(); ++s) {
        if (found[s] < 0)
            screensLeft.append(s);
    }
    for (qsizetype d = 0; d < desktops.size(); ++d) {
        if (usable(d))
            desktopsLeft.append(d);
    }
    // With unequal numbers the order says nothing about which belongs to which, so only the exact
    // matches stand.
    if (screensLeft.isEmpty() || screensLeft.size() != desktopsLeft.size())
        return found;
    // Top to bottom, then left to right. Both lists must be sorted by the same rule, as they are
    // then paired by position.
    const auto byCorner = [](const QRect &a, const QRect &b) {
        return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
    };
    std::sort(screensLeft.begin(), screensLeft.end(),
              [&](qsizetype a, qsizetype b) { return byCorner(screens[a].frame, screens[b].frame); });
    std::sort(desktopsLeft.begin(), desktopsLeft.end(),
              [&](qsizetype a, qsizetype b) { return byCorner(desktops[a].geometry, desktops[b].geometry); });
    for (qsizetype i = 0; i < screensLeft.size(); ++i)
        found[screensLeft[i]] = int(desktopsLeft[i]);
    return found;
}

// One entry per screen, in the order given. nullopt means unknown: no desktop found, no display
// UUID, or no image named by the shell. A picture prepared here is traced back to the file it was
// made from, so callers see what was chosen and not the prepared copy.
QList<std::optional<QUrl>> PlasmaWorkspace::imageURLs(const QList<Desktop> &desktops,
                                                      const QList<Screen> &screens) const
{
    const QList<int> found = desktopsOfScreens(desktops, screens);
    QList<std::optional<QUrl>> urls;
    for (qsizetype s = 0; s < screens.size(); ++s) {
        const Screen &screen = screens[s];
        if (found[s] < 0 || !screen.displayUUID) {
            urls.append(std::nullopt);
            continue;
        }
        const Desktop &desktop = desktops[found[s]];
        if (desktop.plugin != imagePlugin) {
            // A slideshow, a colour…: another program's picture.
            QUrl other;
            other.setScheme(QStringLiteral("plasma-wallpaper"));
            // A slideshow, for example, becomes plasma-wallpaper:org.kde.slideshow: no file to
            // open, but a value that differs from every image and from other plugins.
            other.setPath(desktop.plugin);
            urls.append(other);
            continue;
        }
        if (desktop.image.isEmpty()) {
            urls.append(std::nullopt);
            continue;
        }
        // The shell's setting may hold a bare path or a URL; both have to end as a URL.
        const QUrl image = desktop.image.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(desktop.image)
                                                                      : QUrl(desktop.image);
        if (image.isLocalFile()) {
            if (const auto sources = PreparedPictures::sourcesOf(image.toLocalFile())) {
                // The display's own source comes first, then the fallback entry. When neither
                // names a file, the image itself is reported below.
                const QString source = sources->value(*screen.displayUUID, sources->value(QString()));
                if (!source.isEmpty()) {
                    urls.append(QUrl::fromLocalFile(source));
                    continue;
                }
            }
        }
        urls.append(image);
    }
    return urls;
}

// Blocks the calling thread until the shell answers or the timeout ends. A failed call leaves the
// earlier listing in m_desktops.
std::optional<PlasmaWorkspace::Answer> PlasmaWorkspace::ask(const std::optional<Wallpaper> &wallpaper)
{
    const std::optional<Answer> answer =
        answerOf(m_options.bus.call(evaluate(script(wallpaper)), QDBus::Block, callTimeout));
    if (answer)
        m_desktops = answer->desktops;
    return answer;
}

std::optional<QUrl> PlasmaWorkspace::desktopImageURL(const Screen &screen)
{
    return desktopImageURLs({screen}).value(0);
}

QList<std::optional<QUrl>> PlasmaWorkspace::desktopImageURLs(const QList<Screen> &screens)
{
    const std::optional<Answer> answer = ask(std::nullopt);
    // Still one entry per screen, all unknown, so that callers can go by index.
    if (!answer)
        return QList<std::optional<QUrl>>(screens.size());
    return imageURLs(answer->desktops, screens);
}

// Answers at once from the last listing, which may be older than what the shell shows now;
// desktopImageURLs asks the shell instead.
QList<std::optional<QUrl>> PlasmaWorkspace::announcedImageURLs(const QList<Screen> &screens)
{
    if (!m_desktops)
        return QList<std::optional<QUrl>>(screens.size());
    return imageURLs(*m_desktops, screens);
}

void PlasmaWorkspace::configChanged()
{
    const QString config = configPath();
    // QFileSystemWatcher forgets a file that is removed or replaced, so the new one must be added
    // again, or later writes in place would be missed.
    if (QFileInfo::exists(config) && !m_watcher->files().contains(config))
        m_watcher->addPath(config);
    const QByteArray stamp = stampOf(config);
    // The folder's signal comes for its other files too, and one save can signal twice; only a
    // changed stamp is worth a call to the shell.
    if (stamp == m_configStamp)
        return;
    m_configStamp = stamp;
    readLater();
}

// At most one read is under way. Requests made meanwhile, however many, are folded into one more
// read after it.
void PlasmaWorkspace::readLater()
{
    if (m_reading) {
        m_readAgain = true;
        return;
    }
    m_readAgain = false;
    // Owned by this object, so a destroyed workspace gets no late answer.
    m_reading = new QDBusPendingCallWatcher(m_options.bus.asyncCall(evaluate(script(std::nullopt)), callTimeout), this);
    connect(m_reading, &QDBusPendingCallWatcher::finished, this, &PlasmaWorkspace::readFinished);
}

void PlasmaWorkspace::readFinished(QDBusPendingCallWatcher *watcher)
{
    // Deleted later, not now, because this runs inside the watcher's own signal; its reply is
    // still read below.
    watcher->deleteLater();
    // Must come before the readLater at the end, which would otherwise take this read as still
    // running and only set the flag again.
    m_reading = nullptr;
    const QDBusMessage reply = watcher->reply();
    // A shell that isn't there yet is read once it appears.
    if (reply.type() == QDBusMessage::ReplyMessage || reply.errorName() != serviceUnknown) {
        // A failed or unreadable answer keeps the earlier listing.
        if (const std::optional<Answer> answer = answerOf(reply))
            m_desktops = answer->desktops;
    }
    // The running read may have been answered before the change that asked again, so its listing
    // can't be relied on for it.
    if (m_readAgain)
        readLater();
}

PictureDecoder::Frame PlasmaWorkspace::frame() const
{
    return m_frames.frame();
}

void PlasmaWorkspace::followHour(PhaseOfHour *phase)
{
    m_frames.followHour(phase);
}

void PlasmaWorkspace::followAppearance(DesktopPortal *portal)
{
    m_frames.followAppearance(portal);
}

// The wish is noted before the check: a running reframe sees it at its next look and starts over,
// so two never set pictures side by side.
void PlasmaWorkspace::appearanceChanged()
{
    m_reframeWanted = true;
    if (!m_reframing)
        spawn(reframe(QPointer<PlasmaWorkspace>(this)));
}

// Composes the shown pictures again for the present frame, screen by screen. It is static and
// holds a QPointer because the workspace can be destroyed while it waits; self is tested after
// each wait before it is used.
QCoro::Task<> PlasmaWorkspace::reframe(QPointer<PlasmaWorkspace> self)
{
    // A QCoro task runs at once up to its first wait, so self is still alive here and the mark is
    // set before appearanceChanged returns.
    self->m_reframing = true;
    // Clears the mark on every way out, including the early return and an exception; left set, it
    // would stop all later re-compositions.
    const auto done = qScopeGuard([self] {
        if (self)
            self->m_reframing = false;
    });
    while (self && self->m_reframeWanted) {
        // Cleared before the frame is read, so that a change arriving afterwards brings another
        // round with the newer frame.
        self->m_reframeWanted = false;
        const PictureDecoder::Frame frame = self->frame();
        QDBusPendingCall listing = self->m_options.bus.asyncCall(evaluate(script(std::nullopt)), callTimeout);
        const QDBusMessage listed = co_await listing;
        if (!self)
            co_return;
        const std::optional<Answer> answer = answerOf(listed);
        // Without a listing this round is over; the loop ends unless another change came in the
        // meantime.
        if (!answer)
            continue;
        const QList<Screen> screens = self->screens();
        const QList<int> indices = desktopsOfScreens(answer->desktops, screens);
        for (qsizetype i = 0; i < screens.size(); ++i) {
            const Screen &screen = screens[i];
            const int index = indices.value(i, -1);
            if (index < 0 || !screen.displayUUID)
                continue;
            const QString image = answer->desktops[index].image;
            // A URL that isn't a local file gives an empty path here.
            const QString shown = image.startsWith(QLatin1Char('/')) ? image : QUrl(image).toLocalFile();
            const auto sources = PreparedPictures::sourcesOf(shown);
            const QString source = sources ? sources->value(*screen.displayUUID, sources->value(QString())) : QString();
            if (source.isEmpty())
                continue; // not ours
            try {
                auto preparing =
                    PreparedPictures::prepareScaled(prefix, QUrl::fromLocalFile(source), self->pixelSize(screen), frame);
                const QString prepared = co_await preparing;
                // A newer change makes this picture outdated before it is set: leave the screens
                // and let the outer loop begin again.
                if (!self || self->m_reframeWanted)
                    break;
                if (prepared == shown)
                    continue; // a picture of one image
                // Runs the full set, looking up the desktop afresh, since the user may have
                // switched activity or moved monitors during the preparation.
                auto setting = setPicture(self, QUrl::fromLocalFile(source), screen);
                co_await setting;
            } catch (const DesktopPictureError &) {
                // The file is gone or the shell refused: the desktop keeps what it shows.
            }
            // Tested after a failure as well; one screen that fails doesn't keep the next from
            // being tried.
            if (!self || self->m_reframeWanted)
                break;
        }
    }
}

// Not a coroutine itself: it hands everything to the static one, which keeps a QPointer and so
// notices when the workspace is gone.
QCoro::Task<> PlasmaWorkspace::setDesktopImage(QUrl url, Screen screen)
{
    return setPicture(QPointer<PlasmaWorkspace>(this), std::move(url), std::move(screen));
}

// Prepares, lists, writes, then cleans up. Each failure is thrown as a DesktopPictureError, also
// when the workspace is destroyed during a wait; cleanup is reached only after the shell confirmed
// the write.
QCoro::Task<> PlasmaWorkspace::setPicture(QPointer<PlasmaWorkspace> self, QUrl url, Screen screen)
{
    // The UUID ties a prepared picture to its display, and an empty frame gives no size to prepare
    // it in.
    if (!screen.displayUUID || screen.frame.isEmpty())
        throw DesktopPictureError::noDisplay();
    // Done before the listing, so that the slow part doesn't lie between finding the desktop and
    // writing to it.
    const QString prepared = co_await PreparedPictures::prepareScaled(prefix, url, self->pixelSize(screen), self->frame());
    if (!self)
        throw DesktopPictureError::notSet();

    // Which desktop shows on the screen now.
    QDBusPendingCall listing = self->m_options.bus.asyncCall(evaluate(script(std::nullopt)), callTimeout);
    const QDBusMessage listed = co_await listing;
    if (!self)
        throw DesktopPictureError::notSet();
    const std::optional<Answer> before = answerOf(listed);
    if (!before)
        throw DesktopPictureError::notSet();
    const int index = desktopsOfScreens(before->desktops, {screen}).value(0, -1);
    if (index < 0) {
        qCWarning(lcPlatform, "Plasma's shell has no desktop on %s", qPrintable(screen.connector));
        throw DesktopPictureError::notSet();
    }
    const Desktop &desktop = before->desktops[index];

    // Sends the geometry the shell itself has just listed, not the screen's frame: the script
    // compares it with screenGeometry, and the two can differ when the desktop was matched by
    // position.
    QDBusPendingCall setting = self->m_options.bus.asyncCall(
        evaluate(script(Wallpaper{desktop.screen, desktop.geometry, QUrl::fromLocalFile(prepared).toString()})),
        callTimeout);
    const QDBusMessage set = co_await setting;
    if (!self)
        throw DesktopPictureError::notSet();
    const std::optional<Answer> after = answerOf(set);
    if (!after)
        throw DesktopPictureError::notSet();
    // This listing was made in the same run as the write, so it already holds the new image. It is
    // kept even when nothing was set, being the newest known.
    self->m_desktops = after->desktops;
    // The shell ran the script, but no current desktop had that screen number and geometry any
    // more, so nothing was written.
    if (!after->set) {
        qCWarning(lcPlatform, "Plasma's desktop on %s moved while its picture was set", qPrintable(screen.connector));
        throw DesktopPictureError::notSet();
    }

    QSet<QString> inUse;
    // Covers the desktops of other activities too, whose pictures would otherwise vanish before
    // the user switches back. Paths and file URLs are brought to one form; remote images are left
    // out, as they are no files of ours.
    for (const QString &image : after->inUse) {
        const QUrl shown = image.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(image) : QUrl(image);
        if (shown.isLocalFile())
            inUse.insert(shown.toLocalFile());
    }
    // The picture just set is among those in use, because the script reads each image back after
    // writing. Cleaning up before the write would lack it.
    PreparedPictures::removeUnused(prefix, inUse);
}

} // namespace Platform
