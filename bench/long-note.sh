#!/usr/bin/env bash
# A file whose mark holds a 10 MB note, opened in the real web view under a virtual display:
# how long until its card is painted and the longest the page stays blocked meanwhile.
# Needs ./tazu.sh build first. Usage: bench/long-note.sh [runs]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
mkdir -p e2e/artifacts
exec xvfb-run -a -s "-screen 0 1600x1000x24" node bench/long-note.mjs "$@"
