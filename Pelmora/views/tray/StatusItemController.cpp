/*
 * Runs the tray icon, its context menu and the floating panel that opens beside the icon. A click
 * becomes show, hide or the menu; show builds the panel if needed, refreshes its data, places it
 * by the icon and fades it in, and hide fades it out before the window goes. m_isShown holds the
 * wanted state and flips at the start of either, so the end of an animation can tell whether it
 * still applies. m_isOpening holds back height changes until the opening is over. The menu is
 * compared as plain entries and rebuilt when they differ.
 */
#include "Pelmora/views/tray/StatusItemController.h"

#include "CorvelKit/DevelopmentBuild.h"
#include "CorvelKit/Feedback.h"
#include "CorvelKit/ViewEnvironment.h"
#include "CorvelKitUpdates/Updater.h"
#include "Pelmora/desktop/Displays.h"
#include "Pelmora/desktop/Shuffle.h"
#include "Pelmora/views/ArtCache.h"
#include "Pelmora/views/ViewContext.h"
#include "Pelmora/shop/Account.h"
#include "Pelmora/shop/Shop.h"
#include "Pelmora/views/settings/SettingsView.h"
#include "Pelmora/views/tray/MenuBarView.h"
#include "Platform/Async.h"
#include "Platform/UserDefaults.h"
#include "Platform/BuildSettings.h"
#include "Platform/TerminationSignals.h"
#include "Platform/session/Compositor.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>

// MARK: Placement

namespace PanelPlacement {

// Centres the panel on the icon, then keeps it a margin away from the sides of the visible area.
// The right limit is applied last, so it wins where the area is too narrow for both. y grows
// downwards: above the icon the panel's height is taken off as well, so that its bottom edge sits
// a gap away from the icon. The start frame is shifted towards the icon, or equals the target with
// reduced motion.
Frames place(const QRectF &icon, const QRectF &visible, double height, bool reduceMotion)
{
    Frames frames;
    const double x = std::min(visible.right() - width - margin,
                              std::max(icon.center().x() - width / 2, visible.left() + margin));
    // An icon in the lower half of its screen sits in a bottom tray: the panel opens upwards.
    frames.above = icon.center().y() > visible.center().y();
    const double y = frames.above ? icon.top() - gap - height : icon.bottom() + gap;
    frames.target = QRectF(x, y, width, height);
    frames.start = reduceMotion ? frames.target : frames.target.translated(0, frames.above ? slide : -slide);
    return frames;
}

// Keeps the edge next to the icon in place. A frame from y 100 to 400 that grows to a height of
// 350 starts at 50 when it is above the icon and still at 100 when below. A difference within the
// tolerance gives nothing, so the window is left alone.
std::optional<QRectF> resized(const QRectF &frame, double height, bool above)
{
    if (std::abs(frame.height() - height) <= heightTolerance)
        return std::nullopt;
    const double y = above ? frame.bottom() - height : frame.top();
    return QRectF(frame.x(), y, frame.width(), height);
}

// Without an earlier dismissal the panel may open at once; otherwise more than the guard time must
// have passed, and exactly the guard time is still too soon.
bool reopens(const std::optional<Platform::Clock::Duration> &lastDismissal, Platform::Clock::Duration now)
{
    return !lastDismissal || now - *lastDismissal > reopenGuard;
}

} // namespace PanelPlacement

// MARK: Panel window

