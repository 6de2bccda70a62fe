/*
 * Runs a settings window with its remembered frame, the application's switch between regular and
 * accessory policy, and a back/forward history with subpages. Showing the window makes an agent
 * application regular; a closing window or an ended hold queues a check that turns it accessory
 * again once no hold and no titled window is left. The policy's state sits in file-level variables
 * without locks, so its functions belong on the main thread. The history is a list with an index;
 * subpages register with it, and going back closes a presented one before it steps through the
 * list.
 */
#include "CorvelKit/settings/SettingsWindow.h"

#include "Platform/BuildSettings.h"
#include "Platform/UserDefaults.h"
#include "Platform/session/StartupNotification.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QQuickItem>
#include <QScreen>
#include <QThread>
#include <QWindow>

namespace CorvelKit {

// MARK: Activation policy

namespace {

// Tool windows, popups and frameless windows don't count, so they neither get activated nor keep
// the application regular.
bool isTitled(const QWindow *window)
{
    const Qt::WindowType type = window->type();
    if (type != Qt::Window && type != Qt::Dialog)
        return false;
    return !window->flags().testFlag(Qt::FramelessWindowHint);
}

// The host used unless setHost() put another in place. The policy is just a remembered value here,
// taken from the agent flag until somebody sets it.
class ApplicationHost final : public AppActivationPolicy::Host
{
public:
    bool isAgent() const override
    {
        // Only a real boolean counts: the text "true" or the number 1 leaves the application a
        // regular one.
        static const bool agent = Platform::BuildSettings::infoValue(u"LSUIElement").typeId() == QMetaType::Bool
            && Platform::BuildSettings::infoValue(u"LSUIElement").toBool();
        return agent;
    }
    AppActivationPolicy::Policy policy() const override
    {
        if (!m_policy)
            m_policy = isAgent() ? AppActivationPolicy::Policy::Accessory : AppActivationPolicy::Policy::Regular;
        return *m_policy;
    }
    void setPolicy(AppActivationPolicy::Policy policy) override { m_policy = policy; }

    // The frontmost titled window we have: the focused one, else the last one shown.
    void activate() override
    {
        QWindow *target = nullptr;
        // A focused popup or frameless window is not taken; the search below then picks a titled
        // one.
        if (QWindow *focus = QGuiApplication::focusWindow(); focus && isTitled(focus))
            target = focus;
        if (!target) {
            const QWindowList windows = QGuiApplication::topLevelWindows();
            for (auto it = windows.crbegin(); it != windows.crend(); ++it)
                if ((*it)->isVisible() && isTitled(*it)) {
                    target = *it;
                    break;
                }
        }
        if (!target)
            return;
        // Clears this one bit, so a window that was also maximised keeps that state.
        if (target->windowStates().testFlag(Qt::WindowMinimized))
            target->setWindowStates(target->windowStates() & ~Qt::WindowMinimized);
        target->raise();
        target->requestActivate();
    }
    // The desktop has no hiding of a whole application.
    bool isHidden() const override { return false; }
    QList<Window> windows() const override
    {
        QList<Window> list;
        for (const QWindow *window : QGuiApplication::topLevelWindows())
            list.append({isTitled(window), window->isVisible(), window->windowStates().testFlag(Qt::WindowMinimized)});
        return list;
    }

private:
    mutable std::optional<AppActivationPolicy::Policy> m_policy;
};

// Stands in for the window-will-close notification: any of our windows about to close.
class CloseObserver final : public QObject
{
public:
    using QObject::QObject;

    // Returning false lets the event go on to the window, which may still refuse to close. That
    // does no harm: leave() only queues a check, and the check looks at the windows as they are by
    // then.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close && watched->isWindowType()) {
            Q_ASSERT(QThread::currentThread() == qApp->thread());
            AppActivationPolicy::leave();
        }
        return false;
    }
};

