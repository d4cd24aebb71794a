# The GEM IMG header variants through the converter: every file the
# generator (tests/variants/make_variants.py) makes converts to the pixels
# it says, whole, clipped and resampled; `quarl info` names the variant;
# files cut inside a variant's header are one line; the committed fixtures
# are the generator's; the MIME type's magic knows every variant.
source "$(dirname "$0")/lib.sh"
: "${QUARL_SOURCE_DIR:?QUARL_SOURCE_DIR must name the source tree}"
fixtures=$QUARL_SOURCE_DIR/tests/variants/fixtures

names() { cut -f1 "$fixtures/index.tsv"; }

# Every fixture to PPM and PNG: the generator's pixels, and no note but the
# one for clamped palette values.
case_convert() {
  local n
  for n in $(names); do
    expect_status 0 "$QUARL" convert "$fixtures/$n.img" "$n.ppm"
    same_pixels "$fixtures/$n.ppm" "$n.ppm"
    expect_status 0 "$QUARL" convert "$fixtures/$n.img" "$n.png"
    same_pixels "$fixtures/$n.ppm" "$n.png"
    case "$n" in
      *clamped) expect_in err.txt "quarl: $fixtures/$n.img: 2 XIMG palette values above 1000 clamped to 1000" ;;
      *) [ ! -s err.txt ] || fail "$n: the conversion said: $(cat err.txt)" ;;
    esac
  done
}

# A rectangle, an enlargement and a reduction of each: the same pixels as
# netpbm cuts (pnmcut) and doubles (pamscale -nomix) from the whole
# picture, and as the exact area mean of its pixels (area_mean).
case_regions() {
  local n
  for n in $(names); do
    expect_status 0 "$QUARL" convert "$fixtures/$n.img" "$n-rect.ppm" --rect 2,1,11,3
    pnmcut -left 2 -top 1 -right 11 -bottom 3 "$fixtures/$n.ppm" >"$n-want.ppm"
    same_pixels "$n-want.ppm" "$n-rect.ppm"
    expect_status 0 "$QUARL" convert "$fixtures/$n.img" "$n-size.ppm" --size 26,10
    # Doubling both sides repeats every pixel twice each way.
    pamscale -xscale 2 -yscale 2 -nomix "$fixtures/$n.ppm" >"$n-twice.ppm" 2>/dev/null
    same_pixels "$n-twice.ppm" "$n-size.ppm"
    # Reduced, each pixel the mean of the file's colours it covers (grey
    # for a variant of grey colours, else true colour).
    expect_status 0 "$QUARL" convert "$fixtures/$n.img" "$n-small.pnm" --size 6,2
    area_mean "$fixtures/$n.ppm" 6,2 >"$n-mean.ppm"
    same_pixels "$n-mean.ppm" "$n-small.pnm"
  done
}

# quarl info: the variant's name, words and colours, as text and JSON.
case_info() {
  "$QUARL" info "$fixtures/ximg_4p_clamped.img" "$fixtures/ximg_24bit.img" "$fixtures/sttt_4p_ste.img" \
    "$fixtures/hyperpaint_4p.img" "$fixtures/timg_16bit.img" "$fixtures/plain_v2_1p.img" \
    "$fixtures/ximg_8p_nopal.img" >info.txt
  local text
  for text in "variant          XIMG" "header length    59 words" "colour model     0 (RGB is 0)" \
              "colours          the file's palette of 16 RGB colours (2 values above 1000 clamped to 1000)" \
              "palette          16 entries, own:" "bits per pixel   24" "planes           24" \
              "colours          packed 24-bit pixels (red, green, blue)" "palette          none (true colour)" \
              "variant          STTT" "colours          the file's 16 Atari STE (4 bits a channel) colours" \
              "variant          HyperPaint" "colours          the file's 16 Atari ST (3 bits a channel) colours" \
              "variant          TIMG" "packed 15-bit pixels" \
              "variant          IMG (header version 2)" "header version   2 (read as 1)" \
              "colours          no palette: those of a plain IMG file of 8 planes"; do
    expect_in info.txt "$text"
  done
  "$QUARL" info --json "$fixtures/ximg_4p_clamped.img" "$fixtures/ximg_16bit.img" "$fixtures/plain_v0_1p.img" \
    >info.json
  for text in '"variant": "XIMG"' '"header_length": 59' '"colour_model": 0' '"file_palette": true' \
              '"palette_clamped": 2' '"packed_bits": 16' '"bits_per_pixel": 24' \
              '"variant": "IMG (header version 0)"' '"header_version": 0' '"colour_mode": null'; do
    expect_in info.json "$text"
  done
  python3 -c 'import json, sys; json.load(open(sys.argv[1]))' info.json || fail "info.json is not JSON"
}

