/*
 * Registers the application's model objects as QML singletons through small foreign-type structs,
 * which keeps the registration outside the classes themselves. The engine calls create() when a
 * singleton is first needed; the three that go through AppDelegate::shared() need the delegate to
 * exist by then.
 */
#pragma once

// The model objects as QML sees them: one application-wide instance each, the very
// objects the delegate owns (C++ keeps ownership).

#include "CorvelKitUpdates/Updater.h"
#include "Pelmora/AppDelegate.h"

#include <QJSEngine>
#include <QQmlEngine>

namespace QmlSingletons {

// Without this mark the engine would take what create() returns as its own and delete it.
template<typename T>
T *keep(T *object)
{
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

struct AppDelegateForeign {
    Q_GADGET
    QML_FOREIGN(AppDelegate)
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON
public:
    static AppDelegate *create(QQmlEngine *, QJSEngine *) { return keep(AppDelegate::shared()); }
};

struct ShopForeign {
    Q_GADGET
    QML_FOREIGN(Shop)
    QML_NAMED_ELEMENT(Shop)
    QML_SINGLETON
public:
    static Shop *create(QQmlEngine *, QJSEngine *) { return keep(&AppDelegate::shared()->shop()); }
};

struct AccountForeign {
    Q_GADGET
    QML_FOREIGN(Account)
    QML_NAMED_ELEMENT(Account)
    QML_SINGLETON
public:
    static Account *create(QQmlEngine *, QJSEngine *) { return keep(&AppDelegate::shared()->account()); }
};

struct UpdaterForeign {
    Q_GADGET
    QML_FOREIGN(CorvelKitUpdates::Updater)
    QML_NAMED_ELEMENT(Updater)
    QML_SINGLETON
public:
    static CorvelKitUpdates::Updater *create(QQmlEngine *, QJSEngine *)
    {
        return keep(&CorvelKitUpdates::Updater::shared());
    }
};

} // namespace QmlSingletons
