#!/usr/bin/env bash
# quarl against netpbm's GEM converters and FFmpeg's GEM decoder, side by
# side in one hyperfine run, at 1 bit, 4 planes, 8 planes and 24 bits:
#   decode  quarl convert x.img out.pnm  vs  gemtopnm x.img > out.pnm
#                                        vs  ffmpeg -i x.img out.pnm
#   encode  quarl convert x.pnm out.img  vs  pbmtogem x.pbm > out.img
# each quarl command writing to a fresh path and over an existing file.
# Pictures: generated pages of 8000 x 8000 pixels at 1 bit (text-like
# lines, solid blocks, halftone, blank rows) and 4 planes (tiles and
# diagonals in the eight-word-header colours), and 4000 x 4000 pictures:
# a grey gradient with rings as 8 planes and a true-colour one as 24 planes. Both sides' results are checked for
# the same pixels before anything is timed; the ratios come from the same
# run.
#
# What the peers read and write: gemtopnm reads only 1 and 4 planes,
# pbmtogem writes only 1 bit, FFmpeg has no GEM encoder and reads 1 bit, 4
# planes and 8 planes under the eight-word header correctly (it misreads 24
# planes and refuses nine-word headers: "Not yet implemented"). quarl
# writes 8 planes with a nine-word header (the grey ramp), so FFmpeg gets
# the same file with the eight-word header (word 2 set to 8, word 9
# dropped), which quarl reads as the same grey picture; both sides decode
# that file. Where a peer is missing, quarl's own result is checked against
# the source and timed alone.
#
# pbmtogem writes runs longer than 127 bytes (and pattern runs of more than
# 255 repeats, literal stretches longer than 255 bytes) wrongly. The 1-bit
# encode comparison therefore uses the "ruled" page: the same page with a
# hairline every 1000 pixels, for which pbmtogem's output is correct, and
# both outputs are imported again (by quarl and by gemtopnm) and compared
# with the source.
#
# Environment: QUARL_BENCH_SIZE (pixels per side, 8000), QUARL_BENCH_RUNS
# (10), QUARL_BENCH_STRICT=1 to fail when quarl is less than 10x faster
# than netpbm at 1 bit.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
quarl_need_packages "${QUARL_BASE_PACKAGES[@]}" netpbm hyperfine ffmpeg python3-pil

cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc 2>/dev/null || echo 2)" --target quarl filter >/dev/null
quarl=$PWD/build/native/out/quarl

