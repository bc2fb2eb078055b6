#!/usr/bin/env bash
# Makes the Wine prefix the Windows tests run in (build-win/wine by default), once:
# no Mono or Gecko (nothing prompts), and the user's application-data folders
# registered as "%TAZU_TEST_HOME%\AppData\Roaming" and "...\Local", so that each test
# process, setting TAZU_TEST_HOME, has folders of its own while the program still asks
# the shell for its known folders.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${1:-$top/build-win/wine}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
stamp="$WINEPREFIX/.tazu-ready"
[ -f "$stamp" ] && exit 0

wine=$(command -v wine || command -v wine64) || { echo "wine-prefix: wine is not installed" >&2; exit 1; }
rm -rf "$WINEPREFIX"
timeout 600 "$wine" wineboot -i </dev/null >/dev/null 2>&1 || true
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
timeout 120 "$wine" reg add "$key" /v AppData /t REG_EXPAND_SZ /d '%TAZU_TEST_HOME%\AppData\Roaming' /f </dev/null >/dev/null
timeout 120 "$wine" reg add "$key" /v 'Local AppData' /t REG_EXPAND_SZ /d '%TAZU_TEST_HOME%\AppData\Local' /f </dev/null >/dev/null
command -v wineserver >/dev/null && wineserver -w
touch "$stamp"
