#!/usr/bin/env bash
# The converter end to end: round trips for every depth, clipped and
# resampled import, palette choice and refusal, errors, exit codes and
# the rule that a failed conversion leaves no file behind.
tests=$(cd "$(dirname "$0")" && pwd)
source "$tests/lib.sh"

# colour_strip OUT COLOUR...: a PPM of 4 x 4 squares, one per colour.
colour_strip() {
  local out=$1 i=0 parts=(); shift
  for c in "$@"; do
    ppmmake "$c" 4 4 >"strip$i.ppm"
    parts+=("strip$i.ppm")
    i=$((i + 1))
  done
  pnmcat -lr "${parts[@]}" >"$out"
}

# picture  bits in the IMG file
pictures=(
  "text 1"
  "page 1"
  "eightword 4"
  "standard 4"
  "grey16 4"
  "bands 4"
  "grey 8"
  "rgb 24"
)

# png -> img -> png keeps the pixels at the expected depth, and exporting
# the imported file again reproduces it byte for byte.
case_roundtrip() {
  for row in "${pictures[@]}"; do
    set -- $row
    "$QUARL" draw "$1" "$1.png"
    "$QUARL" convert "$1.png" "$1.img"
    [ "$(bits_of "$1.img")" = "$2" ] || fail "$1.img has $(bits_of "$1.img") bits per pixel, expected $2"
    "$QUARL" convert "$1.img" "$1-back.png"
    same_pixels "$1.png" "$1-back.png"
    "$QUARL" convert "$1-back.png" "$1-again.img"
    cmp "$1.img" "$1-again.img" || fail "$1: second export differs"
    "$QUARL" convert "$1.img" "$1-copy.img"
    cmp "$1.img" "$1-copy.img" || fail "$1: img -> img differs"
  done
}

# Odd sizes: widths that end inside a byte, a single pixel, a single row.
case_odd_sizes() {
  for size in 1,1 7,3 9,1 1,9 17,5 33,2; do
    for picture in text eightword grey rgb; do
      "$QUARL" draw "$picture" p.pnm --size "$size"
      "$QUARL" convert p.pnm p.img
      "$QUARL" convert p.img back.pnm
      same_pixels p.pnm back.pnm
    done
  done
  # netpbm files larger than what the reader holds at a time, from a file
  # and from a pipe, in 8 and 16-bit samples.
  for row in "page 1001,1500" "grey 701,400" "rgb 333,150"; do
    set -- $row
    "$QUARL" draw "$1" p.pnm --size "$2"
    pamdepth 65535 p.pnm >p16.pnm 2>/dev/null
    for f in p16.pnm p.pnm; do
      "$QUARL" convert "$f" p.img
      "$QUARL" convert p.img back.pnm
      same_pixels p.pnm back.pnm
    done
    rm -f pipe.pnm
    mkfifo pipe.pnm
    { cat p.pnm >pipe.pnm & } 2>/dev/null
    "$QUARL" convert pipe.pnm piped.img
    wait
    cmp p.img piped.img || fail "$1 $2 through a pipe differs"
  done
}

# PNG output of pictures large enough for several compressed bands: the
# same file on one thread and on four, one zlib stream that Python's zlib
# inflates to the rows, read back by libpng (pngtopnm) to the same pixels.
case_png_bands() {
  local python; python=$(command -v /usr/bin/python3 || command -v python3)
  for row in "page 6001,3000" "eightword 2001,2200" "grey 1501,1600" "rgb 701,1200"; do
    set -- $row
    "$QUARL" draw "$1" p.pnm --size "$2"
    "$QUARL" convert p.pnm p.img
    "$QUARL" convert p.img p.pnm
    "$QUARL" -j 4 convert p.img four.png
    taskset -c 0 "$QUARL" convert p.img one.png
    "$QUARL" -j 1 convert p.img j1.png
    cmp four.png one.png || fail "$1: the PNG differs between four threads and one"
    cmp four.png j1.png || fail "$1: the PNG differs between four threads and -j 1"
    if command -v pngcheck >/dev/null; then pngcheck -q four.png >/dev/null || fail "$1: pngcheck refuses it"; fi
    "$python" - four.png <<'PY' || fail "$1: the image data is not one zlib stream of the rows"
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
at, idat, chunks = 8, b"", 0
while at < len(data):
    n, kind = struct.unpack(">I4s", data[at:at + 8])
    if kind == b"IHDR":
        width, height, depth, kind_ = struct.unpack(">IIBB", data[at + 8:at + 18])
        bits = depth * (3 if kind_ == 2 else 1)
    if kind == b"IDAT":
        idat += data[at + 8:at + 8 + n]
        chunks += 1
    at += 12 + n
z = zlib.decompressobj()
rows = z.decompress(idat)
row_bytes = (width * bits + 7) // 8 + 1
assert z.eof and not z.unused_data, "trailing data or no end"
assert len(rows) == row_bytes * height, (len(rows), row_bytes * height)
assert chunks >= 3, chunks
PY
    pngtopnm four.png >back.pnm 2>/dev/null || fail "$1: pngtopnm cannot read it"
    same_pixels p.pnm back.pnm
  done
}

# -o DIR: a missing folder is made with its parents, as mkdir -p makes it;
# trailing slashes give no doubled one in the names printed; a DIR that is a
# file is one line and nothing is converted.
case_output_dir() {
  "$QUARL" draw text t.img
  "$QUARL" draw standard s.img
  "$QUARL" convert t.img s.img --to png -o made/deep// 2>err.txt
  [ -f made/deep/t.png ] && [ -f made/deep/s.png ] || fail "the folder was not made, or the files are not in it"
  "$QUARL" draw text t.png
  # A folder that exists is taken; a name the folder's path makes is
  # printed without a doubled slash.
  expect_status 1 "$QUARL" convert t.img t.png --to pnm -o made/deep//
  expect_in err.txt "quarl: t.png: not converted: made/deep/t.pbm was already written from another input"
  [ -f made/deep/t.pbm ] || fail "the first input did not go into the folder that exists"
  : >plain
  expect_status 1 "$QUARL" convert t.img --to png -o plain
  expect_in err.txt "quarl: cannot make the folder plain: "
  [ "$(wc -l <err.txt)" -eq 1 ] || fail "more than one line: $(cat err.txt)"
  [ ! -e plain/t.png ] && [ -f plain ] || fail "the file in the way changed"
}

