/*
 * Keeps a cached view of the X server's monitors, current desktop and desktop count, and announces
 * changes to them. The getters read on first use and keep the answer until an event drops it.
 * Events come in two ways, off the socket through a notifier and from xcb's queue before the event
 * loop sleeps; both end in processEvents, which reads again and signals when the value differs
 * from the old one. Without a connection the getters return fixed fallbacks.
 */
#include "Platform/desktop/X11Desktop.h"


#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace Platform {

X11Desktop::X11Desktop(const QByteArray &displayName, QObject *parent)
    : QObject(parent)
    , m_connection(std::make_unique<X11::Connection>(displayName.isEmpty() ? qgetenv("DISPLAY") : displayName))
{
    if (!m_connection->isValid())
        return;
    xcb_connection_t *c = m_connection->get();
    const xcb_window_t root = m_connection->root();
    m_atoms = X11::Atoms::intern(c);
    // Property changes bring the desktop number and count, structure events the root's own resize.
    // Selecting them before the first lazy read means no change after that read goes unheard.
    const std::uint32_t rootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &rootEvents);
    const xcb_query_extension_reply_t *randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr && randr->present) {
        m_randrEventBase = randr->first_event;
        xcb_randr_select_input(c, root,
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE
                                   | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_PROPERTY);
    }
    xcb_flush(c);
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { processEvents(true); });
    // Waiting for a reply reads events off the socket too; those wait in xcb's queue.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { processEvents(false); });
}

X11Desktop::~X11Desktop()
{
    // Deleted by hand because QObject deletes its children only after the members are gone, when
    // m_connection would already have closed the descriptor being watched.
    delete m_notifier;
}

bool X11Desktop::isConnected() const
{
    return m_connection->isValid() && !xcb_connection_has_error(m_connection->get());
}

QList<Screen> X11Desktop::screens()
{
    if (!isConnected())
        return {};
    if (!m_screens)
        m_screens = readScreens(m_connection->get(), m_connection->root());
    return *m_screens;
}

int X11Desktop::currentDesktop()
{
    if (!isConnected())
        return 0;
    if (!m_desktop)
        m_desktop = X11::currentDesktop(m_connection->get(), m_connection->root(), m_atoms);
    return *m_desktop;
}

int X11Desktop::desktopCount()
{
    if (!isConnected())
        return 1;
    if (!m_desktopCount)
        m_desktopCount = X11::desktopCount(m_connection->get(), m_connection->root(), m_atoms);
    return *m_desktopCount;
}

void X11Desktop::processEvents(bool readSocket)
{
    if (m_processing || !m_connection->readable(m_notifier))
        return;
    xcb_connection_t *c = m_connection->get();
    m_processing = true;
    bool desktopMoved = false;
    bool desktopsCounted = false;
    bool monitorsMoved = false;
    while (xcb_generic_event_t *event = readSocket ? xcb_poll_for_event(c) : xcb_poll_for_queued_event(c)) {
        // The top bit only marks an event that another client sent; without it, those compare like
        // the server's own.
        const int type = event->response_type & ~0x80;
        if (type == XCB_PROPERTY_NOTIFY) {
            const auto *e = reinterpret_cast<xcb_property_notify_event_t *>(event);
            if (e->window == m_connection->root() && e->atom == m_atoms.currentDesktop)
                desktopMoved = true;
            else if (e->window == m_connection->root() && e->atom == m_atoms.desktopCount)
                desktopsCounted = true;
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            if (reinterpret_cast<xcb_configure_notify_event_t *>(event)->window == m_connection->root())
                monitorsMoved = true;
        } else if (m_randrEventBase >= 0
                   && (type == m_randrEventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY
                       || type == m_randrEventBase + XCB_RANDR_NOTIFY)) {
            monitorsMoved = true;
        }
        std::free(event);
    }
    // Cleared before the getters and signals below, so a slot that runs an event loop can still
    // take in events.
    m_processing = false;
    if (desktopsCounted) {
        // Empty when the count was not read before; every number differs from that, so the signal
        // is sent then too.
        const std::optional<int> before = m_desktopCount;
        m_desktopCount.reset();
        if (desktopCount() != before)
            emit desktopCountChanged();
    }
    if (desktopMoved) {
        // Window managers write the property again with the same desktop.
        const std::optional<int> before = m_desktop;
        m_desktop.reset();
        if (currentDesktop() != before)
            emit currentDesktopChanged();
    }
    if (monitorsMoved) {
        // One change of the monitors arrives as several events; they make one
        // notification, and none when the monitors stayed as they were.
        if (!m_screensChangePending) {
            m_screensChangePending = true;
            // Taken once per burst: further events find the pending flag set and leave this list
            // alone.
            m_screensBefore = m_screens;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_screensChangePending = false;
                    if (screens() != m_screensBefore)
                        emit this->screensChanged();
                },
                Qt::QueuedConnection);
        }
        // Dropped on each such event, even with a notification pending, since a call to screens()
        // in between may have cached a list that is outdated again.
        m_screens.reset();
    }
}

} // namespace Platform
