#!/usr/bin/env bash
# A fresh machine that only runs Pelmora gets none of the tests' packages: apt works out,
# against an empty package database, what tools/install-deps.sh without arguments
# installs, and no package of the test list may be among it.
# usage: run-packages.sh <source dir>
set -euo pipefail
root=${1:?usage: run-packages.sh <source dir>}
deps=$root/tools/install-deps.sh

if ! compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null; then
    echo "SKIP: apt has no package lists to work it out from (apt-get update)"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/status"
mapfile -t run < <(bash "$deps" --list run)
mapfile -t tests < <(bash "$deps" --list tests)

# -s: a simulation; an empty status file: a machine with nothing installed.
if ! apt-get install -s -q --no-install-recommends -o Dir::State::status="$work/status" \
        -o Debug::NoLocking=1 "${run[@]}" >"$work/plan" 2>&1; then
    cat "$work/plan" >&2
    echo "FAIL: apt cannot install the run list on a fresh machine" >&2
    exit 1
fi
awk '/^Inst /{print $2}' "$work/plan" | sort -u >"$work/installed"
count=$(wc -l <"$work/installed")
((count > 0)) || { echo "FAIL: the simulation installs nothing" >&2; exit 1; }

status=0
for p in "${tests[@]}"; do
    if grep -qxF "$p" "$work/installed"; then
        echo "FAIL: the run list brings the test package $p: it is no test-only package" >&2
        status=1
    fi
    if printf '%s\n' "${run[@]}" | grep -qxF "$p"; then
        echo "FAIL: $p is on both lists" >&2
        status=1
    fi
done
# What the run list must still bring for building and running.
for p in qt6-declarative-dev qml6-module-qtquick-controls libheif1 cmake g++; do
    grep -qxF "$p" "$work/installed" || { echo "FAIL: the run list no longer brings $p" >&2; status=1; }
done
echo "run list: $count packages on a fresh machine"
exit $status
