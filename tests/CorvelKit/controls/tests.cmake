# The spinner is drawn from the kit's QML: it links the static plugin (see CorvelKit/CMakeLists.txt).
target_link_libraries(test_CorvelKit_controls_StepSpinner PRIVATE CorvelKitplugin)
