# The activation test starts the build's Pelmora through a bus of its own.
# A shuffle there waits for the local shop to make the picture, slow on a loaded machine.
if(TARGET test_Pelmora_automation_BusActivation)
    add_dependencies(test_Pelmora_automation_BusActivation Pelmora)
    set_tests_properties(Pelmora.automation.BusActivation PROPERTIES TIMEOUT 900)
endif()
# The single-instance guard lets one copy of the build's program run per user, whatever
# its bus, and stops helper programs it finds: the tests that start the real program take
# turns, with those that start the real helper (tests/Platform/desktop/tests.cmake).
foreach(test Pelmora.automation.BusActivation Pelmora.views.tray.Tray Pelmora.Quit)
    if(TEST ${test})
        set_tests_properties(${test} PROPERTIES RESOURCE_LOCK PelmoraProgram)
    endif()
endforeach()
