#!/usr/bin/env bash
# The status page in a real browser during a two-node simulated run: starts
# the run (node 1 is killed midway), serves the page with kelvane-status
# --serve, has headless Chromium take a screenshot and dump the DOM, and
# checks that the page shows for each node what a user looks for: state,
# screen, mode, the day's battles and gifts, start and running time, its
# process, missing images, the last request and its debug frame, the live
# picture, the week's chart, the last log lines, node 1's end with its
# reason, and the routes. Exit 77 (a skip) only when no Chromium is installed.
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

# Both nodes have written their status and a live picture, and one a debug
# frame (a sync request of one node may be met by the other without one of
# its own); then node 1 is killed, and its end is written by the task
# manager. Bounded waits on real time.
for _ in $(seq 1 300); do
  [ -f "$tmp/kelvane.status.0.yaml" ] && [ -f "$tmp/kelvane.status.1.yaml" ] && break
  sleep 0.2
done
[ -f "$tmp/kelvane.status.1.yaml" ] || fail "the nodes wrote no status within 60 s"
for _ in $(seq 1 300); do
  grep -qs 'last_debug_frame: /' "$tmp"/kelvane.status.*.yaml &&
    [ -f "$tmp/kelvane.live.0.jpg" ] && [ -f "$tmp/kelvane.live.1.jpg" ] && break
  sleep 0.2
done
grep -qs 'last_debug_frame: /' "$tmp"/kelvane.status.*.yaml || fail "no node saved a debug frame within 60 s"
# The other node's frame, when it comes soon, shows too.
for _ in $(seq 1 50); do
  [ "$(grep -ls 'last_debug_frame: /' "$tmp"/kelvane.status.*.yaml | wc -l)" = 2 ] && break
  sleep 0.2
done
pid1=$(sed -n 's/^pid: \([0-9]*\)$/\1/p' "$tmp/kelvane.status.1.yaml")
[ -n "$pid1" ] && kill -9 "$pid1" || fail "node 1 names no process to stop"
for _ in $(seq 1 150); do
  grep -qs '^ended: .' "$tmp/kelvane.status.1.yaml" && break
  sleep 0.2
done
grep -qs '^ended: .' "$tmp/kelvane.status.1.yaml" || fail "node 1's end was not written within 30 s"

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
        --user-data-dir="$work/profile" --window-size=1280,1200)
timeout 120 "${chrome[@]}" --dump-dom "$url" >"$work/dom.html" 2>"$work/chrome.err" || fail "chromium --dump-dom failed"
rm -f "$shot"
timeout 120 "${chrome[@]}" --screenshot="$shot" "$url" >>"$work/chrome.err" 2>&1 || fail "chromium --screenshot failed"

# One cell of a node's row, by its class.
cell() { printf '%s' "$row" | sed -n "s/.*<td class=\"$1\">\([^<]*\)<\/td>.*/\1/p"; }
need() { printf '%s' "$2" | grep -Eq "$3" || fail "node $node: $1 does not show ($3): $2"; }
for node in 0 1; do
  row=$(grep -o "<tr id=\"node-$node\"[^>]*>.*</tr>" "$work/dom.html" | head -n 1 || true)
  [ -n "$row" ] || fail "the page has no row for node $node"
  card=$(tr '\n' ' ' <"$work/dom.html" | grep -o "<section id=\"card-$node\".*" | sed 's#</section>.*##')
  [ -n "$card" ] || fail "the page has no card for node $node"
  state=$(cell state)
  [ -n "$state" ] && [ "$state" != "尚无状态" ] || fail "node $node shows no state: $row"
  need "the screen" "$(cell screen)" '.'
  need "the mode and difficulty" "$(cell mode)" '^5v5匹配 (青铜|星耀) (快速|标准) (组队|单人)$'
  need "battles and gifts today" "$(cell today)" '^[0-9]+ / [0-9]+$'
  need "the start and running time" "$(cell started)" '^12-15 [0-9:]+ \([0-9]+ (s|min|h [0-9]+ min)\)$'
  need "missing images" "$(cell missing)" '^[0-9]+ / [0-9]+$'
  need "the last sync request" "$(cell request)" '^(-|.*\([0-9.]+ (s|min|h)\))$'
  need "the live picture" "$card" "<img class=\"live\" src=\"/node/$node/live.jpg\""
  need "the debug frame" "$card" "<img class=\"frame\" src=\"/node/$node/frames/[^\"]+\.jpg\"|no debug frame yet"
  need "the week's chart" "$card" '<svg class="chart"'
  [ "$(printf '%s' "$card" | grep -o 'class="day"' | wc -l)" = 7 ] || fail "node $node: the chart has not 7 days"
  need "the log's last lines" "$card" '<pre class="log">\[12-15 '
  need "the routes" "$(grep -o '<section id="routes">.*' "$work/dom.html")" "/node/$node/status.yaml"
  echo "node $node: $state, $(cell screen), $(cell process)"
done
node=any
need "a last sync request" "$(tr '\n' ' ' <"$work/dom.html")" '<td class="request">[^-<][^<]*</td>'
need "its debug frame" "$(tr '\n' ' ' <"$work/dom.html")" '<img class="frame" src="/node/[01]/frames/[^"]+\.jpg"'
node=0
row=$(grep -o '<tr id="node-0"[^>]*>.*</tr>' "$work/dom.html" | head -n 1)
need "a live process" "$(cell process)" '^运行中 \(pid [0-9]+\)$'
node=1
row=$(grep -o '<tr id="node-1"[^>]*>.*</tr>' "$work/dom.html" | head -n 1)
need "its gone process" "$(cell process)" '^进程已不在 \(pid [0-9]+\)$'
need "its end and the reason" "$(tr '\n' ' ' <"$work/dom.html")" '<p class="ended">已结束: .+</p>'

# The live picture is served as a JPEG (bash's own socket: no client needed).
port=${url##*:}; port=${port%/}
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'GET /node/0/live.jpg HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$port" >&3
head=$(head -c 300 <&3 | tr -d '\r' || true)
exec 3<&-
printf '%s' "$head" | grep -q '^HTTP/1.1 200' && printf '%s' "$head" | grep -qi '^Content-Type: image/jpeg' ||
  fail "the live picture is not served: $head"
[ -s "$shot" ] || fail "chromium wrote no screenshot"
echo "screenshot: $shot ($(stat -c %s "$shot") bytes)"
echo "passed"
