#!/usr/bin/env bash
# The status page in a real browser during a two-node simulated run: starts
# the run, serves the page with kelvane-status --serve, has headless
# Chromium take a screenshot and dump the DOM, and checks that the page
# names both nodes with a state each. Exit 77 (a skip) only when no
# Chromium is installed.
#
#   status_page.sh KELVANE-SIM KELVANE KELVANE-STATUS CASE.yaml SCREENSHOT.png
set -euo pipefail
sim=$1 kelvane=$2 status=$3 case=$4 shot=$5

browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
  # CI installs it (scripts/install-deps.sh): there a missing browser is a fault.
  if [ -n "${CI:-}" ]; then echo "FAILED: no chromium found on CI"; exit 1; fi
  echo "SKIPPED: no chromium found (scripts/install-deps.sh installs Debian's chromium)"
  exit 77
fi

work=$(mktemp -d)
run_pid= serve_pid=
cleanup() {
  # The nodes end by their stop file; the runner's own timeout is the backstop.
  [ -d "$work/run/tmp" ] && echo "stop" >"$work/run/tmp/kelvane.stopfile.txt"
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null || true
  if [ -n "$run_pid" ]; then
    for _ in $(seq 1 300); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.2; done
    kill "$run_pid" 2>/dev/null || true
  fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  for f in "$work"/check.out "$work"/serve.out; do [ -f "$f" ] && { echo "--- $f"; tail -n 20 "$f"; }; done
  exit 1
}

# kelvane-status reads the run's times on the run's clock (the case's scale and
# start, anchored about when the runner starts), so that ages make sense.
scale=$(sed -n 's/^clock: {scale: \([0-9.]*\), start: "\([^"]*\)"}.*/\1/p' "$case")
start=$(sed -n 's/^clock: {scale: \([0-9.]*\), start: "\([^"]*\)"}.*/\2/p' "$case")
anchor=$(date +%s.%N)
"$sim" check "$case" --kelvane "$kelvane" --workdir "$work/run" >"$work/check.out" 2>&1 &
run_pid=$!
tmp="$work/run/tmp"

# Both nodes have written their status, and one a debug frame if it comes
# soon (the page shows it); bounded waits on real time.
for _ in $(seq 1 300); do
  [ -f "$tmp/kelvane.status.0.yaml" ] && [ -f "$tmp/kelvane.status.1.yaml" ] && break
  sleep 0.2
done
[ -f "$tmp/kelvane.status.1.yaml" ] || fail "the nodes wrote no status within 60 s"
for _ in $(seq 1 150); do
  grep -qs "last_debug_frame: /" "$tmp"/kelvane.status.*.yaml && break
  sleep 0.2
done

TAPFORGE_TIME_SCALE=$scale TAPFORGE_TIME_START=$start TAPFORGE_TIME_ANCHOR=$anchor \
  "$status" "$work/run/case.config.yaml" --serve --port 0 >"$work/serve.out" 2>&1 &
serve_pid=$!
url=
for _ in $(seq 1 100); do
  url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/' "$work/serve.out" || true)
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || fail "kelvane-status --serve did not start"

chrome=("$browser" --headless --no-sandbox --disable-gpu --hide-scrollbars --no-first-run
        --user-data-dir="$work/profile" --window-size=1280,1100)
timeout 120 "${chrome[@]}" --dump-dom "$url" >"$work/dom.html" 2>"$work/chrome.err" || fail "chromium --dump-dom failed"
rm -f "$shot"
timeout 120 "${chrome[@]}" --screenshot="$shot" "$url" >>"$work/chrome.err" 2>&1 || fail "chromium --screenshot failed"

for node in 0 1; do
  row=$(grep -o "<tr id=\"node-$node\"[^>]*>.*</tr>" "$work/dom.html" | head -n 1 || true)
  [ -n "$row" ] || fail "the page has no row for node $node"
  state=$(printf '%s' "$row" | sed -n 's/.*<td class="state">\([^<]*\)<\/td>.*/\1/p')
  [ -n "$state" ] && [ "$state" != "尚无状态" ] || fail "node $node shows no state: $row"
  echo "node $node: $state"
done
[ -s "$shot" ] || fail "chromium wrote no screenshot"
echo "screenshot: $shot ($(stat -c %s "$shot") bytes)"
echo "passed"
