/*
 * Gives each monitor its own picture on a desktop that has a single background: the pictures are
 * composed onto one canvas, written as a light and a dark file, and named in GNOME's settings with
 * the option "spanned". Screens come from Mutter over D-Bus on Wayland, from X11Desktop otherwise.
 * Sets and changes of the hour's phase both go through setPictures, which queues behind the write
 * before it, reads back what the monitors show, composes in the background unless the files exist,
 * and writes the keys last. Reading goes from the key to the composed file to the sources recorded
 * with it.
 */
#include "Platform/desktop/GnomeWorkspace.h"

#include "Platform/Logging.h"
#include "Platform/desktop/DesktopChoice.h"
#include "Platform/desktop/PhaseOfHour.h"
#include "Platform/desktop/PreparedPictures.h"
#include "Platform/desktop/X11Desktop.h"
#include "Platform/pictures/PictureScaling.h"

#include <QDBusArgument>
#include <QDBusReply>
#include <QFileInfo>
#include <QPainter>
#include <QScopeGuard>

// GLib's headers use Qt's `signals` keyword as a field name.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace Platform {

namespace {

const char backgroundSchema[] = "org.gnome.desktop.background";
const char interfaceSchema[] = "org.gnome.desktop.interface";
const QString mutterService = QStringLiteral("org.gnome.Mutter.DisplayConfig");
const QString mutterPath = QStringLiteral("/org/gnome/Mutter/DisplayConfig");
const QString prefix = QStringLiteral("gnome");

// Looks the schema up first because g_settings_new() ends the process when it isn't installed;
// here that gives null. With `found`, the caller takes over the schema reference and must release
// it.
GSettings *settingsFor(const char *id, GSettingsSchema **found = nullptr)
{
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    GSettingsSchema *schema = source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
    if (!schema)
        return nullptr;
    GSettings *settings = g_settings_new_full(schema, nullptr, nullptr);
    if (found)
        *found = schema;
    else
        g_settings_schema_unref(schema);
    return settings;
}

// Null settings read as an empty string. The key must be in the schema, since GLib ends the
// process over an unknown one; the constructor checks the keys that may be absent.
QString stringOf(GSettings *settings, const char *key)
{
    if (!settings)
        return {};
    gchar *value = g_settings_get_string(settings, key);
    const QString text = QString::fromUtf8(value);
    g_free(value);
    return text;
}

// Encoded the same way for writing and comparing, so that setPictures recognises a URI it wrote
// before. A space in the path becomes %20.
QString fileURI(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// The light and dark pictures of one composition, with what each display shows.
struct Composed {
    QImage light;
    QImage dark;
    QMap<QString, QString> sources; // what could be drawn
    QString error;
    bool unreadable = false;
    QString unreadableFile;
    bool followsSun = false; // some file showed its image for the phase
};

// `required` are the pictures that must show: when one can't be decoded, nothing is
// composed. Another that can't (the user's own in a format we don't read, a file since
// deleted) leaves its monitors black.
// With a phase, a file that names the sun's places shows the phase's image in both.
Composed compose(const QList<Screen> &screens, QMap<QString, QString> sources, const QSet<QString> &required,
                 QSize canvas, const QString &phase)
{
    Composed composed;
    composed.light = QImage(canvas, QImage::Format_RGB32);
    composed.light.fill(Qt::black);
    // QImage shares its pixels until one copy is painted on, so the two painters below still draw
    // on separate images.
    composed.dark = composed.light;
    // Each file decoded once, scaled for every monitor that shows it.
    QMap<QString, QList<Screen>> byFile;
    for (const Screen &screen : screens) {
        const QString source = screen.displayUUID ? sources.value(*screen.displayUUID) : QString();
        if (!source.isEmpty())
            byFile[source].append(screen);
    }
    QPainter painter(&composed.light);
    QPainter darkPainter(&composed.dark);
    for (auto it = byFile.cbegin(); it != byFile.cend(); ++it) {
        // One scaled picture serves all monitors of a size: two of 1920x1080 and one of 2560x1440
        // ask the decoder for two sizes.
        QList<QSize> sizes;
        for (const Screen &screen : it.value()) {
            if (!sizes.contains(screen.frame.size()))
                sizes.append(screen.frame.size());
        }
        QString error;
        bool isPhase = false;
        const QList<QImage> pictures =
            decodePictureScaled(it.key(), sizes, &error, PictureDecoder::Frame{false, phase}, nullptr, &isPhase);
        if (pictures.size() != sizes.size()) {
            if (required.contains(it.key())) {
                composed.error = error;
                composed.unreadable = true;
                composed.unreadableFile = it.key();
                return composed;
            }
            // Taken out of the record too, so that reading back gives nothing for these monitors
            // instead of a picture they don't show.
            for (const Screen &screen : it.value())
                sources.remove(*screen.displayUUID);
            continue;
        }
        composed.followsSun = composed.followsSun || isPhase;
        // Files that follow the appearance have a dark image of their own.
        bool hasDark = false;
        const QList<QImage> darkPictures =
            isPhase ? QList<QImage>()
                    : decodePictureScaled(it.key(), sizes, &error, PictureDecoder::Frame{true, {}}, &hasDark);
        // A failed dark decode is no failure of the composition: its reason stays in the local
        // `error`, and the light image is drawn on both canvases.
        const QList<QImage> &dark = hasDark && darkPictures.size() == sizes.size() ? darkPictures : pictures;
        for (const Screen &screen : it.value()) {
            const qsizetype index = sizes.indexOf(screen.frame.size());
            painter.drawImage(screen.frame.topLeft(), pictures.at(index));
            darkPainter.drawImage(screen.frame.topLeft(), dark.at(index));
        }
    }
    painter.end();
    darkPainter.end();
    // Without the files that were dropped above: this is the map written with the composed files
    // and read back by the next set.
    composed.sources = sources;
    return composed;
}

} // namespace

GnomeWorkspace::GnomeWorkspace(QObject *parent)
    : GnomeWorkspace(Options{QDBusConnection::sessionBus(), isWaylandSession(), {}}, parent)
{
}

GnomeWorkspace::GnomeWorkspace(Options options, QObject *parent)
    : Workspace(parent)
    , m_options(std::move(options))
{
    // Finished from the start, so that the first setPictures has nothing to wait for.
    m_lastWrite.setFinished();
    GSettingsSchema *schema = nullptr;
    m_background = settingsFor(backgroundSchema, &schema);
    if (schema) {
        // Remembered because the dark key may be read and written only where the schema has it.
        m_hasDarkKey = g_settings_schema_has_key(schema, "picture-uri-dark");
        g_settings_schema_unref(schema);
    } else {
        qCWarning(lcPlatform, "GNOME's background settings are not installed; no desktop pictures can be set");
    }
    GSettingsSchema *appearance = nullptr;
    m_interface = settingsFor(interfaceSchema, &appearance);
    if (appearance) {
        if (!g_settings_schema_has_key(appearance, "color-scheme")) {
            // The colour scheme is the one key read from these settings. Without it they are let
            // go, and shownURI takes the light picture.
            g_object_unref(m_interface);
            m_interface = nullptr;
        }
        g_settings_schema_unref(appearance);
    }

    if (m_options.wayland) {
        m_options.bus.connect(mutterService, mutterPath, mutterService, QStringLiteral("MonitorsChanged"), this,
                              SLOT(monitorsChanged()));
    } else {
        m_desktop = new X11Desktop(m_options.displayName, this);
        connect(m_desktop, &X11Desktop::screensChanged, this, &Workspace::screensChanged);
        // GNOME has one background for every workspace: a workspace switch changes nothing.
    }
}

// A set still in flight can outlive the workspace: it holds a QPointer and checks it after each
// wait.
GnomeWorkspace::~GnomeWorkspace()
{
    if (m_background)
        g_object_unref(m_background);
    if (m_interface)
        g_object_unref(m_interface);
}

// The connection that tells of the screens decides: the X display where there is one, the session
// bus on Wayland.
bool GnomeWorkspace::isConnected() const
{
    if (m_desktop)
        return m_desktop->isConnected();
    return m_options.bus.isConnected();
}

// Mutter is asked on first use and its answer kept until the monitors change. A failed read keeps
// nothing, so this call returns an empty list and the next one asks again.
QList<Screen> GnomeWorkspace::screens()
{
    if (m_desktop)
        return m_desktop->screens();
    if (!m_mutterScreens)
        readMutter();
    return m_mutterScreens.value_or(QList<Screen>());
}

void GnomeWorkspace::monitorsChanged()
{
    // Dropped before the signal, so that a listener calling screens() from its slot gets the new
    // layout.
    m_mutterScreens.reset();
    emit screensChanged();
}

// Blocks the calling thread until Mutter answers, for five seconds at most.
void GnomeWorkspace::readMutter()
{
    const QDBusMessage reply = m_options.bus.call(
        QDBusMessage::createMethodCall(mutterService, mutterPath, mutterService, QStringLiteral("GetCurrentState")),
        QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCWarning(lcPlatform, "Mutter's display configuration couldn't be read: %s", qPrintable(reply.errorMessage()));
        return; // asked again next time
    }
    m_mutterScreens = mutterScreens(reply);
}

// Joins two lists of the reply: argument 1 has the physical monitors with their modes, argument 2
// places them in the layout by connector. Too short a reply gives no screens.
QList<Screen> GnomeWorkspace::mutterScreens(const QDBusMessage &reply)
{
    const QVariantList arguments = reply.arguments();
    if (arguments.size() < 4)
        return {};
    struct Monitor {
        QString connector, vendor, product, serial, name;
        QSize size;
    };
    QList<Monitor> monitors;
    {
        // QDBusArgument reads forward only, so the fields must be taken in the order of the
        // reply's signature, the unused ones too, and each begin needs its matching end.
        const QDBusArgument list = arguments.at(1).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            Monitor monitor;
            list.beginStructure();
            list.beginStructure();
            list >> monitor.connector >> monitor.vendor >> monitor.product >> monitor.serial;
            list.endStructure();
            list.beginArray();
            while (!list.atEnd()) {
                QString id;
                int width = 0, height = 0;
                double refresh = 0, preferredScale = 0;
                QList<double> scales;
                QVariantMap properties;
                list.beginStructure();
                list >> id >> width >> height >> refresh >> preferredScale >> scales >> properties;
                list.endStructure();
                // A monitor with no current mode keeps an empty size, and is passed over when the
                // layout is read.
                if (properties.value(QStringLiteral("is-current")).toBool())
                    monitor.size = QSize(width, height);
            }
            list.endArray();
            QVariantMap properties;
            list >> properties;
            list.endStructure();
            monitor.name = properties.value(QStringLiteral("display-name")).toString();
            monitors.append(monitor);
        }
        list.endArray();
    }
    QVariantMap properties;
    arguments.at(3).value<QDBusArgument>() >> properties;
    // 1: logical pixels (sizes divided by the scale); 2: physical.
    const bool logical = properties.value(QStringLiteral("layout-mode"), 1u).toUInt() != 2;

