#!/usr/bin/env bash
# Makes an update of Pelmora for a feed folder: installs a build into a staging prefix,
# packs its version folder as Pelmora-<version>.tar.gz, signs the archive with an Ed25519
# key and lists it in feed.json (made when missing). Only the signature leaves the key.
#
#   make-update.sh <build-dir> <private-key.pem> <feed-dir> [info-url]
#   make-update.sh --public-key <private-key.pem>   # the PELMORA_UPDATE_PUBLIC_KEY value
#
# A key: openssl genpkey -algorithm ed25519 -out key.pem (keep it out of the repository).
set -euo pipefail

if [[ ${1:-} == --public-key ]]; then
    openssl pkey -in "${2:?a private key}" -pubout -outform DER | tail -c 32 | base64 -w0
    echo
    exit 0
fi

build=${1:?usage: make-update.sh <build-dir> <private-key.pem> <feed-dir> [info-url]}
key=${2:?a private key}
out=${3:?a feed folder}
info=${4:-}
mkdir -p "$out"

stage=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-update.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/prefix" > /dev/null
root=$(dirname "$(find "$stage/prefix" -name current -type l -path '*/pelmora/current' | head -1)")
version=$(readlink "$root/current")
archive=Pelmora-$version.tar.gz
tar -C "$root/$version" --owner=0 --group=0 --numeric-owner --sort=name -czf "$out/$archive" .
signature=$(openssl pkeyutl -sign -inkey "$key" -rawin -in "$out/$archive" | base64 -w0)
length=$(stat -c %s "$out/$archive")

python3 - "$out/feed.json" "$version" "$archive" "$length" "$signature" "$info" <<'PY'
import json, os, sys
path, version, archive, length, signature, info = sys.argv[1:]
feed = json.load(open(path)) if os.path.exists(path) else {"versions": []}
feed["versions"] = [v for v in feed["versions"] if v.get("version") != version]
entry = {"version": version, "archive": archive, "length": int(length), "signature": signature}
if info:
    entry["infoURL"] = info
feed["versions"].append(entry)
json.dump(feed, open(path, "w"), indent=2)
PY
echo "make-update: $out/$archive ($length bytes) listed in $out/feed.json"
