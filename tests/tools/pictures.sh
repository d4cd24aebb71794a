#!/usr/bin/env bash
# Ordinary pictures to IMG: palettes no IMG depth carries as they are,
# forced depths with nearest colours and dithering, transparency, plain
# netpbm and PAM, the header's pixel size, and a note for every change.
# Expected pixels come from Pillow (picture_model.py) and netpbm, not from
# the converter.
tests=$(cd "$(dirname "$0")" && pwd)
source "$tests/lib.sh"
PYTHON=$(command -v /usr/bin/python3 || command -v python3)
model() { "$PYTHON" "$tests/picture_model.py" "$@"; }

# header_length FILE.img
header_length() {
  "$QUARL" info --json "$1" | sed -n 's/.*"header_length": \([0-9]*\).*/\1/p'
}

# no_notes: the last command wrote nothing on stderr.
no_notes() { [ ! -s err.txt ] || { cat err.txt >&2; fail "unexpected note: $*"; }; }

# one_note TEXT: exactly one line on stderr, holding TEXT.
one_note() {
  [ "$(wc -l <err.txt)" -eq 1 ] || { cat err.txt >&2; fail "expected one note line"; }
  expect_in err.txt "$1"
}

# Indexed PNGs whose palette no depth takes as it is: the smallest depth
# that holds their colours, pixels unchanged, no note.
case_ordinary_palettes() {
  # name  palette  pixels (4 x 2)  bits  header length
  local rows=(
    "bw-among-others 00ff00,000000,ffffff 1,2,2,1,1,1,2,2 1 8"
    "bw-in-greys 000000,ffffff,808080 0,1,1,0,0,0,1,1 1 8"
    "eightword-any-order aaaaaa,0000ff,ffff00,555555,00aa00 4,3,2,1,0,0,1,2 4 8"
    "standard-subset 808080,800000,ffffff,000000,008080 4,3,2,1,0,0,1,2 4 9"
    "grey16-subset 777777,eeeeee,000000,999999 0,1,2,3,3,2,1,0 4 9"
    "greys-off-ramp 121212,fefefe,343434,010101,808080 0,1,2,3,4,4,3,2 8 9"
    "colours 123456,80ff00,fedcba,000001 0,1,2,3,3,2,1,0 24 9"
  )
  for row in "${rows[@]}"; do
    set -- $row
    perl "$tests/makepng.pl" "$1.png" 4 2 8 3 "$2" "$3"
    expect_status 0 "$QUARL" convert -q "$1.png" "$1.img"
    no_notes "$1"
    [ "$(bits_of "$1.img")" = "$4" ] || fail "$1 gave $(bits_of "$1.img") bits, expected $4"
    [ "$(header_length "$1.img")" = "$5" ] || fail "$1: header length is not $5"
    "$QUARL" convert "$1.img" "$1-back.ppm"
    model same "$1.png" "$1-back.ppm" || fail "$1: pixels changed"
  done
  # A picture of many colours, such as an RGB photo: 24 bits as before.
  "$QUARL" draw rgb c.ppm --size 40,30
  ppmquant 200 c.ppm 2>/dev/null | pnmtopng >quant.png
  "$QUARL" convert quant.png quant.img
  [ "$(bits_of quant.img)" = 24 ] || fail "200 colours did not give 24 bits"
}

