# The smoke test loads the application's and the kit's QML from their static plugins.
target_link_libraries(test_Pelmora_AppSmoke PRIVATE PelmoraLibplugin CorvelKitplugin)
