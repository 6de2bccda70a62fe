# The smoke test loads the application's and the kit's QML from their static plugins.
target_link_libraries(test_Pelmora_AppSmoke PRIVATE PelmoraLibplugin CorvelKitplugin CorvelKitUpdatesplugin)
# What Qt Quick leaves at exit hangs off glib's allocations, which the suppressions name;
# only full stacks show that, so this test unwinds fully.
set_tests_properties(Pelmora.AppSmoke PROPERTIES ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0")
# The whole application with its windows drawn in software, and the local shop beside it.
set_tests_properties(Pelmora.AppSmoke PROPERTIES PROCESSORS 2)
# The windows' stillness check loads the application's and the kit's QML from their static plugins.
target_link_libraries(test_Pelmora_StillWindows PRIVATE PelmoraLibplugin CorvelKitplugin CorvelKitUpdatesplugin)
set_tests_properties(Pelmora.StillWindows PROPERTIES ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0")
# It counts the frames the windows swap: alone (see tests/CorvelKit/onboarding/tests.cmake).
set_tests_properties(Pelmora.StillWindows PROPERTIES RUN_SERIAL TRUE)
# Runs the shipped program with its leak check on, so the program is built first. Full
# stacks on every allocation take several cores for a minute: it reserves them, so that
# the tests beside it are not starved past their waits.
if(TARGET test_Pelmora_Quit)
    add_dependencies(test_Pelmora_Quit Pelmora)
    set_tests_properties(Pelmora.Quit PROPERTIES PROCESSORS 4)
endif()
# The accessibility walk loads the whole application's QML, like the smoke test.
target_link_libraries(test_Pelmora_AccessibleTree PRIVATE PelmoraLibplugin CorvelKitplugin CorvelKitUpdatesplugin)
set_tests_properties(Pelmora.AccessibleTree PROPERTIES ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0")
# Minutes of work under the sanitizers with full stacks: a loaded machine takes several
# times that, and the time limit is there to catch a hang, not a slow machine.
foreach(test Pelmora.Quit Pelmora.AccessibleTree)
    if(TEST ${test})
        set_tests_properties(${test} PROPERTIES TIMEOUT 900)
    endif()
endforeach()
