#!/usr/bin/env bash
# Writes the seeds of the converter's JPEG, GIF, BMP, TIFF and WebP fuzz
# targets into fuzz/corpus/convert_{jpeg,gif,bmp,tiff,webp}: small files
# made by the Debian tools (netpbm, cjpeg, cwebp, ImageMagick) and by
# tests/tools/picture_inputs.py (an EXIF orientation, headers that claim
# more pixels than the file holds), each followed by the byte
# fuzz/converter_run.cpp reads off its end to pick the run (the outputs
# taken in turn; see fuzz/make_converter_corpus.py). Run once after
# changing it; its output is committed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
IM=convert-im6.q16
command -v "$IM" >/dev/null || IM=convert
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
ppmpat -g2 -color=rgb:ff/00/00,rgb:00/80/ff 12 9 >c.ppm
pbmmake -gray 9 5 | ppmtoppm >bw.ppm
pgmramp -lr 10 4 >g.pgm
inputs=$root/tests/tools/picture_inputs.py

cjpeg -quality 75 -outfile j-base.jpeg c.ppm
cjpeg -progressive -outfile j-prog.jpeg c.ppm
cjpeg -grayscale -outfile j-grey.jpeg g.pgm
"$IM" c.ppm -colorspace CMYK j-cmyk.jpeg
python3 "$inputs" exif j-base.jpeg 6 j-exif6.jpeg
python3 "$inputs" claim jpeg j-base.jpeg j-huge.jpeg
pnmquant 16 c.ppm 2>/dev/null | ppmtogif >g-plain.gif 2>/dev/null
pnmquant 16 c.ppm 2>/dev/null | ppmtogif -interlace >g-interlaced.gif 2>/dev/null
"$IM" c.ppm -transparent red g-transparent.gif
"$IM" c.ppm \( c.ppm -negate \) g-two.gif
python3 "$inputs" claim gif g-plain.gif g-huge.gif
ppmtobmp c.ppm >b-24.bmp 2>/dev/null
pnmquant 16 c.ppm 2>/dev/null | ppmtobmp -bpp 4 >b-4.bmp 2>/dev/null
ppmtobmp -bpp 1 <(ppmtopgm bw.ppm | pamditherbw | pamtopnm) >b-1.bmp 2>/dev/null
"$IM" c.ppm -alpha set -channel A -evaluate set 50% +channel BMP:b-v5-alpha.bmp
"$IM" c.ppm -define bmp:subtype=RGB565 BMP:b-565.bmp
python3 "$inputs" claim bmp b-24.bmp b-huge.bmp
pnmtotiff c.ppm >t-plain.tiff 2>/dev/null
"$IM" c.ppm -compress LZW t-lzw.tiff
"$IM" c.ppm -depth 16 t-16.tiff
"$IM" c.ppm -colorspace CMYK t-cmyk.tiff
"$IM" c.ppm -alpha set -channel A -evaluate set 50% +channel t-alpha.tiff
"$IM" c.ppm \( c.ppm -negate \) t-two.tiff
"$IM" bw.ppm -monochrome -compress Group4 t-g4.tiff
python3 "$inputs" claim tiff t-plain.tiff t-huge.tiff
cwebp -quiet -lossless c.ppm -o w-lossless.webp
cwebp -quiet -q 50 c.ppm -o w-lossy.webp
"$IM" c.ppm -alpha set -channel A -evaluate set 50% +channel w-alpha.webp
"$IM" c.ppm \( c.ppm -negate \) w-anim.webp
python3 "$inputs" claim webp w-lossless.webp w-huge.webp

for format in jpeg gif bmp tiff webp; do
  out=$root/fuzz/corpus/convert_$format
  rm -rf "$out"
  mkdir -p "$out"
  i=0
  for f in ./*."$format"; do
    name=$(basename "$f" ".$format")
    # The file whole, then cut in its middle.
    { cat "$f"; printf "\\$(printf %o $((i % 6)))"; } >"$out/$name"
    size=$(stat -c %s "$f")
    { head -c $((size / 2)) "$f"; printf "\\$(printf %o $(((i + 1) % 6 | 16)))"; } >"$out/$name-cut"
    i=$((i + 1))
  done
done
