/*
 * Shows desktop pictures on the X11 root window and watches the X connection for changes that call
 * for painting again. Setting a picture leads from setPicture through scaledPicture and
 * decodedPicture to a background paint job. Events go from processEvents to activeDesktopChanged
 * or screensChangedSoon, which request a repaint if this process is the painter; repaintLoop then
 * sends the recorded pictures through the same scaling path. Both paths share the picture caches
 * and the tables of running jobs. The coroutines are static and hold a QPointer, so they look at
 * self again after waiting.
 */
#include "Platform/X11Workspace.h"

#include "Platform/Logging.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace Platform {

namespace {

// Pictures scaled for monitors: two monitors on two desktops.
constexpr int scaledPicturesKept = 4;
// How long the last full-size decode is kept for another monitor's size.
constexpr auto originalKept = 10s;

DesktopPictureError notSet()
{
    return DesktopPictureError(DesktopPictureError::Kind::displayServer,
                               QStringLiteral("The desktop picture couldn't be set."));
}

// Only the file name goes into the message: "/pictures/lake.jpg" is reported as "lake.jpg".
DesktopPictureError unreadable(const QString &path)
{
    return DesktopPictureError(DesktopPictureError::Kind::unreadable,
                               QStringLiteral("The picture “%1” couldn't be opened.").arg(QFileInfo(path).fileName()));
}

} // namespace

X11Workspace::X11Workspace(QObject *parent)
    : X11Workspace(QByteArray(), DesktopPictureState::defaultPath(), parent)
{
}

// An empty display name falls back to $DISPLAY. The connection is opened with m_displayName, so
// that member must stay declared before m_connection. Without a connection the object still
// exists: queries return nothing and setting a picture throws.
X11Workspace::X11Workspace(const QByteArray &displayName, const QString &statePath, QObject *parent)
    : Workspace(parent)
    , m_displayName(displayName.isEmpty() ? qgetenv("DISPLAY") : displayName)
    , m_statePath(statePath)
    , m_connection(std::make_unique<X11::Connection>(m_displayName))
{
    if (!m_connection->isValid()) {
        qCWarning(lcPlatform, "No X server answers; there are no screens and no desktop pictures");
        return;
    }
    xcb_connection_t *c = m_connection->get();
    const xcb_window_t root = m_connection->root();
    m_atoms = X11::Atoms::intern(c);

    // Each X client has its own event mask on the root, so this leaves the window manager's alone.
    // Property changes report the current desktop, structure changes the root's new size.
    const std::uint32_t rootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &rootEvents);
    // The reply belongs to xcb's cache and must not be freed. RandR's events are numbered from
    // first_event, which the server assigns; without RandR the base stays -1 and processEvents
    // skips that branch.
    const xcb_query_extension_reply_t *randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr && randr->present) {
        m_randrEventBase = randr->first_event;
        xcb_randr_select_input(c, root,
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE
                                   | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_PROPERTY);
    }
    // An unmapped window to own the painter selection with.
    m_window = xcb_generate_id(c);
    // Override-redirect keeps window managers from managing this window.
    const std::uint32_t overrideRedirect = 1;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    xcb_flush(c);

    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { processEvents(true); });
    // Waiting for a reply reads events off the socket too; those wait in xcb's queue.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { processEvents(false); });

    // This needs both m_atoms and m_window, so it can't move further up.
    m_isPainter = claimPainter();
    // A new X session shows nothing yet: put back what was recorded for this desktop.
    if (m_isPainter && X11::rootPixmaps(c, root, m_atoms).published == 0)
        requestRepaint();
}

X11Workspace::~X11Workspace()
{
    m_forgetOriginal.cancel();
    // The notifier must not outlive the socket it watches. Left as a child, it would last until
    // the QObject destructor, which runs after m_connection is gone.
    delete m_notifier;
    m_notifier = nullptr;
    // Destroying the owner window frees the painter selection, so another process can claim it at
    // the next desktop change.
    if (isConnected() && m_window != 0) {
        xcb_destroy_window(m_connection->get(), m_window);
        xcb_flush(m_connection->get());
    }
}

