# quarl convert --square: pictures whose pixels are not square (header words
# 5 and 6) come at square pixels of the shorter side, the other axis
# stretched by the ratio, rounded; the output's pixel size is the shorter
# side both ways; square or unknown pixel sizes leave the picture as it is.
source "$(dirname "$0")/lib.sh"
: "${QUARL_SOURCE_DIR:?QUARL_SOURCE_DIR must name the source tree}"

# Each axis a whole multiple: every pixel repeated, as netpbm scales without
# mixing. (pixel width, pixel height, x scale, y scale)
case_whole_ratios() {
  local picture line pw ph xs ys
  for picture in text eightword grey rgb; do
    "$QUARL" draw "$picture" p.img --size 23,17
    "$QUARL" convert p.img full.ppm
    while read -r pw ph xs ys; do
      with_pixel_size p.img q.img "$pw" "$ph"
      expect_status 0 "$QUARL" convert q.img square.ppm --square
      [ ! -s err.txt ] || fail "--square said: $(cat err.txt)"
      pamscale -xscale "$xs" -yscale "$ys" -nomix full.ppm >want.ppm 2>/dev/null
      same_pixels want.ppm square.ppm
    done <<'END'
100 200 1 2
200 100 2 1
85 255 1 3
END
  done
}

# Ratios that are not whole: the size by the rule, the rows and columns the
# filter's resampled import gives at that size (the rows of --size).
case_sizes() {
  "$QUARL" draw text p.img --size 320,200
  local pw ph want
  while read -r pw ph want; do
    with_pixel_size p.img q.img "$pw" "$ph"
    expect_status 0 "$QUARL" convert q.img square.ppm --square
    [ "$(size_of square.ppm)" = "$want" ] || fail "$pw x $ph: $(size_of square.ppm), expected $want"
    "$QUARL" convert q.img sized.ppm --size "${want/ /,}"
    same_pixels sized.ppm square.ppm
  done <<'END'
169 372 320 440
372 169 704 200
352 353 320 201
300 299 321 200
352 352 320 200
0 372 320 200
169 0 320 200
END
}

# The output says its pixels are square, of the shorter side: PNG pHYs,
# IMG header words 5 and 6. Square and unknown sizes stay the file's.
case_resolution() {
  "$QUARL" draw text p.img --size 32,20
  with_pixel_size p.img q.img 169 372
  expect_status 0 "$QUARL" convert q.img square.img --square
  [ "$(od -An -tx1 -j8 -N4 square.img | tr -d ' ')" = 00a900a9 ] || fail "pixel size words: $(od -An -tx1 -j8 -N4 square.img)"
  expect_status 0 "$QUARL" convert q.img square.png --square
  "$QUARL" info square.png >info.txt
  expect_in info.txt "5917 x 5917 pixels per metre"
  with_pixel_size p.img z.img 0 372
  expect_status 0 "$QUARL" convert z.img same.img --square
  "$QUARL" convert z.img plain.img
  cmp -s plain.img same.img || fail "--square changed a file of unknown pixel width"
}

# The colours of a header variant stay; its pixels are repeated as any.
case_variant() {
  local fixtures=$QUARL_SOURCE_DIR/tests/variants/fixtures
  with_pixel_size "$fixtures/ximg_4p.img" q.img 186 372
  expect_status 0 "$QUARL" convert q.img square.ppm --square
  pamscale -xscale 1 -yscale 2 -nomix "$fixtures/ximg_4p.ppm" >want.ppm 2>/dev/null
  same_pixels want.ppm square.ppm
}

case_errors() {
  "$QUARL" draw text p.img --size 32,20
  with_pixel_size p.img q.img 169 372
  expect_status 2 "$QUARL" convert q.img x.ppm --square --size 4,4
  expect_in err.txt "quarl: --square and --size cannot be combined"
  expect_status 2 "$QUARL" convert q.img x.ppm --square --rect 0,0,3,3
  expect_in err.txt "quarl: --square and --rect cannot be combined"
  "$QUARL" draw text t.png --size 4,4
  expect_status 2 "$QUARL" convert t.png x.ppm --square
  expect_in err.txt "t.png: --square applies to IMG input only"
  # 20 rows of pixels 65535 times as tall as wide: 1310700 rows, refused
  # before any is read.
  with_pixel_size p.img tall.img 1 65535
  expect_status 1 "$QUARL" convert tall.img x.png --square
  expect_in err.txt "--square: the picture at square pixels would be 32 x 1310700 pixels, more than the 65535 a side it may have"
  [ "$(wc -l <err.txt)" -eq 1 ] || fail "more than one line: $(cat err.txt)"
  [ ! -e x.png ] || fail "a refused conversion left x.png"
  no_leftovers
}

run_case "$1"
