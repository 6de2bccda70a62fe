/*
 * Puts recorded desktop pictures on the X11 root window and tells which picture each monitor
 * shows. A set and a repaint take the same path: scale the file for each monitor size in the
 * background, then paint one root pixmap from a worker over a separate connection. X events arrive
 * on this object's own connection; they drop the cached screens and root state and, in the one
 * process that owns the painter selection, ask for a repaint. The coroutines hold the object
 * through a QPointer and test it again after each wait, because it can be destroyed meanwhile.
 */
#include "Platform/desktop/X11Workspace.h"

#include "Platform/Logging.h"
#include "Platform/desktop/PhaseOfHour.h"
#include "Platform/session/DesktopPortal.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace Platform {

namespace {

// Pictures scaled for monitors: two monitors on two desktops.
constexpr int scaledPicturesKept = 4;

} // namespace

X11Workspace::X11Workspace(QObject *parent)
    : X11Workspace(QByteArray(), DesktopPictureState::defaultPath(), parent)
{
}

// Null is accepted and stops following, which counts as light. A repaint is asked for only when
// the swap changes the answer of isDark(); later changes arrive through the portal's signal.
void X11Workspace::followAppearance(DesktopPortal *portal)
{
    // Without this the previous portal would go on triggering repaints beside the new one.
    if (m_appearance)
        disconnect(m_appearance, nullptr, this, nullptr);
    // Must be read before m_appearance is replaced, or the comparison below would compare the new
    // portal with itself.
    const bool before = isDark();
    m_appearance = portal;
    if (portal)
        connect(portal, &DesktopPortal::darkChanged, this, &X11Workspace::appearanceChanged);
    if (isDark() != before)
        appearanceChanged();
}

bool X11Workspace::isDark() const
{
    return m_appearance && m_appearance->isDark();
}

void X11Workspace::followHour(PhaseOfHour *phase)
{
    if (m_hour)
        disconnect(m_hour, nullptr, this, nullptr);
    // The whole frame is compared, so replacing one source with another in the same phase costs no
    // repaint.
    const PictureDecoder::Frame before = frame();
    m_hour = phase;
    if (phase)
        connect(phase, &PhaseOfHour::phaseChanged, this, &X11Workspace::appearanceChanged);
    if (frame() != before)
        appearanceChanged();
}

// Which image of a picture file to show. It is part of both cache keys, so a light and a dark
// rendering of one file never stand in for each other. Without a followed hour the phase is an
// empty string.
PictureDecoder::Frame X11Workspace::frame() const
{
    return {isDark(), m_hour ? m_hour->phase() : QString()};
}

// Does nothing when another process is the painter.
void X11Workspace::appearanceChanged()
{
    // Like a desktop switch: the painter shows each recorded picture's other image.
    if (!m_isPainter)
        m_isPainter = claimPainter();
    if (m_isPainter)
        requestRepaint();
}

// The order matters: the atoms and the window must exist before the painter selection can be
// claimed, and root events are selected before the first look at the root, so a change after that
// look is still announced.
X11Workspace::X11Workspace(const QByteArray &displayName, const QString &statePath, QObject *parent)
    : Workspace(parent)
    , m_displayName(displayName.isEmpty() ? qgetenv("DISPLAY") : displayName)
    , m_statePath(statePath)
    , m_connection(std::make_unique<X11::Connection>(m_displayName))
{
    // The object stays usable without a server: isConnected() is false, so queries give empty
    // answers and a set fails with an error.
    if (!m_connection->isValid()) {
        qCWarning(lcPlatform, "No X server answers; there are no screens and no desktop pictures");
        return;
    }
    xcb_connection_t *c = m_connection->get();
    const xcb_window_t root = m_connection->root();
    m_atoms = X11::Atoms::intern(c);

    // Property changes announce desktop switches and new root pixmaps; structure events announce a
    // new size of the root.
    const std::uint32_t rootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &rootEvents);
    const xcb_query_extension_reply_t *randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr && randr->present) {
        // RandR's event numbers are assigned by the server and count from this base. processEvents
        // ignores them while the base is negative.
        m_randrEventBase = randr->first_event;
        xcb_randr_select_input(c, root,
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE
                                   | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_PROPERTY);
    }
    // An unmapped window to own the painter selection with.
    m_window = xcb_generate_id(c);
    // Override-redirect tells a window manager to leave the window alone. It is input-only and
    // never mapped, so nothing of it shows.
    const std::uint32_t overrideRedirect = 1;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    xcb_flush(c);

    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { processEvents(true); });
    // Waiting for a reply reads events off the socket too; those wait in xcb's queue.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { processEvents(false); });

    m_isPainter = claimPainter();
    // A new X session shows nothing yet: put back what was recorded for this desktop.
    if (m_isPainter && X11::rootPixmaps(c, root, m_atoms).published == 0)
        requestRepaint();
}

