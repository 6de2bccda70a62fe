/*
 * Gives QML one object for the desktop portal's dark and reduce-motion settings: the getters ask
 * the portal on each read and keep no copy, and the portal's change signals are passed on as the
 * object's own.
 */
#include "CorvelKit/ViewEnvironment.h"

#include "CorvelKit/AccessibleActions.h"

#include "Platform/session/DesktopPortal.h"

#include <QJSEngine>

namespace CorvelKit {

ViewEnvironment::ViewEnvironment(Platform::DesktopPortal &portal, QObject *parent) : QObject(parent), m_portal(portal)
{
    connect(&portal, &Platform::DesktopPortal::darkChanged, this, &ViewEnvironment::darkChanged);
    connect(&portal, &Platform::DesktopPortal::reduceMotionChanged, this, &ViewEnvironment::reduceMotionChanged);
}

ViewEnvironment &ViewEnvironment::shared()
{
    static ViewEnvironment *environment = new ViewEnvironment(Platform::DesktopPortal::shared());
    return *environment;
}

ViewEnvironment *ViewEnvironment::create(QQmlEngine *, QJSEngine *)
{
    // Every window of the kit reads the environment, so its buttons can be pressed
    // through the accessibility interface too.
    installAccessibleActions();
    ViewEnvironment *environment = &shared();
    // Without this the QML engine would take ownership of the object and delete it, while shared()
    // would still hand it out.
    QJSEngine::setObjectOwnership(environment, QJSEngine::CppOwnership);
    return environment;
}

bool ViewEnvironment::dark() const
{
    return m_portal.isDark();
}

bool ViewEnvironment::reduceMotion() const
{
    return m_portal.reduceMotion();
}

} // namespace CorvelKit
