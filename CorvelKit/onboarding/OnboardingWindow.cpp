/*
 * Shows one-off QML screens in a single window that follows its content's size. A request goes
 * through present(), which closes the window still open, creates a new one, lets the caller's
 * builder make the content in the shared engine, then centres and shows it. When the content's
 * implicit size changes, fitContent() works out the new size and resizeTo() applies it, over
 * several timer ticks if the window is visible. Closing runs handleClose() once, which ends with
 * the window's deferred deletion. The current window and the engine are process-wide, unlocked
 * state, so everything here belongs on the main thread.
 */
#include "CorvelKit/onboarding/OnboardingWindow.h"
#include "CorvelKit/settings/SettingsWindow.h"

#include "CorvelKit/ViewEnvironment.h"
#include "CorvelKit/motion/Motion.h"
#include "CorvelKit/onboarding/WelcomeLaunch.h"
#include "Platform/session/StartupNotification.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QThread>

#include <cmath>

Q_LOGGING_CATEGORY(lcOnboarding, "com.corvelquillmarsh.CorvelKit.Onboarding")

namespace CorvelKit {

namespace {

// Process-wide state of the main thread.
struct State {
    // Doesn't own the window, which deletes itself after closing; the pointer then turns null by
    // itself.
    QPointer<OnboardingQuickWindow> current;
    // Must outlive the content made in it, which is why releaseEngine() checks for remaining
    // windows first.
    std::unique_ptr<QQmlEngine> engine;
};

State &state()
{
    static State s;
    return s;
}

// Computed once, since each animation tick asks for both its value and its settling time.
const Spring &resizeSpring()
{
    static const Spring spring = Motion::springParameters(0.5, 0.3, 0);
    return spring;
}

// Starts at first use and keeps running; only differences between two readings mean anything.
// m_startTime is one such reading.
QElapsedTimer &animationClock()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock;
}

// Relays a QML signal of the content to a C++ action.
class ActionRelay : public QObject
{
    Q_OBJECT
public:
    ActionRelay(std::function<void()> action, QObject *parent)
        : QObject(parent)
        , m_action(std::move(action))
    {
    }
public slots:
    void fire()
    {
        if (m_action)
            m_action();
    }

private:
    std::function<void()> m_action;
};

} // namespace

// MARK: Sizes

QSizeF OnboardingWindow::fittedSize(QSizeF ideal, double cap, bool fixedHeight)
{
    // With a cap of 800, an ideal 480 × 900 becomes 480 × 800; with a fixed height it stays 480 ×
    // 900.
    if (!fixedHeight && ideal.height() > cap)
        return {ideal.width(), cap};
    return ideal;
}

// Growing from x 100, width 400 to width 500 keeps the centre at 300, so x becomes 50 while y
// stays. The centre is a double because an odd width puts it on a half.
QRect OnboardingWindow::targetFrame(const QRect &start, QSize size)
{
    // Qt's y grows downwards: the top edge is y.
    const double centreX = start.x() + start.width() / 2.0;
    return QRect(int(std::lround(centreX - size.width() / 2.0)), start.y(), size.width(), size.height());
}

// Position and size are mixed and rounded separately. An overshoot carries past the target: from
// width 400 to 500, a progress of 1.1 gives 510.
QRect OnboardingWindow::frameAt(const QRect &start, const QRect &target, double progress)
{
    const auto mix = [progress](int a, int b) { return int(std::lround(a + (b - a) * progress)); };
    return QRect(mix(start.x(), target.x()), mix(start.y(), target.y()), mix(start.width(), target.width()),
                 mix(start.height(), target.height()));
}

double OnboardingWindow::resizeSettlingTime()
{
    return resizeSpring().settlingDuration();
}

double OnboardingWindow::resizeProgress(double seconds)
{
    // The spring's own value may still be a fraction off here; exactly 1 makes the last frame
    // equal the target.
    if (seconds >= resizeSettlingTime())
        return 1;
    return resizeSpring().value(std::max(0.0, seconds));
}

