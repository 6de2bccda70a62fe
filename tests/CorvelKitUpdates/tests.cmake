# The update screen's test opens the real window: it loads the kit's and the updates' QML.
target_link_libraries(test_CorvelKitUpdates_UpdateScreen PRIVATE CorvelKitUpdatesplugin CorvelKitplugin)