# --depth 1, 4 and 8 on pictures that do not fit: nearest colours as the
# model has them, or dithered into the palette; one note with the count.
case_forced_depths() {
  "$QUARL" draw rgb c.ppm --size 61,37
  "$QUARL" draw bands b.ppm --size 32,16
  for src in c.ppm b.ppm; do
    for depth in 1 4 8; do
      expect_status 0 "$QUARL" convert -q "$src" out.img --depth "$depth"
      [ "$(bits_of out.img)" = "$depth" ] || fail "$src --depth $depth gave $(bits_of out.img) bits"
      "$QUARL" convert out.img out.ppm
      model nearest "$src" want.ppm "$depth"
      same_pixels want.ppm out.ppm
      local n; n=$(model changed "$src" out.ppm)
      if [ "$n" -eq 0 ]; then no_notes "$src $depth"; else one_note "$n of "; expect_in err.txt "pixels changed"; fi
      # Dithered: every colour in the depth's palette, the means kept.
      expect_status 0 "$QUARL" convert -q "$src" dith.img --depth "$depth" --dither
      [ "$(bits_of dith.img)" = "$depth" ] || fail "$src --dither $depth gave $(bits_of dith.img) bits"
      "$QUARL" convert dith.img dith.ppm
      model in_palette dith.ppm "$depth"
      model mean_close "$src" dith.ppm 6
      n=$(model changed "$src" dith.ppm)
      [ "$n" -eq 0 ] || { one_note "$n of "; expect_in err.txt "dithered to"; }
    done
  done
  # A picture that fits the forced depth exactly: no note, same pixels.
  "$QUARL" draw standard s.ppm --size 20,10
  expect_status 0 "$QUARL" convert -q s.ppm s.img --depth 4
  no_notes "standard colours at 4 bits"
  "$QUARL" convert s.img s-back.ppm
  same_pixels s.ppm s-back.ppm
  # IMG input takes --depth too.
  "$QUARL" draw rgb r.img --size 30,20
  "$QUARL" convert -q r.img r8.img --depth 8
  [ "$(bits_of r8.img)" = 8 ] || fail "IMG --depth 8 gave $(bits_of r8.img) bits"
  expect_status 2 "$QUARL" convert s.ppm x.img --depth 2
  expect_in err.txt "--depth 2"
  expect_status 2 "$QUARL" convert s.ppm x.png --depth 4
  expect_in err.txt "applies to IMG output only"
  [ ! -e x.png ] || fail "a usage error left x.png"
  expect_status 2 "$QUARL" convert s.ppm x.img --dither
  expect_in err.txt "--dither goes with --depth 1, 4 or 8"
  [ ! -e x.img ] || fail "a usage error left x.img"
}

# Transparency of every kind, composited over the background as Pillow's
# reading and the documented rule (value x alpha + background x (255 -
# alpha), rounded) have it; one note each.
case_transparency() {
  "$QUARL" draw rgb c.ppm --size 24,16
  "$QUARL" draw grey g.pgm --size 24,16
  pgmramp -lr 24 16 >a.pgm
  pnmtopng -alpha=a.pgm c.ppm >rgba.png
  pnmtopng -alpha=a.pgm g.pgm >greyalpha.png
  pnmtopng -alpha=a.pgm -interlace c.ppm >rgbainterlaced.png
  pnmtopng -transparent=rgb:00/00/00 c.ppm >rgbtrns.png
  pnmtopng -transparent=gray0 g.pgm >greytrns.png
  perl "$tests/makepng.pl" paltrns.png 4 2 8 3 ff0000,00ff00,0000ff 0,1,2,0,1,2,0,1
  # the same palette PNG with a tRNS chunk: entry 0 clear, the others opaque
  "$PYTHON" - <<'EOF'
import struct, zlib
data = open("paltrns.png", "rb").read()
at = data.index(b"IDAT") - 4
body = bytes([0, 255])
chunk = struct.pack(">I", len(body)) + b"tRNS" + body
chunk += struct.pack(">I", zlib.crc32(b"tRNS" + body) & 0xffffffff)
open("paltrns.png", "wb").write(data[:at] + chunk + data[at:])
EOF
  pamstack c.ppm a.pgm 2>/dev/null | pamtopam | sed '0,/TUPLTYPE/s/TUPLTYPE.*/TUPLTYPE RGB_ALPHA/' >rgba.pam
  pamstack g.pgm a.pgm 2>/dev/null | pamtopam | sed '0,/TUPLTYPE/s/TUPLTYPE.*/TUPLTYPE GRAYSCALE_ALPHA/' >greyalpha.pam
  # file  background  note  expected bits
  local rows=(
    "rgba.png - alpha 24"
    "rgba.png #ff8000 alpha 24"
    "rgbainterlaced.png - alpha 24"
    "greyalpha.png - alpha 8"
    "greyalpha.png black alpha 8"
    "greyalpha.png #0000ff alpha 24"
    "rgbtrns.png - transparency 24"
    "greytrns.png - transparency 8"
    "paltrns.png - palette 4"
    "paltrns.png #123456 palette 24"
    "rgba.pam - alpha 24"
    "greyalpha.pam #808080 alpha 8"
  )
  for row in "${rows[@]}"; do
    set -- $row
    local bg=$2 hex=$2
    [ "$bg" = - ] && hex=#ffffff
    [ "$bg" = black ] && hex=#000000
    local opts=(); [ "$bg" = - ] || opts=(--background "$bg")
    expect_status 0 "$QUARL" convert -q "$1" out.img "${opts[@]}"
    one_note "composited over $hex"
    expect_in err.txt "$3"
    [ "$(bits_of out.img)" = "$4" ] || fail "$1 over $bg gave $(bits_of out.img) bits, expected $4"
    "$QUARL" convert out.img out.ppm
    local src=${1/.pam/.png}  # the PAM files hold the PNGs' pixels
    model composite "$src" want.ppm "$hex"
    model same want.ppm out.ppm || fail "$1 over $bg: pixels differ from the model"
    # To PNG the same pixels, with the same note.
    expect_status 0 "$QUARL" convert -q "$1" out.png "${opts[@]}"
    one_note "composited over $hex"
    model same want.ppm out.png || fail "$1 over $bg to PNG: pixels differ"
  done
  # An opaque picture says nothing.
  pnmtopng c.ppm >opaque.png
  expect_status 0 "$QUARL" convert -q opaque.png o.img
  no_notes opaque
  expect_status 2 "$QUARL" convert rgba.png x.img --background nocolour
  expect_in err.txt "--background"
}

