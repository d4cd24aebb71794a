#!/usr/bin/env bash
# The picture formats convert reads besides IMG, PNG and netpbm: JPEG, GIF,
# BMP, TIFF and WebP, each made at test time by the Debian tools (netpbm,
# cjpeg, cwebp, ImageMagick) and compared with an independent decode of the
# same file (djpeg, giftopnm, bmptoppm, tifftopnm, dwebp, ImageMagick).
source "$(dirname "$0")/lib.sh"

IM=convert-im6.q16
command -v "$IM" >/dev/null || IM=convert
PICTURE_INPUTS="$QUARL_SOURCE_DIR/tests/tools/picture_inputs.py"

# A picture with many colours, one with 16 of the standard palette's, and
# one in black and white only, at sizes that end inside a byte and a block.
make_sources() {
  ppmpat -g2 -color=rgb:ff/00/00,rgb:00/80/ff 37 21 >colour.ppm
  python3 -c 'import sys; w, h = 19, 9; sys.stdout.buffer.write(b"P6\n%d %d\n255\n" % (w, h) + bytes(
      v for y in range(h) for x in range(w) for v in ((255, 0, 0), (0, 255, 0), (0, 0, 255))[x * 3 // w]))' >stripes.ppm
  pbmmake -gray 13 7 | ppmtoppm >bw.ppm
  pgmramp -lr 29 11 >grey.pgm
}

# format % maker (IN OUT) % reference decoder (IN, writes netpbm on stdout)
FORMATS=(
  "jpeg%cjpeg -quality 90 -outfile @out @in%djpeg -pnm @in"
  "jpeg-progressive%cjpeg -progressive -quality 80 -outfile @out @in%djpeg -pnm @in"
  "gif%pnmquant 256 @in 2>/dev/null | ppmtogif >@out 2>/dev/null%giftopnm @in"
  "gif-interlaced%pnmquant 256 @in 2>/dev/null | ppmtogif -interlace >@out 2>/dev/null%giftopnm @in"
  "bmp%ppmtobmp @in >@out 2>/dev/null%bmptoppm @in 2>/dev/null"
  "bmp-indexed%pnmquant 16 @in 2>/dev/null | ppmtobmp -bpp 4 >@out 2>/dev/null%bmptoppm @in 2>/dev/null"
  "bmp-v5%$IM @in -alpha set BMP:@out%bmptoppm @in 2>/dev/null"
  "tiff%pnmtotiff @in >@out 2>/dev/null%tifftopnm @in 2>/dev/null"
  "tiff-lzw%pnmtotiff -lzw @in >@out 2>/dev/null%tifftopnm @in 2>/dev/null"
  "webp-lossless%cwebp -quiet -lossless @in -o @out%dwebp -quiet -ppm @in -o -"
  "webp-lossy%cwebp -quiet -q 80 @in -o @out%dwebp -quiet -ppm @in -o -"
)

expand() {  # expand TEMPLATE IN OUT
  local t=${1//@in/$2}
  echo "${t//@out/$3}"
}

# Every format to PNG, netpbm and IMG (read back through the filter), each
# compared with the reference decoder's pixels.
case_formats() {
  make_sources
  for entry in "${FORMATS[@]}"; do
    IFS="%" read -r format maker reference <<<"$entry"
    for src in colour.ppm stripes.ppm bw.ppm grey.pgm; do
      local file="$format-${src%.*}.$format"
      bash -c "$(expand "$maker" "$src" "$file")" || fail "$format: cannot make $file"
      bash -c "$(expand "$reference" "$file" "")" >ref.pnm || fail "$format: the reference cannot read $file"
      expect_status 0 "$QUARL" convert -q "$file" out.png
      same_pixels out.png ref.pnm
      expect_status 0 "$QUARL" convert -q "$file" out.pnm
      same_pixels out.pnm ref.pnm
      expect_status 0 "$QUARL" convert -q "$file" out.img
      expect_status 0 "$QUARL" convert -q out.img back.ppm
      same_pixels back.ppm ref.pnm
      # From a pipe as from a file.
      expect_status 0 "$QUARL" convert -q - piped.png <"$file"
      same_pixels piped.png ref.pnm
    done
  done
}

# The same depth for the same colours, whatever format carries them: black
# and white at 1 bit, 16 colours of one IMG palette at 4, grey at 8.
case_depths() {
  make_sources
  pnmtopng bw.ppm >bw-rgb.png
  ppmtobmp bw.ppm >bw.bmp 2>/dev/null
  pnmtotiff bw.ppm >bw.tif 2>/dev/null
  cwebp -quiet -lossless bw.ppm -o bw.webp
  # PNG as RGB, not as the palette pnmtopng would choose.
  "$IM" bw.ppm -define png:color-type=2 PNG24:bw-rgb.png
  for f in bw.ppm bw-rgb.png bw.bmp bw.tif bw.webp; do
    expect_status 0 "$QUARL" convert -q "$f" out.img
    [ "$(bits_of out.img)" = 1 ] || fail "$f: black and white went to $(bits_of out.img) bits"
    expect_status 0 "$QUARL" convert -q out.img back.ppm
    same_pixels back.ppm bw.ppm
  done
  # Colours of the standard 16-colour palette, as a P6 PPM: 4 bits.
  "$QUARL" draw standard std.img --size 40,20
  "$QUARL" convert -q std.img std.ppm
  [ "$(bits_of std.img)" = 4 ] || fail "the standard colours test picture is not 4 bits"
  expect_status 0 "$QUARL" convert -q std.ppm std2.img
  [ "$(bits_of std2.img)" = 4 ] || fail "std.ppm went to $(bits_of std2.img) bits"
  "$QUARL" convert -q std2.img std2.ppm
  same_pixels std2.ppm std.ppm
  # Many colours stay true colour.
  expect_status 0 "$QUARL" convert -q colour.ppm c.img
  [ "$(bits_of c.img)" = 24 ] || fail "colour.ppm went to $(bits_of c.img) bits"
}

# EXIF orientation applied as ImageMagick's -auto-orient applies it, with
# a note.
case_orientation() {
  make_sources
  cjpeg -quality 95 -outfile plain.jpg colour.ppm
  for o in 1 2 3 4 5 6 7 8; do
    python3 "$PICTURE_INPUTS" exif plain.jpg "$o" "o$o.jpg"
    "$IM" "o$o.jpg" -auto-orient "ppm:ref$o.ppm"
    expect_status 0 "$QUARL" convert -q "o$o.jpg" "out$o.ppm"
    same_pixels "out$o.ppm" "ref$o.ppm"
    if [ "$o" = 1 ]; then
      [ ! -s err.txt ] || fail "orientation 1: a note"
    else
      expect_in err.txt "orientation $o applied"
    fi
  done
  # A TIFF's Orientation tag, as ImageMagick applies it.
  pnmtotiff colour.ppm >plain.tif 2>/dev/null
  for o in 2 5 6 7 8; do
    cp plain.tif "t$o.tif"
    tiffset -s 274 "$o" "t$o.tif"
    "$IM" "t$o.tif" -auto-orient "ppm:tref$o.ppm"
    expect_status 0 "$QUARL" convert "t$o.tif" "tout$o.ppm"
    expect_in err.txt "orientation $o applied"
    same_pixels "tout$o.ppm" "tref$o.ppm"
  done
  # A WebP's EXIF chunk: applied too, as for a JPEG (this ImageMagick
  # leaves it unapplied; the JPEG with the same orientation is the
  # reference).
  cwebp -quiet -lossless colour.ppm -o plain.webp
  python3 -c 'import struct, sys; sys.stdout.buffer.write(b"MM\0*" + struct.pack(">IH", 8, 1) +
      struct.pack(">HHIHHI", 0x0112, 3, 1, 6, 0, 0))' >six.exif
  webpmux -set exif six.exif plain.webp -o six.webp >/dev/null
  expect_status 0 "$QUARL" convert six.webp six.ppm
  expect_in err.txt "orientation 6 applied"
  pnmflip -cw colour.ppm >cw.ppm
  same_pixels six.ppm cw.ppm
}

# What reading changes is said in one line each, and only then.
case_notes() {
  make_sources
  "$IM" colour.ppm -colorspace CMYK cmyk.jpg
  "$IM" cmyk.jpg ppm:cmyk-ref.ppm
  expect_status 0 "$QUARL" convert cmyk.jpg cmyk.ppm
  expect_in err.txt "CMYK converted to RGB"
  same_pixels cmyk.ppm cmyk-ref.ppm

  "$IM" colour.ppm -depth 16 deep.tif
  expect_status 0 "$QUARL" convert deep.tif deep.ppm
  expect_in err.txt "16-bit samples reduced to 8 bits"
  same_pixels deep.ppm colour.ppm

  "$IM" colour.ppm \( colour.ppm -negate \) two.gif
  "$IM" colour.ppm \( colour.ppm -negate \) two.tif
  "$IM" colour.ppm \( colour.ppm -negate \) two.webp
  for f in two.gif two.tif two.webp; do
    "$IM" "$f[0]" ppm:first.ppm
    expect_status 0 "$QUARL" convert "$f" out.ppm
    expect_in err.txt "only the first"
    same_pixels out.ppm first.ppm
  done

  # Half transparent: composited over the background, as ImageMagick
  # flattens it; opaque alpha: no note.
  "$IM" colour.ppm -alpha set -channel A -evaluate set 50% +channel half.tif
  "$IM" colour.ppm -alpha set -channel A -evaluate set 50% +channel half.webp
  "$IM" colour.ppm -alpha set -channel A -evaluate set 50% +channel BMP:half.bmp
  "$IM" colour.ppm -alpha set -channel A -evaluate set 50% +channel -depth 8 half.pam
  for f in half.tif half.webp half.bmp half.pam; do
    expect_status 0 "$QUARL" convert "$f" out.ppm --background '#000000'
    expect_in err.txt "alpha composited over #000000"
  done
  "$IM" half.tif -background black -flatten ppm:flat.ppm
  "$QUARL" convert -q half.tif out.ppm --background black
  same_pixels out.ppm flat.ppm
  "$IM" colour.ppm -alpha opaque opaque.tif
  "$IM" colour.ppm -alpha opaque PNG32:opaque.png
  cwebp -quiet -lossless -exact opaque.png -o opaque.webp
  "$IM" colour.ppm -alpha opaque -depth 8 opaque.pam
  for f in opaque.tif opaque.webp opaque.png opaque.pam; do
    expect_status 0 "$QUARL" convert "$f" out.ppm
    [ ! -s err.txt ] || { cat err.txt >&2; fail "$f: a note although no pixel changed"; }
    same_pixels out.ppm colour.ppm
  done
  # A GIF's transparent entry, used by some pixels.
  "$IM" stripes.ppm -transparent red tr.gif
  "$IM" tr.gif -background white -flatten ppm:tr-ref.ppm
  expect_status 0 "$QUARL" convert tr.gif tr.ppm
  expect_in err.txt "transparent palette entry composited over #ffffff"
  same_pixels tr.ppm tr-ref.ppm
}

# Headers that claim far more pixels than their files hold, and files cut
# short: refused at once, in one line, in little memory.
case_bad() {
  make_sources
  cjpeg -outfile c.jpeg colour.ppm
  pnmquant 256 colour.ppm 2>/dev/null | ppmtogif >c.gif 2>/dev/null
  ppmtobmp colour.ppm >c.bmp 2>/dev/null
  "$IM" colour.ppm -compress LZW c.tiff  # the directory after the pixels
  cwebp -quiet -lossless colour.ppm -o c.webp
  # An address space limit too, without sanitizers (whose shadow memory
  # needs a large one): a giant allocation would fail at once.
  local limit=unlimited rss=60000
  if sanitized; then rss=200000; else limit=400000; fi
  for f in jpeg gif bmp tiff webp; do
    python3 "$PICTURE_INPUTS" claim "$f" "c.$f" "huge.$f"
    (ulimit -v "$limit"; exec /usr/bin/time -f %M -o rss.txt "$QUARL" convert -q "huge.$f" out.png) \
      >out.txt 2>err.txt && fail "huge.$f was read"
    [ "$(grep -c . err.txt)" = 1 ] || { cat err.txt >&2; fail "huge.$f: not one line"; }
    expect_in err.txt "too short to hold"
    [ "$(tail -n 1 rss.txt)" -lt "$rss" ] || fail "huge.$f took $(tail -n 1 rss.txt) kB"
    [ ! -e out.png ] || fail "huge.$f left out.png"
    # Cut in the middle of the pixels.
    head -c "$(($(stat -c %s "c.$f") * 2 / 3))" "c.$f" >"cut.$f"
    expect_status 1 "$QUARL" convert -q "cut.$f" out.png
    [ "$(grep -c . err.txt)" = 1 ] || { cat err.txt >&2; fail "cut.$f: not one line"; }
    [ ! -e out.png ] || fail "cut.$f left out.png"
  done
  # Formats read by name that are not what they say.
  printf 'BM\0\0\0\0\0\0\0\0garbage' >bad.bmp
  expect_status 1 "$QUARL" convert bad.bmp out.png
  [ "$(grep -c . err.txt)" = 1 ] || fail "bad.bmp: not one line"
  # Run-length BMPs: refused as such.
  "$IM" stripes.ppm -colors 16 -compress RLE BMP3:rle.bmp
  expect_status 1 "$QUARL" convert rle.bmp out.png
  expect_in err.txt "run-length-encoded BMP files are not read"
  # A format still not read is named.
  printf '%%PDF-1.4\n' >doc.pdf
  expect_status 1 "$QUARL" convert doc.pdf out.png
  expect_in err.txt "a PDF file; quarl reads IMG, PNG, netpbm, JPEG, GIF, BMP, TIFF and WebP"
}

# quarl info on each format: what convert reads of the file (format, size,
# colour type, depth and palette, resolution, what reading changes), text
# and JSON alike, and the same depth and palette as the PNG convert writes.
case_info() {
  make_sources
  cjpeg -quality 90 -outfile c.jpg colour.ppm
  python3 "$PICTURE_INPUTS" exif c.jpg 6 six.jpg
  "$IM" colour.ppm -colorspace CMYK cmyk.jpg
  pgmramp -lr 29 11 | cjpeg -grayscale -outfile g.jpg
  "$IM" colour.ppm \( colour.ppm -negate \) two.gif
  pnmquant 16 stripes.ppm 2>/dev/null | ppmtobmp -bpp 4 >s.bmp 2>/dev/null
  pnmtotiff colour.ppm >c.tif 2>/dev/null
  tiffset -s 282 300.0 c.tif && tiffset -s 283 150.0 c.tif && tiffset -s 296 2 c.tif
  # Densities past what 32-bit pixels per kilometre hold (from 54546 dpi)
  # are held at the most they do, not turned into garbage.
  python3 "$PICTURE_INPUTS" density c.jpg 1 65281 300 dense.jpg
  python3 "$PICTURE_INPUTS" density c.jpg 2 65535 65535 densecm.jpg
  cp c.tif dense.tif && tiffset -s 282 60000.0 dense.tif
  "$IM" colour.ppm -alpha set -channel A -evaluate set 50% +channel half.webp
  cwebp -quiet -lossless colour.ppm -o opaque.webp
  # file | text lines | JSON fields
  local rows=(
    "c.jpg|format           JPEG;width            37;height           21;colour type      RGB;bits per pixel   24;palette          none (true colour)|\"format\": \"JPEG\";\"colour_type\": \"RGB\";\"bits_per_pixel\": 24;\"notes\": []"
    "six.jpg|width            21;height           37;on reading       orientation 6 applied|\"width\": 21;\"notes\": [\"orientation 6 applied"
    "cmyk.jpg|colour type      CMYK;bits per pixel   24;on reading       CMYK converted to RGB|\"colour_type\": \"CMYK\""
    "g.jpg|colour type      grey;bits per pixel   8;palette          256 entries, GreyRamp256|\"colour_type\": \"grey\";\"bits_per_pixel\": 8"
    "two.gif|format           GIF;colour type      indexed;bits per pixel   8;on reading       only the first image of the GIF was read|\"format\": \"GIF\";\"colour_type\": \"indexed\""
    "s.bmp|format           BMP;colour type      indexed;bits per pixel   4;palette          16 entries, own: #0000ff #00ff00 #ff0000|\"format\": \"BMP\";\"palette\": {\"name\": null, \"entries\": [\"#0000ff\""
    "c.tif|format           TIFF;resolution       11811 x 5906 pixels per metre (300 x 150 dpi)|\"format\": \"TIFF\";\"pixels_per_metre_x\": 11811;\"dpi_y\": 150"
    "dense.jpg|resolution       2147484 x 11811 pixels per metre (5.455e+04 x 300 dpi)|\"pixels_per_metre_x\": 2147484;\"pixels_per_metre_y\": 11811"
    "densecm.jpg|resolution       2147484 x 2147484 pixels per metre|\"pixels_per_metre_y\": 2147484"
    "dense.tif|resolution       2147484 x 5906 pixels per metre (5.455e+04 x 150 dpi)|\"pixels_per_metre_x\": 2147484;\"dpi_y\": 150"
    "half.webp|format           WebP;on reading       alpha composited over #ffffff|\"format\": \"WebP\";\"notes\": [\"alpha composited over #ffffff\"]"
    "opaque.webp|format           WebP;colour type      RGB|\"notes\": []"
  )
  local row file lines fields line field parts
  for row in "${rows[@]}"; do
    IFS='|' read -r file lines fields <<<"$row"
    expect_status 0 "$QUARL" info "$file"
    [ "$(head -n 1 out.txt)" = "$file" ] || fail "info $file: first line $(head -n 1 out.txt)"
    expect_in out.txt "file size        $(stat -c %s "$file") bytes"
    IFS=';' read -ra parts <<<"$lines"
    for line in "${parts[@]}"; do expect_in out.txt "  $line"; done
    case $file in opaque.*|c.*|g.*|s.*) ! grep -q 'on reading' out.txt || fail "info $file: a note: $(cat out.txt)" ;; esac
    expect_status 0 "$QUARL" info --json "$file"
    IFS=';' read -ra parts <<<"$fields"
    for field in "${parts[@]}"; do expect_in out.txt "$field"; done
    mv out.txt said.json
    info_is_what_convert_reads "$file" said.json
  done
}

run_case "$1"