    QList<Screen> screens;
    qsizetype primaries = 0;
    const QDBusArgument list = arguments.at(2).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        int x = 0, y = 0;
        double scale = 1;
        uint transform = 0;
        bool primary = false;
        QStringList connectors;
        list.beginStructure();
        list >> x >> y >> scale >> transform >> primary;
        list.beginArray();
        while (!list.atEnd()) {
            QString connector, vendor, product, serial;
            list.beginStructure();
            list >> connector >> vendor >> product >> serial;
            list.endStructure();
            connectors.append(connector);
        }
        list.endArray();
        QVariantMap logicalProperties;
        list >> logicalProperties;
        list.endStructure();

        // Monitors that mirror each other share one entry with several connectors; the first one
        // stands for them, so they make a single Screen.
        const auto found = std::find_if(monitors.cbegin(), monitors.cend(), [&](const Monitor &monitor) {
            return !connectors.isEmpty() && monitor.connector == connectors.constFirst();
        });
        if (found == monitors.cend() || found->size.isEmpty())
            continue;
        // Starts as the mode's size in physical pixels. A 3840x2160 mode with transform 1 turns
        // into 2160x3840, and at scale 2 in a logical layout into 1080x1920, the units that x and
        // y are in.
        QSize size = found->size;
        if (transform % 2 == 1)
            size.transpose(); // turned a quarter
        if (logical && scale > 0)
            size = QSize(qRound(size.width() / scale), qRound(size.height() / scale));
        Screen screen;
        screen.displayUUID = outputUUID(found->connector, found->vendor, found->product, found->serial);
        screen.name = !found->name.isEmpty() ? found->name : found->connector;
        screen.connector = found->connector;
        screen.frame = QRect(QPoint(x, y), size);
        screen.isPrimary = primary;
        // Keeps the primary first and the others in Mutter's order: from A, B (primary), C the
        // list grows as A, then B A, then B A C.
        screens.insert(primary ? primaries++ : screens.size(), screen);
    }
    list.endArray();
    return screens;
}

