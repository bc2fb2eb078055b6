#!/usr/bin/env bash
# Start-up of the desktop program beside its floor, a bare WebKitGTK window loading the same
# page from a custom scheme: time from exec to the page's first paint, and resident memory of
# the program and its web view's processes (median of N starts each, fresh folders every start).
# The starts alternate, one of each in turn, so both see the same load on a busy machine; the
# ratio of the medians is printed with the spread of the per-round ratios.
# Goal: Tazu within 1.2x of the bare window. Prints figures only; asserts nothing.
#
#   host/bench/desktop_startup.sh [runs]      (after ./tazu.sh build)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
runs="${1:-10}"
build="$top/build"
for program in "$build/bench/tazu_paint_probe" "$build/bench/tazu_bare_webview" "$build/src/app/tazu"; do
  [ -x "$program" ] || { echo "missing $program: run ./tazu.sh build first" >&2; exit 1; }
done

xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bench/tazu_paint_probe" "$runs" \
  bare "$build/bench/tazu_bare_webview" "$top/dist" -- \
  tazu "$build/src/app/tazu"
echo "goal: tazu within 1.20x of bare for first paint and resident memory"