# IMG to netpbm: PBM for 1 bit, PGM for the 8-bit grey ramp, PPM otherwise;
# --to pnm names the file by that choice.
case_netpbm_forms() {
  "$QUARL" draw text t.img
  "$QUARL" draw grey g.img
  "$QUARL" draw standard s.img
  "$QUARL" draw rgb r.img
  mkdir out
  "$QUARL" convert t.img g.img s.img r.img --to pnm -o out
  [ "$(head -c 2 out/t.pbm)" = P4 ] || fail "1 bit is not PBM"
  [ "$(head -c 2 out/g.pgm)" = P5 ] || fail "8-bit grey is not PGM"
  [ "$(head -c 2 out/s.ppm)" = P6 ] || fail "4 bits are not PPM"
  [ "$(head -c 2 out/r.ppm)" = P6 ] || fail "24 bits are not PPM"
  # An explicit .pbm for a colour picture is refused, .ppm takes anything.
  expect_status 1 "$QUARL" convert s.img s.pbm
  expect_in err.txt "PBM holds only black and white"
  [ ! -e s.pbm ] || fail "refused PBM left a file"
  "$QUARL" convert t.img t.ppm
  same_pixels out/t.pbm t.ppm
  # Rows made true colour on their way out of the filter and into it.
  "$QUARL" convert s.img s24.ppm --depth 24
  [ "$(head -c 2 s24.ppm)" = P6 ] || fail "--depth 24 did not write PPM"
  same_pixels out/s.ppm s24.ppm
  "$QUARL" draw text t.pbm --size 45,13
  "$QUARL" convert t.pbm t24.img --depth 24
  [ "$(bits_of t24.img)" = 24 ] || fail "PBM with --depth 24 gave $(bits_of t24.img) bits"
  "$QUARL" convert t24.img t24.ppm
  same_pixels t.pbm t24.ppm
  # netpbm to PNG and to netpbm, a row at a time; from a pipe too.
  "$QUARL" draw grey g.pgm --size 51,23
  "$QUARL" draw rgb c.ppm --size 29,31
  for f in t.pbm g.pgm c.ppm; do
    "$QUARL" convert "$f" "$f.png"
    same_pixels "$f" "$f.png"
    "$QUARL" convert "$f" "$f-24.ppm" --depth 24
    same_pixels "$f" "$f-24.ppm"
    rm -f pipe.pnm
    mkfifo pipe.pnm
    { cat "$f" >pipe.pnm & } 2>/dev/null
    "$QUARL" convert pipe.pnm piped.png
    wait
    cmp "$f.png" piped.png || fail "$f through a pipe differs"
  done
  # A PGM of a few grey levels, through the depth candidates.
  pgmramp -lr 40 6 | pamdepth 3 | pamdepth 255 >few.pgm
  "$QUARL" convert few.pgm few.img
  "$QUARL" convert few.img few-back.pgm
  same_pixels few.pgm few-back.pgm
}

# Inputs in forms the converter has to reduce: 16-bit samples, alpha,
# 2-bit palettes, interlacing, grey PNGs of every depth, maxval other than
# 255, and the depth each one gets in the IMG file.
case_png_forms() {
  "$QUARL" draw grey g.pgm --size 96,64
  "$QUARL" draw rgb c.ppm --size 96,64
  "$QUARL" draw text t.pbm
  pamdepth 65535 g.pgm >g16.pgm            # v * 257: reduces exactly to v
  pamdepth 65535 c.ppm >c16.ppm
  pnmtopng g16.pgm >grey16bit.png
  pnmtopng c16.ppm >rgb16bit.png
  pnmtopng -alpha=g.pgm c.ppm >rgba.png
  pnmtopng -alpha=g.pgm g.pgm >greyalpha.png
  pnmtopng -interlace c.ppm >interlaced.png
  pnmtopng -force c.ppm >rgbforced.png
  pnmtopng t.pbm >grey1bit.png
  pgmramp -lr 64 8 | pamdepth 3 >g2.pgm     # four grey levels
  pnmtopng g2.pgm >grey2bit.png
  pamdepth 3 g.pgm >g4levels.pgm
  pamdepth 15 g.pgm >g16levels.pgm
  # Alpha is composited over white (tests/tools/pictures.sh covers the rest).
  local python; python=$(command -v /usr/bin/python3 || command -v python3)
  "$python" "$tests/picture_model.py" composite rgba.png rgba-white.ppm
  "$python" "$tests/picture_model.py" composite greyalpha.png greyalpha-white.ppm
  # file  expected bits  pixels expected (netpbm file)
  local rows=(
    "grey16bit.png 8 g.pgm"
    "rgb16bit.png 24 c.ppm"
    "rgba.png 24 rgba-white.ppm"
    "greyalpha.png 8 greyalpha-white.ppm"
    "interlaced.png 24 c.ppm"
    "rgbforced.png 24 c.ppm"
    "grey1bit.png 1 t.pbm"
    "g16.pgm 8 g.pgm"
    "c16.ppm 24 c.ppm"
    "g4levels.pgm 4 g4levels.pgm"
  )
  for row in "${rows[@]}"; do
    set -- $row
    "$QUARL" convert "$1" out.img
    [ "$(bits_of out.img)" = "$2" ] || fail "$1 gave $(bits_of out.img) bits per pixel, expected $2"
    "$QUARL" convert out.img out.pnm
    same_pixels "$3" out.pnm
  done
  # A 2-bit grey PNG: its four levels spread over 0..255 lie on the
  # 16-level grey ramp, so 4 bits.
  "$QUARL" convert grey2bit.png out.img
  [ "$(bits_of out.img)" = 4 ] || fail "2-bit grey is not 4 bits"
  "$QUARL" convert out.img out.pgm
  same_pixels g2.pgm out.pgm
  # A 2-bit indexed PNG (four colours of the standard set) goes to 4 bits.
  colour_strip four.ppm red blue black white
  pnmtopng four.ppm >four.png
  "$QUARL" convert four.png four.img
  [ "$(bits_of four.img)" = 4 ] || fail "four colours gave $(bits_of four.img) bits"
  "$QUARL" convert four.img four-back.ppm
  same_pixels four.ppm four-back.ppm
}

