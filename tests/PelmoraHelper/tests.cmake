# The process test starts the real helper program through its login item, and the
# helper decodes pictures in the decoder program.
add_dependencies(test_PelmoraHelper_HelperProcess PelmoraHelper pelmora-decode)
