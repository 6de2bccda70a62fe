# The update screen's test opens the real window: it loads the kit's and the updates' QML.
target_link_libraries(test_CorvelKitUpdates_UpdateScreen PRIVATE CorvelKitUpdatesplugin CorvelKitplugin)
# Minutes of work under the sanitizers: a loaded machine takes several times that, and the
# time limit is there to catch a hang, not a slow machine.
set_tests_properties(CorvelKitUpdates.FeedUpdater PROPERTIES TIMEOUT 900)