bool X11Workspace::isConnected() const
{
    // xcb never clears a connection's error, so once this turns false it stays false for the life
    // of the object.
    return m_connection->isValid() && !xcb_connection_has_error(m_connection->get());
}

int X11Workspace::currentDesktop() const
{
    if (!isConnected())
        return 0;
    return X11::currentDesktop(m_connection->get(), m_connection->root(), m_atoms);
}

QList<Screen> X11Workspace::screens()
{
    if (!isConnected())
        return {};
    return readScreens(m_connection->get(), m_connection->root());
}

std::optional<QUrl> X11Workspace::desktopImageURL(const Screen &screen)
{
    if (!isConnected() || !screen.displayUUID)
        return std::nullopt;
    const X11::RootPixmaps shown = X11::rootPixmaps(m_connection->get(), m_connection->root(), m_atoms);
    if (shown.published == 0)
        return std::nullopt;
    // The number is padded to eight hex digits: pixmap 0x1a00003 gives "x-root-pixmap:0x01a00003".
    if (shown.isForeign()) {
        // A picture another program painted has no file we know of; the pixmap names it.
        return QUrl(QStringLiteral("x-root-pixmap:0x%1").arg(shown.published, 8, 16, QLatin1Char('0')));
    }
    // The record is read anew on each call, so pictures recorded by another process are seen too.
    // A desktop or display missing from it gives an empty path.
    const QString path = DesktopPictureState::read(m_statePath).desktops.value(currentDesktop()).value(*screen.displayUUID);
    if (path.isEmpty())
        return std::nullopt;
    return QUrl::fromLocalFile(path);
}

QCoro::Task<> X11Workspace::setDesktopImage(QUrl url, Screen screen)
{
    return setPicture(QPointer<X11Workspace>(this), std::move(url), std::move(screen));
}

// MARK: Events

void X11Workspace::processEvents(bool readSocket)
{
    // A slot that runs a nested event loop could lead back here; the flag makes the inner call
    // return and leaves the events to the loop already running.
    if (m_processing || !m_connection->isValid())
        return;
    xcb_connection_t *c = m_connection->get();
    if (xcb_connection_has_error(c)) {
        // Disabling the notifier stops the broken socket from waking the event loop over and over,
        // and limits the warning to one.
        if (m_notifier && m_notifier->isEnabled()) {
            qCWarning(lcPlatform, "The connection to the X server broke");
            m_notifier->setEnabled(false);
        }
        return;
    }
    m_processing = true;
    while (xcb_generic_event_t *event = readSocket ? xcb_poll_for_event(c) : xcb_poll_for_queued_event(c)) {
        // The top bit marks events another client sent with SendEvent. Masking it makes both kinds
        // compare equal: 0x9c becomes 0x1c, a PropertyNotify.
        const int type = event->response_type & ~0x80;
        if (type == XCB_PROPERTY_NOTIFY) {
            const auto *e = reinterpret_cast<xcb_property_notify_event_t *>(event);
            if (e->window == m_connection->root() && e->atom == m_atoms.currentDesktop)
                activeDesktopChanged();
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            if (reinterpret_cast<xcb_configure_notify_event_t *>(event)->window == m_connection->root())
                screensChangedSoon();
        } else if (type == XCB_SELECTION_CLEAR) {
            if (reinterpret_cast<xcb_selection_clear_event_t *>(event)->selection == m_atoms.painter)
                m_isPainter = false;
        } else if (m_randrEventBase >= 0
                   && (type == m_randrEventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY
                       || type == m_randrEventBase + XCB_RANDR_NOTIFY)) {
            screensChangedSoon();
        }
        std::free(event);
    }
    m_processing = false;
}