# Palettes: which ones IMG carries, which are refused, and --depth 24.
case_palettes() {
  # Black and white in either order: 1 bit, same pixels.
  "$QUARL" draw text t.pbm
  pnminvert t.pbm | pnmtopng >inverted.png
  pnmtopng t.pbm >t.png
  for f in t.png inverted.png; do
    "$QUARL" convert "$f" x.img
    [ "$(bits_of x.img)" = 1 ] || fail "$f is not 1 bit"
    "$QUARL" convert x.img x.png
    same_pixels "$f" x.png
  done
  # Two colours that are not black and white: not 1 bit (colours would be
  # lost), but 4 bits under the eight-word header, colours kept.
  colour_strip rw.ppm red white
  pnmtopng rw.ppm >rw.png
  "$QUARL" convert rw.png rw.img
  [ "$(bits_of rw.img)" = 4 ] || fail "red and white gave $(bits_of rw.img) bits"
  "$QUARL" info rw.img >info.txt
  expect_in info.txt "header length    8 words"
  "$QUARL" convert rw.img rw-back.ppm
  same_pixels rw.ppm rw-back.ppm
  # Five colours no IMG palette holds: true colour, the same pixels, no
  # refusal and no note; --depth 24 does the same.
  colour_strip five.ppm rgb:12/34/56 rgb:80/80/80 rgb:ff/00/00 rgb:01/02/03 rgb:fe/fe/fd
  pnmtopng five.ppm >five.png
  expect_status 0 "$QUARL" convert -q five.png five.img
  [ ! -s err.txt ] || fail "an exact conversion said: $(cat err.txt)"
  [ "$(bits_of five.img)" = 24 ] || fail "five colours gave $(bits_of five.img) bits"
  "$QUARL" convert five.img five-back.ppm
  same_pixels five.ppm five-back.ppm
  "$QUARL" convert five.png five.img --depth 24
  [ "$(bits_of five.img)" = 24 ] || fail "--depth 24 did not write true colour"
  "$QUARL" convert five.img five-back.ppm
  same_pixels five.ppm five-back.ppm
  # A grey palette that is not the ramp is written on the grey ramp.
  pgmramp -lr 40 4 | pamdepth 7 | pamdepth 255 | pnminvert | ppmtoppm >g8.ppm
  pnmcolormap all g8.ppm >g8pal.ppm 2>/dev/null
  pnmtopng -palette=g8pal.ppm g8.ppm >g8.png
  "$QUARL" convert g8.png g8.img
  [ "$(bits_of g8.img)" = 8 ] || fail "grey palette gave $(bits_of g8.img) bits"
  "$QUARL" convert g8.img g8-back.pgm
  same_pixels g8.ppm g8-back.pgm
  # Palettes padded past the entries in use count by the entries in use:
  # eight-word colours padded with others to 5 entries, the standard
  # colours padded to 20, black and white padded to 4 in a 2-bit PNG, and
  # white, black and red padded to 16 in a 4-bit PNG where only pixels in
  # the low half of a byte use red.
  local std=ffffff,000000,ff0000,00ff00,0000ff,00ffff,ffff00,ff00ff,808080,000000,800000,008000,000080,008080,808000,800080
  # file  depth  palette  pixels (4 x 2)  expected bits  expected header length
  local rows=(
    "pad-eightword 8 ff0000,ffffff,123456,654321,abcdef 0,1,1,0,1,0,0,1 4 8"
    "pad-standard 8 $std,123456,654321,abcdef,fedcba 8,9,10,11,12,13,14,15 4 9"
    "pad-mono 2 ffffff,000000,ff0000,00ff00 0,1,1,0,0,0,1,1 1 8"
    "pad-nibble 4 ffffff,000000,ff0000,123456,654321,abcdef,fedcba,111111,222222,333333,444444,555555,666666,777777,888888,999999 1,2,0,2,1,2,0,2 4 8"
    "mono-red 2 ff0000,ffffff 0,1,1,0,0,0,1,1 4 8"
  )
  for row in "${rows[@]}"; do
    set -- $row
    perl "$tests/makepng.pl" "$1.png" 4 2 "$2" 3 "$3" "$4"
    "$QUARL" convert "$1.png" "$1.img"
    [ "$(bits_of "$1.img")" = "$5" ] || fail "$1 gave $(bits_of "$1.img") bits, expected $5"
    "$QUARL" info --json "$1.img" | grep -q "\"header_length\": $6" || fail "$1: header length is not $6"
    "$QUARL" convert "$1.img" "$1-back.ppm"
    same_pixels "$1.png" "$1-back.ppm"
  done
  # A pixel beyond the palette is an error, not a guess.
  perl "$tests/makepng.pl" beyond.png 2 1 8 3 ffffff,000000 0,5
  expect_status 1 "$QUARL" convert beyond.png beyond.img
  expect_in err.txt "a pixel uses palette entry 5, but the palette has 2 entries"
}

