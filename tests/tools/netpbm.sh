#!/usr/bin/env bash
# Interop with netpbm's GEM converters, run as peers (none of their code is
# used): files written by pbmtogem import to the pixels of their PBM
# source, and files written by quarl decode with gemtopnm to the pixels of
# quarl's own import, compared with cmp on PBM.
#
# Known faults of the peers, kept out of the comparisons:
# - pbmtogem writes runs longer than 127 bytes and literal stretches longer
#   than 255 bytes wrongly, so its inputs stay at most 1016 pixels wide;
# - gemtopnm refuses records that run past a plane row, reads only 1 or 4
#   planes, and reads 4 planes as red, green, blue and intensity rather
#   than through a palette.
source "$(dirname "$0")/lib.sh"

# PBM sources: netpbm's own pictures and quarl's test pictures, at widths
# that end inside a byte, on a byte and at pbmtogem's limit.
make_sources() {
  local max_width=$1
  pbmtext "GEM IMG interop: quick brown fox 0123456789" >text.pbm
  pbmmake -white 13 5 >white.pbm
  pbmmake -black 64 3 >black.pbm
  pbmmake -gray 33 9 >checker.pbm
  pgmramp -lr 200 40 | pamditherbw -threshold | pamtopnm >ramp.pbm
  pgmramp -diagonal 131 50 | pamditherbw | pamtopnm >dither.pbm
  for w in 1 7 8 9 15 16 17 100 640 1016 2000 4096; do
    [ "$w" -le "$max_width" ] || continue
    "$QUARL" draw text "text$w.pbm" --size "$w,61"
    "$QUARL" draw page "page$w.pbm" --size "$w,$((w / 2 + 3))"
  done
}

case_pbmtogem_to_quarl() {
  make_sources 1016
  for src in *.pbm; do
    pbmtogem "$src" >peer.img
    "$QUARL" convert peer.img mine.pbm
    cmp "$src" mine.pbm || fail "$src: pbmtogem's file imports to other pixels"
  done
}

case_quarl_to_gemtopnm() {
  make_sources 100000
  # Tall pictures of identical rows: vertical replication in long stretches.
  pbmmake -white 100 1000 >tallwhite.pbm
  pbmmake -gray 24 700 >tallgrey.pbm
  for src in *.pbm; do
    "$QUARL" convert "$src" mine.img
    gemtopnm mine.img >peer.pbm
    "$QUARL" convert mine.img mine.pbm
    cmp peer.pbm mine.pbm || fail "$src: gemtopnm decodes quarl's file to other pixels than quarl"
    cmp "$src" mine.pbm || fail "$src: quarl's round trip changed the pixels"
  done
}

# Four planes: gemtopnm reads the plane values quarl writes. Under the
# eight-word header its fixed colours are the eight-word colours, so both
# readings agree pixel for pixel. gemtopnm ignores the ninth header word,
# so for a nine-word grey-ramp file it shows plane value v in eight-word
# colour v where quarl (and the header) say grey level 255 - 17 v: the
# plane values still agree, which is what is compared there.
case_gemtopnm_four_planes() {
  for picture in eightword bands; do
    "$QUARL" draw "$picture" four.img
    [ "$(bits_of four.img)" = 4 ] || fail "$picture is not 4 bits"
    "$QUARL" info four.img | grep -q "header length    8 words" || fail "$picture has no eight-word header"
    gemtopnm four.img | pamdepth 255 >peer.ppm
    "$QUARL" convert four.img mine.ppm
    cmp peer.ppm mine.ppm || fail "$picture: gemtopnm shows other colours than quarl"
  done
  "$QUARL" draw grey16 grey.img
  "$QUARL" info grey.img | grep -q "colour mode      1" || fail "grey16 is not colour mode 1"
  gemtopnm grey.img | pamdepth 255 | pnmtoplainpnm >peer.txt
  "$QUARL" convert grey.img mine.ppm
  # quarl's grey levels, each turned into the eight-word colour of its plane value.
  pnmtoplainpnm mine.ppm | awk '
    BEGIN {
      split("ffffff 555555 0000ff 0000aa 00ff00 00aa00 00ffff 00aaaa ff0000 aa0000 ff00ff aa00aa ffff00 aaaa00 aaaaaa 000000", c, " ")
      for (v = 0; v < 16; v++) {
        rgb[v] = sprintf("%d %d %d", hex(substr(c[v + 1], 1, 2)), hex(substr(c[v + 1], 3, 2)), hex(substr(c[v + 1], 5, 2)))
      }
    }
    function hex(h,   i, n) { n = 0; for (i = 1; i <= 2; i++) n = n * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1; return n }
    NR <= 3 { print; next }
    { for (i = 1; i <= NF; i++) s[n++] = $i }
    END { for (i = 0; i < n; i += 3) print rgb[(255 - s[i]) / 17] }' | tr -s ' \n' '\n\n' >want.txt
  tr -s ' \n' '\n\n' <peer.txt >got.txt
  cmp want.txt got.txt || fail "gemtopnm reads other plane values than quarl in grey16"
}

run_case "$1"