void X11Workspace::activeDesktopChanged()
{
    qCDebug(lcPlatform, "The current desktop changed; painter: %d", int(m_isPainter));
    // The painter may have ended since: whoever asks first takes over.
    if (!m_isPainter)
        m_isPainter = claimPainter();
    if (m_isPainter)
        requestRepaint();
    // The signal goes out whether or not this process is the painter; only the repaint depends on
    // that.
    emit activeSpaceChanged();
}

void X11Workspace::screensChangedSoon()
{
    // One change of the monitors arrives as several events; they make one notification.
    if (m_screensChangePending)
        return;
    m_screensChangePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the work, so that an event arriving while the slots run queues a
            // notification of its own.
            m_screensChangePending = false;
            if (m_isPainter)
                requestRepaint();
            emit screensChanged();
        },
        Qt::QueuedConnection);
}

// Takes the selection only when nobody owns it, then asks for the owner again, because two
// processes can both have seen none. The server handles their requests in turn and the later one
// wins; the earlier one may already have returned true, and then SelectionClear resets its
// m_isPainter in processEvents.
bool X11Workspace::claimPainter()
{
    if (!isConnected() || m_atoms.painter == 0)
        return false;
    xcb_connection_t *c = m_connection->get();
    auto owner = [&] {
        xcb_get_selection_owner_reply_t *reply =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, m_atoms.painter), nullptr);
        const xcb_window_t window = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
        std::free(reply);
        return window;
    };
    const xcb_window_t current = owner();
    if (current == m_window)
        return true;
    if (current != XCB_WINDOW_NONE)
        return false;
    xcb_set_selection_owner(c, m_window, m_atoms.painter, XCB_CURRENT_TIME);
    return owner() == m_window;
}

// MARK: Setting

std::optional<X11Workspace::FileKey> X11Workspace::fileKey(const QString &path)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file passes, while a directory or a
    // missing file gives none.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // With time and size in the key, a file rewritten under the same path normally misses the
    // caches and is decoded anew. The time is one number: 2 s and 5 ns make 2000000005.
    FileKey key;
    key.path = path;
    key.modified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    key.size = qint64(info.st_size);
    return key;
}

// Parameters are taken by value because the coroutine outlives the call that started it. All
// failures reach the awaiting caller as a DesktopPictureError, and the arguments are checked
// before any decoding starts.
QCoro::Task<> X11Workspace::setPicture(QPointer<X11Workspace> self, QUrl url, Screen screen)
{
    if (!url.isLocalFile())
        throw unreadable(url.fileName());
    const QString path = url.toLocalFile();
    if (!screen.displayUUID || screen.frame.isEmpty())
        throw DesktopPictureError(DesktopPictureError::Kind::noDisplay, QStringLiteral("The display is no longer connected."));
    if (!self || !self->isConnected())
        throw notSet();
    const std::optional<FileKey> file = fileKey(path);
    if (!file)
        throw unreadable(path);

    auto scaling = scaledPicture(self, *file, screen.frame.size());
    const Picture picture = co_await scaling;
    if (!self)
        throw notSet();

    X11::Layer layer;
    layer.frame = screen.frame;
    layer.picture = *picture;
    const QByteArray displayName = self->m_displayName;
    const QString statePath = self->m_statePath;
    const QString uuid = *screen.displayUUID;
    // The job captures values and not self, because the object may be destroyed while the job
    // runs.
    SharedResult<X11::PaintResult> painting = inBackground<X11::PaintResult>(
        [displayName, statePath, uuid, path, layer] { return X11::paintSet(displayName, statePath, uuid, path, layer); });
    const X11::PaintResult result = co_await painting;
    if (result.outcome != X11::PaintResult::Outcome::painted) {
        qCWarning(lcPlatform, "Couldn't paint the desktop: %s", qPrintable(result.error));
        throw notSet();
    }
    if (self)
        emit self->rootPainted();
}

