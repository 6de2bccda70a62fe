# The main window's tests load the application's and the kit's QML from their static plugins;
# what Qt Quick leaves at exit is told from our own leaks only with full stacks.
if(TARGET test_Pelmora_views_window_MainWindow)
    target_link_libraries(test_Pelmora_views_window_MainWindow PRIVATE PelmoraLibplugin CorvelKitplugin CorvelKitUpdatesplugin
                          Qt6::QuickTest)
    set_tests_properties(Pelmora.views.window.MainWindow PROPERTIES ENVIRONMENT
        "QT_QUICK_BACKEND=software;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0")
endif()
# The notice line is driven in the whole application's QML.
target_link_libraries(test_Pelmora_views_window_NoticeLine PRIVATE PelmoraLibplugin CorvelKitplugin CorvelKitUpdatesplugin)
set_tests_properties(Pelmora.views.window.NoticeLine PROPERTIES ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0")
# Minutes of work under the sanitizers with full stacks: a loaded machine takes several
# times that, and the time limit is there to catch a hang, not a slow machine.
if(TEST Pelmora.views.window.MainWindow)
    set_tests_properties(Pelmora.views.window.MainWindow PROPERTIES TIMEOUT 900)
endif()