# Plain netpbm, PAM, 16-bit samples and streams of several images.
case_netpbm_text_and_pam() {
  "$QUARL" draw text t.pbm --size 37,11
  "$QUARL" draw grey g.pgm --size 29,13
  "$QUARL" draw rgb c.ppm --size 23,17
  pnmtoplainpnm t.pbm >tp.pbm
  pnmtoplainpnm g.pgm >gp.pgm
  pnmtoplainpnm c.ppm >cp.ppm
  pamdepth 1000 c.ppm | pnmtoplainpnm >cp1000.ppm
  pamtopam <c.ppm >c.pam
  pamtopam <g.pgm >g.pam
  pamtopam <t.pbm >t.pam
  # file  expected bits  pixels as (netpbm file)
  local rows=(
    "tp.pbm 1 t.pbm"
    "gp.pgm 8 g.pgm"
    "cp.ppm 24 c.ppm"
    "c.pam 24 c.ppm"
    "g.pam 8 g.pgm"
    "t.pam 1 t.pbm"
  )
  for row in "${rows[@]}"; do
    set -- $row
    expect_status 0 "$QUARL" convert -q "$1" out.img
    no_notes "$1"
    [ "$(bits_of out.img)" = "$2" ] || fail "$1 gave $(bits_of out.img) bits, expected $2"
    "$QUARL" convert out.img out.pnm
    same_pixels "$3" out.pnm
    "$QUARL" convert "$1" out.png
    same_pixels "$3" out.png
    # through a pipe as well
    rm -f pipe.pnm; mkfifo pipe.pnm
    { cat "$1" >pipe.pnm & } 2>/dev/null
    "$QUARL" convert -q pipe.pnm piped.img
    wait
    cmp out.img piped.img || fail "$1 through a pipe differs"
  done
  # maxval 1000 takes two bytes a sample and loses levels; PAM is read
  # but not written.
  expect_status 0 "$QUARL" convert -q cp1000.ppm o.img
  one_note "reduced to 8 bits"
  expect_status 2 "$QUARL" convert c.ppm out.pam
  expect_in err.txt "PAM"
  # 16-bit samples: reduced, and said so.
  pamdepth 65535 c.ppm >c16.ppm
  perl "$tests/makepng.pl" c16.png 2 1 16 2 - 1000,2000,65535,0,300,40000
  for f in c16.ppm c16.png; do
    expect_status 0 "$QUARL" convert -q "$f" o.img
    one_note "16-bit samples reduced to 8 bits"
  done
  # A stream of two images: the first converted, the second announced.
  cat g.pgm g.pgm >two.pgm
  for to in two.img two.png; do
    expect_status 0 "$QUARL" convert -q two.pgm "$to"
    one_note "further images"
  done
  "$QUARL" convert two.img two-back.pgm
  same_pixels g.pgm two-back.pgm
  # Damaged text: a clear refusal, no file.
  printf 'P2\n2 1\n255\n1 x\n' >bad.pgm
  expect_status 1 "$QUARL" convert bad.pgm bad.img
  [ "$(wc -l <err.txt)" -eq 1 ] || fail "damaged plain PGM: not one line"
  [ ! -e bad.img ] || fail "damaged plain PGM left a file"
}

