# The notice line is driven in the whole application's QML.
target_link_libraries(test_Pelmora_views_window_NoticeLine PRIVATE PelmoraLibplugin CorvelKitplugin CorvelKitUpdatesplugin)
set_tests_properties(Pelmora.views.window.NoticeLine PROPERTIES ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0")