// Follows GNOME's own choice between its two keys. With no dark key or no colour scheme to read,
// the light one counts.
QString GnomeWorkspace::shownURI() const
{
    const bool dark = m_hasDarkKey && stringOf(m_interface, "color-scheme") == u"prefer-dark";
    return stringOf(m_background, dark ? "picture-uri-dark" : "picture-uri");
}

// With `sources` the picture is one of our compositions, and each monitor answers with its own
// file, or with none if it was left black. Without them another program's background is the same
// URL for every identified screen.
std::optional<QUrl> GnomeWorkspace::imageURL(const QString &uri, const std::optional<QMap<QString, QString>> &sources,
                                             const Screen &screen) const
{
    if (uri.isEmpty() || !screen.displayUUID)
        return std::nullopt;
    if (sources) {
        const QString source = sources->value(*screen.displayUUID);
        if (source.isEmpty())
            return std::nullopt;
        return QUrl::fromLocalFile(source);
    }
    return QUrl(uri);
}

std::optional<QUrl> GnomeWorkspace::desktopImageURL(const Screen &screen)
{
    return desktopImageURLs({screen}).value(0);
}

QList<std::optional<QUrl>> GnomeWorkspace::desktopImageURLs(const QList<Screen> &screens)
{
    // GSettings answers from its own copy, which dconf keeps up to date.
    const QString uri = shownURI();
    const QUrl url(uri);
    // Looked up once for the whole list; each screen then picks its entry.
    const std::optional<QMap<QString, QString>> sources =
        url.isLocalFile() ? PreparedPictures::sourcesOf(url.toLocalFile()) : std::nullopt;
    QList<std::optional<QUrl>> urls;
    for (const Screen &screen : screens)
        urls.append(imageURL(uri, sources, screen));
    return urls;
}