MenuBarPanel::MenuBarPanel(QQmlEngine *engine, const QVariantMap &properties) : QQuickView(engine, nullptr)
{
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setTitle(Platform::BuildSettings::displayName());
    // An alpha channel whether or not a compositor runs now: a window can't gain one later.
    QSurfaceFormat surface = format();
    surface.setAlphaBufferSize(8);
    setFormat(surface);
    setColor(Qt::transparent);
    setResizeMode(QQuickView::SizeRootObjectToView);
    // Has to come before setSource, which creates the root object: the view's models are then
    // present from its first bindings.
    setInitialProperties(properties);
    setSource(QUrl(QStringLiteral("qrc:/qt-project.org/imports/Pelmora/views/tray/MenuBarView.qml")));
    resize(int(PanelPlacement::width), int(StatusItemController::initialHeight));
    // Whatever sized it last, the mask follows.
    connect(this, &QWindow::heightChanged, this, [this] { updateMask(size()); });
    connect(this, &QWindow::widthChanged, this, [this] { updateMask(size()); });
    connect(this, &QWindow::visibleChanged, this, [this] { updateMask(size()); });
    connect(this, &QWindow::activeChanged, this, [this] {
        if (!isActive())
            onResignKey();
    });
}

// A panel destroyed while shown (the application quits with it open) still announces
// that it hides, from QWindow's destructor: its own handlers must not run by then.
MenuBarPanel::~MenuBarPanel()
{
    disconnect(this, nullptr, this, nullptr);
}

void MenuBarPanel::setTranslucent(bool translucent)
{
    if (QQuickItem *root = rootObject())
        root->setProperty("translucent", translucent);
    // Stored before updateMask, which chooses between no mask and rounded corners by this flag.
    m_translucent = translucent;
    updateMask(size());
}

// Hands the fade and the slide to the root item. The window's own geometry stays put during an
// animation, so neither its frame nor its mask has to follow.
void MenuBarPanel::setReveal(double reveal, double offset)
{
    if (QQuickItem *root = rootObject()) {
        root->setProperty("reveal", reveal);
        root->setProperty("revealOffset", offset);
    }
}

void MenuBarPanel::keyPressEvent(QKeyEvent *event)
{
    // An open pop-up (a picker's list) takes Escape for itself.
    const bool popup = rootObject() && rootObject()->property("popupOpen").toBool();
    // The pop-up's state is read before this call, because handling Escape may close the pop-up.
    // Read afterwards, the same key press could close the panel too.
    QQuickView::keyPressEvent(event);
    if (event->key() == Qt::Key_Escape && !popup) {
        event->accept();
        onCancel();
    }
}

// Updates the mask directly as well, without waiting for a resize event; a move that keeps the
// size brings none.
void MenuBarPanel::setFrame(const QRect &frame)
{
    setGeometry(frame);
    updateMask(frame.size());
}

void MenuBarPanel::resizeEvent(QResizeEvent *event)
{
    QQuickView::resizeEvent(event);
    updateMask(event->size());
}

void MenuBarPanel::updateMask(QSize area)
{
    if (m_translucent) {
        // An empty region removes the mask, so a panel masked earlier gets its full rectangle
        // back.
        setMask(QRegion());
        return;
    }
    // Without a compositor the corners are cut away instead of drawn clear.
    if (area.isEmpty())
        return;
    // One bit for each pixel: 0 is cut away, and the rounded rectangle painted in color1 becomes
    // the window's region. Painting ends before the image is converted.
    QImage shape(area, QImage::Format_Mono);
    shape.fill(0);
    QPainter painter(&shape);
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), area), cornerRadius, cornerRadius);
    painter.fillPath(path, Qt::color1);
    painter.end();
    setMask(QRegion(QBitmap::fromImage(shape)));
}

// MARK: Update commands

namespace {

// Puts the shared updater behind the UpdateCommands interface. Its two signals are merged into
// changed, since either can alter the menu's titles or its enabled entries.
class UpdaterCommands final : public UpdateCommands
{
public:
    UpdaterCommands()
    {
        CorvelKitUpdates::Updater &updater = CorvelKitUpdates::Updater::shared();
        connect(&updater, &CorvelKitUpdates::Updater::waitingVersionChanged, this, &UpdateCommands::changed);
        connect(&updater, &CorvelKitUpdates::Updater::canCheckChanged, this, &UpdateCommands::changed);
    }
    std::optional<QString> waitingVersion() const override
    {
        return CorvelKitUpdates::Updater::shared().waitingVersion();
    }
    bool isEnabled() const override
    {
        const CorvelKitUpdates::Updater &updater = CorvelKitUpdates::Updater::shared();
        // A waiting version keeps the command enabled even while the updater can't check, so the
        // update already found can still be chosen.
        return updater.canCheck() || updater.waitingVersion().has_value();
    }
    void checkForUpdates() override { CorvelKitUpdates::Updater::shared().checkForUpdates(); }
};

} // namespace

