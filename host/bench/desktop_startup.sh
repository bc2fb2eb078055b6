#!/usr/bin/env bash
# Start-up of the desktop program beside its floor, a bare WebKitGTK window loading the same
# page from a custom scheme: time from exec to the page's first paint, and resident memory of
# the program and its web view's processes (median of N runs each, fresh folders every run).
# Goal: Tazu within 1.2x of the bare window. Prints figures only; asserts nothing.
#
#   host/bench/desktop_startup.sh [runs]      (after ./tazu.sh build)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
runs="${1:-10}"
build="$top/build"
for program in "$build/bench/tazu_paint_probe" "$build/bench/tazu_bare_webview" "$build/src/lib/tazu"; do
  [ -x "$program" ] || { echo "missing $program: run ./tazu.sh build first" >&2; exit 1; }
done

out="$(mktemp)"
trap 'rm -f "$out"' EXIT
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  "$1/bench/tazu_paint_probe" "$2" bare "$1/bench/tazu_bare_webview" "$3/dist"
  "$1/bench/tazu_paint_probe" "$2" tazu "$1/src/lib/tazu"
' _ "$build" "$runs" "$top" | tee "$out"

awk '
  /: paint_ms=/ {
    split($2, p, "="); split($3, r, "=");
    label = $1; sub(":", "", label);
    paint[label] = p[2]; rss[label] = r[2];
  }
  END {
    if (paint["bare"] > 0 && rss["bare"] > 0) {
      printf "ratio tazu/bare: first paint %.2fx, resident memory %.2fx (goal: within 1.20x)\n",
        paint["tazu"] / paint["bare"], rss["tazu"] / rss["bare"];
    }
  }' "$out"