// Not owned: whoever sets it keeps it alive until it is replaced or reset to null.
AppActivationPolicy::Host *hostOverride = nullptr;
// How many holds are open; while it isn't zero the application doesn't turn accessory, even
// without windows.
qint64 holds = 0;
QList<QObject *> observers;

} // namespace

AppActivationPolicy::Host &AppActivationPolicy::host()
{
    static ApplicationHost application;
    return hostOverride ? *hostOverride : application;
}

void AppActivationPolicy::setHost(Host *host) { hostOverride = host; }

void AppActivationPolicy::enter(bool activates)
{
    // The policy changes before the activation below. An application that isn't an agent skips
    // this and is at most activated.
    if (isAgent()) {
        host().setPolicy(Policy::Regular);
        installObservers();
    }
    if (activates)
        host().activate();
}

void AppActivationPolicy::beginHold()
{
    // Counted for every application, agent or not, so each endHold() has its counterpart.
    ++holds;
    if (isAgent()) {
        host().setPolicy(Policy::Regular);
        installObservers();
    }
    host().activate();
}

void AppActivationPolicy::endHold()
{
    // An endHold() too many stays at 0 instead of reaching -1, so the next beginHold() still
    // counts as 1.
    holds = std::max<qint64>(0, holds - 1);
    leave();
}

qint64 AppActivationPolicy::holdCount() { return holds; }

void AppActivationPolicy::installObservers()
{
    // One filter is enough, as it sees the events of the whole application; a second would queue
    // every check twice. Without an application object nothing is recorded, and a later call tries
    // again.
    if (!observers.isEmpty() || !qApp)
        return;
    // Lives as long as the application does.
    auto *closing = new CloseObserver(qApp);
    qApp->installEventFilter(closing);
    observers.append(closing);
}

int AppActivationPolicy::observerCount() { return int(observers.size()); }

void AppActivationPolicy::leave()
{
    if (!isAgent() || !qApp)
        return;
    // Queued because a window still counts as visible while its close event is being handled; a
    // check made now would find it and keep the application regular.
    QMetaObject::invokeMethod(qApp, [] { hideFromDockIfNoWindows(); }, Qt::QueuedConnection);
}

void AppActivationPolicy::hideFromDockIfNoWindows()
{
    if (holds != 0)
        return;
    Host &app = host();
    if (app.policy() != Policy::Regular)
        return;
    if (app.isHidden())
        return;
    // A minimised window still keeps the application regular, since the user can bring it back.
    for (const Host::Window &window : app.windows())
        if (window.titled && (window.visible || window.minimised))
            return;
    app.setPolicy(Policy::Accessory);
}

// MARK: Settings window

SettingsWindowController::SettingsWindowController(QString title, double width, double height, double minHeight,
                                                   ContentBuilder content, QObject *parent)
    : SettingsWindowController(std::move(title), width, height, minHeight, std::move(content),
                               Platform::UserDefaults::standard(), parent)
{
}

SettingsWindowController::SettingsWindowController(QString title, double width, double height, double minHeight,
                                                   ContentBuilder content, Platform::UserDefaults &defaults,
                                                   QObject *parent)
    : QObject(parent)
    , m_title(std::move(title))
    , m_width(width)
    , m_height(height)
    , m_minHeight(minHeight)
    , m_build(std::move(content))
    , m_defaults(defaults)
    , m_frame(savedFrame(defaults))
{
    // Moves and resizes arrive in bursts; the file is written once a burst ends.
    m_saveTimer.setSingleShot(true);
    // Each start() begins the 400 ms anew, so a drag is saved once, 400 ms after its last move.
    m_saveTimer.setInterval(400);
    connect(&m_saveTimer, &QTimer::timeout, this, [this] {
        noteFrame();
        saveFrame();
    });
}

SettingsWindowController::~SettingsWindowController()
{
    if (QQuickWindow *window = m_window) {
        // Deleting a visible window hides it, and windowHidden() must not run on a controller that
        // is being destroyed.
        disconnect(window, nullptr, this, nullptr);
        delete window;
    }
}