std::unique_ptr<UpdateCommands> UpdateCommands::standard()
{
    return std::make_unique<UpdaterCommands>();
}

// MARK: Controller

QList<StatusItemController::MenuEntry> StatusItemController::menuEntries(const QString &displayName,
                                                                         const std::optional<QString> &waitingVersion,
                                                                         bool updatesEnabled, bool offersSettings,
                                                                         bool signedIn)
{
    using Kind = MenuEntry::Kind;
    // The list depends on the arguments alone, so equal states give equal lists. rebuildMenu uses
    // that to see whether the menu on hand is still right.
    QList<MenuEntry> entries;
    if (waitingVersion) {
        // Both values are filled in by one arg call, so a "%2" inside the display name stays text
        // instead of being replaced by the version.
        entries.append({Kind::Update, QStringLiteral("Update to %1 %2…").arg(displayName, *waitingVersion), {},
                        updatesEnabled});
        entries.append(MenuEntry());
    }
    entries.append({Kind::Open, QStringLiteral("Open ") + displayName, {}, true});
    entries.append({Kind::About, QStringLiteral("About ") + displayName, {}, true});
    if (offersSettings)
        entries.append({Kind::Settings, QStringLiteral("Settings…"), QStringLiteral("Ctrl+,"), true});
    entries.append({Kind::CheckForUpdates, QStringLiteral("Check for Updates…"), {}, updatesEnabled});
    entries.append(MenuEntry());
    entries.append({Kind::SignInOrOut, signedIn ? QStringLiteral("Sign Out") : QStringLiteral("Sign In…"), {}, true});
    entries.append({Kind::CheckForNewFiles, QStringLiteral("Check for New Files"), QStringLiteral("Ctrl+R"), true});
    entries.append(MenuEntry());
    entries.append({Kind::Quit, QStringLiteral("Quit ") + displayName, QStringLiteral("Ctrl+Q"), true});
    return entries;
}