// MARK: Window

OnboardingQuickWindow::OnboardingQuickWindow(std::function<void()> onClose)
    : m_onClose(std::move(onClose))
{
    // CustomizeWindowHint drops the default title bar buttons, so only the ones listed here
    // appear.
    setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setTitle(QString());
    m_timer.setTimerType(Qt::PreciseTimer);
    // Integer division: 8 ms between ticks.
    m_timer.setInterval(1000 / 120);
    connect(&m_timer, &QTimer::timeout, this, &OnboardingQuickWindow::tick);
    applyPalette();
}

OnboardingQuickWindow::~OnboardingQuickWindow()
{
    // setParentItem() makes the window only the visual parent, so the item has to be deleted here.
    // The pointer is already null if the deferred deletion from handleClose() came first.
    delete m_content.data();
}

void OnboardingQuickWindow::applyPalette()
{
    setColor(QGuiApplication::palette().color(QPalette::Window));
}

void OnboardingQuickWindow::setContent(QQuickItem *content)
{
    // Null is accepted: present() passes it when there is no builder, and a builder may return it
    // when its screen can't be made.
    m_content = content;
    if (!content)
        return;
    content->setParentItem(contentItem());
    connect(content, &QQuickItem::implicitWidthChanged, this, &OnboardingQuickWindow::fitContent);
    connect(content, &QQuickItem::implicitHeightChanged, this, &OnboardingQuickWindow::fitContent);
    // The content follows the window's width through every step of a resize. Being the
    // connection's context, it takes the connection with it when it is deleted.
    connect(contentItem(), &QQuickItem::widthChanged, content, [this] { m_content->setWidth(contentItem()->width()); });
    // Sizes the window while it is still hidden, so present() can centre it by its width and
    // height.
    fitContent();
}

void OnboardingQuickWindow::fitContent()
{
    if (!m_content)
        return;
    const QScreen *shown = screen();
    // Leaves 80 points of the available height free: 1080 gives a cap of 1000. Without a screen
    // there is no cap.
    const double cap = shown ? shown->availableGeometry().height() - 80 : std::numeric_limits<double>::infinity();
    // Read by name from the QML item; content without such a property counts as not fixed.
    const bool fixed = m_content->property("fixedHeight").toBool();
    const QSizeF ideal(m_content->implicitWidth(), m_content->implicitHeight());
    const QSizeF fitted = OnboardingWindow::fittedSize(ideal, cap, fixed);
    // The content keeps its own height when that is fixed; the window shows its top.
    m_content->setSize(QSizeF(fitted.width(), fixed ? ideal.height() : fitted.height()));
    // With the title bar outside the window's area on this desktop, the content is the window.
    resizeTo(QSize(int(std::ceil(fitted.width())), int(std::ceil(fitted.height()))));
}

// Equal minimum and maximum sizes keep the user from resizing the window, so both limits have to
// move along with every frame.
void OnboardingQuickWindow::setFrame(const QRect &frame)
{
    setMinimumSize(frame.size());
    setMaximumSize(frame.size());
    setGeometry(frame);
}

void OnboardingQuickWindow::resizeTo(QSize size)
{
    // Nothing to animate while hidden. Only the size is set; present() chooses the position
    // afterwards.
    if (!isVisible()) {
        setMinimumSize(size);
        setMaximumSize(size);
        resize(size);
        return;
    }
    const QRect target = OnboardingWindow::targetFrame(geometry(), size);
    // Ends a resize still under way before the comparison, as its target is outdated. The new one
    // starts from the frame reached so far, so the window doesn't jump.
    m_timer.stop();
    if (target == geometry())
        return;
    if (ViewEnvironment::shared().reduceMotion()) {
        setFrame(target);
        return;
    }
    m_startTime = animationClock().nsecsElapsed();
    m_startFrame = geometry();
    m_targetFrame = target;
    m_timer.start();
}

