#pragma once

class QObject;

namespace CorvelKit {

// Qt Quick 6.4 lists "Press" on its buttons to screen readers and switch access but does
// nothing when it is invoked. This makes the press of every button, menu item and menu
// bar entry do what a click does: toggle a checkable one, trigger its action, emit
// clicked. Installing again keeps it ahead of Qt Quick's own interfaces. Main thread.
void installAccessibleActions();

// What a click on `button` (a Qt Quick Controls button of any kind) does, as its press
// action runs it; nothing for a disabled one.
void pressLikeAClick(QObject *button);

} // namespace CorvelKit