# --rect imports one rectangle: the same pixels as cutting the whole import.
case_rect() {
  for picture in text eightword grey rgb; do
    "$QUARL" draw "$picture" p.img --size 61,37
    "$QUARL" convert p.img full.ppm
    # rectangle (L,T,R,B)   the part inside the picture (left top width height)
    local rows=(
      "0,0,60,36 0 0 61 37"
      "3,5,20,9 3 5 18 5"
      "1,0,1,36 1 0 1 37"
      "0,36,60,36 0 36 61 1"
      "-10,-4,8,3 0 0 9 4"
      "50,30,200,100 50 30 11 7"
      "17,11,17,11 17 11 1 1"
      "30,-5,90,41 30 0 31 37"
    )
    for row in "${rows[@]}"; do
      set -- $row
      "$QUARL" convert p.img part.ppm --rect "$1"
      pamcut -left "$2" -top "$3" -width "$4" -height "$5" full.ppm >want.ppm
      same_pixels want.ppm part.ppm
    done
    # A rectangle of the picture's size moved off the origin: its overlap.
    "$QUARL" convert p.img part.ppm --rect 5,4,65,40
    pamcut -left 5 -top 4 full.ppm >want.ppm
    same_pixels want.ppm part.ppm
  done
  expect_status 1 "$QUARL" convert p.img part.ppm --rect 100,100,120,120
  expect_in err.txt "lies outside the 61 x 37 picture"
  expect_status 2 "$QUARL" convert p.img part.ppm --rect 5,5,2,8
  expect_status 2 "$QUARL" convert p.img part.ppm --rect 1,2,3
}

# --size --scale nearest imports through the filter's resampling: column x
# takes source column x * W / w; rows as the filter spreads them (an
# accumulator starting at H / 2). Without --scale an enlargement is the
# same.
case_size() {
  for picture in text eightword grey rgb; do
    "$QUARL" draw "$picture" p.img --size 23,17
    "$QUARL" convert p.img full.ppm
    for size in 23,17 46,34 11,8 1,1 5,40 70,3 23,1 46,34/area 23,40/area; do
      local scale=nearest
      case $size in */area) size=${size%/area} scale=area ;; esac
      "$QUARL" convert p.img sized.ppm --size "$size" --scale "$scale"
      pnmtoplainpnm full.ppm | tr -s ' \n' '\n\n' | awk -v size="$size" '
        NF == 0 { next }
        { t[n++] = $1 }
        END {
          split(size, s, ",")
          W = t[1]; H = t[2]; w = s[1]; h = s[2]
          printf "P3\n%d %d\n%d\n", w, h, t[3]
          a = int(H / 2); d = 0
          for (k = 0; k < H; k++) {
            m = 0
            while (a <= h) { a += H; m++ }
            a -= h
            for (r = 0; r < m && d < h; r++) {
              for (x = 0; x < w; x++) {
                sx = int(x * W / w); i = 4 + 3 * (k * W + sx)
                printf "%d %d %d\n", t[i], t[i + 1], t[i + 2]
              }
              d++
            }
          }
        }' >want.ppm
      same_pixels want.ppm sized.ppm
    done
  done
  for bad in 0,5 , 0, ,0 4,4,4 x, 65536, ,70000 -3,4; do
    expect_status 2 "$QUARL" convert p.img x.ppm --size "$bad"
    expect_in err.txt "--size $bad: give W,H, W, or ,H, each from 1 to 65535"
  done
  expect_status 2 "$QUARL" convert p.img x.ppm --size 4,4 --scale box
  expect_in err.txt "use area or nearest"
  expect_status 2 "$QUARL" convert p.img x.ppm --scale nearest
  expect_in err.txt "--scale goes with --size"
}

# Usage errors exit 2 with one line and where the help is; failures exit 1
# with one line that names the file and, for the filter's failures, its code.
# --size reduces by averaging: each output pixel is the mean of the source
# pixels it covers, each weighted by the part inside, rounded halves up
# (computed here exactly from the whole picture's PPM, and within a level
# of ImageMagick's -scale where it is installed). Averaged pixels have no
# index: a black-and-white or grey picture comes out grey (PGM, an 8-bit
# grey IMG), a colour one true colour (PPM, a 24-bit IMG).
case_size_area() {
  local row picture bits form size
  for row in "text P5 8" "page P5 8" "grey16 P5 8" "grey P5 8" "eightword P6 24" "bands P6 24" "rgb P6 24"; do
    set -- $row
    picture=$1 form=$2 bits=$3
    "$QUARL" draw "$picture" p.img --size 61,37
    "$QUARL" convert p.img full.ppm
    for size in 23,17 11,8 1,1 60,37 61,5 7,37 2,36; do
      "$QUARL" convert p.img sized.pnm --size "$size"
      [ "$(head -c 2 sized.pnm)" = "$form" ] || fail "$picture at $size: $(head -c 2 sized.pnm), expected $form"
      area_mean full.ppm "$size" >want.ppm
      same_pixels want.ppm sized.pnm
      if command -v convert >/dev/null; then
        convert full.ppm -scale "${size%,*}x${size#*,}!" -depth 8 im.ppm
        as_ppm im.ppm | tail -n +4 >im.txt
        as_ppm sized.pnm | tail -n +4 >ours.txt
        paste -d ' ' im.txt ours.txt | awk '{ n = NF / 2; for (i = 1; i <= n; i++) { d = $i - $(i + n); if (d > 1 || d < -1) bad++ } }
          END { exit bad > 0 }' || fail "$picture at $size: more than a level from ImageMagick's -scale"
      fi
    done
    "$QUARL" convert p.img small.img --size 20,12
    [ "$(bits_of small.img)" = "$bits" ] || fail "$picture reduced to IMG: $(bits_of small.img) bits, expected $bits"
    "$QUARL" convert p.img small.ppm --size 20,12
    "$QUARL" convert small.img back.ppm
    same_pixels small.ppm back.ppm
    # --scale nearest keeps the depth and palette.
    "$QUARL" convert p.img near.img --size 20,12 --scale nearest
    [ "$(bits_of near.img)" = "$(bits_of p.img)" ] || fail "$picture --scale nearest: $(bits_of near.img) bits"
  done
  # A 2 x 2 checkerboard is one mid-grey pixel; a halftone page at a
  # quarter of its size is even grey, not a pattern; a rule a pixel thin
  # stays as a grey line.
  printf 'P1\n2 2\n1 0\n0 1\n' >board.pbm
  "$QUARL" convert board.pbm board.img
  "$QUARL" convert board.img one.pgm --size 1,1
  [ "$(pnmtoplainpnm one.pgm | tail -n +4 | tr -d ' \n')" = 128 ] || fail "the checkerboard is not grey 128"
  pbmmake -gray 64 48 >half.pbm
  "$QUARL" convert half.pbm half.img
  "$QUARL" convert half.img quarter.pgm --size 16,12
  [ "$(pnmtoplainpnm quarter.pgm | tail -n +4 | tr -s ' \n' '\n\n' | sort -u | grep -c .)" = 1 ] ||
    fail "the reduced halftone is not one grey"
  pbmmake -white 40 39 | pnmpad -black -top 1 >ruled.pbm
  "$QUARL" convert ruled.pbm ruled.img
  "$QUARL" convert ruled.img ruled.pgm --size 10,10
  pnmtoplainpnm ruled.pgm | tail -n +4 | tr -s ' \n' '\n\n' | grep . >rows.txt
  [ "$(head -n 10 rows.txt | sort -u)" = 191 ] && [ "$(tail -n +11 rows.txt | sort -u)" = 255 ] ||
    fail "a rule a pixel thin is not a grey line"
}

