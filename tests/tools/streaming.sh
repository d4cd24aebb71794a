#!/usr/bin/env bash
# Inputs read a row at a time as they decode: a large picture that is small
# on disk costs a few rows of memory whatever its size, to every output
# (IMG too, whose depth choice reads the rows once more); and the rows read
# that way give the same files, byte for byte, as the same pixels read
# whole (interlaced PNG and GIF, a turned TIFF).
source "$(dirname "$0")/lib.sh"

IM=convert-im6.q16
command -v "$IM" >/dev/null || IM=convert
INTERLACE="$QUARL_SOURCE_DIR/tests/tools/interlace_png.py"

# big_png FILE W H TYPE: one colour, W x H, as RGB (TYPE 2) or indexed
# (TYPE 3) with a 3-entry palette; deflated whole, so a few hundred kB.
big_png() {
  python3 - "$@" <<'EOF'
import struct, sys, zlib
path, w, h, kind = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
row = b'\0' + (bytes([0x20, 0x40, 0x60]) * w if kind == 2 else b'\1' * w)
c = zlib.compressobj(9)
data = b''.join(c.compress(row) for _ in range(h)) + c.flush()
head = chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, kind, 0, 0, 0))
if kind == 3: head += chunk(b'PLTE', bytes([0, 0, 0, 0x20, 0x40, 0x60, 255, 255, 255]))
open(path, 'wb').write(b'\x89PNG\r\n\x1a\n' + head + chunk(b'IDAT', data) + chunk(b'IEND', b''))
EOF
}

# The most memory (kB) a conversion takes, on one processor (the PNG
# writer's bands are one per thread, a thread per processor).
max_rss() {  # max_rss IN OUT
  /usr/bin/time -f %M -o rss.txt taskset -c 0 "$QUARL" convert -q "$1" "$2" >out.txt 2>err.txt ||
    { cat err.txt >&2; fail "$1 -> $2 failed"; }
  tail -n 1 rss.txt
}

# One colour in pictures whose rows in memory would take 192 MB (8000 x
# 8000 true colour) to 768 MB (16000 x 16000): each conversion stays under
# the bound, about a fifth of the smallest of them. (A progressive JPEG is
# not among them: libjpeg keeps its coefficients for the whole picture,
# within its own limit.)
case_memory() {
  big_png rgb.png 16000 16000 2
  big_png pal.png 16000 16000 3
  ppmmake rgb:20/40/60 8000 8000 >mid.ppm
  cjpeg -quality 90 -outfile mid.jpg mid.ppm
  pnmtotiff -lzw mid.ppm >mid.tif 2>/dev/null
  rm mid.ppm
  ln -s /dev/null sink.ppm  # a character device is written into as it goes
  local bound=40000 rss
  # Under the address sanitizer its shadow memory counts too, and freed
  # blocks wait in its quarantine and its allocator's caches, which it gives
  # back to the system when it gets round to it: on a busy machine a
  # conversion that stays at 40 MB alone was seen at 300 MB. The bound is
  # the native build's to check; here the conversions only run.
  if sanitized; then
    export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=16
    bound=
  fi
  # input output (the picture's own depth and size are the input's)
  local cases=(
    "rgb.png out.img" "rgb.png out.png" "rgb.png sink.ppm"
    "pal.png out.img" "pal.png out.png" "pal.png sink.ppm"
    "mid.jpg out.img" "mid.jpg sink.ppm"
    "mid.tif out.img" "mid.tif sink.ppm"
  )
  for c in "${cases[@]}"; do
    set -- $c
    rss=$(max_rss "$1" "$2")
    [ -z "$bound" ] || [ "$rss" -lt "$bound" ] || fail "$1 -> $2 took $rss kB (bound $bound kB)"
    [ ! -s err.txt ] || { cat err.txt >&2; fail "$1 -> $2: a note"; }
  done
  # The colours were all looked at: one colour of no IMG palette, true
  # colour; the palette picture keeps its depth (8 bits).
  "$QUARL" convert -q rgb.png out.img
  [ "$(bits_of out.img)" = 24 ] || fail "rgb.png went to $(bits_of out.img) bits"
  "$QUARL" convert -q out.img back.ppm
  [ "$(ppmhist -noheader back.ppm | wc -l)" = 1 ] || fail "rgb.png came back with more than one colour"
}

