#include "support/StillWindow.h"

#include "Pelmora/views/ArtImage.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>

namespace {

// The nearest class of Qt's own, not the one QML derives for a file.
QString typeName(const QObject *object)
{
    const QMetaObject *meta = object->metaObject();
    while (meta->superClass() && QByteArrayView(meta->className()).contains("_QML"))
        meta = meta->superClass();
    return QString::fromLatin1(meta->className());
}

QString where(const QObject *object)
{
    const QQmlContext *context = qmlContext(object);
    const QString file = context ? context->baseUrl().toString() : QString();
    QString name = typeName(object);
    if (!object->objectName().isEmpty())
        name += QStringLiteral(" \"%1\"").arg(object->objectName());
    name = file.isEmpty() ? name : name + QStringLiteral(" in ") + file;
    // A kit piece is used in many places: the nearest named object around it says which.
    for (const QObject *around = object->parent(); around; around = around->parent()) {
        if (!around->objectName().isEmpty())
            return name + QStringLiteral(" under \"%1\"").arg(around->objectName());
    }
    return name;
}

bool isRunning(const QObject *object)
{
    if (object->inherits("QQuickAbstractAnimation")) {
        // A group's members run with it: the group names them all.
        if (object->parent() && object->parent()->inherits("QQuickAnimationGroup"))
            return false;
        return object->property("running").toBool() && !object->property("paused").toBool();
    }
    if (object->inherits("QQmlTimer"))
        return object->property("running").toBool();
    if (object->inherits("QQuickBusyIndicator"))
        return object->property("running").toBool() && static_cast<const QQuickItem *>(object)->isVisible();
    if (object->inherits("QQuickAnimatedImage"))
        return object->property("playing").toBool() && !object->property("paused").toBool();
    // A picture on its way draws a frame when it lands, however long the machine takes.
    if (auto *art = qobject_cast<const ArtImage *>(object))
        return art->isLoading();
    return false;
}

void collect(QObject *object, QSet<QObject *> &seen, QStringList &out)
{
    if (!object || seen.contains(object))
        return;
    seen.insert(object);
    if (isRunning(object))
        out.append(where(object));
    for (QObject *child : object->children())
        collect(child, seen, out);
    // A Repeater's or a view's delegates are items of their parent, not its QObject children.
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        for (QQuickItem *child : item->childItems())
            collect(child, seen, out);
    }
}

} // namespace

QStringList StillWindow::running(QObject *root)
{
    QSet<QObject *> seen;
    QStringList out;
    if (auto *window = qobject_cast<QQuickWindow *>(root)) {
        collect(window->contentItem(), seen, out);
        for (QObject *child : window->children())
            collect(child, seen, out);
    } else {
        collect(root, seen, out);
    }
    return out;
}

QStringList StillWindow::runningEverywhere()
{
    QStringList out;
    for (QWindow *window : QGuiApplication::allWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(window))
            out += running(quick);
    }
    return out;
}

QString StillWindow::Watch::describe() const
{
    QString text = settled ? QStringLiteral("%1 frames swapped while still").arg(frames)
                           : QStringLiteral("the window never stopped swapping frames");
    if (!at.isEmpty()) {
        QStringList times;
        for (qint64 ms : at)
            times.append(QString::number(ms));
        text += QStringLiteral(" at ") + times.join(QStringLiteral(", ")) + QStringLiteral(" ms");
    }
    if (!running.isEmpty())
        text += QStringLiteral("; running: ") + running.join(QStringLiteral(", "));
    if (!runningAtFirstFrame.isEmpty())
        text += QStringLiteral("; at the first frame: ") + runningAtFirstFrame.join(QStringLiteral(", "));
    return text;
}

namespace {

// What reaches a window from outside: the X server exposing it again when another
// test's window moves over it, focus and pointer changes. A frame after one of these is
// no sign of unrest, so the counting starts over.
class OutsideEvents : public QObject
{
public:
    explicit OutsideEvents(QWindow *window) : m_window(window) { window->installEventFilter(this); }
    ~OutsideEvents() override
    {
        if (m_window)
            m_window->removeEventFilter(this);
    }
    bool seen = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Expose:
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::WindowStateChange:
        case QEvent::ActivationChange:
        case QEvent::PaletteChange:
        case QEvent::ApplicationPaletteChange:
            seen = true;
            break;
        default:
            break;
        }
        return false;
    }

private:
    QPointer<QWindow> m_window;
};

} // namespace

StillWindow::Watch StillWindow::watch(QQuickWindow *window, int quietMs, int timeoutMs)
{
    Watch result;
    int frames = 0;
    QElapsedTimer sinceFrame, counted;
    // A threaded render loop announces swaps through the event queue: what is still
    // queued when this returns goes with the receiver.
    QObject receiver;
    QObject::connect(window, &QQuickWindow::frameSwapped, &receiver, [&] {
        ++frames;
        sinceFrame.restart();
        if (counted.isValid()) {
            result.at.append(counted.elapsed());
            if (result.runningAtFirstFrame.isEmpty())
                result.runningAtFirstFrame = runningEverywhere();
        }
    });
    OutsideEvents outside(window);
    QElapsedTimer total;
    total.start();
    for (;;) {
        // Settle: a quiet interval, the frame drawing the end values being on its way.
        counted.invalidate();
        sinceFrame.start();
        outside.seen = false;
        // A process the machine held back also swaps nothing for a while: what runs in the
        // window must have ended too. Looked at after each wait, the last one included, so
        // that what the wait delivered (a picture landing, an animation starting) is seen
        // before counting.
        for (;;) {
            if (outside.seen || !running(window).isEmpty()) {
                outside.seen = false;
                sinceFrame.start();
            }
            if (sinceFrame.elapsed() >= quietMs || total.elapsed() >= timeoutMs)
                break;
            QTest::qWait(20);
        }
        result.settled = sinceFrame.elapsed() >= quietMs;
        if (!result.settled)
            break;
        // Count over another interval.
        frames = 0;
        result.at.clear();
        counted.start();
        while (counted.elapsed() < quietMs)
            QTest::qWait(20);
        if (!outside.seen || total.elapsed() >= timeoutMs)
            break;
    }
    result.frames = frames;
    QObject::disconnect(window, nullptr, &receiver, nullptr);
    result.running = runningEverywhere();
    return result;
}