X11Workspace::~X11Workspace()
{
    // As a child it would otherwise go only in the QObject destructor, after m_connection has
    // closed the descriptor it watches.
    delete m_notifier;
    m_notifier = nullptr;
    // Destroying the window makes the server release the selection, so another process finds it
    // without an owner and can take over painting.
    if (isConnected() && m_window != 0) {
        xcb_destroy_window(m_connection->get(), m_window);
        xcb_flush(m_connection->get());
    }
}

// The first test covers a connection that never opened, the second one that broke later.
bool X11Workspace::isConnected() const
{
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
    // Read again after RandR or the root announced a change (processEvents), not on
    // every call: the helper asks every tick, and each EDID is a round trip.
    if (!m_screens)
        m_screens = readScreens(m_connection->get(), m_connection->root());
    // The cache is an optional, so an empty list of monitors also counts as read and is not asked
    // for again on every call.
    return *m_screens;
}

// When off, scaled pictures live only as long as the set or repaint that uses them, and the next
// one decodes again.
void X11Workspace::setKeepsPictures(bool keeps)
{
    m_keepsPictures = keeps;
    if (!keeps)
        m_scaled.clear();
}

std::optional<QUrl> X11Workspace::desktopImageURL(const Screen &screen)
{
    if (!isConnected() || !screen.displayUUID)
        return std::nullopt;
    return desktopImageURLs({screen}).value(0);
}

QCoro::Task<> X11Workspace::setDesktopImage(QUrl url, Screen screen)
{
    // The work runs on a QPointer, and nothing after the wait touches this object, so it may be
    // destroyed while the picture is being set.
    auto setting = setPictures(QPointer<X11Workspace>(this), std::move(url), {std::move(screen)});
    const MultipleSet result = co_await setting;
    if (result.failure)
        std::rethrow_exception(result.failure);
}

// A DesktopPictureError comes back in the result's failure instead of being thrown;
// setDesktopImage turns it into an exception again.
QCoro::Task<Workspace::MultipleSet> X11Workspace::setDesktopImages(QUrl url, QList<Screen> screens)
{
    return setPictures(QPointer<X11Workspace>(this), std::move(url), std::move(screens));
}

// The caller must have checked the connection. m_vouched carries what was learned last time, which
// keeps a look at an unchanged root to one round trip.
X11::RootState X11Workspace::rootState()
{
    return X11::rootState(m_connection->get(), m_connection->root(), m_atoms, &m_vouched);
}

// Gives one entry per screen in the same order, also when disconnected, so callers can index both
// lists together.
QList<std::optional<QUrl>> X11Workspace::desktopImageURLs(const QList<Screen> &screens)
{
    QList<std::optional<QUrl>> urls;
    if (!isConnected()) {
        urls.resize(screens.size());
        return urls;
    }
    // One look at the root and the record for all of them.
    const X11::RootState state = rootState();
    m_announced = state;
    return imageURLs(state, screens);
}

// The cheap variant for frequent callers: it asks the server only after an announcement or a paint
// has dropped the cached state. Until such an event is processed, the answer is the previous one.
QList<std::optional<QUrl>> X11Workspace::announcedImageURLs(const QList<Screen> &screens)
{
    if (!isConnected())
        return desktopImageURLs(screens);
    // The event loop reads the announcements as they arrive (processEvents).
    if (!m_announced)
        return desktopImageURLs(screens);
    return imageURLs(*m_announced, screens);
}

