# The live portal test opens a QML window over the kit's module (its static plugin).
target_link_libraries(test_Platform_session_DesktopPortalLive PRIVATE CorvelKitplugin)
target_link_libraries(test_Platform_session_DesktopPortalLivePlasma PRIVATE CorvelKitplugin)
