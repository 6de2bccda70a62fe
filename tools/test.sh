#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# compiles a release build beside it (PELMORA_TEST_RELEASE=0 leaves that out), and runs
# every test in a private X server, each on a private D-Bus session bus of its own.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${PELMORA_TEST_BUILD:-$root/build-test}
jobs=$(nproc)

bash "$root/tools/install-deps.sh" --tests
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELMORA_SANITIZE=ON -DPELMORA_TESTS=ON
cmake --build "$build" --parallel "$jobs"

# The whole tree, benchmarks too, must also compile as a release build, where the
# compiler sees other code; it is built, not run.
if [[ ${PELMORA_TEST_RELEASE:-1} != 0 ]]; then
    release=${PELMORA_TEST_RELEASE_BUILD:-$root/build-release}
    cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=ON -DPELMORA_BENCH=ON
    cmake --build "$release" --parallel "$jobs"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export QT_QPA_PLATFORM=xcb
# The tests must never reach a real desktop session, keyring or home folder.
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
home="$build/test-home"
rm -rf "$home" && mkdir -p "$home" && chmod 700 "$home"
export HOME="$home"

# Xvfb picks a free display number itself (-displayfd), so a run never races another X server for one.
# -noreset: without it the server starts afresh whenever its last client leaves, which happens
# between tests, and a test connecting just then is refused.
displayfile="$home/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$displayfile" >"$home/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
    [[ -s $displayfile ]] && break
    kill -0 "$xvfb" 2>/dev/null || { cat "$home/xvfb.log" >&2; echo "test.sh: Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
[[ -s $displayfile ]] || { echo "test.sh: Xvfb did not report its display" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' < "$displayfile")"

# Each test starts on a private session bus of its own (tests/CMakeLists.txt).
status=0
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" "$@" || status=$?
# A failing test's output is printed where it ended, among the others' progress lines: the
# lines that say why are repeated at the end, where a log cut to its head and tail keeps them.
log="$build/Testing/Temporary/LastTest.log"
if [[ $status != 0 && -f $log ]]; then
    echo "Why the failing tests failed (the whole output is in $log):"
    awk '/^[0-9]+\/[0-9]+ Testing: / { name = $3; n = 0; delete why; next }
         /^(FAIL!|   Loc:|QFATAL)|Sanitizer|runtime error|Tracer caught|LocalShop:|did not start|timed out/ {
             if (n < 12) why[n++] = substr($0, 1, 400); next }
         /^Test (Failed|Timeout|Not Run)/ && name != "" {
             print "-- " name; for (i = 0; i < n; ++i) print "   " why[i]; name = "" }' "$log"
fi
exit "$status"
