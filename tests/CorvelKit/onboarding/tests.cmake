# These open the kit's screens from its QML module (see CorvelKit/CMakeLists.txt).
target_link_libraries(test_CorvelKit_onboarding_WhatsNewViews PRIVATE CorvelKitplugin)
target_link_libraries(test_CorvelKit_onboarding_WhatsNewLaunch PRIVATE CorvelKitplugin)
