#!/usr/bin/env bash
# Installs what building and running need (none of the tests' packages), builds, starts
# the local test shop when it is built, and runs Pelmora against it in the current
# desktop session.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${PELMORA_BUILD:-$root/build}

bash "$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMORA_TESTS=OFF
cmake --build "$build" --parallel "$(nproc)"

if [[ -x "$build/tools/shop/pelmora-shop" ]]; then
    exec bash "$root/tools/shop/run-with-shop.sh" "$build" "$@"
fi
exec "$build/Pelmora/Pelmora" "$@"
