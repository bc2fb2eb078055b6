#!/usr/bin/env bash
# Installs what building, running and testing Tazu need on Debian 12:
# the Debian packages (apt-get) and the front end's npm packages (npm ci).
# Idempotent and quiet when everything is in place; names the failing step otherwise.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  # compilers and build tools
  g++ cmake ninja-build pkg-config
  # host libraries
  libwebkit2gtk-4.1-dev libgtk-3-dev libsqlite3-dev libbrotli-dev nlohmann-json3-dev libpng-dev libssl-dev
  # host tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the Windows build: MinGW-w64 (POSIX threads) and its resource compiler, tclsh for the
  # sqlite3 amalgamation, Wine for its tests, pefile to read the built tazu.exe back
  binutils-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix tcl wine wine64 python3-pefile
  # end-to-end tests and the start-up benchmark: WebDriver for WebKitGTK, a virtual display,
  # window listing (xwininfo), synthetic pointer input for file drops (XTest), X11 headers
  webkit2gtk-driver xvfb xauth x11-utils libxtst-dev libx11-dev
  # independent checks with poppler and qpdf: exported PDFs (qpdf --check, pdfinfo, pdftoppm),
  # word boxes for the PDF view (pdftotext -bbox), page selection for big documents
  poppler-utils qpdf
  # the PDF view's benchmark: its long document is set by pango-view in DejaVu and multiplied by qpdf
  pango1.0-tools fonts-dejavu-core
  # the store's tests: another program holding the annotation database's lock
  sqlite3
  # the real-world corpus (bench/corpus.sh): CCITT fax scans made with the TIFF tools
  libtiff-tools
)

fail() {
  echo "bootstrap: FAILED: $*" >&2
  exit 1
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo -n "$@"
  else
    fail "need root to run: $*"
  fi
}

missing=()
for pkg in "${packages[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)"
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "bootstrap: installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq || fail "apt-get update"
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
    || fail "apt-get install ${missing[*]}"
fi

command -v node >/dev/null 2>&1 || fail "Node.js is not installed (version 20.19 or newer is needed)"
command -v npm >/dev/null 2>&1 || fail "npm is not installed"
node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)' \
  || fail "Node.js $(node --version) is too old: 20.19 or newer is needed"

# npm ci whenever the lock file changed since the last install.
stamp="$top/node_modules/.tazu-lock.sha256"
want="$(sha256sum "$top/package-lock.json" | cut -d' ' -f1)"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "bootstrap: npm ci"
  (cd "$top" && npm ci --no-audit --no-fund --loglevel=error >/dev/null) || fail "npm ci"
  echo "$want" >"$stamp"
fi