QList<std::optional<QUrl>> X11Workspace::imageURLs(const X11::RootState &state, const QList<Screen> &screens) const
{
    // The record is read only when the root shows a pixmap of ours; otherwise it says nothing
    // about what is visible.
    const QMap<QString, QString> recorded =
        state.shown.published != 0 && !state.shown.isForeign()
            ? DesktopPictureState::read(m_statePath).desktops.value(state.desktop)
            : QMap<QString, QString>();
    QList<std::optional<QUrl>> urls;
    for (const Screen &screen : screens)
        urls.append(imageURL(state, recorded, screen));
    return urls;
}

std::optional<QUrl> X11Workspace::imageURL(const X11::RootState &state, const QMap<QString, QString> &recorded,
                                           const Screen &screen)
{
    if (!screen.displayUUID || state.shown.published == 0)
        return std::nullopt;
    // The id is padded to eight hex digits: pixmap 0x1a00003 becomes x-root-pixmap:0x01a00003. A
    // newly published id gives a different URL, so callers can notice the change by comparing.
    if (state.shown.isForeign()) {
        // A picture another program painted has no file we know of; the pixmap names it.
        return QUrl(QStringLiteral("x-root-pixmap:0x%1").arg(state.shown.published, 8, 16, QLatin1Char('0')));
    }
    const QString path = recorded.value(*screen.displayUUID);
    if (path.isEmpty())
        return std::nullopt;
    return QUrl::fromLocalFile(path);
}

// MARK: Events

void X11Workspace::processEvents(bool readSocket)
{
    // Listeners of the signals emitted below may run an event loop and come back here. The inner
    // call returns at once and leaves the remaining events to the outer loop.
    if (m_processing || !m_connection->readable(m_notifier))
        return;
    xcb_connection_t *c = m_connection->get();
    m_processing = true;
    // The notifier's call reads the socket; the call before blocking only takes what xcb has
    // already queued. Each event is ours to free.
    while (xcb_generic_event_t *event = readSocket ? xcb_poll_for_event(c) : xcb_poll_for_queued_event(c)) {
        // The top bit only marks an event sent by another client. Masking it makes 0x9c the same
        // as 0x1c, a property change.
        const int type = event->response_type & ~0x80;
        if (type == XCB_PROPERTY_NOTIFY) {
            const auto *e = reinterpret_cast<xcb_property_notify_event_t *>(event);
            // These four properties decide the desktop, the pixmap and whether it is ours. The
            // reset comes before activeDesktopChanged(), so listeners of its signal get a fresh
            // answer.
            if (e->window == m_connection->root()
                && (e->atom == m_atoms.currentDesktop || e->atom == m_atoms.rootPixmap
                    || e->atom == m_atoms.setRootPixmap || e->atom == m_atoms.ourWindows))
                m_announced.reset();
            if (e->window == m_connection->root() && e->atom == m_atoms.currentDesktop)
                activeDesktopChanged();
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            if (reinterpret_cast<xcb_configure_notify_event_t *>(event)->window == m_connection->root()) {
                m_screens.reset();
                screensChangedSoon();
            }
        } else if (type == XCB_SELECTION_CLEAR) {
            // Another client has taken the selection. This process stops repainting until a later
            // claimPainter() finds no owner.
            if (reinterpret_cast<xcb_selection_clear_event_t *>(event)->selection == m_atoms.painter)
                m_isPainter = false;
        } else if (m_randrEventBase >= 0
                   && (type == m_randrEventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY
                       || type == m_randrEventBase + XCB_RANDR_NOTIFY)) {
            // The two RandR events are the base plus 0 and plus 1: with a base of 89, types 89 and
            // 90.
            m_screens.reset();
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
    // Sent whether or not this process paints, and without waiting for the repaint.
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
            // Cleared before the repaint and the signal, so a change that arrives during them
            // queues a notification of its own.
            m_screensChangePending = false;
            if (m_isPainter)
                requestRepaint();
            emit screensChanged();
        },
        Qt::QueuedConnection);
}

