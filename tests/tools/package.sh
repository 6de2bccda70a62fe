#!/usr/bin/env bash
# The Debian package of a build, as CPack makes it: the programs, the desktop entry, the
# icon, the metainfo and the D-Bus service under /usr, all root's and written by no one
# else (so the updater leaves the install alone), its run-time dependencies declared, the
# entry and the metainfo valid. Unpacked into a folder, the program starts from there and
# is served on a bus of its own.
# usage: package.sh <build dir>
set -euo pipefail
build=${1:?usage: package.sh <build dir>}

for tool in cpack dpkg-deb dpkg-shlibdeps file desktop-file-validate appstreamcli dbus-run-session gdbus; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (install-deps.sh --tests)"; exit 77; }
done
setting() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
id=$(setting PELMORA_BUNDLE_ID)
version=$(setting PELMORA_SHORT_VERSION)
source=$(setting CMAKE_HOME_DIRECTORY)
# lib, or Debian's multiarch folder for a build configured for /usr.
libdir=$(setting CMAKE_INSTALL_LIBDIR)
programs_dir=usr/$libdir/pelmora/$version/bin
[[ -n $id && -n $version ]] || { echo "FAIL: $build is no configured build" >&2; exit 1; }

work=$(mktemp -d)
app=
cleanup() {
    [[ -n $app ]] && kill "$app" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# zstd: the test's build carries debug information, and xz would spend a minute on it.
if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" -D CPACK_DEBIAN_COMPRESSION_TYPE=zstd \
        >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    echo "FAIL: cpack could not make the package" >&2
    exit 1
fi
debs=("$work"/out/*.deb)
((${#debs[@]} == 1)) || { echo "FAIL: expected one package, got: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# The control fields.
[[ $(dpkg-deb -f "$deb" Package) == pelmora ]] || fail "the package is not named pelmora"
[[ $(dpkg-deb -f "$deb" Version) == "$version"-* ]] || fail "the version is $(dpkg-deb -f "$deb" Version), not $version"
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
# Every library a program links comes from a package the control file names.
ldconfig -p >"$work/libraries"
programs=(Pelmora/Pelmora PelmoraHelper/PelmoraHelper Platform/pictures/decoder/pelmora-decode
    Platform/pictures/decoder/pelmora-decode-images.so)
for program in "${programs[@]}"; do
    while read -r library; do
        path=$(awk -v n="$library" '$1 == n && /x86-64/ {print $NF; exit}' "$work/libraries")
        [[ -n $path ]] || { fail "$program links $library, which ldconfig does not know"; continue; }
        owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null || dpkg -S "$path" 2>/dev/null || true)
        owner=${owner%%:*}
        [[ -n $owner ]] || { fail "no package holds $library"; continue; }
        grep -qxF "$owner" <<<"$depends" || fail "$program links $library of $owner, which Depends does not name"
    done < <(readelf -d "$build/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done
# What the programs load at run time, and the tool the desktop entry's actions run.
for package in qt6-qpa-plugins qml6-module-qtquick-controls qml6-module-qtquick-layouts \
        qml6-module-qtmultimedia libglib2.0-bin; do
    grep -qxF "$package" <<<"$depends" || fail "Depends does not name $package"
done

# The contents: where each piece goes, whose it is.
dpkg-deb -c "$deb" >"$work/contents"
for path in "./$programs_dir/Pelmora" "./$programs_dir/PelmoraHelper" \
        "./$programs_dir/pelmora-decode" "./$programs_dir/pelmora-decode-images.so" \
        "./usr/share/applications/$id.desktop" \
        "./usr/share/icons/hicolor/scalable/apps/$id.svg" "./usr/share/dbus-1/services/$id.service" \
        "./usr/share/metainfo/$id.metainfo.xml"; do
    grep -q " $path\$" "$work/contents" || fail "the package has no $path"
done
grep -qF " ./usr/bin/Pelmora -> ../$libdir/pelmora/current/bin/Pelmora" "$work/contents" || fail "no /usr/bin/Pelmora link"
grep -qF " ./usr/$libdir/pelmora/current -> $version" "$work/contents" || fail "no current link to $version"
awk '$6 !~ /^\.\/usr\// && $6 != "./"' "$work/contents" | grep . && fail "the package installs outside /usr"
awk '$2 != "root/root"' "$work/contents" | grep . && fail "the package holds files that are not root's"
# No one but root may write a file or folder of it.
awk '$1 !~ /^l/ && (substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w")' "$work/contents" | grep . \
    && fail "the package holds files others may write"

# Unpacked: the entry and the metainfo validate, the service names the installed program.
dpkg -x "$deb" "$work/root"
share=$work/root/usr/share
desktop-file-validate "$share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
grep -qxF "Name=$id" "$share/dbus-1/services/$id.service" || fail "the service is not named $id"
grep -qxF "Exec=/usr/bin/Pelmora --bus-activated" "$share/dbus-1/services/$id.service" \
    || fail "the service does not start /usr/bin/Pelmora: $(grep Exec= "$share/dbus-1/services/$id.service")"
grep -rlF -e "$build" -e "$source" "$share" && fail "the package's files name the build or source tree"

# Started from the unpacked folder with folders, a bus and a shop address of its own (a
# port nothing listens on), it takes its name and answers.
home=$work/home
mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
path="/$(tr . / <<<"$id")/Intents"
cat >"$work/run.sh" <<'SCRIPT'
set -eu
"$PROGRAM" >"$LOG" 2>&1 &
echo $! >"$PIDFILE"
gdbus wait --session --timeout 120 "$ID"
gdbus call --session --dest "$ID" --object-path "$OBJECT" --method "$ID.Intents.Shortcuts"
SCRIPT
if ! answer=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
        XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen \
        QT_QUICK_BACKEND=software ASAN_OPTIONS=detect_leaks=0 PELMORA_API_BASE=https://127.0.0.1:9/api/app/v1 \
        PROGRAM="$work/root/$programs_dir/Pelmora" LOG="$work/app.log" PIDFILE="$work/pid" \
        ID="$id" OBJECT="$path" \
        timeout 180 dbus-run-session --config-file="$source/tests/session-bus.conf" -- bash "$work/run.sh"); then
    cat "$work/app.log" >&2 || true
    fail "the unpacked program did not answer on its bus"
fi
[[ -s $work/pid ]] && app=$(cat "$work/pid")
grep -q "Shuffle Wallpaper" <<<"$answer" || fail "the unpacked program's answer: $answer"

exit $status
