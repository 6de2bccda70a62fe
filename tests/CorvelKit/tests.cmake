# The QML scene loads the kit's module: it links the static plugin (see CorvelKit/CMakeLists.txt).
target_link_libraries(test_CorvelKit_KitScene PRIVATE CorvelKitplugin)

# A program that runs the single-instance guard under a bundle identifier given on its
# command line, for the two-process tests.
qt_add_executable(singleinstance-probe ${CMAKE_CURRENT_LIST_DIR}/SingleInstanceProbe.cpp)
pelmora_warnings(singleinstance-probe)
target_link_libraries(singleinstance-probe PRIVATE CorvelKit)
add_dependencies(test_CorvelKit_SingleInstance singleinstance-probe)
target_compile_definitions(test_CorvelKit_SingleInstance PRIVATE
    SINGLEINSTANCE_PROBE="$<TARGET_FILE:singleinstance-probe>")

# It briefly puts a bundle where every test program looks for the kit's resources first,
# so nothing may start beside it.
set_tests_properties(CorvelKit.KitResources PROPERTIES RUN_SERIAL TRUE)

# The kit's gallery renders its effects and the welcome checklist; a QML warning fails it.
add_test(NAME CorvelKit.Gallery COMMAND kit-gallery ${CMAKE_BINARY_DIR}/tests/CorvelKit/gallery)

# Reduce Motion switched on in the kit's QML.
target_link_libraries(test_CorvelKit_motion_ReduceMotion PRIVATE CorvelKitplugin)
# Minutes of work under the sanitizers: a loaded machine takes several times that, and the
# time limit is there to catch a hang, not a slow machine.
set_tests_properties(CorvelKit.KitScene PROPERTIES TIMEOUT 900)

# The kit's effects beside the ones they replaced.
target_link_libraries(test_CorvelKit_effects_KitEffects PRIVATE CorvelKitplugin)
target_link_libraries(test_CorvelKit_effects_EffectLibraries PRIVATE CorvelKitplugin)
target_link_libraries(test_CorvelKit_effects_SoftwareEffects PRIVATE CorvelKitplugin)
