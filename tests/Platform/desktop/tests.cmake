# Plasma's Wayland session is tested through the real helper program, which decodes
# pictures in the decoder program.
add_dependencies(test_Platform_desktop_DesktopPlasmaWayland PelmoraHelper pelmora-decode)

# A whole desktop session (its shell, compositor and daemons) keeps several cores busy:
# CTest counts it so, rather than start as many other tests beside it as if it used one.
foreach(test DesktopGnome DesktopPlasma DesktopPlasmaWayland DesktopSway DesktopXfce)
    set_tests_properties(Platform.desktop.${test} PROPERTIES PROCESSORS 3)
endforeach()
# sway's next-session test starts the real helper program through its login item.
add_dependencies(test_Platform_desktop_DesktopSway PelmoraHelper pelmora-decode)
# These start the real helper program and look for it by its executable, as the real
# application (which stops helpers it finds) does: one at a time, with the tests that run
# the application (tests/Pelmora/automation/tests.cmake).
set_tests_properties(Platform.desktop.DesktopSway Platform.desktop.DesktopPlasmaWayland PelmoraHelper.HelperProcess
    PROPERTIES RESOURCE_LOCK PelmoraProgram)
