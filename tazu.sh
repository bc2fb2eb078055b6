#!/usr/bin/env bash
# The one entry point: ./tazu.sh run | test | build
set -uo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$top/build"
cd "$top"

step() { printf '\n== %s\n' "$*"; }

build_all() {
  "$top/scripts/bootstrap.sh" || return 1
  step "front end: vite build"
  npm run --silent build -- --logLevel warn || return 1
  step "host: cmake build"
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S host -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || return 1
  fi
  cmake --build "$build" -- -k 0 || return 1
}

run_tests() {
  local failed=()
  local name
  check() {
    name="$1"
    shift
    step "$name"
    "$@" || failed+=("$name")
  }
  check "host tests (ctest)" ctest --test-dir "$build" --output-on-failure --timeout 300
  check "front-end tests (vitest)" npx vitest run
  check "type check (tsc)" npm run --silent typecheck
  check "lint (eslint)" npm run --silent lint
  for extra in "$top"/scripts/test.d/*.sh; do
    [ -e "$extra" ] || continue
    check "$(basename "$extra" .sh)" "$extra"
  done
  echo
  if [ "${#failed[@]}" -gt 0 ]; then
    echo "FAILED: ${failed[*]}"
    return 1
  fi
  echo "ALL TESTS PASSED"
}

case "${1:-}" in
  build)
    build_all
    ;;
  run)
    build_all || exit 1
    exec "$build/src/app/tazu"
    ;;
  test)
    build_all || { echo "FAILED: build"; exit 1; }
    run_tests
    ;;
  *)
    echo "usage: $0 run | test | build" >&2
    exit 2
    ;;
esac
