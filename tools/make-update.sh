#!/usr/bin/env bash
# Makes an update of Pelmora for a feed folder: installs a build into a staging prefix,
# packs its version folder as Pelmora-<version>.tar.gz and lists it in feed.json (made
# when missing). The Ed25519 signature covers the version, the critical flag, the
# archive's length and SHA-256, and how many bytes and entries it unpacks, so none of
# them can be changed in the feed. Only the signature leaves the key.
#
#   make-update.sh [--critical] <build-dir> <private-key.pem> <feed-dir> [info-url]
#   make-update.sh --public-key <private-key.pem>   # the PELMORA_UPDATE_PUBLIC_KEY value
#
# A key: openssl genpkey -algorithm ed25519 -out key.pem (keep it out of the repository).
set -euo pipefail

if [[ ${1:-} == --public-key ]]; then
    openssl pkey -in "${2:?a private key}" -pubout -outform DER | tail -c 32 | base64 -w0
    echo
    exit 0
fi

critical=false
if [[ ${1:-} == --critical ]]; then
    critical=true
    shift
fi
build=${1:?usage: make-update.sh [--critical] <build-dir> <private-key.pem> <feed-dir> [info-url]}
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
length=$(stat -c %s "$out/$archive")
sha256=$(sha256sum "$out/$archive" | cut -d' ' -f1)
# What it unpacks: the bytes of its plain files, and its entries.
read -r unpacked members < <(python3 - "$out/$archive" <<'PY'
import sys, tarfile
with tarfile.open(sys.argv[1]) as archive:
    entries = archive.getmembers()
print(sum(e.size for e in entries if e.isreg()), len(entries))
PY
)
[[ $unpacked =~ ^[0-9]+$ && $members =~ ^[0-9]+$ ]] || { echo "make-update: $archive couldn't be read back" >&2; exit 1; }
printf 'Pelmora update\nversion %s\ncritical %s\nlength %s\nsha256 %s\nunpacked %s\nmembers %s\n' \
    "$version" "$critical" "$length" "$sha256" "$unpacked" "$members" > "$stage/statement"
signature=$(openssl pkeyutl -sign -inkey "$key" -rawin -in "$stage/statement" | base64 -w0)

python3 - "$out/feed.json" "$version" "$archive" "$length" "$sha256" "$unpacked" "$members" "$critical" \
    "$signature" "$info" <<'PY'
import json, os, sys
path, version, archive, length, sha256, unpacked, members, critical, signature, info = sys.argv[1:]
feed = json.load(open(path)) if os.path.exists(path) else {"versions": []}
feed["versions"] = [v for v in feed["versions"] if v.get("version") != version]
entry = {"version": version, "archive": archive, "length": int(length), "sha256": sha256,
         "unpacked": int(unpacked), "members": int(members), "critical": critical == "true",
         "signature": signature}
if info:
    entry["infoURL"] = info
feed["versions"].append(entry)
json.dump(feed, open(path, "w"), indent=2)
PY
echo "make-update: $out/$archive ($length bytes) listed in $out/feed.json"