# The header's pixel size (micrometres) and the PNG's pHYs (pixels per
# metre) carry each other, the size truncated as the filter's export has
# it; info shows both forms.
case_resolution() {
  "$QUARL" draw grey g.pgm --size 20,10
  # pHYs  expected words 5 and 6
  local rows=(
    "2835 2835 352 352"
    "2840 2840 352 352"
    "2841 2841 351 351"
    "11764 11764 85 85"
    "11811 11811 84 84"
    "3937 7874 254 127"
  )
  for row in "${rows[@]}"; do
    set -- $row
    pnmtopng -size="$1 $2 1" g.pgm >in.png
    expect_status 0 "$QUARL" convert -q in.png out.img
    no_notes "pHYs $1 $2"
    "$QUARL" info out.img >info.txt
    expect_in info.txt "pixel size       $3 x $4 micrometres"
    "$QUARL" info --json out.img >info.json
    expect_in info.json "\"pixel_width_um\": $3, \"pixel_height_um\": $4"
    "$QUARL" convert out.img back.png
    # whole pixels per metre that give the size back: 1000000 / size, truncated
    local want; want="$(( 1000000 / $3 )) $(( 1000000 / $4 )) 1"
    [ "$(model phys back.png)" = "$want" ] || fail "pHYs of $3 x $4 um: $(model phys back.png), expected $want"
    # and back again: the same words
    "$QUARL" convert -q back.png again.img
    cmp out.img again.img || fail "pixel size $3 x $4 did not survive IMG -> PNG -> IMG"
  done
  "$QUARL" info out.img >info.txt
  expect_in info.txt "(100 x 200 dpi)"
  # A netpbm picture says nothing of its resolution: 72 dpi as before.
  "$QUARL" convert -q g.pgm n.img
  "$QUARL" info n.img >info.txt
  expect_in info.txt "pixel size       352 x 352 micrometres"
  # Resolutions the header cannot hold: the nearest it can, and a note.
  pnmtopng -size="10 5000000 1" g.pgm >odd.png
  expect_status 0 "$QUARL" convert -q odd.png odd.img
  [ "$(wc -l <err.txt)" -eq 2 ] || { cat err.txt >&2; fail "expected two notes"; }
  expect_in err.txt "horizontal resolution"
  expect_in err.txt "vertical resolution"
  "$QUARL" info odd.img >info.txt
  expect_in info.txt "pixel size       65535 x 1 micrometres"
  # A header without a pixel size gives a PNG without pHYs.
  "$QUARL" convert -q g.pgm z.img
  printf '\0\0\0\0' | dd of=z.img bs=1 seek=8 conv=notrunc 2>/dev/null
  "$QUARL" info z.img >info.txt
  expect_in info.txt "0 x 0 micrometres (not given)"
  "$QUARL" convert z.img z.png
  [ "$(model phys z.png)" = none ] || fail "pixel size 0 gave a pHYs chunk"
  # Resampled, the pixels grow: half the width, twice the pixel width.
  "$QUARL" convert -q g.pgm r.img
  "$QUARL" convert -q r.img half.img --size 10,10
  "$QUARL" info half.img >info.txt
  expect_in info.txt "pixel size       704 x 352 micrometres"
}

# PNGs the system's packages ship (icons, palettes, grey with alpha,
# 16-bit, interlaced): each converts without refusal, and back to PNG
# shows what Pillow shows composited over white (16-bit samples within a
# level). Skipped where the machine has none.
case_system_pngs() {
  local found=0
  local list
  list=$( { find /usr/share/icons /usr/share/pixmaps /usr/share/doc -name '*.png' -size -64k 2>/dev/null || true; } |
         sort | awk 'NR % 7 == 1 && n++ < 60')
  for f in $list; do
    "$PYTHON" -c "from PIL import Image; Image.open('$f').load()" 2>/dev/null || continue
    found=$((found + 1))
    expect_status 0 "$QUARL" convert -q "$f" sys.img
    "$QUARL" convert -q sys.img sys.png
    model composite "$f" want.ppm "#ffffff"
    model same want.ppm sys.png 1 || fail "$f: pixels differ from Pillow's"
  done
  if [ "$found" -eq 0 ]; then echo "skip: no PNGs on this machine"; exit 77; fi
  echo "$found system PNGs"
}

run_case "$1"
