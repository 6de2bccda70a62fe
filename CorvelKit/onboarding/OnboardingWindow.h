#pragma once

#include "CorvelKit/onboarding/Hero.h"
#include "CorvelKit/onboarding/WhatsNew.h"
#include "Platform/UserDefaults.h"

#include <QColor>
#include <QPointer>
#include <QQuickWindow>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <limits>
#include <optional>

class QQmlEngine;
class QQuickItem;

namespace CorvelKit {

// The kit's one free-standing window for one-off screens (the what's-new notes, the
// update prompt): one content at a time, fixed to the content's size with only a close
// button, centred on the screen with the pointer. Showing one screen closes the other.
namespace OnboardingWindow {

using CloseAction = std::function<void()>;
// Makes the content in the kit's engine; it is handed the window's close action, which
// does nothing once the window is gone. The window takes the item over.
using ContentBuilder = std::function<QQuickItem *(QQmlEngine &engine, const CloseAction &close)>;

// The content of a window in the kit's screens: a QML component by URL, with initial
// properties; nothing when it cannot be made (logged).
QQuickItem *makeContent(QQmlEngine &engine, const QUrl &component, const QVariantMap &properties = {});

void show(bool activates, std::function<void()> onClose, const ContentBuilder &content);
// Brings the current window forward and gives it the focus.
void bringForward();
// The window on screen, or none.
QQuickWindow *current();
// The engine every onboarding window's content lives in, made on first use.
QQmlEngine &engine();
// With no onboarding window left, the engine goes with all it compiled; the next window
// makes it anew.
void releaseEngine();

// What the launch check of every start does: records the running version as opened
// and, when there are release notes the user has not seen, shows them without taking
// the focus. Returns whether it showed them.
bool showWhatsNewIfNeeded(const QString &appName, const HeroIcon &icon, const QColor &tint,
                          const std::optional<Changelog> &changelog, Platform::UserDefaults &defaults,
                          const std::optional<QString> &domain);

// The window's size for a content of ideal size `ideal`: its height capped at `cap`
// unless the content's height is fixed.
QSizeF fittedSize(QSizeF ideal, double cap, bool fixedHeight);
// Where a resize from `start` to a size w × h ends: the top edge and horizontal centre kept.
QRect targetFrame(const QRect &start, QSize size);
// The frame `progress` of the way from `start` to `target` (progress may overshoot 1).
QRect frameAt(const QRect &start, const QRect &target, double progress);
// The resize spring (0.5 s, bounce 0.3): its progress after `seconds`, exactly 1 once settled.
double resizeProgress(double seconds);
double resizeSettlingTime();

} // namespace OnboardingWindow

// The window the onboarding screens live in.
class OnboardingQuickWindow : public QQuickWindow
{
    Q_OBJECT
public:
    explicit OnboardingQuickWindow(std::function<void()> onClose);
    ~OnboardingQuickWindow() override;

    void setContent(QQuickItem *content);
    QQuickItem *content() const { return m_content; }
    // Follows the content's ideal size: at once while hidden, else with the spring.
    void fitContent();
    void resizeTo(QSize size);
    bool isResizing() const { return m_timer.isActive(); }
    bool closeHandled() const { return m_closeHandled; }

signals:
    // Once, when the window is about to close, after its own close handling.
    void closed();

protected:
    bool event(QEvent *event) override;

private:
    void handleClose();
    void tick();
    void setFrame(const QRect &frame);
    void applyPalette();

    QPointer<QQuickItem> m_content;
    std::function<void()> m_onClose;
    bool m_closeHandled = false;
    QTimer m_timer;
    qint64 m_startTime = 0;
    QRect m_startFrame;
    QRect m_targetFrame;
};

} // namespace CorvelKit