// Takes the painter selection only when it is free, and returns whether this process owns it. Each
// question to the server is a blocking round trip.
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
    // Setting the owner has no reply, and another process may have claimed between the two
    // questions, so the server is asked who won. A claim made after this one reaches us as a
    // selection-clear event.
    return owner() == m_window;
}

// MARK: Setting

std::optional<X11Workspace::FileKey> X11Workspace::fileKey(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // Path, modification time and size identify the contents, so a file rewritten in place
    // normally gets a new key and is decoded again. Directories and other non-regular files give
    // none.
    FileKey key;
    key.path = path;
    // Seconds and nanoseconds in one number: 1700000000 s and 5 ns make 1700000000000000005.
    key.modified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    key.size = qint64(info.st_size);
    return key;
}

// All or nothing: one unusable screen fails the whole set before anything is decoded, and the set
// list is filled only once the paint has succeeded. Other exception types pass through to the
// caller.
QCoro::Task<Workspace::MultipleSet> X11Workspace::setPictures(QPointer<X11Workspace> self, QUrl url,
                                                             QList<Screen> screens)
{
    MultipleSet result;
    try {
        if (!url.isLocalFile())
            throw DesktopPictureError::unreadable(url.fileName());
        const QString path = url.toLocalFile();
        QList<QSize> sizes;
        for (const Screen &screen : std::as_const(screens)) {
            if (!screen.displayUUID || screen.frame.isEmpty())
                throw DesktopPictureError::noDisplay();
            // Each size is wanted once: two monitors of 1920x1080 and one of 2560x1440 make two
            // sizes.
            if (!sizes.contains(screen.frame.size()))
                sizes.append(screen.frame.size());
        }
        // No screens is a success with nothing set, but a URL that is not a local file has already
        // failed above.
        if (screens.isEmpty())
            co_return result;
        if (!self || !self->isConnected())
            throw DesktopPictureError::notSet();
        const std::optional<FileKey> file = fileKey(path);
        if (!file)
            throw DesktopPictureError::unreadable(path);

        auto scaling = scaledPictures(self, *file, sizes, self->frame());
        const QList<Picture> pictures = co_await scaling;
        if (!self)
            throw DesktopPictureError::notSet();

        QMap<QString, QString> recorded;
        QList<X11::Layer> layers;
        for (const Screen &screen : std::as_const(screens)) {
            X11::Layer layer;
            layer.frame = screen.frame;
            // The pictures are in the order of sizes, and every screen's size was added there, so
            // the index is found. A missing picture would have thrown earlier.
            layer.picture = *pictures.at(sizes.indexOf(screen.frame.size()));
            layers.append(layer);
            recorded.insert(*screen.displayUUID, path);
        }
        // The worker gets copies and never touches this object, which may be gone before it
        // finishes.
        const QByteArray displayName = self->m_displayName;
        const QString statePath = self->m_statePath;
        SharedResult<X11::PaintResult> painting = inBackground<X11::PaintResult>(
            [displayName, statePath, recorded, layers] { return X11::paintSet(displayName, statePath, recorded, layers); });
        const X11::PaintResult painted = co_await painting;
        // The property events for the new pixmap may not have been read yet; without this,
        // announcedImageURLs() could still answer with the old picture.
        if (self)
            self->m_announced.reset();
        // Every outcome other than painted is an error here; a set is not retried, unlike a
        // repaint.
        if (painted.outcome != X11::PaintResult::Outcome::painted) {
            qCWarning(lcPlatform, "Couldn't paint the desktop: %s", qPrintable(painted.error));
            throw DesktopPictureError::notSet();
        }
        for (const Screen &screen : std::as_const(screens))
            result.set.append(*screen.displayUUID);
        if (self)
            emit self->rootPainted();
    } catch (const DesktopPictureError &) {
        result.failure = std::current_exception();
    }
    co_return result;
}