case_errors() {
  expect_status 2 "$QUARL"
  expect_in err.txt "Try 'quarl help'."
  expect_status 2 "$QUARL" frobnicate
  expect_status 2 "$QUARL" convert only-one.png
  expect_in err.txt "Try 'quarl help convert'."
  expect_status 2 "$QUARL" convert a.png b.gif
  expect_status 1 "$QUARL" convert a.bmp b.png   # inputs by content: a missing file
  expect_in err.txt "a.bmp: cannot read: No such file or directory"
  expect_status 2 "$QUARL" convert a.png b.img --bogus
  expect_status 2 "$QUARL" convert a.png b.img --depth 16
  expect_status 2 "$QUARL" convert a.png -o dir
  expect_status 2 "$QUARL" info
  for cmd in convert info draw; do
    expect_status 0 "$QUARL" "$cmd" --help
    expect_in out.txt "Usage:"
  done
  expect_status 0 "$QUARL" help convert
  expect_in out.txt "--rect"

  expect_status 1 "$QUARL" convert missing.png out.img
  expect_in err.txt "missing.png: cannot read"
  printf 'not an image' >junk.png
  expect_status 1 "$QUARL" convert junk.png out.img
  expect_in err.txt "junk.png: not a PNG file"
  # (Versions 0, 2 and 3 are read as 1: tests/tools/variants.sh.)
  printf '\0\7\0\10\0\1\0\1\0\125\0\125\0\10\0\1\0\0' >version7.img
  expect_status 1 "$QUARL" convert version7.img out.png
  expect_in err.txt "version7.img: cannot open as IMG"
  expect_in err.txt "(ErrBadFormat 26486)"
  [ "$(wc -l <err.txt)" -eq 1 ] || fail "more than one line for one error"
  # A file cut short: the filter repeats the last good row while its
  # estimate of the data left is positive, which the converter does not
  # pass off as the picture; once the estimate is used up, the filter
  # itself fails.
  "$QUARL" draw text t.img
  head -c 1000 t.img >short.img
  expect_status 1 "$QUARL" convert short.img out.png
  expect_in err.txt "short.img: cannot import: the file is cut short, after"
  "$QUARL" draw rgb r.img
  head -c 16 t.img >headeronly.img
  expect_status 1 "$QUARL" convert headeronly.img out.png
  expect_in err.txt "headeronly.img: cannot import"
  expect_in err.txt "(ErrDecodeRead 26488)"
  expect_status 1 "$QUARL" info short.img missing.img
  expect_in err.txt "missing.img: cannot read"
  printf 'P4\n16 4\n\377' >short.pbm
  expect_status 1 "$QUARL" convert short.pbm out.img
  expect_in err.txt "the file ends early"
  printf 'P1\n2 1\n1 2\n' >plain.pbm    # plain PBM digits are 0 and 1
  expect_status 1 "$QUARL" convert plain.pbm out.img
  expect_in err.txt "the text data is damaged or ends early, in row 1 of 1"
  expect_status 1 "$QUARL" --filter /nonexistent/QUARL.flt convert r.img out.png
  expect_in err.txt "cannot load the filter /nonexistent/QUARL.flt"
  # An IMG header holds 16-bit sizes: larger pictures are refused.
  pbmmake -white 65536 1 >wide.pbm
  expect_status 1 "$QUARL" convert wide.pbm wide.img
  expect_in err.txt "at most 65535 x 65535"
  for f in out.img out.png wide.img; do [ ! -e "$f" ] || fail "failure left $f"; done
  no_leftovers .
}

