#!/usr/bin/env bash
# Refreshes the licence notices the About pane lists (Pelmora/data/Acknowledgements) from
# the copyright files of the Debian packages the programs link. Run after a library is
# added or removed, and keep the list in step with what `ldd` shows for the programs.
set -euo pipefail
out=$(dirname "$0")/../Pelmora/data/Acknowledgements
mkdir -p "$out"
rm -f "$out"/*.txt

notice() { # name package...
    local name=$1
    shift
    for package in "$@"; do
        printf '%s\n\n' "== $package =="
        cat "/usr/share/doc/$package/copyright"
        printf '\n'
    done > "$out/$name.txt"
}

notice Qt libqt6core6 libqt6qml6 libqt6multimedia6 libqt6core5compat6
notice QCoro libqcoro6core0
notice libsecret libsecret-1-0
notice GLib libglib2.0-0
notice libheif libheif1
notice libde265 libde265-0
notice x265 libx265-199
notice dav1d libdav1d6
notice libaom libaom3
notice OpenSSL libssl3
notice libxcb libxcb1 libxcb-randr0