// setPictures hands its errors back in the result; a caller setting one screen gets them thrown
// instead.
QCoro::Task<> GnomeWorkspace::setDesktopImage(QUrl url, Screen screen)
{
    QList<Screen> targets;
    targets.append(std::move(screen));
    auto setting = setPictures(QPointer<GnomeWorkspace>(this), std::move(url), std::move(targets));
    const MultipleSet result = co_await setting;
    if (result.failure)
        std::rethrow_exception(result.failure);
}

void GnomeWorkspace::followHour(PhaseOfHour *phase)
{
    if (m_hour)
        disconnect(m_hour, nullptr, this, nullptr);
    // Read from the old source before it is replaced. No source counts as the empty phase, so
    // removing one that had a phase composes again, and a new one with the same phase doesn't.
    const QString before = m_hour ? m_hour->phase() : QString();
    m_hour = phase;
    if (phase)
        connect(phase, &PhaseOfHour::phaseChanged, this, &GnomeWorkspace::phaseChanged);
    if ((phase ? phase->phase() : QString()) != before)
        phaseChanged();
}

void GnomeWorkspace::phaseChanged()
{
    // While a round is running, the flag alone is enough: its loop sees it and goes round again.
    // Several changes during one composition thus cost one more round, not several.
    m_reframeWanted = true;
    if (!m_reframing)
        spawn(reframe(QPointer<GnomeWorkspace>(this)));
}