# A failed conversion never replaces the target nor leaves a temporary
# file; a successful one replaces it.
case_no_partial_file() {
  "$QUARL" draw rgb r.img
  head -c 300 r.img >short.img
  echo "old contents" >target.png
  cp target.png before.png
  expect_status 1 "$QUARL" convert short.img target.png
  cmp target.png before.png || fail "failed conversion changed the target"
  colour_strip three.ppm rgb:12/34/56 rgb:80/80/80 rgb:01/02/03
  pnmtopng three.ppm >three.png
  head -c 60 three.png >cut.png
  echo "old image" >target.img
  cp target.img before.img
  expect_status 1 "$QUARL" convert cut.png target.img
  cmp target.img before.img || fail "a cut PNG changed the target"
  no_leftovers .
  # An unwritable folder: no file at all.
  mkdir ro && chmod 555 ro
  if [ "$(id -u)" -ne 0 ]; then
    expect_status 1 "$QUARL" convert r.img ro/out.png
    [ -z "$(ls -A ro)" ] || fail "files left in ro"
  fi
  "$QUARL" convert r.img target.png
  [ "$(head -c 4 target.png | tail -c 3)" = PNG ] || fail "success did not replace the target"
  no_leftovers .

  # Rows pass between netpbm files and the filter without the whole
  # picture, so these failures come halfway. A netpbm source whose size
  # cannot be known in advance (a pipe) ends while the filter reads it,
  # for true colour and for black and white:
  mkfifo pipe.ppm pipe.pbm
  { printf 'P6\n2 4\n255\n\1\2\3\4\5\6\7\10\11\12\13\14\15' >pipe.ppm & } 2>/dev/null
  expect_status 1 "$QUARL" convert pipe.ppm target.img
  wait
  expect_in err.txt "pipe.ppm: the file ends early, in row 3 of 4"
  [ "$(wc -l <err.txt)" -eq 1 ] || fail "more than one line for one error"
  cmp target.img before.img || fail "a source that ended early changed the target"
  { printf 'P4\n16 4\n\377\0\377' >pipe.pbm & } 2>/dev/null
  expect_status 1 "$QUARL" convert pipe.pbm target.img --depth 24
  wait
  expect_in err.txt "pipe.pbm: the file ends early, in row 2 of 4"
  cmp target.img before.img || fail "a source that ended early changed the target"
  # A file size limit makes the output fail (EFBIG rather than the signal)
  # while the filter is still delivering or asking for rows.
  "$QUARL" draw page big.img --size 6000,6000
  echo "old picture" >target.pbm
  cp target.pbm before.pbm
  local status=0
  (trap '' XFSZ; ulimit -f 1024; "$QUARL" --quiet convert big.img target.pbm) 2>err.txt || status=$?
  [ "$status" -eq 1 ] || fail "a full output exited with $status"
  expect_in err.txt "big.img: cannot write target.pbm: File too large"
  cmp target.pbm before.pbm || fail "a failed write changed the target"
  "$QUARL" --quiet convert big.img big.pbm
  status=0
  (trap '' XFSZ; ulimit -f 4; "$QUARL" --quiet convert big.pbm target.img) 2>err.txt || status=$?
  [ "$status" -eq 1 ] || fail "a full output exited with $status"
  expect_in err.txt "big.pbm: cannot write target.img: File too large"
  cmp target.img before.img || fail "a failed write changed the target"
  no_leftovers .
}

# Ctrl-C: the conversion stops, exits 130 and leaves neither the target nor
# a temporary file. The interrupt is sent at several moments; at least one
# must find the work still running.
case_interrupt() {
  "$QUARL" draw page big.img --size 6000,6000
  local cancelled=0
  for delay in 0.05 0.1 0.2 0.3 0.5 0.8; do
    rm -f out.ppm
    "$QUARL" --quiet convert big.img out.ppm --depth 24 &
    local pid=$!
    sleep "$delay"
    kill -INT "$pid" 2>/dev/null || true
    local status=0
    wait "$pid" || status=$?
    if [ "$status" -eq 130 ]; then
      cancelled=$((cancelled + 1))
      [ ! -e out.ppm ] || fail "cancelled conversion left out.ppm"
    elif [ "$status" -eq 0 ]; then
      [ "$(head -c 2 out.ppm)" = P6 ] || fail "finished conversion wrote no PPM"
    else
      fail "interrupted conversion exited with $status"
    fi
    no_leftovers .
  done
  [ "$cancelled" -gt 0 ] || { echo "every conversion finished before the interrupt"; exit 77; }
}

