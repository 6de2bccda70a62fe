#!/usr/bin/env bash
# Makes the Debian package: installs what building and packaging need, builds a release
# in build-package/ (PELMORA_PACKAGE_BUILD), and packs it with CPack's DEB generator into
# build-package/pelmora_<version>-<build>_<arch>.deb, which installs under /usr and
# declares its run-time dependencies. Arguments go to the configure step
# (e.g. -DPELMORA_UPDATE_PUBLIC_KEY=…).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${PELMORA_PACKAGE_BUILD:-$root/build-package}

bash "$root/tools/install-deps.sh" --package
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr "$@"
cmake --build "$build" --parallel "$(nproc)"
rm -f "$build"/pelmora_*.deb
cpack --config "$build/CPackConfig.cmake" -B "$build"
ls "$build"/pelmora_*.deb
