#include "CorvelKitUpdates/UpdateWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickView>
#include <QScreen>

#include <algorithm>

namespace CorvelKitUpdates {

namespace {

// Tells the owner once when its window closes, however it closes.
class CloseWatcher : public QObject
{
public:
    CloseWatcher(QWindow *window, std::function<void()> onClose)
        : QObject(window), m_onClose(std::move(onClose))
    {
        window->installEventFilter(this);
    }
    void closed()
    {
        if (auto onClose = std::exchange(m_onClose, {}))
            onClose();
    }
    ~CloseWatcher() override { closed(); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Close)
            QMetaObject::invokeMethod(this, [this] { closed(); }, Qt::QueuedConnection);
        return false;
    }

private:
    std::function<void()> m_onClose;
};

class DesktopWindowHost final : public WindowHost
{
public:
    void present(bool activate, const QUrl &qml, std::function<void()> onClose, Content content) override
    {
        if (m_window) {
            m_window->close();
            m_window->deleteLater();
        }
        if (!m_engine)
            m_engine = new QQmlEngine(qGuiApp);
        auto *view = new QQuickView(m_engine, nullptr);
        m_window = view;
        view->setResizeMode(QQuickView::SizeViewToRootObject);
        view->setFlag(Qt::WindowMinMaxButtonsHint, false);
        view->setColor(Qt::transparent);
        auto *watcher = new CloseWatcher(view, std::move(onClose));
        QPointer<QQuickView> weak(view);
        QObject *screen = content([weak] {
            if (weak)
                weak->close();
        });
        if (screen)
            screen->setParent(view);
        view->setInitialProperties({{QStringLiteral("screen"), QVariant::fromValue(screen)}});
        view->setSource(qml);
        QObject::connect(view, &QWindow::visibleChanged, watcher, [view, watcher](bool visible) {
            if (!visible) {
                watcher->closed();
                view->deleteLater();
            }
        });
        // Centred where the tallest screen (with notes) still fits.
        if (QScreen *screen = view->screen()) {
            const QRect area = screen->availableGeometry();
            view->setPosition(area.x() + (area.width() - view->width()) / 2,
                              area.y() + std::max(0, (area.height() - 640) / 2));
        }
        view->show();
        view->raise();
        if (activate)
            view->requestActivate();
    }

    void bringToFront() override
    {
        if (!m_window)
            return;
        m_window->raise();
        m_window->requestActivate();
    }

private:
    QQmlEngine *m_engine = nullptr;
    QPointer<QQuickView> m_window;
};

WindowHost *g_host = nullptr;

} // namespace

WindowHost &UpdateWindow::host()
{
    static DesktopWindowHost desktop;
    return g_host ? *g_host : desktop;
}

void UpdateWindow::setHost(WindowHost *host) { g_host = host; }

} // namespace CorvelKitUpdates
