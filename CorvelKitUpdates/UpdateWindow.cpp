/*
 * Chooses where the update screen appears: the host set from outside, or else the kit's onboarding
 * window, for which the screen object is built first and then the QML item that reads it.
 */
#include "CorvelKitUpdates/UpdateWindow.h"

#include "CorvelKit/onboarding/OnboardingWindow.h"

#include <QQuickItem>

namespace CorvelKitUpdates {

namespace {

// The kit's onboarding window: one at a time, sized to its content, closing handled once.
class OnboardingWindowHost final : public WindowHost
{
public:
    void present(bool activate, const QUrl &qml, std::function<void()> onClose, Content content) override
    {
        // The builder captures content and qml by reference, so it may run only while present is
        // still on the stack.
        CorvelKit::OnboardingWindow::show(
            activate, std::move(onClose),
            [&](QQmlEngine &engine, const CorvelKit::OnboardingWindow::CloseAction &close) -> QQuickItem * {
                QObject *screen = content(close);
                QQuickItem *item = CorvelKit::OnboardingWindow::makeContent(
                    engine, qml, {{QStringLiteral("screen"), QVariant::fromValue(screen)}});
                // The item becomes the owner, so the screen is deleted along with it.
                if (screen)
                    screen->setParent(item);
                return item;
            });
    }

    void bringToFront() override { CorvelKit::OnboardingWindow::bringForward(); }
};

WindowHost *g_host = nullptr;

} // namespace

WindowHost &UpdateWindow::host()
{
    static OnboardingWindowHost desktop;
    return g_host ? *g_host : desktop;
}

void UpdateWindow::setHost(WindowHost *host) { g_host = host; }

} // namespace CorvelKitUpdates