// Paints a pixmap for each listed size rather than scaling one, all from the same 22-unit drawing.
// At 16 pixels the scale is about 0.73, which makes the 1.5 stroke about 1.1 pixels wide.
QIcon StatusItemController::symbol(bool dark)
{
    // A picture leaning on another, drawn as one flat shape like the tray's other symbols.
    const QColor ink = dark ? QColor(242, 242, 242) : QColor(40, 40, 40);
    QIcon icon;
    for (int side : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(side / 22.0, side / 22.0);
        QPen pen(ink, 1.5);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The tilt applies to the rear picture alone; restore brings back the upright axes for the
        // front one.
        painter.save();
        painter.translate(11, 11);
        painter.rotate(-12);
        painter.drawRoundedRect(QRectF(-8, -7.5, 14, 11), 2, 2);
        painter.restore();
        const QRectF front(5, 7.5, 14.5, 11);
        // The fill contrasts with the ink and covers the rear picture's lines where the two
        // overlap, so the front one reads as lying on top.
        painter.setBrush(dark ? QColor(30, 30, 30) : QColor(250, 250, 250));
        painter.drawRoundedRect(front, 2, 2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        QPainterPath hills;
        hills.moveTo(6.5, 17);
        hills.lineTo(10.5, 12.5);
        hills.lineTo(13, 15);
        hills.lineTo(14.8, 13.2);
        hills.lineTo(18, 17);
        hills.closeSubpath();
        painter.drawPath(hills);
        painter.drawEllipse(QPointF(15.8, 10.4), 1.3, 1.3);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

StatusItemController::StatusItemController(ViewContext &context, std::unique_ptr<UpdateCommands> updates,
                                           QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_updates(std::move(updates))
    , m_item(std::make_unique<QSystemTrayIcon>())
    , m_menu(std::make_unique<QMenu>())
{
    // Runs before the model exists, which is why updateAppearance tests for it and the model gets
    // its dark value separately once it is made.
    updateAppearance();
    connect(m_item.get(), &QSystemTrayIcon::activated, this, &StatusItemController::activated);
    connect(&CorvelKit::ViewEnvironment::shared(), &CorvelKit::ViewEnvironment::darkChanged, this,
            &StatusItemController::updateAppearance);

    rebuildMenu();
    connect(m_menu.get(), &QMenu::aboutToShow, this, &StatusItemController::rebuildMenu);
    connect(&m_context.account(), &Account::stateChanged, this, &StatusItemController::rebuildMenu);
    if (m_updates)
        connect(m_updates.get(), &UpdateCommands::changed, this, &StatusItemController::rebuildMenu);
    m_item->setContextMenu(m_menu.get());

    // The model keeps these actions as plain functions, so they hold a guarded pointer: one that
    // runs after the controller is gone does nothing.
    QPointer<StatusItemController> self(this);
    MenuBarModel::Actions actions;
    actions.close = [self] {
        if (self)
            self->hide();
    };
    actions.openMain = [self] {
        if (self)
            self->m_context.openMainWindow();
    };
    actions.openSettings = [self] {
        if (self)
            self->m_context.openSettings();
    };
    actions.play = [](CorvelKit::FeedbackEvent event) { CorvelKit::Feedback::play(event); };
    // The Next preview asks the shared cache for exactly these.
    actions.preload = [](QUrl url, int pixels, bool dark) -> QCoro::Task<> {
        // This lambda is a coroutine that can outlast its call. It captures nothing, and its
        // parameters are taken by value, so they live in the coroutine until the decoding is done.
        auto decoding = ArtCache::shared().image(std::move(url), pixels, dark);
        co_await decoding;
    };
    m_model = new MenuBarModel(context.shop(), context.account(), context.displays(), context.favourites(),
                               context.shuffle(), std::move(actions), this);
    m_model->setDark(CorvelKit::ViewEnvironment::shared().dark());
    m_shuffleModel = new ShuffleBlockModel(context.shuffle(), this);
    // The controller is the parent of both models. This tells the QML engine that it must not
    // delete them, although its view holds references to them.
    QJSEngine::setObjectOwnership(m_model, QJSEngine::CppOwnership);
    QJSEngine::setObjectOwnership(m_shuffleModel, QJSEngine::CppOwnership);

    m_opening.setDuration(int(openDuration.count()));
    QEasingCurve opening(QEasingCurve::BezierSpline);
    opening.addCubicBezierSegment(QPointF(0.2, 0.9), QPointF(0.3, 1.0), QPointF(1, 1));
    m_opening.setEasingCurve(opening);
    m_opening.setStartValue(0.0);
    m_opening.setEndValue(1.0);
    connect(&m_opening, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) { applyReveal(value.toDouble()); });
    connect(&m_opening, &QVariantAnimation::finished, this, &StatusItemController::finishOpening);

    m_closing.setDuration(int(closeDuration.count()));
    QEasingCurve closing(QEasingCurve::BezierSpline);
    closing.addCubicBezierSegment(QPointF(0.42, 0), QPointF(1, 1), QPointF(1, 1));
    m_closing.setEasingCurve(closing);
    // No start value here: hide sets it to the reveal reached so far, so a panel caught half open
    // fades from there.
    m_closing.setEndValue(0.0);
    connect(&m_closing, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) { applyReveal(value.toDouble()); });
    connect(&m_closing, &QVariantAnimation::finished, this, &StatusItemController::finishClosing);

    m_item->show();
}

StatusItemController::~StatusItemController()
{
    // Stopped first, so no further animation step reaches the panel while it is being destroyed.
    // The tray icon then lets go of the menu before either is deleted.
    m_opening.stop();
    m_closing.stop();
    m_item->setContextMenu(nullptr);
    // The view goes before the models and the engine it reads.
    m_panel.reset();
}

// The panel and its view are made once and only ever shown and hidden. Building them
// is the most of the icon's cost, so the launch asks for them once the main window has
// drawn; whatever needs the panel first makes it then.
void StatusItemController::preparePanel()
{
    if (m_panel)
        return;
    QPointer<StatusItemController> self(this);
    m_engine = std::make_unique<QQmlEngine>();
    m_panel = std::make_unique<MenuBarPanel>(
        m_engine.get(), QVariantMap{{QStringLiteral("model"), QVariant::fromValue<QObject *>(m_model)},
                                    {QStringLiteral("shuffleModel"), QVariant::fromValue<QObject *>(m_shuffleModel)}});
    m_panel->onCancel = [self] {
        if (self)
            self->hide();
    };
    m_panel->onResignKey = [self] {
        if (!self)
            return;
        // Ends any preview even if the panel is already on its way out. The dismissal time below
        // is recorded only when the loss of focus itself closes the panel; after an ordinary hide
        // m_isShown is already false, and the next click may open it without waiting.
        self->m_model->resignedKey();
        if (!self->m_isShown)
            return;
        self->m_lastDismissal = Platform::Clock::shared().now();
        self->hide();
    };
    if (auto *root = qobject_cast<QQuickItem *>(m_panel->rootObject())) {
        connect(root, &QQuickItem::implicitHeightChanged, this, [this, root] { resize(root->implicitHeight()); });
        // The signal reports later changes, so the height the view already has is taken over here.
        resize(root->implicitHeight());
    }
    connect(m_panel.get(), &QQuickWindow::frameSwapped, this, [this] {
        // frameSwapped comes with each frame drawn, and the flag, set by show, lets the first one
        // through: panelPresented is emitted once for each showing. With this controller as
        // context, the code runs on its thread even if a render thread emits the signal.
        if (!m_awaitingFrame)
            return;
        m_awaitingFrame = false;
        emit panelPresented();
    });
}

MenuBarModel *StatusItemController::model() const
{
    return m_model;
}

ShuffleBlockModel *StatusItemController::shuffleModel() const
{
    return m_shuffleModel;
}

void StatusItemController::updateAppearance()
{
    m_item->setIcon(symbol(CorvelKit::ViewEnvironment::shared().dark()));
    m_item->setToolTip(Platform::BuildSettings::displayName());
    CorvelKit::DevelopmentBuild::mark(*m_item);
    if (m_model)
        m_model->setDark(CorvelKit::ViewEnvironment::shared().dark());
}

void StatusItemController::rebuildMenu()
{
    const bool offersSettings = true;
    const bool signedIn = m_context.account().stateKind() == Account::StateKind::signedIn;
    // Without update commands there is no waiting version, and the check stays in the menu but
    // disabled.
    const QList<MenuEntry> entries =
        m_updates ? menuEntries(Platform::BuildSettings::displayName(), m_updates->waitingVersion(), m_updates->isEnabled(),
                                offersSettings, signedIn)
                  : menuEntries(Platform::BuildSettings::displayName(), std::nullopt, false, offersSettings, signedIn);
    // Several signals lead here, often with nothing new. Returning keeps the existing actions,
    // which clear would delete; for the same reason no pointer to an action may be kept across a
    // rebuild.
    if (entries == m_entries)
        return;
    m_entries = entries;
    m_menu->clear();
    for (const MenuEntry &entry : entries) {
        using Kind = MenuEntry::Kind;
        if (entry.kind == Kind::Separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction *action = m_menu->addAction(entry.title);
        action->setEnabled(entry.enabled);
        if (!entry.shortcut.isEmpty())
            action->setShortcut(QKeySequence(entry.shortcut));
        switch (entry.kind) {
        case Kind::Update:
        case Kind::CheckForUpdates:
            connect(action, &QAction::triggered, this, [this] {
                if (m_updates)
                    m_updates->checkForUpdates();
            });
            break;
        case Kind::Open:
            connect(action, &QAction::triggered, this, [this] { m_context.openMainWindow(); });
            break;
        case Kind::Settings:
            connect(action, &QAction::triggered, this, [this] { m_context.openSettings(); });
            break;
        case Kind::About:
            connect(action, &QAction::triggered, this, [this] {
                // Selected before the settings open, so the choice is in place by then.
                selectAboutTab(Platform::UserDefaults::standard());
                m_context.openSettings();
            });
            break;
        case Kind::SignInOrOut:
            connect(action, &QAction::triggered, this, [this] {
                Account &account = m_context.account();
                // Asks the account at the moment of the click, so the action follows the current
                // state even if the entry's title was made earlier.
                if (account.stateKind() == Account::StateKind::signedIn) {
                    account.signOut();
                } else {
                    account.signIn();
                    // The sheet is the main window's.
                    m_context.openMainWindow();
                }
            });
            break;
        case Kind::CheckForNewFiles:
            connect(action, &QAction::triggered, this, [this] { Platform::spawn(m_context.shop().refresh()); });
            break;
        case Kind::Quit:
            connect(action, &QAction::triggered, this, [] { Platform::requestQuit(); });
            break;
        case Kind::Separator:
            break;
        }
    }
}

void StatusItemController::activated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:
        // The tray's signal carries no modifier keys, so the keyboard is asked directly. A double
        // click counts as another click and toggles the panel like a single one.
        clicked(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier) ? Click::ControlLeft
                                                                                        : Click::Left);
        break;
    case QSystemTrayIcon::Context:
        // The tray shows the menu itself.
        hide();
        break;
    case QSystemTrayIcon::MiddleClick:
    case QSystemTrayIcon::Unknown:
        break;
    }
}