QCoro::Task<X11Workspace::Picture> X11Workspace::decodedPicture(QPointer<X11Workspace> self, FileKey file)
{
    if (self->m_original && self->m_original->first == file) {
        self->keepOriginal(file, self->m_original->second);
        co_return self->m_original->second;
    }
    // A decode already running for this file is joined, not repeated: two monitors of different
    // sizes asking together wait for one job.
    if (!self->m_decoding.contains(file)) {
        const QString path = file.path;
        self->m_decoding.insert(file, inBackground<Decoded>([path] {
                                    Decoded decoded;
                                    QImage image = decodePicture(path, &decoded.error);
                                    if (!image.isNull())
                                        decoded.image = std::make_shared<const QImage>(std::move(image));
                                    return decoded;
                                }));
    }
    // A copy, since the first waiter to resume removes the table entry while others may still hold
    // on to the result.
    const SharedResult<Decoded> decoding = self->m_decoding.value(file);
    const Decoded decoded = co_await decoding;
    if (!self)
        throw notSet();
    // Removed before the failure check, so that a later request for an unreadable file tries it
    // again.
    self->m_decoding.remove(file);
    if (!decoded.image) {
        qCWarning(lcPlatform, "Couldn't decode a desktop picture: %s", qPrintable(decoded.error));
        throw unreadable(file.path);
    }
    self->keepOriginal(file, decoded.image);
    co_return decoded.image;
}

// Looks in the cache, then among the running jobs, and decodes only if both miss. Two 1920x1080
// monitors showing the same file therefore share one scaled picture. The caller must have checked
// self, which is used before the first wait.
QCoro::Task<X11Workspace::Picture> X11Workspace::scaledPicture(QPointer<X11Workspace> self, FileKey file, QSize size)
{
    ScaledKey key;
    key.file = file;
    key.size = size;
    if (Picture hit = self->cachedScaled(key))
        co_return hit;
    if (!self->m_scaling.contains(key)) {
        auto decoding = decodedPicture(self, file);
        const Picture original = co_await decoding;
        if (!self)
            throw notSet();
        // Other calls may have run during the decode, so the cache and the table are asked again;
        // one of them may have finished or started this very size.
        if (Picture hit = self->cachedScaled(key))
            co_return hit;
        if (!self->m_scaling.contains(key)) {
            self->m_scaling.insert(key, inBackground<Picture>([original, size] {
                                       return std::make_shared<const QImage>(scaledToFill(*original, size));
                                   }));
        }
    }
    const SharedResult<Picture> scaling = self->m_scaling.value(key);
    const Picture scaled = co_await scaling;
    if (!self)
        throw notSet();
    self->m_scaling.remove(key);
    self->keepScaled(key, scaled);
    co_return scaled;
}

X11Workspace::Picture X11Workspace::cachedScaled(const ScaledKey &key)
{
    for (qsizetype i = 0; i < m_scaled.size(); ++i) {
        if (m_scaled[i].first == key) {
            // A hit moves to the front, which keeps the list in order of use: a hit on C turns A,
            // B, C into C, A, B. keepScaled drops from the back, so the picture unused for longest
            // goes first.
            m_scaled.move(i, 0);
            return m_scaled.front().second;
        }
    }
    return {};
}

void X11Workspace::keepScaled(const ScaledKey &key, const Picture &picture)
{
    // Several waiters on one job arrive here with the same picture; only the first adds it.
    if (cachedScaled(key))
        return;
    m_scaled.prepend({key, picture});
    while (m_scaled.size() > scaledPicturesKept)
        m_scaled.removeLast();
}

void X11Workspace::keepOriginal(const FileKey &file, const Picture &picture)
{
    m_original.emplace(file, picture);
    // The earlier wait is cancelled, or it would drop the picture too soon: kept at 0 s and again
    // at 6 s, it goes at 16 s and not at 10 s.
    m_forgetOriginal.cancel();
    m_forgetOriginal = Cancellation();
    spawn(forgetOriginalLater(QPointer<X11Workspace>(this), m_forgetOriginal));
}

QCoro::Task<> X11Workspace::forgetOriginalLater(QPointer<X11Workspace> self, Cancellation cancellation)
{
    auto sleeping = Platform::sleep(originalKept, cancellation);
    const bool fired = co_await sleeping;
    if (fired && self && !cancellation.isCancelled())
        self->m_original.reset();
}

