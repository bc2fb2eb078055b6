#!/usr/bin/env bash
# Highlight boxes against pdftotext's word boxes, every word of a page, in the real web
# view under a virtual display. Needs ./tazu.sh build first. Usage: bench/word-boxes.sh [file.pdf pages...]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
mkdir -p e2e/artifacts
exec xvfb-run -a -s "-screen 0 1600x1000x24" node bench/word-boxes.mjs "$@"
