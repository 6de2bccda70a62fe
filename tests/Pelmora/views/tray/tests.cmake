# The tray's tests load the panel's QML and draw it with Qt Quick's software renderer.
# What Qt Quick's scene graph leaves at exit can only be told from our own leaks with full
# stacks, which make these tests run past their time limit; their leak check is off (the
# panel's models are leak-checked in Pelmora.views.tray.MenuBarView).
foreach(test StatusItemController Tray PanelQml)
    if(TARGET test_Pelmora_views_tray_${test})
        target_link_libraries(test_Pelmora_views_tray_${test} PRIVATE PelmoraLibplugin CorvelKitplugin CorvelKitUpdatesplugin)
        set_tests_properties(Pelmora.views.tray.${test} PROPERTIES ENVIRONMENT
            "QT_QUICK_BACKEND=software;ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=0")
    endif()
endforeach()
# The panel's symbols, alone.
target_link_libraries(test_Pelmora_views_tray_PanelSymbols PRIVATE PelmoraLibplugin CorvelKitplugin)
