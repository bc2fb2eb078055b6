#!/usr/bin/env bash
# tazu.exe under Wine, which has no WebView2 runtime: the program shows the task dialog
# "Error" without a window, its close button closes it, and the process ends with status 101
# after the "Failed to setup app: " report. Runs inside one virtual display (xvfb-run).
# The loader DLL beside the program is as the build leaves it ("present"), removed
# ("missing"), or a file that is no DLL ("broken"): the user meets each the same way.
#   missing_runtime_test.sh <tazu.exe> <tazu_runtime_probe.exe> <artifacts folder> [screen-shot tool] [loader]
set -uo pipefail
exe="$1" probe="$2" artifacts="$3" shot="${4:-}" loader="${5:-present}"
mkdir -p "$artifacts"
failed=0
fail() { echo "FAILED: $*"; failed=1; }

if [ "$loader" != present ]; then
  # A copy of the program in a folder of its own, beside which the loader is as asked.
  folder="$artifacts/program-$loader"
  rm -rf "$folder"
  mkdir -p "$folder"
  cp "$exe" "$folder/"
  exe="$folder/$(basename "$exe")"
  [ "$loader" = broken ] && echo "not a DLL" >"$folder/WebView2Loader.dll"
  [ "$loader" = missing ] || [ "$loader" = broken ] || { echo "unknown loader state: $loader"; exit 2; }
fi

wine "$exe" >"$artifacts/tazu.stdout" 2>"$artifacts/tazu.stderr" &
program=$!

wine "$probe" wait || fail "the dialog as the program shows it"
if [ -n "$shot" ] && [ -x "$shot" ]; then
  "$shot" "$artifacts/missing-runtime-$loader.png" && echo "screenshot: $artifacts/missing-runtime-$loader.png"
fi
kill -0 "$program" 2>/dev/null || fail "the program ended while its dialog was open"
wine "$probe" close || fail "the close button"

# The process ends by itself once the dialog is closed.
for _ in $(seq 1 300); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$program" 2>/dev/null; then
  fail "the program did not end after its dialog was closed"
  kill "$program"
fi
wait "$program"
status=$?
echo "exit status: $status"
[ "$status" -eq 101 ] || fail "exit status $status, not 101"
expected="thread 'main' failed: Failed to setup app: the WebView2 runtime is not installed"
tr -d '\r' <"$artifacts/tazu.stderr" | grep -qxF "$expected" || { fail "the report on standard error"; cat "$artifacts/tazu.stderr"; }
[ "$failed" -eq 0 ] && echo "missing-runtime dialog, loader $loader: all checks held"
exit "$failed"
