# Plasma's Wayland session is tested through the real helper program, which decodes
# pictures in the decoder program.
add_dependencies(test_Platform_desktop_DesktopPlasmaWayland PelmoraHelper pelmora-decode)
