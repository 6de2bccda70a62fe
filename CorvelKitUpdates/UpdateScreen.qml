import QtQuick
import CorvelKit
import CorvelKitUpdates

// The update window's content: the kit's prompt over the driver's state.
UpdatePromptView {
    id: view
    required property UpdateScreen screen
    prompt: screen.prompt
    tint: screen.tint
}