# Cut inside a variant's header, or holding values that are not read: one
# line, nothing written, the same words from a pipe and from info.
case_bad() {
  head -c 60 "$fixtures/ximg_4p.img" >cut-ximg.img
  head -c 30 "$fixtures/sttt_4p_st.img" >cut-sttt.img
  head -c 40 "$fixtures/hyperpaint_4p.img" >cut-hyper.img
  python3 - "$fixtures" <<'PY'
import sys
src = sys.argv[1]
def patch(name, out, word, value):
    b = bytearray(open(src + "/" + name + ".img", "rb").read())
    b[2 * (word - 1)] = value >> 8
    b[2 * (word - 1) + 1] = value & 255
    open(out, "wb").write(b)
patch("ximg_24bit", "wide24.img", 7, 3000)
patch("ximg_4p", "short-palette.img", 2, 30)
PY
  local rows=(
    "cut-ximg.img|the file ends inside the XIMG header (60 of 118 bytes)"
    "cut-sttt.img|the file ends inside the STTT header (30 of 54 bytes)"
    "cut-hyper.img|the file ends inside the HyperPaint header (40 of 50 bytes)"
    "wide24.img|its lines of 3000 packed 24-bit pixels hold 9000 bytes, more than a line the filter decodes (65535 one-bit pixels, 8191 bytes): at most 2728 pixels wide"
    "short-palette.img|an XIMG header of 30 words, which holds 6 of the 16 palette entries of 4 planes"
  )
  local row file said
  for row in "${rows[@]}"; do
    IFS='|' read -r file said <<<"$row"
    expect_status 1 "$QUARL" convert "$file" out.png
    [ "$(cat err.txt)" = "quarl: $file: $said" ] || fail "convert $file said: $(cat err.txt)"
    [ ! -e out.png ] || fail "$file left out.png"
    expect_status 1 bash -c "cat '$file' | '$QUARL' convert - out.ppm"
    [ "$(cat err.txt)" = "quarl: standard input: $said" ] || fail "$file from a pipe: $(cat err.txt)"
    expect_status 1 "$QUARL" info "$file"
    [ "$(cat err.txt)" = "quarl: $file: $said" ] || fail "info $file said: $(cat err.txt)"
  done
}

# The committed fixtures are what the generator writes.
case_generator() {
  python3 "$QUARL_SOURCE_DIR/tests/variants/make_variants.py" made
  diff -r made "$fixtures" >/dev/null || fail "tests/variants/fixtures differ from make_variants.py's files"
}

# The MIME type's magic takes every variant and every sample for a GEM IMG
# bitmap, and a raw disk image of the same extension stays one. A longer
# header with no marker is told by its plain words (version, header length
# up to 255 words, planes).
case_mime() {
  command -v update-mime-database >/dev/null && command -v gio >/dev/null ||
    { echo "update-mime-database or gio missing"; exit 77; }
  mkdir -p share/mime/packages
  cp "$QUARL_SOURCE_DIR/tools/gdk-pixbuf/quarl-gemimg.xml" share/mime/packages/
  update-mime-database share/mime 2>/dev/null
  head -c 4096 /dev/zero >disk.img
  local f type
  for f in "$fixtures"/*.img "$QUARL_SOURCE_DIR"/samples/*.img disk.img; do
    type=$(XDG_DATA_HOME=$work/share XDG_DATA_DIRS=$work/share:/usr/share gio info -a standard::content-type "$f" |
           sed -n 's/.*content-type: //p')
    case "$f" in
      disk.img) [ "$type" != image/x-gem ] || fail "a disk image of zeros is taken for GEM IMG" ;;
      *) [ "$type" = image/x-gem ] || fail "$f is $type" ;;
    esac
  done
}

run_case "$1"