// Progress comes from the elapsed time, not from a count of ticks, so late ticks don't slow the
// animation. The frame is set before the timer stops, with the same elapsed time, so the last tick
// lands on the target.
void OnboardingQuickWindow::tick()
{
    const double elapsed = (animationClock().nsecsElapsed() - m_startTime) / 1e9;
    setFrame(OnboardingWindow::frameAt(m_startFrame, m_targetFrame, OnboardingWindow::resizeProgress(elapsed)));
    if (elapsed >= OnboardingWindow::resizeSettlingTime())
        m_timer.stop();
}

bool OnboardingQuickWindow::event(QEvent *event)
{
    if (event->type() == QEvent::Close)
        handleClose();
    else if (event->type() == QEvent::ApplicationPaletteChange)
        applyPalette();
    const bool handled = QQuickWindow::event(event);
    // The expose of a resize can be drawn before the window has its new size, and the
    // basic render loop draws nothing more unless asked: the frame of the size before
    // would stay, a row or more off. One more frame once the size has arrived.
    if (event->type() == QEvent::Resize)
        QMetaObject::invokeMethod(this, &QQuickWindow::update, Qt::QueuedConnection);
    return handled;
}

// The flag is set before anything else runs, so a second close event, or a close() from within
// m_onClose, returns early. That keeps onClose, closed() and leave() to one run for each window.
void OnboardingQuickWindow::handleClose()
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    if (m_closeHandled)
        return;
    m_closeHandled = true;
    // The content may be closing the window from one of its own handlers.
    if (m_content) {
        m_content->setVisible(false);
        m_content->deleteLater();
    }
    if (m_onClose)
        m_onClose();
    State &s = state();
    // m_onClose may already have shown another window, which is then the current one and must stay
    // registered.
    if (s.current == this || !s.current) {
        s.current = nullptr;
        m_timer.stop();
    }
    m_timer.stop();
    emit closed();
    // Balances the enter() made in present().
    AppActivationPolicy::leave();
    // Nothing holds a closed window any more.
    deleteLater();
}

// MARK: Showing

QQmlEngine &OnboardingWindow::engine()
{
    State &s = state();
    if (!s.engine)
        s.engine = std::make_unique<QQmlEngine>();
    return *s.engine;
}

// Does nothing while a window is registered or still awaiting deletion, so a call made right at
// closing leaves the engine in place; it takes a later call to release it.
void OnboardingWindow::releaseEngine()
{
    State &s = state();
    if (!s.engine || s.current)
        return;
    // A closed window's content goes by deferred deletion: only once it is gone.
    const auto windows = QGuiApplication::allWindows();
    if (std::any_of(windows.begin(), windows.end(),
                    [](QWindow *window) { return qobject_cast<OnboardingQuickWindow *>(window); }))
        return;
    s.engine.reset();
}

QQuickWindow *OnboardingWindow::current()
{
    return state().current;
}

QQuickItem *OnboardingWindow::makeContent(QQmlEngine &engine, const QUrl &url, const QVariantMap &properties)
{
    // A local or qrc URL is compiled within this constructor, so errors are known on the next
    // line.
    QQmlComponent component(&engine, url);
    if (component.isError()) {
        qCWarning(lcOnboarding, "The screen couldn't be made: %s", qUtf8Printable(component.errorString()));
        return nullptr;
    }
    // Initial properties are set before creation completes, which also satisfies the component's
    // required properties.
    QObject *made = component.createWithInitialProperties(properties);
    auto *item = qobject_cast<QQuickItem *>(made);
    // Fails both when nothing was created and when the root isn't a visual item; in the second
    // case the object still has to be deleted.
    if (!item) {
        qCWarning(lcOnboarding, "The screen couldn't be made: %s", qUtf8Printable(component.errorString()));
        delete made;
        return nullptr;
    }
    // Keeps the QML garbage collector away from the item; the window deletes it.
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    return item;
}