# same_output A B ARGS...: A and B converted with ARGS give the same bytes
# and the same notes (but for an orientation's).
same_output() {
  local a=$1 b=$2; shift 2
  for out in out.png out.pnm out.img; do
    expect_status 0 "$QUARL" convert "$a" "a.$out" "$@"
    grep -v 'orientation' err.txt | sed "s|$a|IN|" >a.err || true
    expect_status 0 "$QUARL" convert "$b" "b.$out" "$@"
    grep -v 'orientation' err.txt | sed "s|$b|IN|" >b.err || true
    cmp -s "a.$out" "b.$out" || fail "$a and $b give different $out $*"
    cmp -s a.err b.err || { diff a.err b.err >&2; fail "$a and $b: different notes ($out $*)"; }
  done
}

# Rows read as they decode against the same pixels read whole: what every
# form of PNG gives (interlaced PNGs are read whole), GIF (interlaced: whole)
# and TIFF (turned by 180 degrees: whole, then turned back).
case_same_as_whole() {
  ppmpat -g2 -color=rgb:ff/00/00,rgb:00/80/ff 61 37 >colour.ppm
  pbmmake -gray 45 13 | ppmtoppm >bw.ppm
  pgmramp -lr 29 11 >grey.pgm
  for src in colour.ppm bw.ppm grey.pgm; do
    local s=${src%.*}
    # PNG: as pnmtopng chooses, RGB, grey, half transparent, grey with
    # alpha, 16-bit samples, a transparent colour, 2 and 4 bits.
    pnmtopng "$src" >"$s.png"
    "$IM" "$src" PNG24:"$s-rgb.png"
    "$IM" "$src" -alpha set -channel A -evaluate set 50% +channel PNG32:"$s-half.png"
    "$IM" "$src" -colorspace gray -alpha set -channel A -evaluate set 70% +channel "$s-ga.png"
    "$IM" "$src" -depth 16 PNG48:"$s-16.png"
    pnmtopng -transparent '=rgb:ff/00/00' "$src" >"$s-trns.png"
    pnmquant 4 "$src" 2>/dev/null | pnmtopng >"$s-2.png"
    pnmquant 13 "$src" 2>/dev/null | pnmtopng >"$s-4.png"
    for p in "$s.png" "$s-rgb.png" "$s-half.png" "$s-ga.png" "$s-16.png" "$s-trns.png" "$s-2.png" "$s-4.png"; do
      python3 "$INTERLACE" "$p" "i-$p"
      pngtopam "$p" | pamdepth 255 >a.pam
      pngtopam "i-$p" | pamdepth 255 >b.pam
      cmp -s a.pam b.pam || fail "i-$p does not hold the pixels of $p"
      same_output "$p" "i-$p"
      same_output "$p" "i-$p" --depth 24
      same_output "$p" "i-$p" --background '#204060'
    done
    pnmquant 256 "$src" 2>/dev/null | ppmtogif >"$s.gif" 2>/dev/null
    pnmquant 256 "$src" 2>/dev/null | ppmtogif -interlace >"i-$s.gif" 2>/dev/null
    same_output "$s.gif" "i-$s.gif"
    "$IM" "$src" -compress LZW "$s.tif"
    pnmflip -r180 "$src" | pnmtotiff -lzw >"t-$s.tif" 2>/dev/null
    tiffset -s 274 3 "t-$s.tif"
    same_output "$s.tif" "t-$s.tif"
  done
  # A GIF whose transparent colour some pixels use, interlaced or not.
  "$IM" colour.ppm -colors 64 -transparent "$("$IM" colour.ppm -colors 64 -format '%[pixel:p{0,0}]' info:)" tr.gif
  "$IM" tr.gif -interlace GIF i-tr.gif
  same_output tr.gif i-tr.gif
}

run_case "$1"