size=${QUARL_BENCH_SIZE:-8000}
half=$((size / 2))
runs=${QUARL_BENCH_RUNS:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "== pictures: $size x $size at 1 bit and 4 planes, $half x $half at 8 and 24 bits"
"$quarl" --quiet draw page page.pbm --size "$size,$size"
"$quarl" --quiet draw ruled ruled.pbm --size "$size,$size"
"$quarl" --quiet convert page.pbm page.img
"$quarl" --quiet draw eightword four.img --size "$size,$size"
"$quarl" --quiet convert four.img four.ppm
"$quarl" --quiet draw grey grey9.img --size "$half,$half"
"$quarl" --quiet convert grey9.img grey.pgm
# The eight-word header: words 1 and 2 (header length 8), words 3 to 8, the
# data after word 9.
{ printf '\000\001\000\010'; head -c 16 grey9.img | tail -c 12; tail -c +19 grey9.img; } >grey.img
"$quarl" --quiet draw rgb rgb.img --size "$half,$half"
"$quarl" --quiet convert rgb.img rgb.ppm
ls -l page.pbm page.img ruled.pbm four.img four.ppm grey.img grey.pgm rgb.img rgb.ppm | awk '{printf "  %-10s %10d bytes\n", $NF, $5}'

check() { cmp -s "$1" "$2" || { echo "pixels differ: $1 $2 ($3)" >&2; exit 1; }; }
# The same picture up to a one-to-one change of colours (FFmpeg's palettes
# are its own).
same_pixels() {
  /usr/bin/python3 - "$1" "$2" "$3" <<'PY' || exit 1
import sys
from PIL import Image
a, b = (Image.open(p).convert("RGB") for p in sys.argv[1:3])
if a.size != b.size:
    sys.exit(f"sizes differ: {sys.argv[3]}")
forward, backward = {}, {}
for p, q in zip(a.getdata(), b.getdata()):
    if forward.setdefault(p, q) != q or backward.setdefault(q, p) != p:
        sys.exit(f"pixels differ: {sys.argv[3]}")
PY
}

# quarl's IMG file of a picture (written to $2) read back as the picture.
comes_back() {
  "$quarl" --quiet convert "$1" "$2"
  "$quarl" --quiet convert "$2" "back.${1##*.}"
  check "$1" "back.${1##*.}" "quarl's $2 and its source $1"
}

echo "== checking that both sides give the same pixels"
# 1 bit, decode: all read quarl's page.img.
gemtopnm page.img >peer.pbm
"$quarl" --quiet convert page.img mine.pbm
check peer.pbm mine.pbm "gemtopnm and quarl decode page.img"
check page.pbm mine.pbm "quarl's decode of page.img and the source"
ffmpeg -v error -y -i page.img ffmpeg.pbm
same_pixels mine.pbm ffmpeg.pbm "FFmpeg and quarl decode page.img"
# 1 bit, encode: both write ruled.pbm; each result is decoded by both decoders.
pbmtogem ruled.pbm >peer.img
"$quarl" --quiet convert ruled.pbm mine.img
for img in peer.img mine.img; do
  "$quarl" --quiet convert "$img" back.pbm
  check ruled.pbm back.pbm "quarl's decode of $img"
  gemtopnm "$img" >back.pbm
  check ruled.pbm back.pbm "gemtopnm's decode of $img"
done
ls -l peer.img mine.img | awk '{printf "  %-10s %10d bytes (ruled page)\n", $NF, $5}'
# 4 planes: gemtopnm's fixed colours are the eight-word colours (at
# maxval 15); FFmpeg's are its own.
gemtopnm four.img | pamdepth 255 >peer.ppm
check peer.ppm four.ppm "gemtopnm and quarl decode four.img"
ffmpeg -v error -y -i four.img ffmpeg.ppm
same_pixels four.ppm ffmpeg.ppm "FFmpeg and quarl decode four.img"
# No peer writes 4 planes (and gemtopnm refuses records that run on past a
# plane row, which quarl's encoder writes): quarl's file comes back as its
# source.
comes_back four.ppm mine4.img
# 8 planes: quarl reads the eight-word file as the nine-word one, and as
# FFmpeg does; no peer writes 8 planes, so quarl's file comes back as its
# source.
"$quarl" --quiet convert grey.img mine8.pgm
check grey.pgm mine8.pgm "quarl decodes grey.img (eight words) as grey9.img (nine)"
# FFmpeg gives a palette picture: its RGB output is checked (its grey
# output, which it times below as quarl's, goes through a palette-to-grey
# conversion that moves some values by one).
ffmpeg -v error -y -i grey.img ffmpeg.ppm
same_pixels mine8.pgm ffmpeg.ppm "FFmpeg and quarl decode grey.img"
comes_back grey.pgm mine8.img
# 24 bits: no peer; quarl's file comes back as its source.
comes_back rgb.ppm mine24.img
echo "  every decode matches its source or its peer"

# Before each timed run: the fresh paths removed, the existing files put
# back (full-size files, as a previous conversion leaves them).
cp mine.pbm keep.pbm; cp four.ppm keep4.ppm; cp grey.pgm keep8.pgm; cp rgb.ppm keep24.ppm
cp mine.img keep.img; cp mine4.img keep4.img; cp mine8.img keep8.img; cp mine24.img keep24.img
cat >prepare.sh <<'SH'
rm -f fresh.* fresh4.* fresh8.* fresh24.* peer-out.* ffmpeg-out.*
cp keep.pbm old.pbm; cp keep4.ppm old4.ppm; cp keep8.pgm old8.pgm; cp keep24.ppm old24.ppm
cp keep.img old.img; cp keep4.img old4.img; cp keep8.img old8.img; cp keep24.img old24.img
SH

echo "== timing (hyperfine, one run for all)"
q="$quarl --quiet convert"
hyperfine --warmup 1 --runs "$runs" --prepare "sh prepare.sh" --export-json times.json \
  -n "1 bit decode, quarl, fresh"     "$q page.img fresh.pbm" \
  -n "1 bit decode, quarl, existing"  "$q page.img old.pbm" \
  -n "1 bit decode, gemtopnm"         "gemtopnm page.img > peer-out.pbm" \
  -n "1 bit decode, ffmpeg"           "ffmpeg -v error -y -i page.img ffmpeg-out.pbm" \
  -n "1 bit encode, quarl, fresh"     "$q ruled.pbm fresh.img" \
  -n "1 bit encode, quarl, existing"  "$q ruled.pbm old.img" \
  -n "1 bit encode, pbmtogem"         "pbmtogem ruled.pbm > peer-out.img" \
  -n "4 planes decode, quarl, fresh"    "$q four.img fresh4.ppm" \
  -n "4 planes decode, quarl, existing" "$q four.img old4.ppm" \
  -n "4 planes decode, gemtopnm"        "gemtopnm four.img > peer-out.ppm" \
  -n "4 planes decode, ffmpeg"          "ffmpeg -v error -y -i four.img ffmpeg-out.ppm" \
  -n "4 planes encode, quarl, fresh"    "$q four.ppm fresh4.img" \
  -n "4 planes encode, quarl, existing" "$q four.ppm old4.img" \
  -n "8 planes decode, quarl, fresh"    "$q grey.img fresh8.pgm" \
  -n "8 planes decode, quarl, existing" "$q grey.img old8.pgm" \
  -n "8 planes decode, ffmpeg"          "ffmpeg -v error -y -i grey.img ffmpeg-out.pgm" \
  -n "8 planes encode, quarl, fresh"    "$q grey.pgm fresh8.img" \
  -n "8 planes encode, quarl, existing" "$q grey.pgm old8.img" \
  -n "24 bits decode, quarl, fresh"     "$q rgb.img fresh24.ppm" \
  -n "24 bits decode, quarl, existing"  "$q rgb.img old24.ppm" \
  -n "24 bits encode, quarl, fresh"     "$q rgb.ppm fresh24.img --depth 24" \
  -n "24 bits encode, quarl, existing"  "$q rgb.ppm old24.img --depth 24" >/dev/null

# The mean of each command, in the order given.
mapfile -t means < <(grep -o '"mean": *[0-9.e-]*' times.json | sed 's/.*: *//')
mapfile -t names < <(grep -o '"command": *"[^"]*"' times.json | sed 's/.*: *"//; s/"$//')
ms() { awk -v a="$1" 'BEGIN { printf "%.1f", a * 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1fx", a / b }'; }
echo
printf '%-34s %10s   %s\n' command "mean (ms)" "against quarl to a fresh path"
base=0
for i in "${!names[@]}"; do
  case "${names[$i]}" in *", quarl, fresh") base=${means[$i]}; rel="";; *) rel=$(ratio "${means[$i]}" "$base");; esac
  printf '%-34s %10s   %s\n' "${names[$i]}" "$(ms "${means[$i]}")" "$rel"
done
mpix=$(awk -v s="$size" 'BEGIN { printf "%.0f", s * s / 1e6 }')
echo "($mpix megapixels per 1-bit and 4-plane picture, a quarter of that at 8 and 24 bits; a ratio above 1 is that many times slower than quarl)"
if [ "${QUARL_BENCH_STRICT:-0}" = 1 ]; then
  decode=$(awk -v a="${means[2]}" -v b="${means[0]}" 'BEGIN { print a / b }')
  encode=$(awk -v a="${means[6]}" -v b="${means[4]}" 'BEGIN { print a / b }')
  awk -v d="$decode" -v e="$encode" 'BEGIN { exit !(d >= 10 && e >= 10) }' || { echo "below target" >&2; exit 1; }
fi