// MARK: Repainting

void X11Workspace::requestRepaint()
{
    // While a loop runs, a request only sets this flag, so two repaints of this object never
    // overlap.
    m_repaintWanted = true;
    if (m_repainting)
        return;
    m_repainting = true;
    spawn(repaintLoop(QPointer<X11Workspace>(this)));
}

QCoro::Task<> X11Workspace::repaintLoop(QPointer<X11Workspace> self)
{
    // A round that finds the desktop changed under it is tried again, a few times.
    int staleRounds = 0;
    while (self && self->m_repaintWanted) {
        // Cleared before the round, so a request made during it gets another round. Five such
        // requests still make only one.
        self->m_repaintWanted = false;
        auto painting = repaintOnce(self);
        const X11::PaintResult::Outcome outcome = co_await painting;
        if (!self)
            co_return;
        // The first nine stale rounds ask for another, the tenth doesn't. The count covers the
        // whole run of the loop, and other outcomes don't reset it.
        if (outcome == X11::PaintResult::Outcome::stale && ++staleRounds < 10)
            self->m_repaintWanted = true;
    }
    // No wait lies between the last look at m_repaintWanted and this line, so no request can fall
    // in between and be lost.
    if (self)
        self->m_repainting = false;
}

QCoro::Task<X11::PaintResult::Outcome> X11Workspace::repaintOnce(QPointer<X11Workspace> self)
{
    using Outcome = X11::PaintResult::Outcome;
    if (!self->m_isPainter || !self->isConnected())
        co_return Outcome::skipped;
    const int desktop = self->currentDesktop();
    if (X11::rootPixmaps(self->m_connection->get(), self->m_connection->root(), self->m_atoms).isForeign())
        co_return Outcome::skipped; // the user's own picture stays on every desktop
    // This copy of the record goes to paintDesktop along with the layers made from it.
    const QMap<QString, QString> expected = DesktopPictureState::read(self->m_statePath).desktops.value(desktop);
    if (expected.isEmpty())
        co_return Outcome::skipped; // a desktop without pictures of its own keeps what shows

    const QList<Screen> screens = self->screens();
    QList<X11::Layer> layers;
    for (const Screen &screen : screens) {
        if (!screen.displayUUID || !expected.contains(*screen.displayUUID) || screen.frame.isEmpty())
            continue;
        const std::optional<FileKey> file = fileKey(expected.value(*screen.displayUUID));
        if (!file)
            continue; // the file is gone: the monitor keeps what it shows
        Picture picture;
        // A picture that can't be decoded costs only its own monitor. The same exception comes
        // when self has gone, so self is checked right after.
        try {
            auto scaling = scaledPicture(self, *file, screen.frame.size());
            picture = co_await scaling;
        } catch (const DesktopPictureError &) {
        }
        if (!self)
            co_return Outcome::skipped;
        if (!picture)
            continue;
        X11::Layer layer;
        layer.frame = screen.frame;
        layer.picture = *picture;
        layers.append(layer);
    }
    if (layers.isEmpty())
        co_return Outcome::skipped;

    const QByteArray displayName = self->m_displayName;
    const QString statePath = self->m_statePath;
    SharedResult<X11::PaintResult> painting = inBackground<X11::PaintResult>(
        [displayName, statePath, desktop, expected, layers] {
            return X11::paintDesktop(displayName, statePath, desktop, expected, layers);
        });
    const X11::PaintResult result = co_await painting;
    qCDebug(lcPlatform, "Repainting desktop %d: outcome %d", desktop, int(result.outcome));
    if (result.outcome == Outcome::failed)
        qCWarning(lcPlatform, "Couldn't paint the desktop: %s", qPrintable(result.error));
    if (result.outcome == Outcome::painted && self)
        emit self->rootPainted();
    co_return result.outcome;
}

} // namespace Platform