// Takes `self` by value because the coroutine may outlive the workspace. A QCoro task runs at once
// up to its first wait, so m_reframing is set before phaseChanged can be called again.
QCoro::Task<> GnomeWorkspace::reframe(QPointer<GnomeWorkspace> self)
{
    self->m_reframing = true;
    const auto done = qScopeGuard([self] {
        if (self)
            self->m_reframing = false;
    });
    while (self && self->m_reframeWanted) {
        // Cleared before the wait: a phase change during the composition sets it again, and
        // clearing it afterwards would lose that change.
        self->m_reframeWanted = false;
        // Built step by step: GCC 12 mishandles brace-initialised temporaries in a coroutine.
        const QList<Screen> none;
        auto setting = setPictures(self, std::nullopt, none);
        const MultipleSet set = co_await setting;
        // Only logged: the picture that shows stays until the next change of phase or the next
        // set.
        if (set.failure)
            qCWarning(lcPlatform, "Couldn't show the desktop picture of the hour");
    }
}

// The targets share one composition and one write of the keys, so they are set together or not at
// all.
QCoro::Task<Workspace::MultipleSet> GnomeWorkspace::setDesktopImages(QUrl url, QList<Screen> screens)
{
    return setPictures(QPointer<GnomeWorkspace>(this), std::move(url), std::move(screens));
}

