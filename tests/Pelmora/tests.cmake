# The smoke test loads the application's and the kit's QML from their static plugins.
target_link_libraries(test_Pelmora_AppSmoke PRIVATE PelmoraLibplugin CorvelKitplugin CorvelKitUpdatesplugin)
# What Qt Quick leaves at exit hangs off glib's allocations, which the suppressions name;
# only full stacks show that, so this test unwinds fully.
set_tests_properties(Pelmora.AppSmoke PROPERTIES ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0")

# The tray's tests load the panel's QML and draw it with Qt Quick's software renderer.
# What Qt Quick's scene graph leaves at exit can only be told from our own leaks with full
# stacks, which make these tests run past their time limit; their leak check is off (the
# panel's models are leak-checked in Pelmora.MenuBarView).
foreach(test StatusItemController Tray)
    if(TARGET test_Pelmora_${test})
        target_link_libraries(test_Pelmora_${test} PRIVATE PelmoraLibplugin CorvelKitplugin CorvelKitUpdatesplugin)
        set_tests_properties(Pelmora.${test} PROPERTIES ENVIRONMENT
            "QT_QUICK_BACKEND=software;ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=0")
    endif()
endforeach()