// All or nothing: one missing, mistyped or out-of-range number drops the whole frame, and the
// window is then placed as if none had been saved.
std::optional<QRect> SettingsWindowController::savedFrame(const Platform::UserDefaults &defaults)
{
    const std::optional<QVariantMap> stored = defaults.dictionaryValue(frameKey);
    if (!stored)
        return std::nullopt;
    int values[4];
    const char *names[] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        const QVariant value = stored->value(QLatin1String(names[i]));
        if (value.typeId() != QMetaType::LongLong)
            return std::nullopt;
        const qint64 number = value.toLongLong();
        // Tested while still 64 bits wide, so the narrowing to int below can't overflow.
        if (number < -1'000'000 || number > 1'000'000)
            return std::nullopt;
        values[i] = int(number);
    }
    if (values[2] <= 0 || values[3] <= 0)
        return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

// Keeps a remembered position if enough of it shows on one screen, otherwise centres the window on
// the current screen. The width always comes from size; only position and height are remembered,
// the height raised to minHeight if it is less.
QRect SettingsWindowController::placement(const std::optional<QRect> &remembered, QSize size, int minHeight,
                                          const QList<QRect> &screens, const QRect &current)
{
    // A frame counts as on a monitor when a corner-sized piece of it shows there.
    constexpr int visible = 40;
    if (remembered) {
        const QRect frame(remembered->topLeft(), QSize(size.width(), std::max(remembered->height(), minHeight)));
        for (const QRect &screen : screens) {
            const QRect shown = frame.intersected(screen);
            // With a width of 600 and a screen starting at x = 0, a frame at x = -560 shows 40 px
            // and stays; at x = -570 it shows 30 and is given up. A frame smaller than 40 must
            // show in full.
            if (shown.width() >= std::min(visible, frame.width()) && shown.height() >= std::min(visible, frame.height()))
                return frame;
        }
        // The remembered height outlives the lost position, cut to the current screen but never
        // below minHeight: 900 on a screen 800 high with a minimum of 400 gives 800.
        size.setHeight(std::min(frame.height(), std::max(current.height(), minHeight)));
    }
    QRect centred(QPoint(), size);
    centred.moveCenter(current.center());
    return centred;
}

// The window exists only while shown: windowHidden() drops it, so the next call builds window and
// content afresh from the frame kept in m_frame. A call while it is open just brings it to the
// front.
void SettingsWindowController::show()
{
    if (!m_window) {
        auto *window = new QQuickWindow;
        window->setTitle(m_title);
        window->setFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                         | Qt::WindowMinimizeButtonHint);
        // Equal minimum and maximum fix the width; only the height can be changed.
        window->setMinimumWidth(qRound(m_width));
        window->setMaximumWidth(qRound(m_width));
        window->setMinimumHeight(qRound(m_minHeight));
        window->setColor(QGuiApplication::palette().color(QPalette::Window));

        QList<QRect> screens;
        for (const QScreen *screen : QGuiApplication::screens())
            screens.append(screen->availableGeometry());
        const QScreen *current = QGuiApplication::screenAt(QCursor::pos());
        if (!current)
            current = QGuiApplication::primaryScreen();
        // The fixed area stands in when no screen is known at all.
        const QRect currentArea = current ? current->availableGeometry() : QRect(0, 0, 1280, 800);
        window->setGeometry(placement(m_frame, contentSize(), minimumHeight(), screens, currentArea));

        m_window = window;
        m_content = m_build ? m_build(window->contentItem()) : nullptr;
        if (QQuickItem *content = m_content) {
            // The object parent makes the window delete the content with itself; the parent item
            // below only makes it appear there.
            content->setParent(window);
            content->setParentItem(window->contentItem());
            const auto fit = [window, content] {
                content->setSize(window->contentItem()->size());
            };
            connect(window->contentItem(), &QQuickItem::widthChanged, content, fit);
            connect(window->contentItem(), &QQuickItem::heightChanged, content, fit);
            fit();
        }
        // Once windowHidden() has cleared m_window the comparison fails, so one window is put away
        // only once.
        connect(window, &QWindow::visibleChanged, this, [this, window] {
            if (!window->isVisible() && m_window == window)
                windowHidden();
        });
        // Connected after setGeometry(), so placing the window doesn't start a save by itself.
        const auto moved = [this] { m_saveTimer.start(); };
        connect(window, &QWindow::xChanged, this, moved);
        connect(window, &QWindow::yChanged, this, moved);
        connect(window, &QWindow::heightChanged, this, moved);
        emit windowChanged();
        emit contentBuilt();
    }
    // Sets the policy without activating, because the activation of this very window follows at
    // the end.
    AppActivationPolicy::enter(false);
    Platform::StartupNotification::beforeShow(m_window);
    m_window->show();
    if (m_window->windowStates().testFlag(Qt::WindowMinimized))
        m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
    m_window->raise();
    Platform::StartupNotification::requestActivate(m_window);
}

