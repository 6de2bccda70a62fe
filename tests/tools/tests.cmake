# Every test may start the local shop through LocalShop, so it is built before them.
if(TARGET pelmora-shop)
    add_dependencies(TestSupport pelmora-shop)
endif()
