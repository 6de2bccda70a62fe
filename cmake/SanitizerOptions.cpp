// Linked into every program of a sanitizer build; ASAN_OPTIONS still adds to and overrides it.
//
// GCC 12's runtime guesses the bounds of a thread's dynamically allocated TLS blocks from a
// header glibc 2.19 put before them: a block that happens to start 16 bytes into a page is
// read as having that header, and the leak check at exit then scans a made-up range and
// crashes in its tracer ("Tracer caught signal 11"), at random, after the program itself
// ended well. Without the interception those blocks are still scanned: they are heap
// allocations reachable from the thread's own TLS.
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
