#!/usr/bin/env bash
# Hostile and heavy files (TIFF loops and counts, a 6000 x 4000 TIFF, Deflate TIFFs and TIFFs that
# unpack past their picture, PNG, JPEG and BMP bombs and pictures at the pixel limit, a PDF image
# bomb, PDFs whose gigabyte of content is plain or hidden from a naive stream check, or that
# unpack past the bound before a page shows, 100,000 pages,
# pages of huge text or drawing, mesh shadings) in the real web view under a virtual display: peak memory of the
# web process and the longest block while each opens. Needs ./tazu.sh build first.
# Usage: bench/hostile-files.sh [case ...]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
mkdir -p e2e/artifacts
exec xvfb-run -a -s "-screen 0 1600x1000x24" node bench/hostile-files.mjs "$@"
