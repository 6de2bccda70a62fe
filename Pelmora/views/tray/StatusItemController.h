#pragma once

#include "Platform/Async.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QQuickView>
#include <QRectF>
#include <QSystemTrayIcon>
#include <QVariantAnimation>

#include <functional>
#include <memory>
#include <optional>

class MenuBarModel;
class QMenu;
class ShuffleBlockModel;
class ViewContext;

// Where the panel goes: under the tray icon, centred and kept 8 px inside the screen's
// free area, or above it when the icon sits in the lower half of the screen (a tray at
// the bottom). Screen coordinates, y growing downwards.
namespace PanelPlacement {

constexpr double width = 360;
constexpr double margin = 8;
constexpr double gap = 6;
constexpr double slide = 6;
constexpr double heightTolerance = 0.5;
constexpr std::chrono::milliseconds reopenGuard{250};

struct Frames {
    QRectF target;
    QRectF start; // where the slide begins: `slide` nearer the icon, or the target itself
    bool above = false;

    bool operator==(const Frames &) const = default;
};

Frames place(const QRectF &icon, const QRectF &visible, double height, bool reduceMotion);
// The frame for a new height with the edge next to the icon kept in place; none while
// the height differs by `heightTolerance` or less.
std::optional<QRectF> resized(const QRectF &frame, double height, bool above);
// A click reopens only strictly more than the guard after a dismissal by focus loss.
bool reopens(const std::optional<Platform::Clock::Duration> &lastDismissal, Platform::Clock::Duration now);

} // namespace PanelPlacement

// The floating panel: a frameless, always-on-top tool window that hosts the panel's
// view. It reports losing focus and Escape; its owner places, shows and hides it.
class MenuBarPanel : public QQuickView
{
    Q_OBJECT

public:
    MenuBarPanel(QQmlEngine *engine, const QVariantMap &properties);
    ~MenuBarPanel() override;

    std::function<void()> onResignKey = [] {};
    std::function<void()> onCancel = [] {};

    // Translucent with a compositor, else opaque with its corners masked off.
    void setTranslucent(bool translucent);
    bool translucent() const { return m_translucent; }
    // 0 hidden … 1 shown, and the slide still to go (px, towards the icon).
    void setReveal(double reveal, double offset);
    // Moves and sizes the window, its mask with it.
    void setFrame(const QRect &frame);

    static constexpr double cornerRadius = 22;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateMask(QSize size);

    bool m_translucent = false;
};

// What the tray menu's update entries ask of the updater.
class UpdateCommands : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    // The version a background check found, waiting to be installed.
    virtual std::optional<QString> waitingVersion() const = 0;
    // Whether an entry addressed to the updater is enabled now.
    virtual bool isEnabled() const = 0;
    virtual void checkForUpdates() = 0;

    // Over the application's one updater.
    static std::unique_ptr<UpdateCommands> standard();

signals:
    void changed();
};

// The application's tray icon: a click drops the panel under it or takes it away; a
// right click (or Control-click) shows the menu. Made once at launch; main thread.
class StatusItemController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isShown READ isShown NOTIFY stateChanged)
    Q_PROPERTY(bool isOpening READ isOpening NOTIFY stateChanged)

public:
    struct MenuEntry {
        enum class Kind { Update, Open, About, Settings, CheckForUpdates, SignInOrOut, CheckForNewFiles, Quit, Separator };
        Kind kind = Kind::Separator;
        QString title;
        QString shortcut;
        bool enabled = true;

        bool operator==(const MenuEntry &) const = default;
    };

    // The menu, top to bottom: "Update to …" and a separator only while a version waits.
    // With no menu bar on the desktop it also offers the main window's commands, so they
    // stay within reach while that window is closed.
    static QList<MenuEntry> menuEntries(const QString &displayName, const std::optional<QString> &waitingVersion,
                                        bool updatesEnabled, bool offersSettings, bool signedIn = false);
    // The tray's symbol, drawn for the tray's light or dark look.
    static QIcon symbol(bool dark);

    // What a click asks for.
    enum class Click { Left, ControlLeft, Right };

    StatusItemController(ViewContext &context, std::unique_ptr<UpdateCommands> updates, QObject *parent = nullptr);
    ~StatusItemController() override;

    QSystemTrayIcon &item() { return *m_item; }
    // The panel, made at the first ask.
    MenuBarPanel *panel()
    {
        preparePanel();
        return m_panel.get();
    }
    // Makes the panel and its view now, if not yet made.
    void preparePanel();
    MenuBarModel *model() const;
    ShuffleBlockModel *shuffleModel() const;
    QMenu *menu() const { return m_menu.get(); }
    bool isShown() const { return m_isShown; }
    bool isOpening() const { return m_isOpening; }
    double contentHeight() const { return m_contentHeight; }
    // The icon's area on screen: the host's, else a point at the pointer.
    QRectF iconRect() const;

    // The icon was clicked.
    void clicked(Click click);
    void show();
    void hide();
    // The panel's view laid out at this height.
    void resize(double height);
    // Animations finish at once: for tests of the states in between.
    void setAnimated(bool animated) { m_animated = animated; }

    static constexpr double initialHeight = 480;
    static constexpr std::chrono::milliseconds openDuration{200};
    static constexpr std::chrono::milliseconds closeDuration{140};

signals:
    void stateChanged();
    // The panel drew its first frame after being asked to show.
    void panelPresented();

private:
    void activated(QSystemTrayIcon::ActivationReason reason);
    void showMenu();
    void rebuildMenu();
    void finishOpening();
    void finishClosing();
    void applyReveal(double reveal);
    void updateAppearance();

    ViewContext &m_context;
    std::unique_ptr<UpdateCommands> m_updates;
    std::unique_ptr<QSystemTrayIcon> m_item;
    std::unique_ptr<QMenu> m_menu;
    QList<MenuEntry> m_entries;
    std::unique_ptr<QQmlEngine> m_engine;
    QPointer<MenuBarModel> m_model;
    QPointer<ShuffleBlockModel> m_shuffleModel;
    std::unique_ptr<MenuBarPanel> m_panel;
    QVariantAnimation m_opening;
    QVariantAnimation m_closing;
    double m_reveal = 0;
    bool m_isShown = false;
    bool m_isOpening = false;
    bool m_above = false;
    bool m_animated = true;
    bool m_awaitingFrame = false;
    double m_slideFrom = 0; // px of slide at reveal 0
    std::optional<Platform::Clock::Duration> m_lastDismissal; // none: never dismissed
    double m_contentHeight = initialHeight;
};
