# The process test starts the real helper program through its login item.
add_dependencies(test_PelmoraHelper_HelperProcess PelmoraHelper)
