#!/usr/bin/env bash
# The real-world corpus: the PDFs of Debian documentation packages (fetched with apt-get
# download, unpacked with dpkg -x) and CCITT fax scans made with the TIFF tools (bilevel pages
# rendered from some of those PDFs, written as Group 3 and Group 4 TIFFs, and as PDFs by
# tiff2pdf), all under build/corpus/ and never committed; then each file is opened in the real
# program under a virtual display, and the open rate and time to page 1 are printed
# (bench/corpus.mjs). Needs ./tazu.sh build first (or the front end and build/ built).
#
# Usage: bench/corpus.sh [--fetch-only] [--save FILE] [--baseline FILE] [--only TEXT] [--limit N]
#        bench/corpus.sh --report FILE [--baseline FILE]   (the table of a saved run)
# The packages: CORPUS_PACKAGES="name ..." in place of the list below. The folder:
# TAZU_CORPUS (build/corpus by default). Each run saves its outcomes as
# build/corpus/results/<branch>-<commit>.json unless --save says otherwise.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
corpus="${TAZU_CORPUS:-$top/build/corpus}"
read -r -a packages <<<"${CORPUS_PACKAGES:-texlive-latex-base-doc texlive-latex-recommended-doc texlive-fonts-recommended-doc texlive-metapost-doc texlive-science-doc r-doc-pdf lilypond-doc-pdf octave-doc gnuplot-doc ghostscript-doc}"

fetch_only=0
runner_args=()
save_given=0
for arg in "$@"; do
  case "$arg" in
    --fetch-only) fetch_only=1 ;;
    --save) save_given=1; runner_args+=("$arg") ;;
    *) runner_args+=("$arg") ;;
  esac
done

need() {
  command -v "$1" >/dev/null 2>&1 || { echo "corpus: $1 is missing (scripts/bootstrap.sh installs it)" >&2; exit 1; }
}
for tool in apt-get dpkg pdftoppm ppm2tiff tiffcp tiff2pdf; do need "$tool"; done

mkdir -p "$corpus/debs" "$corpus/unpacked" "$corpus/files" "$corpus/results"

# The packages, each fetched once.
for package in "${packages[@]}"; do
  if ! compgen -G "$corpus/debs/${package}_*.deb" >/dev/null; then
    echo "corpus: fetching $package" >&2
    (cd "$corpus/debs" && apt-get download -q "$package" >/dev/null) || { echo "corpus: apt-get download $package failed (apt-get update first?)" >&2; exit 1; }
  fi
done

# Each package unpacked once; its PDFs (Debian compresses some as .pdf.gz) gathered under
# files/<package>/, their paths flattened into names.
for package in "${packages[@]}"; do
  deb="$(compgen -G "$corpus/debs/${package}_*.deb" | head -1)"
  into="$corpus/unpacked/$package"
  if [ ! -f "$into/.done" ]; then
    rm -rf "$into" "$corpus/files/$package"
    dpkg -x "$deb" "$into"
    mkdir -p "$corpus/files/$package"
    while IFS= read -r -d '' found; do
      relative="${found#"$into"/usr/share/doc/}"
      relative="${relative#"$into"/}"
      name="${relative//\//__}"
      case "$found" in
        *.gz) gzip -dc "$found" >"$corpus/files/$package/${name%.gz}" ;;
        *) cp "$found" "$corpus/files/$package/$name" ;;
      esac
    done < <(find "$into" -type f \( -iname '*.pdf' -o -iname '*.pdf.gz' \) -print0)
    touch "$into/.done"
  fi
done

# CCITT scans: pages of a few documents at 200 dpi in black and white, as a Group 4 TIFF of
# one page, a Group 3 (2-D) TIFF of several, and both as PDFs made by tiff2pdf.
scans="$corpus/files/ccitt-scans"
if [ ! -f "$scans/.done" ]; then
  rm -rf "$scans" "$corpus/pages"
  mkdir -p "$scans" "$corpus/pages"
  n=0
  while IFS= read -r -d '' source && [ "$n" -lt 6 ]; do
    n=$((n + 1))
    stem="$corpus/pages/doc$n"
    pdftoppm -mono -r 200 -f 1 -l 3 "$source" "$stem" 2>/dev/null || continue
    pages=("$stem"-*.pbm)
    [ -f "${pages[0]}" ] || continue
    for page in "${pages[@]}"; do
      ppm2tiff -c g4 -R 200 "$page" "${page%.pbm}.g4.tif"
      ppm2tiff -c g3:2d -R 200 "$page" "${page%.pbm}.g3.tif"
    done
    cp "${pages[0]%.pbm}.g4.tif" "$scans/scan$n-g4.tif"
    tiffcp "${pages[@]/%.pbm/.g3.tif}" "$scans/scan$n-g3-pages.tif"
    tiff2pdf -o "$scans/scan$n-g4.pdf" "$scans/scan$n-g4.tif"
    tiff2pdf -o "$scans/scan$n-g3-pages.pdf" "$scans/scan$n-g3-pages.tif"
  done < <(find "$corpus/files" -path "$scans" -prune -o -type f -iname '*.pdf' -size -2M -print0 | sort -z)
  touch "$scans/.done"
fi

echo "corpus: $(find "$corpus/files" -type f -iname '*.pdf' | wc -l) PDFs, $(find "$corpus/files" -type f -iname '*.tif*' | wc -l) TIFFs in $corpus/files" >&2
[ "$fetch_only" -eq 1 ] && exit 0

if [ "$save_given" -eq 0 ]; then
  label="$(git -C "$top" rev-parse --abbrev-ref HEAD 2>/dev/null || echo run)-$(git -C "$top" rev-parse --short HEAD 2>/dev/null || date +%s)"
  runner_args+=(--save "$corpus/results/$label.json")
fi
mkdir -p "$top/e2e/artifacts"
cd "$top"
exec xvfb-run -a -s "-screen 0 1600x1000x24" node bench/corpus.mjs "$corpus/files" "${runner_args[@]}"
