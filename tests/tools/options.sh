# quarl convert --size and --rect on every input: one side following the
# picture's proportions (its pixel size included), the rectangle then
# resampled, and PNG, netpbm, JPEG, GIF, BMP, TIFF and WebP inputs cropped and
# reduced with the pixels their IMG conversion gives through libquarl.
source "$(dirname "$0")/lib.sh"

# --size W, and ,H: the other side at the real proportions, rounded halves
# up, at least 1; the same for the PNG the file converts to (its pHYs
# carries the pixel size) and for a rectangle's proportions.
case_one_side() {
  local w h pw ph size want
  while read -r w h pw ph size want; do
    "$QUARL" draw text p.img --size "$w,$h"
    with_pixel_size p.img q.img "$pw" "$ph"
    expect_status 0 "$QUARL" convert q.img out.ppm --size "$size"
    [ "$(size_of out.ppm)" = "$want" ] || fail "$w x $h of $pw x $ph, --size $size: $(size_of out.ppm), expected $want"
    "$QUARL" convert q.img q.png
    expect_status 0 "$QUARL" convert q.png out.ppm --size "$size"
    [ "$(size_of out.ppm)" = "$want" ] || fail "PNG $w x $h of $pw x $ph, --size $size: $(size_of out.ppm), expected $want"
  done <<'END'
320 200 169 372 160, 160 220
320 200 169 372 ,220 160 220
320 200 372 169 ,100 352 100
320 200 352 352 100, 100 63
320 200 352 352 ,63 101 63
320 200 0 0 100, 100 63
640 1 352 352 100, 100 1
1 640 352 352 ,100 1 100
3 2 352 352 3, 3 2
END
  # The rectangle's proportions, not the picture's.
  "$QUARL" draw text p.img --size 320,200
  expect_status 0 "$QUARL" convert p.img out.ppm --rect 0,0,99,49 --size 50,
  [ "$(size_of out.ppm)" = "25 50" ] && fail "the picture's proportions were taken"
  [ "$(size_of out.ppm)" = "50 25" ] || fail "rectangle --size 50,: $(size_of out.ppm)"
  # A side that would pass 65535 is refused with one line.
  "$QUARL" draw text thin.img --size 2,600
  expect_status 1 "$QUARL" convert thin.img out.ppm --size 300,
  expect_in err.txt "more than 65535"
  [ "$(wc -l <err.txt)" -eq 1 ] || fail "more than one line: $(cat err.txt)"
}

# --rect with --size on an IMG file: the rectangle (libquarl), then brought
# to the size; the same pixels as the rectangle written to an IMG file and
# imported with --size (libquarl's reduction and the filter's resampling).
case_rect_size() {
  local picture rect size scale
  for picture in text bands eightword grey16 grey rgb; do
    "$QUARL" draw "$picture" p.img --size 61,37
    for rect in 0,0,60,36 5,3,44,30 -10,-10,20,80 7,7,7,20; do
      "$QUARL" convert p.img part.img --rect "$rect"
      for size in 13,9 40,30 80,50 5, ,77; do
        for scale in area nearest; do
          expect_status 0 "$QUARL" convert p.img got.ppm --rect "$rect" --size "$size" --scale "$scale"
          expect_status 0 "$QUARL" convert part.img want.ppm --size "$size" --scale "$scale"
          same_pixels want.ppm got.ppm
        done
      done
    done
  done
}

