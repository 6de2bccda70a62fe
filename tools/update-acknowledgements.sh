#!/usr/bin/env bash
# Makes the licence notices the About pane lists (Pelmora/data/Acknowledgements) from
# what the installed programs link: every library each program names, and those the
# picture library names (the decoders it decodes with), plus the Qt modules the views
# load at run time. A notice is the Debian copyright file of each source package behind
# them, grouped under one name; the C and C++ runtime of the toolchain is left out.
# Run after a library is added or removed. With --check nothing is written: it fails
# while a library the programs link has no notice (the tests run it so).
# usage: update-acknowledgements.sh [--check] [build dir, default build/]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
check=0
if [[ ${1:-} == --check ]]; then
    check=1
    shift
fi
build=$(cd "${1:-$root/build}" && pwd)
data=$root/Pelmora/data/Acknowledgements

programs=(Pelmora/Pelmora PelmoraHelper/PelmoraHelper Platform/pictures/decoder/pelmora-decode
    Platform/pictures/decoder/pelmora-decode-images.so)
# Libraries whose own libraries do the work we ask of them.
through=(libheif.so.1)
# Packages the programs load while running rather than link: the views' SVG images.
loaded=(libqt6svg6)

# The name a source package's notice goes under; any other is listed under its own.
notice_name() {
    case $1 in
        qt6-*) echo Qt ;;
        qcoro) echo QCoro ;;
        glib2.0) echo GLib ;;
        openssl) echo OpenSSL ;;
        curl) echo libcurl ;;
        aom) echo libaom ;;
        *) echo "$1" ;;
    esac
}
# The compiler's and the C library's runtime.
toolchain() { [[ $1 == glibc || $1 =~ ^gcc-[0-9]+$ ]]; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ldconfig -p >"$work/libraries"
resolve() { awk -v n="$1" '$1 == n && /x86-64/ {print $NF; exit}' "$work/libraries"; }
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
owner() { # the binary package holding a file; usrmerge may list it under /lib
    local path found
    path=$(readlink -f "$1")
    found=$(dpkg -S "$path" 2>/dev/null || dpkg -S "${path#/usr}" 2>/dev/null || dpkg -S "$1" 2>/dev/null || true)
    found=${found%%:*}
    echo "${found%%,*}"
}

status=0
: >"$work/libs"
for program in "${programs[@]}"; do
    [[ -x $build/$program ]] || { echo "update-acknowledgements: $build/$program is not built" >&2; exit 1; }
    needed "$build/$program" | sed "s|^|$program |" >>"$work/libs"
done
for library in "${through[@]}"; do
    path=$(resolve "$library")
    [[ -n $path ]] && needed "$path" | sed "s|^|$library |" >>"$work/libs"
done

# "name source binary" for each library and loaded package.
: >"$work/notices"
while read -r user library; do
    path=$(resolve "$library")
    [[ -n $path ]] || { echo "update-acknowledgements: $user links $library, which ldconfig does not know" >&2; status=1; continue; }
    package=$(owner "$path")
    [[ -n $package ]] || { echo "update-acknowledgements: no package holds $path ($user links it)" >&2; status=1; continue; }
    source=$(dpkg-query -W -f='${source:Package}' "$package")
    toolchain "$source" && continue
    echo "$(notice_name "$source") $source $package" >>"$work/notices"
done <"$work/libs"
for package in "${loaded[@]}"; do
    source=$(dpkg-query -W -f='${source:Package}' "$package")
    echo "$(notice_name "$source") $source $package" >>"$work/notices"
done
((status == 0)) || exit 1

# One section per source package, under the first of its binary packages by name.
sort -u "$work/notices" | sort -k1,1 -k2,2 -u >"$work/sections"
mkdir -p "$work/out"
while read -r name source package; do
    {
        printf '%s\n\n' "== $package =="
        cat "/usr/share/doc/$package/copyright"
        printf '\n'
    } >>"$work/out/$name.txt"
done <"$work/sections"

if ((check)); then
    # Each notice there with the sections it should have; the texts may have moved on.
    for made in "$work"/out/*.txt; do
        name=$(basename "$made")
        if [[ ! -f $data/$name ]]; then
            echo "FAIL: no notice $name for $(awk -v n="${name%.txt}" '$1 == n {print $3}' "$work/sections" | paste -sd' ')" >&2
            status=1
            continue
        fi
        while read -r header; do
            grep -qxF "$header" "$data/$name" || { echo "FAIL: $name lacks the section $header" >&2; status=1; }
        done < <(grep '^== .* ==$' "$made")
    done
    ((status == 0)) && echo "acknowledgements: $(ls "$work"/out | wc -l) notices cover what the programs link"
    [[ $status == 0 ]] || echo "Run tools/update-acknowledgements.sh $build to bring them up to date." >&2
    exit $status
fi

mkdir -p "$data"
rm -f "$data"/*.txt
cp "$work"/out/*.txt "$data"/
ls "$data"