void StatusItemController::clicked(Click click)
{
    // Anything but a plain left click closes the panel, and Control with the left button then
    // opens the menu in its place.
    if (click != Click::Left) {
        hide();
        if (click == Click::ControlLeft)
            showMenu();
        return;
    }
    if (m_isShown) {
        hide();
        return;
    }
    // The click that took the focus from the panel must not open it again.
    if (PanelPlacement::reopens(m_lastDismissal, Platform::Clock::shared().now()))
        show();
}

void StatusItemController::showMenu()
{
    // popup emits aboutToShow, which calls rebuildMenu again; that second call finds equal entries
    // and returns.
    rebuildMenu();
    m_menu->popup(QCursor::pos());
}

QRectF StatusItemController::iconRect() const
{
    const QRect geometry = m_item->geometry();
    if (geometry.isValid() && !geometry.isEmpty())
        return geometry;
    // The tray didn't say where the icon is: the click was at the pointer.
    return QRectF(QCursor::pos(), QSizeF(1, 1));
}

void StatusItemController::show()
{
    if (m_isShown)
        return;
    // The panel must exist before the refreshes, so that a height change they cause can reach
    // m_contentHeight, which the placement below reads. m_isShown is set before the first
    // applyReveal, which leaves out the slide for a hidden panel.
    preparePanel();
    m_isShown = true;
    m_context.displays().refresh();
    m_context.shuffle().refreshUpNext();
    m_model->refresh();
    m_shuffleModel->refresh();

    const QRectF icon = iconRect();
    QScreen *screen = QGuiApplication::screenAt(icon.center().toPoint());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRectF visible = screen ? QRectF(screen->availableGeometry()) : QRectF();
    const bool reduceMotion = CorvelKit::ViewEnvironment::shared().reduceMotion();
    const PanelPlacement::Frames frames = PanelPlacement::place(icon, visible, m_contentHeight, reduceMotion);
    m_above = frames.above;
    // Positive when the panel opens upwards, as it then starts lower and rises; negative below the
    // icon, and 0 with reduced motion.
    m_slideFrom = frames.start.y() - frames.target.y();

    // A fade out still running would otherwise keep lowering the reveal against the fade in.
    m_closing.stop();
    // Asked at each showing, as a compositor may have started or stopped since the last one.
    m_panel->setTranslucent(Platform::isCompositing());
    m_panel->setFrame(QRect(qRound(frames.target.x()), qRound(frames.target.y()), int(PanelPlacement::width),
                            qRound(frames.target.height())));
    // Fully clear before the window appears, so that the finished panel doesn't flash up ahead of
    // its fade. The frame flag is likewise set before show, in time for the first frame.
    applyReveal(0);
    m_awaitingFrame = true;
    m_panel->show();
    m_panel->raise();
    // The panel needs the focus, because losing it is what closes the panel when the user turns
    // elsewhere.
    m_panel->requestActivate();
    m_isOpening = true;
    emit stateChanged();

    if (!m_animated) {
        applyReveal(1);
        finishOpening();
        return;
    }
    m_opening.stop();
    m_opening.start();
}

