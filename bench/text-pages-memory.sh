#!/usr/bin/env bash
# Memory of the web process while a reader goes through pages just under the text limits at
# 50 % (bench/text-pages-memory.mjs). Needs ./tazu.sh build first.
# Usage: bench/text-pages-memory.sh [pages]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
mkdir -p e2e/artifacts
exec xvfb-run -a -s "-screen 0 1600x1000x24" node bench/text-pages-memory.mjs "$@"
