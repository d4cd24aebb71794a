# Shared by the converter and interop test scripts: each script is run as
#   bash SCRIPT CASE
# with QUARL naming the built converter; CASE selects one function.
set -euo pipefail

: "${QUARL:?QUARL must name the quarl program}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# expect_status N command...: runs the command, keeps stdout and stderr in
# out.txt and err.txt, and fails unless it exits with N.
expect_status() {
  local want=$1; shift
  local got=0
  "$@" >out.txt 2>err.txt || got=$?
  if [ "$got" -ne "$want" ]; then
    echo "--- stdout" >&2; cat out.txt >&2
    echo "--- stderr" >&2; cat err.txt >&2
    fail "'$*' exited with $got, expected $want"
  fi
}

# expect_in FILE TEXT: FILE contains TEXT (fixed string).
expect_in() {
  grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "$1 lacks: $2"; }
}

# same_pixels A B: two netpbm or PNG files hold the same pixels (compared as
# plain-text PPM, so that PBM, PGM and PPM of one picture compare equal).
same_pixels() {
  as_ppm "$1" >"$work/.a.ppm"
  as_ppm "$2" >"$work/.b.ppm"
  cmp -s "$work/.a.ppm" "$work/.b.ppm" || fail "pixels differ: $1 and $2"
}

as_ppm() {
  case "$1" in
    *.png) pngtopam "$1" | ppmtoppm | pamdepth 255 | pnmtoplainpnm ;;
    *) ppmtoppm <"$1" | pamdepth 255 | pnmtoplainpnm ;;
  esac
}

# area_mean FULL.ppm W,H: the picture reduced to W x H, each pixel the mean
# of the pixels it covers, each weighted by the part inside, rounded halves
# up (exactly, from the PPM's numbers), as a plain PPM.
area_mean() {
  pnmtoplainpnm "$1" | tr -s ' \n' '\n\n' | awk -v size="$2" '
    NF == 0 { next }
    { t[n++] = $1 }
    END {
      split(size, s, ",")
      W = t[1]; H = t[2]; w = s[1]; h = s[2]
      printf "P3\n%d %d\n255\n", w, h
      # In units of 1/w of a source column and 1/h of a source row, output
      # column x spans [x W, (x + 1) W), source column c [c w, (c + 1) w).
      for (y = 0; y < h; y++)
        for (x = 0; x < w; x++) {
          for (k = 0; k < 3; k++) sum[k] = 0
          for (r = int(y * H / h); r < H && r * h < (y + 1) * H; r++) {
            oy = min((r + 1) * h, (y + 1) * H) - max(r * h, y * H)
            for (c = int(x * W / w); c < W && c * w < (x + 1) * W; c++) {
              ox = min((c + 1) * w, (x + 1) * W) - max(c * w, x * W)
              i = 4 + 3 * (r * W + c)
              for (k = 0; k < 3; k++) sum[k] += t[i + k] * ox * oy
            }
          }
          for (k = 0; k < 3; k++) printf "%d ", int((2 * sum[k] + W * H) / (2 * W * H))
          printf "\n"
        }
    }
    function min(a, b) { return a < b ? a : b }
    function max(a, b) { return a > b ? a : b }'
}

# bits_of FILE.img: bits per pixel as the filter reports them.
bits_of() {
  "$QUARL" info --json "$1" | sed -n 's/.*"bits_per_pixel": \([0-9]*\).*/\1/p'
}

# sanitized: the converter is built with AddressSanitizer. ldd's output is
# taken whole first: under pipefail, `ldd | grep -q` fails now and then,
# when grep stops reading at the match and ldd is killed by SIGPIPE while
# it still writes.
sanitized() {
  local libs
  libs=$(ldd "$QUARL")
  [[ $libs == *libasan* ]]
}

# with_pixel_size SOURCE TARGET WIDTH HEIGHT: SOURCE with header words 5 and
# 6 (micrometres) rewritten.
with_pixel_size() {
  python3 - "$@" <<'PY'
import sys
source, target, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = bytearray(open(source, "rb").read())
data[8:12] = w.to_bytes(2, "big") + h.to_bytes(2, "big")
open(target, "wb").write(bytes(data))
PY
}

size_of() { pamfile "$1" | sed -n 's/.*, \([0-9]*\) by \([0-9]*\) .*/\1 \2/p'; }

# info_is_what_convert_reads FILE JSON: the size, depth and palette that
# `quarl info --json` said of FILE (in JSON) are those of the picture
# convert makes of it.
info_is_what_convert_reads() {
  "$QUARL" convert "$1" again.png 2>/dev/null
  "$QUARL" info --json again.png >again.json
  python3 - "$2" again.json <<'PY' || fail "info $1: not what convert reads"
import json, sys
said, wrote = (json.load(open(f))[0] for f in sys.argv[1:])
sys.exit(any(said[k] != wrote[k] for k in ("width", "height", "bits_per_pixel", "palette")))
PY
}

# no_leftovers DIR: no temporary output file remains.
no_leftovers() {
  if ls -A "${1:-.}" | grep -q '\.quarl-'; then
    ls -la "${1:-.}" >&2
    fail "temporary file left behind"
  fi
}

run_case() {
  local name=$1
  declare -F "case_$name" >/dev/null || fail "no case $name"
  "case_$name"
  echo "ok: $name"
}
