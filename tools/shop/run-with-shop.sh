#!/usr/bin/env bash
# Starts the local test shop, runs Pelmora against it, and stops the shop when Pelmora exits.
# usage: run-with-shop.sh <build-dir> [arguments for Pelmora]
set -euo pipefail
build=${1:?usage: run-with-shop.sh <build-dir> [arguments for Pelmora]}
shift

work=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-shop.XXXXXX")
ready=$work/ready.json
"$build/tools/shop/pelmora-shop" --state-dir "$work/state" --ready-file "$ready" --parent-pid $$ &
shop=$!
cleanup() {
    kill "$shop" 2>/dev/null || true
    wait "$shop" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for _ in $(seq 1 300); do
    [[ -s $ready ]] && break
    kill -0 "$shop" 2>/dev/null || { echo "run-with-shop: the shop did not start" >&2; exit 1; }
    sleep 0.1
done
[[ -s $ready ]] || { echo "run-with-shop: the shop did not become ready" >&2; exit 1; }

field() { sed -n "s/.*\"$1\":\"\\([^\"]*\\)\".*/\\1/p" "$ready"; }
base=$(field base)
ca=$(field ca)
page=$(field verification)
origin=${base%/api/app/v1}
cat <<TEXT
Local shop: $base
Sign-in codes this shop hands out are approved on its page:
  $page
Your browser does not know the shop's certificate authority (made for this run: $ca),
so it warns once for this address. Or approve the newest code from a terminal:
  curl --cacert '$ca' -d '{}' $origin/_test/approve
TEXT

status=0
PELMORA_API_BASE=$base PELMORA_TEST_CA=$ca "$build/Pelmora/Pelmora" "$@" || status=$?
exit $status