namespace {

void present(bool activates, std::function<void()> onClose, const OnboardingWindow::ContentBuilder &content)
{
    State &s = state();
    // A window whose close handling is running (this show comes from its onClose) is
    // already on its way out.
    if (s.current && !s.current->closeHandled())
        s.current->close();

    auto *window = new OnboardingQuickWindow(std::move(onClose));
    const QPointer<OnboardingQuickWindow> weak(window);
    // A closed window lives on until its deferred deletion, so the pointer alone doesn't tell
    // whether it may still be closed.
    const OnboardingWindow::CloseAction close = [weak] {
        if (weak && !weak->closeHandled())
            weak->close();
    };

    // The pointer's position may lie on no screen, and there may be no primary screen either,
    // hence the checks below.
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Has to come before setContent(), which caps the height by the window's screen.
    if (screen)
        window->setScreen(screen);
    window->setContent(content ? content(OnboardingWindow::engine(), close) : nullptr);
    if (screen) {
        const QRect area = screen->availableGeometry();
        // On an area centred at (960, 540), a 480 × 600 window goes to (720, 240).
        window->setPosition(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }

    // Shown in front without taking the focus from another program unless asked to.
    window->setProperty("_q_showWithoutActivating", !activates);
    // An ordinary window of ours: the application shows as a regular one while it is open.
    AppActivationPolicy::enter(activates);
    s.current = window;
    if (activates)
        Platform::StartupNotification::beforeShow(window);
    window->show();
    window->raise();
    if (activates)
        Platform::StartupNotification::requestActivate(window);
}

} // namespace

void OnboardingWindow::show(bool activates, std::function<void()> onClose, const ContentBuilder &content)
{
    present(activates, std::move(onClose), content);
}

void OnboardingWindow::bringForward()
{
    if (QQuickWindow *window = current()) {
        Platform::StartupNotification::beforeShow(window);
        window->show();
        window->raise();
        Platform::StartupNotification::requestActivate(window);
    }
}

// MARK: What's new at launch

bool OnboardingWindow::showWhatsNewIfNeeded(const QString &appName, const HeroIcon &icon, const QColor &tint,
                                            const std::optional<Changelog> &changelog,
                                            Platform::UserDefaults &defaults, const std::optional<QString> &domain)
{
    WhatsNewLaunch::Choice choice{WhatsNewLaunch::currentVersion(), {}};
    // The choice has to be made before markSeen() records the running version. Without a changelog
    // the release list stays empty, and the version is still recorded.
    if (changelog)
        choice = WhatsNewLaunch::releasesToShow(*changelog, defaults, domain);
    WhatsNewLaunch::markSeen(defaults, domain);
    if (choice.releases.isEmpty())
        return false;

    const QString to = WhatsNewLaunch::currentVersion();
    // The builder can capture by reference because present() calls it before returning and doesn't
    // keep it.
    present(false, {}, [&](QQmlEngine &engine, const CloseAction &close) -> QQuickItem * {
        QQuickItem *view = makeContent(engine, QUrl(QStringLiteral("qrc:/qt-project.org/imports/CorvelKit/onboarding/WhatsNewView.qml")),
                                       {
                                           {"appName", appName},
                                           {"iconKind", int(icon.kind)},
                                           {"symbolName", icon.name},
                                           {"iconSource", icon.image},
                                           {"tint", tint},
                                           {"from", choice.from},
                                           {"to", to},
                                           {"releases", QVariant::fromValue(choice.releases)},
                                       });
        if (view) {
            // The signal is declared in QML, so it can only be connected by its name, which needs
            // a slot on a QObject rather than a lambda. The view owns the relay, so both go
            // together.
            auto *relay = new ActionRelay(close, view);
            QObject::connect(view, SIGNAL(continueClicked()), relay, SLOT(fire()));
        }
        return view;
    });
    return true;
}

} // namespace CorvelKit

#include "OnboardingWindow.moc"
