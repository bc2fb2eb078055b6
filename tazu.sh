#!/usr/bin/env bash
# The one entry point: ./tazu.sh run | test | build | windows
set -uo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$top/build"
build_win="$top/build-win"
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
  if windows_toolchain; then
    build_windows || return 1
  else
    step "Windows build skipped: $windows_missing"
  fi
}

# The Windows build (MinGW-w64 cross compiler; its tests run under Wine).
windows_missing=""
windows_toolchain() {
  windows_missing=""
  command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || windows_missing+=" g++-mingw-w64-x86-64-posix"
  command -v x86_64-w64-mingw32-windres >/dev/null 2>&1 || windows_missing+=" binutils-mingw-w64-x86-64"
  command -v tclsh >/dev/null 2>&1 || windows_missing+=" tcl"
  command -v dotnet >/dev/null 2>&1 || windows_missing+=" the .NET SDK (dotnet, which fetches the WebView2 SDK)"
  [ -z "$windows_missing" ] || windows_missing="not installed:$windows_missing"
  [ -z "$windows_missing" ]
}

wine_present() { command -v wine >/dev/null 2>&1 || command -v wine64 >/dev/null 2>&1; }

build_windows() {
  step "Windows: libraries from Debian's sources"
  "$top/scripts/windows-deps.sh" "$build_win/deps" || return 1
  step "Windows: cmake build (MinGW-w64)"
  if [ ! -f "$build_win/build.ninja" ]; then
    cmake -S host -B "$build_win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$top/host/cmake/mingw-w64-x86_64.cmake" \
      -DTAZU_NATIVE_TOOLS_DIR="$build/tools" >/dev/null || return 1
  fi
  cmake --build "$build_win" -- -k 0 || return 1
  if wine_present; then
    step "Windows: Wine prefix for the tests"
    "$top/scripts/wine-prefix.sh" "$build_win/wine" || return 1
  fi
}

# The Windows side alone: the native generators it needs, the front end, then the cross build.
windows_only() {
  "$top/scripts/bootstrap.sh" || return 1
  windows_toolchain || { echo "FAILED: the Windows toolchain is $windows_missing"; return 1; }
  step "front end: vite build"
  npm run --silent build -- --logLevel warn || return 1
  step "host: the build-time generators"
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S host -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || return 1
  fi
  cmake --build "$build" --target tazu_embed_assets tazu_icon_rgba || return 1
  build_windows
}

# The front-end test files that start the bridge harness.
harness_test_files() { grep -rl --include='*.test.ts' --include='*.test.tsx' startBridgeHarness web/src; }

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
  if [ ! -x "$build_win/src/app/tazu.exe" ]; then
    step "Windows tests skipped: the Windows build is missing ($windows_missing)"
  elif ! wine_present; then
    step "Windows tests skipped: Wine is not installed (Debian packages wine, wine64)"
  else
    check "Windows host tests (ctest, under Wine)" ctest --test-dir "$build_win" --output-on-failure --timeout 900
    # The contract tests that drive the real bridges, against the Windows harness under Wine.
    check "Windows bridge contract tests (vitest, under Wine)" env \
      TAZU_BRIDGE_HARNESS="$build_win/tests/tazu-bridge-harness.exe" TAZU_WINE_PREFIX="$build_win/wine" \
      npx vitest run --testTimeout=60000 --maxWorkers=2 $(harness_test_files)
  fi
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
  windows)
    windows_only
    ;;
  *)
    echo "usage: $0 run | test | build | windows" >&2
    exit 2
    ;;
esac
