# These open the kit's settings views from its QML module (see CorvelKit/CMakeLists.txt).
target_link_libraries(test_CorvelKit_settings_AboutPane PRIVATE CorvelKitplugin)
target_link_libraries(test_CorvelKit_settings_SettingsWindow PRIVATE CorvelKitplugin)
# Qt Quick's leftovers at exit hang off glib's allocations, which the suppressions name.
set_tests_properties(CorvelKit.settings.SettingsWindow PROPERTIES ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0")
