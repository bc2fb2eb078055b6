#!/usr/bin/env bash
# The notes pane with 50, 500 and 5,000 marks, measured in the real web view under a
# virtual display. Needs ./tazu.sh build first. Usage: bench/notes-many-marks.sh [runs] [pdf|none]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
mkdir -p e2e/artifacts
exec xvfb-run -a -s "-screen 0 1600x1000x24" node bench/notes-many-marks.mjs "$@"
