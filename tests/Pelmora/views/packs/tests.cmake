# The pack views' QML is loaded from the application's and the kit's static plugins.
target_link_libraries(test_Pelmora_views_packs_PackQml PRIVATE PelmoraLibplugin CorvelKitplugin)
set_tests_properties(Pelmora.views.packs.PackQml PROPERTIES ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0")
