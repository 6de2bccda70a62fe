# These open the kit's screens from its QML module (see CorvelKit/CMakeLists.txt).
target_link_libraries(test_CorvelKit_onboarding_WhatsNewViews PRIVATE CorvelKitplugin)
target_link_libraries(test_CorvelKit_onboarding_WhatsNewLaunch PRIVATE CorvelKitplugin)
target_link_libraries(test_CorvelKit_onboarding_StillScreens PRIVATE CorvelKitplugin)
# What Qt Quick leaves at exit hangs off glib's allocations, which the suppressions name;
# only full stacks show that, so this test unwinds fully.
set_tests_properties(CorvelKit.onboarding.StillScreens PROPERTIES ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0")
# A stillness check counts the frames a window swaps: it runs alone, so that what it counts
# is the window at rest and not a machine too busy to let an entrance end in time.
set_tests_properties(CorvelKit.onboarding.StillScreens PROPERTIES RUN_SERIAL TRUE)
