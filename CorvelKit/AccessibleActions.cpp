#include "CorvelKit/AccessibleActions.h"

#include <QAccessible>
#include <QMetaMethod>
#include <QMetaType>
#include <QPointer>
#include <QQmlEngine>

namespace CorvelKit {

namespace {

constexpr const char *hookedProperty = "_corvelKitPressHooked";

// Receives the Accessible attached object's pressAction() for one button.
class PressForwarder : public QObject
{
    Q_OBJECT
public:
    explicit PressForwarder(QObject *button) : QObject(button), m_button(button) {}

public slots:
    void press()
    {
        if (m_button)
            pressLikeAClick(m_button);
    }

private:
    QPointer<QObject> m_button;
};

QObject *accessibleAttached(QObject *item)
{
    for (QObject *child : item->children())
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child;
    // Not made yet: make it the way `Accessible.` in QML would.
    const QMetaType type = QMetaType::fromName("QQuickAccessibleAttached*");
    if (!type.isValid() || !type.metaObject())
        return nullptr;
    const auto function = qmlAttachedPropertiesFunction(item, type.metaObject());
    return function ? qmlAttachedPropertiesObject(item, function, true) : nullptr;
}

void hook(QObject *button)
{
    button->setProperty(hookedProperty, true);
    QObject *attached = accessibleAttached(button);
    if (!attached)
        return;
    const QMetaObject *meta = attached->metaObject();
    const int signal = meta->indexOfSignal("pressAction()");
    if (signal < 0)
        return;
    auto *forwarder = new PressForwarder(button);
    const int slot = forwarder->metaObject()->indexOfSlot("press()");
    QObject::connect(attached, meta->method(signal), forwarder, forwarder->metaObject()->method(slot));
}

// Makes no interface of its own: it only hooks the press up before Qt Quick's factory
// makes the button's interface (which is then cached, so this runs once per button).
QAccessibleInterface *hookingFactory(const QString &, QObject *object)
{
    if (object && object->inherits("QQuickAbstractButton") && !object->property(hookedProperty).toBool())
        hook(object);
    return nullptr;
}

} // namespace

void installAccessibleActions()
{
    // Factories asked last-installed first: keep this one ahead of any installed since.
    QAccessible::removeFactory(hookingFactory);
    QAccessible::installFactory(hookingFactory);
}

void pressLikeAClick(QObject *button)
{
    if (!button || !button->property("enabled").toBool())
        return;
    if (button->property("checkable").toBool()) {
        QMetaObject::invokeMethod(button, "toggle");
        QMetaObject::invokeMethod(button, "toggled");
    }
    // A button with an enabled action runs the action, which clicks the button in turn.
    QObject *action = button->property("action").value<QObject *>();
    if (action && action->property("enabled").toBool()) {
        QMetaObject::invokeMethod(action, "trigger", Q_ARG(QObject *, button));
        return;
    }
    QMetaObject::invokeMethod(button, "clicked");
}

} // namespace CorvelKit

#include "AccessibleActions.moc"
