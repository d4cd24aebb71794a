#!/usr/bin/env bash
# quarl against netpbm's GEM converters, side by side in one hyperfine run:
#   decode  quarl convert page.img out.pbm   vs  gemtopnm page.img > out.pnm
#   encode  quarl convert page.pbm out.img   vs  pbmtogem page.pbm > out.img
# on generated 1-bit pages of 8000 x 8000 pixels (text-like lines, solid
# blocks, halftone, blank rows). Both sides' results are checked for the
# same pixels before anything is timed; the ratios come from the same run.
#
# pbmtogem writes runs longer than 127 bytes (and pattern runs of more than
# 255 repeats, literal stretches longer than 255 bytes) wrongly. The encode
# comparison therefore uses the "ruled" page: the same page with a hairline
# every 1000 pixels, for which pbmtogem's output is correct, and both
# outputs are imported again (by quarl and by gemtopnm) and compared with
# the source.
#
# Environment: QUARL_BENCH_SIZE (pixels per side, 8000), QUARL_BENCH_RUNS
# (10), QUARL_BENCH_STRICT=1 to fail when quarl is less than 10x faster.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
quarl_need_packages "${QUARL_BASE_PACKAGES[@]}" netpbm hyperfine

cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc 2>/dev/null || echo 2)" --target quarl filter >/dev/null
quarl=$PWD/build/native/out/quarl

size=${QUARL_BENCH_SIZE:-8000}
runs=${QUARL_BENCH_RUNS:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "== pictures: $size x $size, 1 bit"
"$quarl" --quiet draw page page.pbm --size "$size,$size"
"$quarl" --quiet draw ruled ruled.pbm --size "$size,$size"
"$quarl" --quiet convert page.pbm page.img
ls -l page.pbm page.img ruled.pbm | awk '{printf "  %-10s %10d bytes\n", $NF, $5}'

check() { cmp -s "$1" "$2" || { echo "pixels differ: $1 $2 ($3)" >&2; exit 1; }; }

echo "== checking that both sides give the same pixels"
# Decode: both read quarl's page.img.
gemtopnm page.img >peer.pbm
"$quarl" --quiet convert page.img mine.pbm
check peer.pbm mine.pbm "gemtopnm and quarl decode page.img"
check page.pbm mine.pbm "quarl's decode of page.img and the source"
# Encode: both write ruled.pbm; each result is decoded by both decoders.
pbmtogem ruled.pbm >peer.img
"$quarl" --quiet convert ruled.pbm mine.img
for img in peer.img mine.img; do
  "$quarl" --quiet convert "$img" back.pbm
  check ruled.pbm back.pbm "quarl's decode of $img"
  gemtopnm "$img" >back.pbm
  check ruled.pbm back.pbm "gemtopnm's decode of $img"
done
ls -l peer.img mine.img | awk '{printf "  %-10s %10d bytes (ruled page)\n", $NF, $5}'
echo "  all four decodes match their sources"

echo "== timing (hyperfine, one run for all four)"
hyperfine --warmup 2 --runs "$runs" --export-json times.json \
  -n "quarl decode" "$quarl --quiet convert page.img out.pbm" \
  -n "gemtopnm"     "gemtopnm page.img > out.pnm" \
  -n "quarl encode" "$quarl --quiet convert ruled.pbm out.img" \
  -n "pbmtogem"     "pbmtogem ruled.pbm > out2.img"

# The mean of each command, in the order given.
mapfile -t means < <(grep -o '"mean": *[0-9.e-]*' times.json | sed 's/.*: *//')
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }
ms() { awk -v a="$1" 'BEGIN { printf "%.1f ms", a * 1000 }'; }
decode=$(ratio "${means[1]}" "${means[0]}")
encode=$(ratio "${means[3]}" "${means[2]}")
mpix=$(awk -v s="$size" 'BEGIN { printf "%.0f", s * s / 1e6 }')
echo
printf '%-8s %-12s %12s   %-12s %12s   %s\n' step quarl time netpbm time "netpbm / quarl"
printf '%-8s %-12s %12s   %-12s %12s   %sx\n' decode "convert" "$(ms "${means[0]}")" gemtopnm "$(ms "${means[1]}")" "$decode"
printf '%-8s %-12s %12s   %-12s %12s   %sx\n' encode "convert" "$(ms "${means[2]}")" pbmtogem "$(ms "${means[3]}")" "$encode"
echo "($mpix megapixels per picture; target: quarl at least 10x faster on both)"
if [ "${QUARL_BENCH_STRICT:-0}" = 1 ]; then
  awk -v d="$decode" -v e="$encode" 'BEGIN { exit !(d >= 10 && e >= 10) }' || { echo "below target" >&2; exit 1; }
fi
