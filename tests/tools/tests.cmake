# Every test may start the local shop through LocalShop, so it is built before them.
if(TARGET pelmora-shop)
    add_dependencies(TestSupport pelmora-shop)
endif()

# A fresh machine that only runs Pelmora gets none of the tests' packages.
add_test(NAME tools.RunPackages COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run-packages.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(tools.RunPackages PROPERTIES SKIP_RETURN_CODE 77)

# The Debian package CPack makes of this build: its contents and metadata, and the
# program started from the unpacked package.
add_test(NAME tools.Package COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package.sh ${CMAKE_BINARY_DIR})
set_tests_properties(tools.Package PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)

# The About pane's acknowledgements cover every library the built programs link.
add_test(NAME tools.Acknowledgements
    COMMAND bash ${CMAKE_SOURCE_DIR}/tools/update-acknowledgements.sh --check ${CMAKE_BINARY_DIR})