# Every input format with --rect, --size and both: the pixels of the same
# picture converted to IMG first and then cropped and resampled through
# libquarl. The IMG of a lossy format is made from the file itself, so the
# two ways decode the same pixels.
case_any_input() {
  local picture form ops
  for picture in text bands grey rgb; do
    "$QUARL" draw "$picture" p.png --size 61,37
    for form in png ppm pam jpg gif bmp tif webp; do
      case $form in
        png) cp p.png in.png ;;
        ppm) "$QUARL" convert p.png in.ppm --depth 24 ;;
        pam) pngtopam p.png | pamtopam >in.pam ;;
        jpg) pngtopam p.png | ppmtoppm | pnmtojpeg -quality 90 >in.jpg ;;
        gif) pngtopam p.png | ppmtoppm | pnmquant 200 2>/dev/null | ppmtogif >in.gif 2>/dev/null ;;
        bmp) pngtopam p.png | ppmtoppm | ppmtobmp >in.bmp 2>/dev/null ;;
        tif) pngtopam p.png | pamtotiff >in.tif 2>/dev/null ;;
        webp) pngtopam p.png | ppmtoppm >w.ppm && cwebp -quiet -lossless w.ppm -o in.webp ;;
      esac
      "$QUARL" convert "in.$form" via.img
      while read -r ops; do
        # shellcheck disable=SC2086 # the options split into words
        expect_status 0 "$QUARL" convert "in.$form" got.png $ops
        # shellcheck disable=SC2086
        expect_status 0 "$QUARL" convert via.img want.png $ops
        same_pixels want.png got.png || fail "$form $ops"
      done <<'END'
--size 20,12
--size 20,12 --scale nearest
--size 100,80
--size 30,
--size ,90 --scale nearest
--rect 3,4,40,30
--rect -5,-5,10,100
--rect 3,4,40,30 --size 9,7
--rect 3,4,40,30 --size 9,7 --scale nearest
--rect 10,0,60,36 --size ,50
END
    done
  done
}

# To IMG output too, and the notes of reading still said once.
case_to_img() {
  "$QUARL" draw rgb p.png --size 40,30
  expect_status 0 "$QUARL" convert p.png small.img --size 10,
  "$QUARL" convert small.img small.ppm
  [ "$(size_of small.ppm)" = "10 8" ] || fail "10, of 40 x 30: $(size_of small.ppm)"
  "$QUARL" convert p.png via.img
  "$QUARL" convert via.img want.ppm --size 10,
  same_pixels want.ppm small.ppm
  # A netpbm stream of two images: the first, cropped, with the note.
  "$QUARL" draw grey g.pgm --size 20,10
  cat g.pgm g.pgm >two.pgm
  expect_status 0 "$QUARL" convert two.pgm part.pgm --rect 0,0,9,4
  [ "$(size_of part.pgm)" = "10 5" ] || fail "rectangle of a stream: $(size_of part.pgm)"
  [ "$(grep -c . err.txt)" -eq 1 ] || fail "notes: $(cat err.txt)"
}

# A rectangle that misses the picture: libquarl's words for any input.
case_errors() {
  "$QUARL" draw text p.img --size 32,20
  "$QUARL" convert p.img p.png
  "$QUARL" convert p.img p.ppm
  local in
  for in in p.img p.png p.ppm; do
    expect_status 1 "$QUARL" convert "$in" x.png --rect 40,0,50,10
    expect_in err.txt "quarl: $in: the rectangle 40,0,50,10 lies outside the 32 x 20 picture"
    expect_status 1 "$QUARL" convert "$in" x.png --rect 40,0,50,10 --size 4,4
    expect_in err.txt "lies outside the 32 x 20 picture"
    [ ! -e x.png ] || fail "$in: a file was left"
    expect_status 2 "$QUARL" convert "$in" x.png --rect 5,0,4,10
    expect_in err.txt "left must not exceed right"
  done
}

# The rows stream: a 48 MB netpbm picture (read a row at a time) cropped and
# reduced in a few MB, and so is an IMG file's rectangle resampled (netpbm
# output, written a row at a time too).
case_streams() {
  "$QUARL" draw rgb big.ppm --size 4000,4000
  "$QUARL" convert big.ppm big.img
  # Under the sanitizers a run starts larger.
  local row in ops limit=24000
  if sanitized; then limit=120000; fi
  for row in "big.ppm|--size 400," "big.ppm|--rect 100,100,3899,3899 --size ,300 --scale nearest" \
             "big.ppm|--rect 0,0,3999,1999" "big.img|--rect 100,100,3899,3899 --size 380,"; do
    IFS='|' read -r in ops <<<"$row"
    # shellcheck disable=SC2086 # the options split into words
    /usr/bin/time -f %M -o rss.txt "$QUARL" convert -q "$in" out.ppm $ops
    [ "$(tail -n 1 rss.txt)" -lt "$limit" ] || fail "$in $ops took $(tail -n 1 rss.txt) kB"
  done
}

"case_$1"