void SettingsWindowController::noteFrame()
{
    // A hidden window is not asked; the last known frame stays.
    if (m_window && m_window->isVisible())
        m_frame = m_window->geometry();
}

void SettingsWindowController::saveFrame()
{
    if (!m_frame)
        return;
    // Written as 64-bit integers because savedFrame() turns down any other type.
    m_defaults.setValue(frameKey, QVariantMap{{QStringLiteral("x"), qint64(m_frame->x())},
                                              {QStringLiteral("y"), qint64(m_frame->y())},
                                              {QStringLiteral("width"), qint64(m_frame->width())},
                                              {QStringLiteral("height"), qint64(m_frame->height())}});
}

void SettingsWindowController::windowHidden()
{
    QQuickWindow *window = m_window;
    m_saveTimer.stop();
    // The frame as it closed: geometry still holds it once the window is unmapped.
    m_frame = window->geometry();
    saveFrame();
    // Cleared before windowChanged goes out, so listeners find no window rather than one about to
    // be deleted.
    m_window = nullptr;
    m_content = nullptr;
    disconnect(window, nullptr, this, nullptr);
    // This runs inside the window's own visibleChanged signal, so deleting it on the spot would
    // pull it away under its caller.
    window->deleteLater();
    emit windowChanged();
    // Also covers a window hidden without a close event, which CloseObserver doesn't see.
    AppActivationPolicy::leave();
}

// MARK: History

SettingsHistory::~SettingsHistory() = default;

void SettingsHistory::setSelection(const QVariant &selection)
{
    // The first value only seeds the list; there is nothing before it to go back to.
    if (m_history.isEmpty()) {
        m_selection = selection;
        m_history = {selection};
        m_index = 0;
        emit selectionChanged();
        emit historyChanged();
        emit navigationChanged();
        return;
    }
    const bool changed = m_selection != selection;
    m_selection = selection;
    if (changed)
        emit selectionChanged();
    record(selection);
}

void SettingsHistory::record(const QVariant &value)
{
    if (m_history.at(m_index) == value)
        return;
    // A new choice drops what lay ahead: with A, B, C and the index on B, recording D leaves A, B,
    // D and the index on D.
    m_history = m_history.mid(0, m_index + 1);
    m_history.append(value);
    m_index = int(m_history.size()) - 1;
    emit historyChanged();
    emit navigationChanged();
}

void SettingsHistory::step(int offset)
{
    const int target = m_index + offset;
    if (target < 0 || target >= m_history.size())
        return;
    // Moves before any signal. A listener that writes the value back lands in record(), which
    // finds it already at the index and stops; with the old index it would be taken for a new
    // choice and cut off the entries ahead.
    m_index = target;
    emit historyChanged();
    emit navigationChanged();
    const QVariant value = m_history.at(m_index);
    emit selectionWritten(value);
    // A caller that binds the selection has written it back by now; one that doesn't
    // still sees the step.
    setSelection(value);
}