// Without a `url` it composes what already shows again for the current phase, with no targets. The
// parameters are values because they must last across the waits. A DesktopPictureError comes back
// in `failure`, with `set` left empty.
QCoro::Task<Workspace::MultipleSet> GnomeWorkspace::setPictures(QPointer<GnomeWorkspace> self, std::optional<QUrl> url,
                                                               QList<Screen> targets)
{
    MultipleSet result;
    try {
        const bool again = !url; // composed again for the phase
        QString path;
        if (url) {
            if (!url->isLocalFile())
                throw DesktopPictureError::unreadable(url->fileName());
            for (const Screen &screen : std::as_const(targets)) {
                if (!screen.displayUUID || screen.frame.isEmpty())
                    throw DesktopPictureError::noDisplay();
            }
            // Setting no screens succeeds and changes nothing.
            if (targets.isEmpty())
                co_return result;
            if (!self || !self->m_background)
                throw DesktopPictureError::notSet();
            path = url->toLocalFile();
            // An empty recipe counts as an unreadable file, which is reported here without waiting
            // for the writes ahead.
            if (PreparedPictures::fileRecipe(path).isEmpty())
                throw DesktopPictureError::unreadable(path);
        } else if (!self || !self->m_background) {
            co_return result;
        }

        // One write of the keys at a time, each on what the one before wrote: a
        // re-composition never brings back an older set's pictures, nor a set two at once.
        const SharedResult<void> before = self->m_lastWrite;
        SharedResult<void> mine;
        // Takes its place in the queue with no wait since reading `before`. With sets A, B and C,
        // B waits for A's result and C for B's.
        self->m_lastWrite = mine;
        // Finishes on every way out, throws included, so that a failed set doesn't hold up the
        // ones behind it.
        const auto ended = qScopeGuard([mine]() mutable { mine.setFinished(); });
        co_await before;
        if (!self || !self->m_background)
            throw DesktopPictureError::notSet();

        // Every monitor shows its part of the one picture: the others keep theirs.
        const QList<Screen> all = self->screens();
        // Read after the wait, so that it names what the write before this one left, and the
        // monitors not set here keep those pictures.
        const QString shown = self->shownURI();
        const QUrl shownURL(shown);
        const std::optional<QMap<QString, QString>> current =
            shownURL.isLocalFile() ? PreparedPictures::sourcesOf(shownURL.toLocalFile()) : std::nullopt;
        if (again && !current)
            co_return result; // none of ours
        // A picture of the user's own stays on the monitors we don't set.
        const QString foreign =
            !current && shownURL.isLocalFile() && QFileInfo(shownURL.toLocalFile()).isFile() ? shownURL.toLocalFile()
                                                                                               : QString();
        QMap<QString, QString> sources;
        QSet<QString> required;
        if (!again)
            required.insert(path);
        // Collects what the composition depends on besides the phase: the source files, and each
        // monitor's identity and frame. The file names derive from it, so the same pictures in the
        // same layout lead to files already composed.
        QByteArray recipe;
        QRect bounds;
        QList<Screen> shownOn;
        for (const Screen &screen : all) {
            if (!screen.displayUUID || screen.frame.isEmpty())
                continue;
            const QString id = *screen.displayUUID;
            const bool target = std::any_of(targets.cbegin(), targets.cend(),
                                            [&](const Screen &other) { return other.displayUUID == id; });
            // A target gets the new picture. Another monitor keeps its part of our composition, or
            // the user's own file when the background isn't ours; with neither it stays black.
            QString source = target ? path : (current ? current->value(id) : foreign);
            if (!source.isEmpty()) {
                sources.insert(id, source);
                recipe += PreparedPictures::fileRecipe(source);
                // Composed again, the monitors keep what they show or nothing changes.
                if (again)
                    required.insert(source);
            }
            // A monitor at 1920,0 adds its identity and "@1920,0,2560x1440". Black ones are added
            // too, since they count for the canvas.
            recipe += '\0' + id.toUtf8() + '@' + QByteArray::number(screen.frame.x()) + ','
                      + QByteArray::number(screen.frame.y()) + ',' + QByteArray::number(screen.frame.width()) + 'x'
                      + QByteArray::number(screen.frame.height()) + '\n';
            bounds |= screen.frame;
            shownOn.append(screen);
        }
        // A target can be unplugged while this set waits its turn. Then none of them is set, not
        // just the ones left.
        for (const Screen &screen : std::as_const(targets)) {
            if (!sources.contains(*screen.displayUUID))
                throw DesktopPictureError::noDisplay();
        }
        if (sources.isEmpty())
            co_return result; // no monitor of ours is left to compose
        // GNOME stretches a spanned picture over the whole screen from its top left corner.
        const QSize canvas(bounds.right() + 1, bounds.bottom() + 1);
        // Named by the phase too while the hour counts for it: composed again at the
        // phase's end. One found to follow no sun is named without it from then on.
        const QString phase = self->m_hour ? self->m_hour->phase() : QString();
        const bool byPhase = !phase.isEmpty() && !self->m_withoutSun.contains(recipe);
        // With a phase, each phase has its own pair of files; without one, or for a recipe known
        // to follow no sun, the name stays the same all day.
        const QByteArray named = byPhase ? recipe + "phase:" + phase.toUtf8() + '\n' : recipe;
        QString lightPath = PreparedPictures::pathFor(prefix, named + "light");
        QString darkPath = PreparedPictures::pathFor(prefix, named + "dark");
        const QString plainLight = PreparedPictures::pathFor(prefix, recipe + "light");
        const QString plainDark = PreparedPictures::pathFor(prefix, recipe + "dark");

        // One missing file composes both again, as they come from the same pass.
        if (!QFileInfo::exists(lightPath) || !QFileInfo::exists(darkPath)) {
            // Captures copies and not the workspace, which may be gone before the work is done.
            SharedResult<Composed> composing = inBackground<Composed>(
                [shownOn, sources, required, canvas, lightPath, darkPath, plainLight, plainDark, phase] {
                    Composed composed = compose(shownOn, sources, required, canvas, phase);
                    // Whether a file follows the sun is known only after decoding, so both pairs
                    // of names go in and the result picks one.
                    const QString light = composed.followsSun ? lightPath : plainLight;
                    const QString dark = composed.followsSun ? darkPath : plainDark;
                    if (composed.error.isEmpty()
                        && (!PreparedPictures::write(light, composed.light, composed.sources, &composed.error)
                            || !PreparedPictures::write(dark, composed.dark, composed.sources, &composed.error))) {
                        // The prefix also keeps the error from being empty if the write gave no
                        // reason, and the checks below go by that.
                        composed.error.prepend(QStringLiteral("write: "));
                    }
                    composed.light = composed.dark = QImage(); // written: not handed back
                    return composed;
                });
            const Composed composed = co_await composing;
            if (!self)
                throw DesktopPictureError::notSet();
            if (!composed.followsSun) {
                lightPath = plainLight;
                darkPath = plainDark;
                // Remembered only after a success: a composition that stopped early may not have
                // reached the file that follows the sun. From then on a new phase finds the plain
                // files and composes nothing.
                if (!phase.isEmpty() && composed.error.isEmpty())
                    self->m_withoutSun.insert(recipe);
            }
            // Kept apart from other failures so that the user's sentence can name the file.
            if (composed.unreadable) {
                qCWarning(lcPlatform, "Couldn't decode a desktop picture: %s", qPrintable(composed.error));
                throw DesktopPictureError::unreadable(composed.unreadableFile);
            }
            if (!composed.error.isEmpty()) {
                qCWarning(lcPlatform, "Couldn't prepare the desktop picture: %s", qPrintable(composed.error));
                throw DesktopPictureError::notSet();
            }
        }
        if (!self || !self->m_background)
            throw DesktopPictureError::notSet();

        GSettings *settings = self->m_background;
        const QString lightURI = fileURI(lightPath);
        const QString darkURI = fileURI(darkPath);
        // What shows already is not written again: every write is a change for GNOME
        // and for whoever watches its keys.
        const bool unchanged = stringOf(settings, "picture-options") == u"spanned"
                               && stringOf(settings, "picture-uri") == lightURI
                               && (!self->m_hasDarkKey || stringOf(settings, "picture-uri-dark") == darkURI);
        if (!unchanged) {
            // One change for GNOME: the three keys together.
            g_settings_delay(settings);
            // Each call returns false when the key isn't writable, for instance because an
            // administrator locked it; one refusal rejects the whole change.
            bool written = g_settings_set_string(settings, "picture-options", "spanned");
            written = g_settings_set_string(settings, "picture-uri", lightURI.toUtf8().constData()) && written;
            if (self->m_hasDarkKey)
                written = g_settings_set_string(settings, "picture-uri-dark", darkURI.toUtf8().constData()) && written;
            if (!written) {
                // Delayed settings read back their pending values, so ones left here would pass
                // for the background shown at the next set.
                g_settings_revert(settings);
                qCWarning(lcPlatform, "GNOME's background settings can't be changed here");
                throw DesktopPictureError::notSet();
            }
            // Settings once delayed stay so for the life of the object: without this call the keys
            // would never reach GNOME.
            g_settings_apply(settings);
            // Waits for the pending writes before the older files are cleared away below.
            g_settings_sync();
        }
        // Reached also when nothing needed writing, since the targets show the picture then too.
        // Composing again has no targets and leaves the list empty.
        for (const Screen &screen : std::as_const(targets))
            result.set.append(*screen.displayUUID);

        QSet<QString> inUse{lightPath, darkPath};
        // Comes last, once the keys name the new pair; until then GNOME may still be showing the
        // old files.
        PreparedPictures::removeUnused(prefix, inUse);
    } catch (const DesktopPictureError &) {
        // By now the guard above has finished this write, so the next in the queue can go on.
        // Other exceptions aren't turned into a result and leave through the task.
        result.failure = std::current_exception();
    }
    co_return result;
}

} // namespace Platform
