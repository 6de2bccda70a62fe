# The graphics of hidden windows are released from the GL renderer: what Mesa keeps at exit
# is told from our own leaks only with full stacks.
set_tests_properties(Pelmora.views.IdleReleaseGraphics PROPERTIES ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0")
