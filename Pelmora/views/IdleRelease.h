#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

class QQmlEngine;

// Once no window of ours has been on screen for a few seconds, gives back what only the
// windows needed: the thumbnails, the pixmap cache, what the QML engines keep of views
// they may build again, the graphics of hidden windows, and then the allocator's free
// pages. A window shown meanwhile calls it off; with another window still on screen, a
// window that hid lets only its graphics go, and the engines what no view uses. The tray's icon is no window of ours.
class IdleRelease : public QObject
{
    Q_OBJECT

public:
    static constexpr int delayMs = 3000;

    explicit IdleRelease(QObject *parent = nullptr);
    ~IdleRelease() override;

    // An engine that outlives its windows: its unused components are dropped.
    void addEngine(QQmlEngine *engine);
    // Something more to let go at each release, run before the allocator's pages go.
    void addStep(std::function<void()> step) { m_steps.push_back(std::move(step)); }
    int releases() const { return m_releases; }

    // What the release does, at once, whatever is on screen.
    void releaseNow();

signals:
    void released();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static bool anyViewShown();
    void check();
    static void releaseHiddenGraphics();
    void trimEngines();

    QTimer m_timer;
    QList<QPointer<QQmlEngine>> m_engines;
    std::vector<std::function<void()>> m_steps;
    int m_releases = 0;
};
