#!/usr/bin/env bash
# Fetches and prepares the C libraries of the Windows build, from Debian's source
# packages, into the folder given (build-win/deps by default):
#
#   sqlite3  3.46.1 (Debian 13's source; Debian 12's 3.40.1 is too old): its amalgamation
#            sqlite3.c and sqlite3.h, made from the source tree with the machine's own
#            compiler and tclsh, then compiled for Windows by the host's CMake
#   brotli   1.0.9 (Debian 12's source, the version the Linux build links): the decoder's
#            C sources, compiled by the host's CMake
#
# apt-get fetches them through an apt configuration of this folder's own (the machine's
# sources are left as they are) and checks them against Debian's signed indexes; the
# upstream tarballs are checked once more against the hashes pinned here, which do not
# change with Debian's revisions. Nothing runs from what is fetched but sqlite's own
# build step that writes the amalgamation.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="${1:-$top/build-win/deps}"

sqlite_version=3.46.1
sqlite_orig="sqlite3_${sqlite_version}.orig.tar.xz"
sqlite_sha256=d0cdd2ece271b29e7ce18095745d892517ee26d0f270065b3a25c2e9eb11639c
brotli_version=1.0.9
brotli_orig="brotli_${brotli_version}.orig.tar.gz"
brotli_sha256=f9e8d81d0405ba66d181529af42a3354f838c939095ff99930da6aa9cdf6fe46

fail() {
  echo "windows-deps: FAILED: $*" >&2
  exit 1
}

stamp="$deps/ready"
want="sqlite3 $sqlite_version $sqlite_sha256 brotli $brotli_version $brotli_sha256"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi

mkdir -p "$deps/apt/lists/partial" "$deps/apt/cache/archives/partial" "$deps/download"
cat >"$deps/apt/sources.list" <<'EOF'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main
EOF
apt_options=(
  -o "Dir::Etc::SourceList=$deps/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$deps/apt/lists" -o "Dir::Cache=$deps/apt/cache"
  -o Dir::Etc::Preferences=/dev/null -o Dir::Etc::PreferencesParts=/dev/null
  -o APT::Sandbox::User=root -q
)

have() { [ -f "$deps/download/$1" ] && [ "$(sha256sum "$deps/download/$1" | cut -d' ' -f1)" = "$2" ]; }

if ! have "$sqlite_orig" "$sqlite_sha256" || ! have "$brotli_orig" "$brotli_sha256"; then
  echo "windows-deps: fetching the sources of sqlite3 $sqlite_version and brotli $brotli_version (apt-get source)"
  apt-get "${apt_options[@]}" update >/dev/null || fail "apt-get update of the source indexes"
  # The Debian revision's own files are not needed; only the upstream tarballs are used.
  (cd "$deps/download" && apt-get "${apt_options[@]}" source --download-only \
    "sqlite3/trixie" "brotli/bookworm" >/dev/null 2>&1) || true
fi
have "$sqlite_orig" "$sqlite_sha256" || fail "$sqlite_orig is missing or its SHA-256 is not $sqlite_sha256"
have "$brotli_orig" "$brotli_sha256" || fail "$brotli_orig is missing or its SHA-256 is not $brotli_sha256"

echo "windows-deps: unpacking; making the sqlite3 amalgamation"
rm -rf "$deps/sqlite3" "$deps/brotli" "$deps/sqlite3-src"
mkdir -p "$deps/sqlite3-src" "$deps/brotli" "$deps/sqlite3"
tar -xJf "$deps/download/$sqlite_orig" -C "$deps/sqlite3-src" --strip-components=1
tar -xzf "$deps/download/$brotli_orig" -C "$deps/brotli" --strip-components=1
command -v tclsh >/dev/null || fail "tclsh (Debian package tcl) is needed to make the sqlite3 amalgamation"
(
  mkdir -p "$deps/sqlite3-src/build" && cd "$deps/sqlite3-src/build"
  ../configure --disable-tcl >configure.log 2>&1 && make sqlite3.c >make.log 2>&1
) || fail "making the sqlite3 amalgamation (see $deps/sqlite3-src/build/*.log)"
cp "$deps/sqlite3-src/build/sqlite3.c" "$deps/sqlite3-src/build/sqlite3.h" "$deps/sqlite3/"
rm -rf "$deps/sqlite3-src"
grep -q "#define SQLITE_VERSION *\"$sqlite_version\"" "$deps/sqlite3/sqlite3.h" || fail "sqlite3.h is not version $sqlite_version"
echo "$want" >"$stamp"