// Gives one picture per entry of sizes, in that order, or throws. The object must exist on entry,
// since it is used before the first wait.
QCoro::Task<QList<X11Workspace::Picture>> X11Workspace::scaledPictures(QPointer<X11Workspace> self, FileKey file,
                                                                      QList<QSize> sizes, PictureDecoder::Frame frame)
{
    QList<Picture> pictures(sizes.size());
    QList<QSize> missing;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        pictures[i] = self->cachedScaled(ScaledKey{file, sizes[i], frame});
        // Sizes may repeat, but each is decoded once: for A, B, A with only B cached, missing is
        // just A, and its picture fills the first and third places below.
        if (!pictures[i] && !missing.contains(sizes[i]))
            missing.append(sizes[i]);
    }
    if (missing.isEmpty())
        co_return pictures;

    // One run of the decoder for every size still missing; the full picture stays there.
    const DecodeKey key{file, missing, frame};
    // A request for the same file, sizes and frame joins a decode already under way instead of
    // starting a second one.
    if (!self->m_decoding.contains(key)) {
        const QString path = file.path;
        self->m_decoding.insert(key, inBackground<Decoded>([path, missing, frame] {
                                    Decoded decoded;
                                    const QList<QImage> images = decodePictureScaled(
                                        path, missing, &decoded.error,
                                        frame);
                                    for (const QImage &image : images)
                                        decoded.pictures.append(std::make_shared<const QImage>(image));
                                    return decoded;
                                }));
    }
    // Each waiter keeps its own copy of the handle, so whoever resumes first can remove the entry
    // while the others still get the result.
    const SharedResult<Decoded> decoding = self->m_decoding.value(key);
    const Decoded decoded = co_await decoding;
    if (!self)
        throw DesktopPictureError::notSet();
    // Removed before the result is judged, so a failed decode is not remembered and the next
    // request tries again.
    self->m_decoding.remove(key);
    if (decoded.pictures.size() != missing.size()) {
        qCWarning(lcPlatform, "Couldn't decode a desktop picture: %s", qPrintable(decoded.error));
        throw DesktopPictureError::unreadable(file.path);
    }
    for (qsizetype i = 0; i < missing.size(); ++i)
        self->keepScaled(ScaledKey{file, missing[i], frame}, decoded.pictures[i]);
    // Filled from the decoded result, not from the cache, which may be off or may already have
    // dropped some of these sizes.
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        if (!pictures[i])
            pictures[i] = decoded.pictures[missing.indexOf(sizes[i])];
    }
    co_return pictures;
}

X11Workspace::Picture X11Workspace::cachedScaled(const ScaledKey &key)
{
    for (qsizetype i = 0; i < m_scaled.size(); ++i) {
        if (m_scaled[i].first == key) {
            // A hit moves to the front, which keeps the list ordered by last use.
            m_scaled.move(i, 0);
            return m_scaled.front().second;
        }
    }
    return {};
}

void X11Workspace::keepScaled(const ScaledKey &key, const Picture &picture)
{
    // The lookup also moves an existing entry to the front, so asking to keep it again counts as a
    // use.
    if (!m_keepsPictures || cachedScaled(key))
        return;
    m_scaled.prepend({key, picture});
    // The end of the list is the least recently used picture: a fifth one pushes it out.
    while (m_scaled.size() > scaledPicturesKept)
        m_scaled.removeLast();
}

// MARK: Repainting

void X11Workspace::requestRepaint()
{
    // While a loop runs, a request only raises the flag. Ten requests during one round therefore
    // cause one further round, and two paints never overlap.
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
        // Lowered before the round starts, so a request that arrives while it waits is still seen
        // by the loop condition.
        self->m_repaintWanted = false;
        auto painting = repaintOnce(self);
        const X11::PaintResult::Outcome outcome = co_await painting;
        if (!self)
            co_return;
        // The count covers the whole loop and is not reset by a good round: the first nine stale
        // rounds are retried, the tenth is not unless a new request came in.
        if (outcome == X11::PaintResult::Outcome::stale && ++staleRounds < 10)
            self->m_repaintWanted = true;
    }
    // No wait lies between the last test of the flag and this line, so no request can slip in
    // between and be lost.
    if (self)
        self->m_repainting = false;
}

