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

# bits_of FILE.img: bits per pixel as the filter reports them.
bits_of() {
  "$QUARL" info --json "$1" | sed -n 's/.*"bits_per_pixel": \([0-9]*\).*/\1/p'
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
