#include "Pelmora/views/IdleRelease.h"

#include "CorvelKit/onboarding/OnboardingWindow.h"
#include "Pelmora/views/ArtCache.h"
#include "Platform/IdleMemory.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPixmapCache>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSet>

IdleRelease::IdleRelease(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(delayMs);
    connect(&m_timer, &QTimer::timeout, this, &IdleRelease::check);
    // What the render and decoding threads free must be able to go back at a release.
    Platform::IdleMemory::limitRetainedHeap();
    // A process without a GUI has no window to watch.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

IdleRelease::~IdleRelease()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

void IdleRelease::addEngine(QQmlEngine *engine)
{
    if (engine && !m_engines.contains(engine))
        m_engines.append(engine);
}

bool IdleRelease::anyViewShown()
{
    const auto windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.begin(), windows.end(),
                       [](QWindow *window) { return window->isVisible() && qobject_cast<QQuickWindow *>(window); });
}

bool IdleRelease::eventFilter(QObject *watched, QEvent *event)
{
    // Only windows' own show and hide events: everything else passes untouched. A window
    // being destroyed hides from QWindow's destructor, so nothing is asked of its type here.
    if ((event->type() == QEvent::Hide || event->type() == QEvent::Show) && watched->isWindowType()) {
        if (event->type() == QEvent::Show)
            m_timer.stop();
        else
            m_timer.start();
    }
    return QObject::eventFilter(watched, event);
}

void IdleRelease::check()
{
    // With a view on screen only what no view uses goes (components no view holds and
    // the hidden windows' graphics); with none, all of it.
    if (anyViewShown()) {
        trimEngines();
        releaseHiddenGraphics();
        Platform::IdleMemory::trimHeap();
    } else {
        releaseNow();
    }
}

void IdleRelease::releaseHiddenGraphics()
{
    // A hidden window kept for a quick next opening (the panel) lets its whole graphics
    // go, context, glyph caches and scene graph included: kept, they are most of what a
    // used process holds over a fresh one, window open or not. Its next showing makes
    // them again.
    for (QWindow *window : QGuiApplication::allWindows()) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (!quick || quick->isVisible())
            continue;
        const bool graphics = quick->isPersistentGraphics(), sceneGraph = quick->isPersistentSceneGraph();
        quick->setPersistentGraphics(false);
        quick->setPersistentSceneGraph(false);
        quick->releaseResources();
        quick->setPersistentGraphics(graphics);
        quick->setPersistentSceneGraph(sceneGraph);
    }
}

void IdleRelease::trimEngines()
{
    // The engines of hidden windows and those handed in keep their objects; only what
    // nothing uses any more goes.
    QSet<QQmlEngine *> engines;
    for (const QPointer<QQmlEngine> &engine : std::as_const(m_engines))
        if (engine)
            engines.insert(engine);
    for (QWindow *window : QGuiApplication::allWindows()) {
        if (auto *view = qobject_cast<QQuickView *>(window))
            engines.insert(view->engine());
        else if (QQmlEngine *engine = qmlEngine(window))
            engines.insert(engine);
    }
    engines.remove(nullptr);
    for (QQmlEngine *engine : std::as_const(engines)) {
        engine->collectGarbage();
        engine->trimComponentCache();
    }
}

void IdleRelease::releaseNow()
{
    ArtCache::shared().clear();
    QPixmapCache::clear();
    trimEngines();
    releaseHiddenGraphics();
    CorvelKit::OnboardingWindow::releaseEngine();
    for (const auto &step : m_steps)
        step();
    Platform::IdleMemory::release();
    ++m_releases;
    emit released();
}
