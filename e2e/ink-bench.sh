#!/usr/bin/env bash
# The ink layer's pointer-move benchmark in the real program under Xvfb; build first (./tazu.sh build).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
exec xvfb-run -a -s "-screen 0 1600x1000x24" node e2e/ink.bench.mjs