void StatusItemController::hide()
{
    if (!m_isShown)
        return;
    // Cleared first: finishClosing hides the window only while this is false, and the loss of
    // focus that follows must not count as a new dismissal.
    m_isShown = false;
    if (m_opening.state() == QAbstractAnimation::Running) {
        // The fade out takes over from the fade in, which still completes its work.
        m_opening.stop();
        // An animation stopped before its end doesn't emit finished, so finishOpening won't run.
        // Its work is done here, with the flag cleared before resize, which would otherwise just
        // store the height.
        m_isOpening = false;
        resize(m_contentHeight);
    }
    emit stateChanged();
    if (!m_animated) {
        applyReveal(0);
        finishClosing();
        return;
    }
    m_closing.stop();
    // Continues from the current reveal: an opening interrupted at 0.6 fades from 0.6 to 0 without
    // first jumping to full.
    m_closing.setStartValue(m_reveal);
    m_closing.start();
}

void StatusItemController::finishOpening()
{
    m_isOpening = false;
    emit stateChanged();
    // A height reported while opening applies now.
    resize(m_contentHeight);
}

void StatusItemController::finishClosing()
{
    // Shown again meanwhile: it stays.
    if (!m_isShown && m_panel)
        m_panel->hide();
}

void StatusItemController::applyReveal(double reveal)
{
    // Remembered for hide, which starts its fade here. The slide shrinks as the reveal grows: from
    // 8 units away, a reveal of 0.25 leaves 6 and 1 leaves none. While closing the offset is 0, so
    // the panel fades where it stands.
    m_reveal = reveal;
    if (m_panel)
        m_panel->setReveal(reveal, m_isShown ? (1 - reveal) * m_slideFrom : 0);
}

void StatusItemController::resize(double height)
{
    // A view without a laid-out height reports 0; the last usable height is kept.
    if (height <= 0)
        return;
    // Stored even when it can't be applied yet: show places the panel with it, and the end of the
    // opening applies it. During the opening the frame stays fixed, so the panel doesn't change
    // size in the middle of its slide.
    m_contentHeight = height;
    if (m_isOpening || !m_panel)
        return;
    const QRectF frame(m_panel->geometry());
    if (const std::optional<QRectF> next = PanelPlacement::resized(frame, height, m_above))
        m_panel->setFrame(QRect(qRound(next->x()), qRound(next->y()), qRound(next->width()), qRound(next->height())));
}