QCoro::Task<X11::PaintResult::Outcome> X11Workspace::repaintOnce(QPointer<X11Workspace> self)
{
    using Outcome = X11::PaintResult::Outcome;
    // The role or the connection may have been lost since the repaint was requested.
    if (!self->m_isPainter || !self->isConnected())
        co_return Outcome::skipped;
    // This desktop and the pictures read for it below form the snapshot that paintDesktop checks
    // again before drawing. A switch during decoding thus ends as stale instead of painting the
    // wrong desktop.
    const int desktop = self->currentDesktop();
    if (X11::rootPixmaps(self->m_connection->get(), self->m_connection->root(), self->m_atoms).isForeign())
        co_return Outcome::skipped; // the user's own picture stays on every desktop
    const QMap<QString, QString> expected = DesktopPictureState::read(self->m_statePath).desktops.value(desktop);
    if (expected.isEmpty())
        co_return Outcome::skipped; // a desktop without pictures of its own keeps what shows

    // Each file once, scaled for all the monitors that show it.
    const QList<Screen> screens = self->screens();
    // A monitor without a picture of its own (one just plugged in) would stay bare:
    // nothing else paints the root. It shows the main display's, as root-window setters do.
    QString mainPicture;
    for (const Screen &screen : screens) {
        if (screen.isPrimary && screen.displayUUID)
            mainPicture = expected.value(*screen.displayUUID);
    }
    // With no primary monitor, or none recorded for it, the first screen's picture stands in. If
    // that is missing too, monitors without a picture are left out.
    if (mainPicture.isEmpty() && !screens.isEmpty() && screens.constFirst().displayUUID)
        mainPicture = expected.value(*screens.constFirst().displayUUID);
    QList<std::pair<FileKey, QList<Screen>>> files;
    for (const Screen &screen : screens) {
        if (!screen.displayUUID || screen.frame.isEmpty())
            continue;
        const QString path = expected.value(*screen.displayUUID, mainPicture);
        if (path.isEmpty())
            continue;
        const std::optional<FileKey> file = fileKey(path);
        if (!file)
            continue; // the file is gone: the monitor keeps what it shows
        // Grouped by file key, so two monitors showing one file ask for both sizes in a single
        // decode.
        auto same = std::find_if(files.begin(), files.end(), [&](const auto &entry) { return entry.first == *file; });
        if (same == files.end())
            files.append({*file, {screen}});
        else
            same->second.append(screen);
    }
    QList<X11::Layer> layers;
    for (const auto &[file, shownOn] : std::as_const(files)) {
        QList<QSize> sizes;
        for (const Screen &screen : shownOn)
            sizes.append(screen.frame.size());
        QList<Picture> pictures;
        try {
            auto scaling = scaledPictures(self, file, sizes, self->frame());
            // An unreadable picture leaves the list empty: its monitors get no layer and keep what
            // they show, while the other files are still painted.
            pictures = co_await scaling;
        } catch (const DesktopPictureError &) {
        }
        if (!self)
            co_return Outcome::skipped;
        // Sizes were collected from shownOn without dropping repeats, so entry i belongs to
        // monitor i.
        for (qsizetype i = 0; i < pictures.size(); ++i) {
            X11::Layer layer;
            layer.frame = shownOn[i].frame;
            layer.picture = *pictures[i];
            layers.append(layer);
        }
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
    // Done for every outcome, since even a stale or skipped one means the root may differ from
    // what was cached.
    if (self)
        self->m_announced.reset();
    qCDebug(lcPlatform, "Repainting desktop %d: outcome %d", desktop, int(result.outcome));
    if (result.outcome == Outcome::failed)
        qCWarning(lcPlatform, "Couldn't paint the desktop: %s", qPrintable(result.error));
    if (result.outcome == Outcome::painted && self)
        emit self->rootPainted();
    co_return result.outcome;
}

} // namespace Platform