void SettingsHistory::goBack()
{
    // Closing the subpage uses up this call; the place in the history stays the same.
    if (SettingsSubpage *subpage = m_subpage) {
        subpage->setPresented(false);
        return;
    }
    if (m_index > 0)
        step(-1);
}

void SettingsHistory::goForward()
{
    if (canGoForward())
        step(+1);
}

QString SettingsHistory::subpageTitle() const { return m_subpage ? m_subpageTitle : QString(); }

void SettingsHistory::addSubpage(SettingsSubpage *subpage)
{
    if (!m_subpages.contains(subpage))
        m_subpages.append(subpage);
    updateSubpage();
}

void SettingsHistory::removeSubpage(SettingsSubpage *subpage)
{
    // Taken out before the update, so a subpage being destroyed is not asked for its state.
    m_subpages.removeAll(subpage);
    updateSubpage();
}

namespace {

// Where an object stands in the view: the positions, from the top, of it and of each of
// its ancestors among their siblings (items among their parent item's children, other
// objects among their parent's). An ancestor comes before what it holds.
QList<qsizetype> viewPath(const QObject *object)
{
    QList<qsizetype> path;
    while (object) {
        if (const auto *item = qobject_cast<const QQuickItem *>(object); item && item->parentItem()) {
            // The walk goes upwards, so positions are put in front and the path reads from the top
            // down.
            path.prepend(item->parentItem()->childItems().indexOf(const_cast<QQuickItem *>(item)));
            object = item->parentItem();
        } else if (const QObject *parent = object->parent()) {
            path.prepend(parent->children().indexOf(const_cast<QObject *>(object)));
            object = parent;
        } else {
            object = nullptr;
        }
    }
    return path;
}

} // namespace

void SettingsHistory::updateSubpage()
{
    // The loop below uses each pointer unchecked, so entries of deleted subpages must go first.
    m_subpages.removeAll(nullptr);
    // The first presented one in view order, whatever order they were registered in.
    SettingsSubpage *first = nullptr;
    QList<qsizetype> firstPath;
    for (const QPointer<SettingsSubpage> &subpage : std::as_const(m_subpages)) {
        if (!subpage->isPresented())
            continue;
        QList<qsizetype> path = viewPath(subpage);
        // Paths compare element by element, and a shorter one comes before its own extension: 0,2
        // stands before 0,2,1, and both before 0,3.
        if (!first || path < firstPath) {
            first = subpage;
            firstPath = std::move(path);
        }
    }
    const QString title = first ? first->title() : QString();
    // The title is compared too, so renaming the open subpage is still announced.
    if (first == m_subpage && title == m_subpageTitle)
        return;
    // Going back or forward is affected only when a subpage appears or the last one goes, not when
    // one takes another's place.
    const bool navigation = (first != nullptr) != (m_subpage != nullptr);
    m_subpage = first;
    m_subpageTitle = title;
    emit subpageChanged();
    if (navigation)
        emit navigationChanged();
}

// MARK: Subpage

SettingsSubpage::~SettingsSubpage()
{
    if (SettingsHistory *host = m_host)
        host->removeSubpage(this);
}

void SettingsSubpage::setTitle(const QString &title)
{
    if (m_title == title)
        return;
    m_title = title;
    emit titleChanged();
    if (m_host)
        m_host->updateSubpage();
}

void SettingsSubpage::setPresented(bool presented)
{
    if (m_presented == presented)
        return;
    // Set before the host is told, because updateSubpage() reads it back through isPresented().
    m_presented = presented;
    emit isPresentedChanged();
    if (m_host)
        m_host->updateSubpage();
}

void SettingsSubpage::setHost(SettingsHistory *host)
{
    if (m_host == host)
        return;
    // The old host lets go first; otherwise it would go on listing a subpage that now belongs
    // elsewhere. A null host just detaches.
    if (m_host)
        m_host->removeSubpage(this);
    m_host = host;
    if (host)
        host->addSubpage(this);
    emit hostChanged();
}

} // namespace CorvelKit