# SIGTERM while the converter waits (a FIFO input without a writer, a
# FIFO output without a reader, standard output or a FIFO that no one
# reads): exit 143 and "cancelled", as at any other moment, and no file.
case_interrupt_waiting() {
  "$QUARL" draw text t.img
  "$QUARL" draw page big.img --size 4000,4000
  mkfifo in.img out.png slow.ppm stdout.pipe
  # what it waits for|command (the shell holds the other end of a FIFO
  # open on descriptor 3, without a word)
  local rows=(
    "a writer|\$Q convert in.img x.png"
    "a writer|\$Q info in.img"
    "data on standard input|\$Q convert - x.png <in.img & exec 3>in.img; wait \$!"
    "a reader|\$Q convert t.img out.png"
    "room in the FIFO|\$Q -q convert big.img slow.ppm --depth 24 & exec 3<slow.ppm; wait \$!"
    "room in the pipe|\$Q -q convert big.img - --to pnm --depth 24 >stdout.pipe & exec 3<stdout.pipe; wait \$!"
  )
  local row cmd stuck
  for row in "${rows[@]}"; do
    IFS='|' read -r stuck cmd <<<"$row"
    Q=$QUARL bash -c "$cmd" >out.txt 2>err.txt &
    local shell=$! pid="" i p
    # The converter (the shell itself, or its child), once it waits: its
    # kernel wait channel says so.
    for i in $(seq 1000); do
      pid=""
      for p in "$shell" $(pgrep -P "$shell" || true); do
        [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$(readlink -f "$QUARL")" ] && pid=$p
      done
      [ -n "$pid" ] && grep -qE 'partner|pipe|fifo' "/proc/$pid/wchan" 2>/dev/null && break
      sleep 0.01
    done
    [ -n "$pid" ] || fail "'$cmd' did not start"
    kill -TERM "$pid"
    for i in $(seq 1000); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.01
    done
    if kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid"
      fail "'$cmd' (waiting for $stuck): still running 10 s after SIGTERM"
    fi
    local status=0
    wait "$shell" || status=$?
    [ "$status" -eq 143 ] || { cat err.txt >&2; fail "'$cmd' (waiting for $stuck): exit $status after SIGTERM"; }
    [ "$(cat err.txt)" = "quarl: cancelled" ] || { cat err.txt >&2; fail "'$cmd' (waiting for $stuck): not cancelled"; }
    [ ! -e x.png ] || fail "'$cmd' left x.png"
    [ -p out.png ] && [ -p slow.ppm ] || fail "'$cmd' replaced a FIFO"
    no_leftovers .
  done
}

# kill -9 while the output is written: the unnamed temporary file leaves
# nothing; the named one (file systems without unnamed files) stays, and
# is what shows that the variable picks that way.
case_killed() {
  "$QUARL" draw page big.img --size 8000,8000
  local here
  here=$(pwd -P)
  local row named left
  for row in "0 no" "1 yes"; do
    read -r named left <<<"$row"
    rm -f .out.ppm.quarl-*
    QUARL_NAMED_TEMPORARY_FILES=$named "$QUARL" -q convert big.img out.ppm --depth 24 &
    local pid=$! i open=""
    # Killed once its temporary output is open in this folder.
    for i in $(seq 1000); do
      open=$(for fd in /proc/"$pid"/fd/*; do readlink "$fd"; done 2>/dev/null | grep -F "$here/" | grep -v big.img || true)
      [ -n "$open" ] && break
      sleep 0.005
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [ -n "$open" ] || { echo "the conversion ended before its output was open"; exit 77; }
    [ ! -e out.ppm ] || fail "a killed conversion left out.ppm"
    case "$left" in
      no) [ -z "$(ls -A | grep -v -x -e big.img)" ] || { ls -lA >&2; fail "a killed conversion left a file (open: $open)"; } ;;
      yes) ls -A | grep -q '^\.out\.ppm\.quarl-' || { ls -lA >&2; fail "no named temporary file (open: $open)"; } ;;
    esac
  done
  rm -f .out.ppm.quarl-*
}

# info: the words of the header and what the filter reports, as text and JSON.
case_info() {
  "$QUARL" draw standard s.img --size 20,10
  "$QUARL" draw text t.img --size 30,5
  "$QUARL" draw rgb r.img --size 3,2
  "$QUARL" info s.img t.img r.img >info.txt
  for text in "width            20" "height           10" "bits per pixel   4" "planes           4" \
              "header length    9 words" "colour mode      2 (standard colours)" \
              "16 entries, StandardColours: #ffffff #000000 #ff0000" \
              "header length    8 words" "colour mode      none (eight-word header)" \
              "2 entries, Monochrome: #ffffff #000000" "planes           1" "bits per pixel   24" \
              "colour mode      3 (true colour" "palette          none (true colour)" \
              "file size        $(stat -c %s s.img) bytes" "compression      \""; do
    expect_in info.txt "$text"
  done
  "$QUARL" info --json s.img t.img r.img >info.json
  for text in '"file": "s.img"' '"width": 20' '"height": 10' '"bits_per_pixel": 4' '"planes": 4' \
              '"header_length": 9' '"colour_mode": 2' '"name": "StandardColours"' '"colour_mode": null' \
              '"palette": null' "\"file_size\": $(stat -c %s r.img)" '"compression": "'; do
    expect_in info.json "$text"
  done
  [ "$(head -c 1 info.json)" = "[" ] || fail "JSON is not an array"
  printf '\0\1\0\10\0\0\0\1\0\125\0\125\0\10\0\1' >noplanes.img
  expect_status 1 "$QUARL" info --json s.img noplanes.img
  expect_in out.txt '"error": {"message": "cannot open as IMG", "code": 26486, "name": "ErrBadFormat"'
  expect_in out.txt '"width": 20'
  expect_in out.txt '"format": "IMG"'
}

# info on PNG and netpbm inputs: described as convert reads them, by
# content whatever the name; the depth and palette it shows are those of
# the PNG that convert writes from the file.
case_info_pictures() {
  "$QUARL" draw standard s.png --size 20,10
  "$QUARL" draw text t.pbm --size 30,5
  "$QUARL" draw grey g.pgm --size 7,3
  "$QUARL" draw rgb r.ppm --size 3,2
  pnmtoplainpnm g.pgm >plain.pgm
  pamtopam <r.ppm >r.pam
  perl "$tests/makepng.pl" g16.png 2 1 16 0 - 1000,60000
  pnmtopng -interlace -force r.ppm >laced.png
  perl "$tests/makepng.pl" rgba.png 2 1 8 6 - 255,0,0,128,0,0,255,255
  # Alpha that changes no pixel: no note; one pixel not opaque, the last
  # of the file, or one of an interlaced picture's last pass: the note.
  perl "$tests/makepng.pl" opaque.png 2 1 8 6 - 255,0,0,255,0,0,255,255
  "$QUARL" draw rgb r9.ppm --size 9,9
  python3 - <<'PY'
import subprocess
ppm = open("r9.ppm", "rb").read().split(b"\n", 3)[3]
def pam(name, alphas):
    px = bytes(b for i in range(81) for b in (ppm[3 * i], ppm[3 * i + 1], ppm[3 * i + 2], alphas(i)))
    open(name, "wb").write(b"P7\nWIDTH 9\nHEIGHT 9\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + px)
pam("opaque.pam", lambda i: 255)
pam("last.pam", lambda i: 254 if i == 80 else 255)
pam("pass7.pam", lambda i: 254 if i == 10 else 255)  # (1, 1): Adam7's last pass
PY
  pamtopng last.pam >last.png 2>/dev/null
  pnmtopng -interlace -force -alpha <(pamchannel -infile pass7.pam 3 | pamtopnm -assume) r9.ppm >laced-a.png 2>/dev/null
  cp s.png s-png.img
  # file | text lines | JSON fields
  local rows=(
    "s.png|format           PNG;colour type      indexed, 4 bits per sample;interlace        none;bits per pixel   4;16 entries, StandardColours: #ffffff #000000 #ff0000;resolution       2835 x 2835 pixels per metre (72.01 x 72.01 dpi)|\"format\": \"PNG\";\"colour_type\": \"indexed\";\"bit_depth\": 4;\"interlaced\": false;\"bits_per_pixel\": 4;\"name\": \"StandardColours\";\"pixels_per_metre_x\": 2835;\"notes\": []"
    "s-png.img|format           PNG;width            20;height           10|\"format\": \"PNG\";\"width\": 20;\"height\": 10"
    "g16.png|colour type      grey, 16 bits per sample;bits per pixel   8;256 entries, GreyRamp256;resolution       not given;on reading       16-bit samples reduced to 8 bits|\"bit_depth\": 16;\"bits_per_pixel\": 8;\"dpi_x\": null;\"notes\": [\"16-bit samples reduced to 8 bits\"]"
    "laced.png|interlace        Adam7;bits per pixel   24;palette          none (true colour)|\"interlaced\": true;\"palette\": null"
    "rgba.png|colour type      RGB with alpha, 8 bits per sample;bits per pixel   24;on reading       alpha composited over #ffffff|\"colour_type\": \"RGB with alpha\";\"notes\": [\"alpha composited over #ffffff\"]"
    "opaque.png|colour type      RGB with alpha, 8 bits per sample;bits per pixel   24|\"colour_type\": \"RGB with alpha\";\"notes\": []"
    "last.png|on reading       alpha composited over #ffffff|\"notes\": [\"alpha composited over #ffffff\"]"
    "laced-a.png|interlace        Adam7;on reading       alpha composited over #ffffff|\"notes\": [\"alpha composited over #ffffff\"]"
    "opaque.pam|format           netpbm PAM (P7);bits per pixel   24|\"notes\": []"
    "last.pam|on reading       alpha composited over #ffffff|\"notes\": [\"alpha composited over #ffffff\"]"
    "t.pbm|format           netpbm PBM (P4);width            30;height           5;bits per pixel   1;2 entries, Monochrome: #ffffff #000000|\"format\": \"netpbm\";\"form\": \"PBM\";\"magic\": \"P4\";\"bits_per_pixel\": 1;\"name\": \"Monochrome\""
    "g.pgm|format           netpbm PGM (P5);bits per pixel   8;256 entries, GreyRamp256 (#000000 to #ffffff)|\"form\": \"PGM\";\"magic\": \"P5\";\"name\": \"GreyRamp256\""
    "plain.pgm|format           netpbm PGM (P2, plain text);width            7|\"magic\": \"P2\";\"width\": 7"
    "r.ppm|format           netpbm PPM (P6);bits per pixel   24;palette          none (true colour)|\"form\": \"PPM\";\"palette\": null"
    "r.pam|format           netpbm PAM (P7);bits per pixel   24|\"form\": \"PAM\";\"magic\": \"P7\""
  )
  local row file lines fields line field
  for row in "${rows[@]}"; do
    IFS='|' read -r file lines fields <<<"$row"
    expect_status 0 "$QUARL" info "$file"
    [ "$(head -n 1 out.txt)" = "$file" ] || fail "info $file: first line $(head -n 1 out.txt)"
    expect_in out.txt "file size        $(stat -c %s "$file") bytes"
    IFS=';' read -ra parts <<<"$lines"
    for line in "${parts[@]}"; do expect_in out.txt "  $line"; done
    ! grep -q 'header length\|compression' out.txt || fail "info $file: IMG header words for a $file"
    expect_status 0 "$QUARL" info --json "$file"
    IFS=';' read -ra parts <<<"$fields"
    for field in "${parts[@]}"; do expect_in out.txt "$field"; done
    expect_in out.txt "\"file_size\": $(stat -c %s "$file")"
    mv out.txt said.json
    info_is_what_convert_reads "$file" said.json
  done
  # IMG files and pictures in one call; the JSON array holds them in order.
  "$QUARL" draw text t.img --size 30,5
  "$QUARL" info --json t.img s.png g.pgm >all.json
  [ "$(grep -c '"format"' all.json)" -eq 3 ] || fail "not one object per file"
  grep -n '"format": "IMG"' all.json | grep -q '^2:' || fail "IMG object not first"
  grep -n '"format": "netpbm"' all.json | grep -q '^4:' || fail "netpbm object not last"
  # Refused as convert refuses them: a PNG too short for its rows, a
  # netpbm header overstating its raster.
  printf "P5\n60 40\n255\n" >cut.pgm; head -c 100 /dev/zero >>cut.pgm
  python3 - <<'PY'
import struct, zlib
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
open('huge.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 40000, 40000, 8, 0, 0, 0, 0))
                             + chunk(b'IDAT', zlib.compress(b'\0' * 100)) + chunk(b'IEND', b''))
PY
  expect_status 1 "$QUARL" info huge.png cut.pgm
  expect_in err.txt "quarl: huge.png: the file ends early: it is too short to hold 40000 x 40000 pixels"
  expect_in err.txt "quarl: cut.pgm: the file ends early, in row"
  [ ! -s out.txt ] || fail "info described a refused file"
}

# Many files: --to with -o, names from the inputs, one failure does not
# stop the others.
case_batch() {
  "$QUARL" draw text a.png
  "$QUARL" draw grey b.pgm
  printf 'junk' >c.png
  mkdir out
  expect_status 1 "$QUARL" convert a.png c.png b.pgm --to img -o out
  [ -s out/a.img ] && [ -s out/b.img ] || fail "batch did not write a.img and b.img"
  [ ! -e out/c.img ] || fail "failed input left out/c.img"
  expect_in err.txt "c.png: not a PNG file"
  "$QUARL" convert out/a.img out/b.img --to png
  same_pixels a.png out/a.png
  same_pixels b.pgm out/b.png
  # Two inputs that would give the same output name.
  "$QUARL" draw text b.png
  expect_status 1 "$QUARL" convert b.png b.pgm --to img -o out
  expect_in err.txt "was already written from another input"
  no_leftovers out
}

run_case "$1"
