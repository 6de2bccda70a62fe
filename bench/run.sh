#!/usr/bin/env bash
# Builds a release build with the benchmarks and runs every bench_* program in it, one
# after another; each prints its own figures next to its peer's from the same run.
#
#   bash bench/run.sh [NAME...]     (default: all; e.g. bench/run.sh bench_set_picture)
#
# PELMORA_BENCH_BUILD picks the build folder (build-release), PELMORA_BENCH_JOBS the
# compile jobs (all cores).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${PELMORA_BENCH_BUILD:-$root/build-release}
jobs=${PELMORA_BENCH_JOBS:-$(nproc)}

bash "$root/tools/install-deps.sh" --tests
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=ON -DPELMORA_BENCH=ON
cmake --build "$build" --parallel "$jobs"

# Benchmarks may share the machine with other work: its load is part of the figures.
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"
failed=()
cd "$build"
for program in "$build"/bench/bench_*; do
    [[ -x $program && ! -d $program ]] || continue
    name=$(basename "$program")
    if (($# > 0)) && [[ ! " $* " == *" $name "* ]]; then
        continue
    fi
    echo
    echo "=== $name"
    if ! "$program"; then
        failed+=("$name")
    fi
done
echo
if ((${#failed[@]} > 0)); then
    echo "failed: ${failed[*]}" >&2
    exit 1
fi
echo "all benchmarks ran"
