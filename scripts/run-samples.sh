#!/usr/bin/env bash
# The main job on the bundled samples: builds the converter (native
# preset), converts every sample IMG to PNG and back, checks that the round
# trip gives the same file, and prints a table of what it did.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
quarl_need_packages "${QUARL_BASE_PACKAGES[@]}"

echo "== building the filter and the converter (native preset)"
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc 2>/dev/null || echo 2)" --target quarl filter >/dev/null
quarl=build/native/out/quarl

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

field() {  # field NAME JSON: a number from quarl info --json
  sed -n "s/.*\"$1\": \([0-9]*\).*/\1/p" <<<"$2"
}

echo
printf '%-24s %9s %4s %6s %6s %9s %9s  %s\n' sample size bits planes header "IMG bytes" "PNG bytes" "round trip"
status=0
count=0
for img in samples/*.img; do
  name=$(basename "$img" .img)
  info=$("$quarl" info --json "$img")
  png=$work/$name.png
  back=$work/$name.img
  result=identical
  if ! "$quarl" --quiet convert "$img" "$png" 2>"$work/err"; then
    result="FAILED to PNG: $(head -1 "$work/err")"
  elif ! "$quarl" --quiet convert "$png" "$back" 2>"$work/err"; then
    result="FAILED back: $(head -1 "$work/err")"
  elif ! cmp -s "$img" "$back"; then
    "$quarl" --quiet convert "$img" "$work/a.pnm"
    "$quarl" --quiet convert "$back" "$work/b.pnm"
    if cmp -s "$work/a.pnm" "$work/b.pnm"; then result="same pixels, other bytes"; else result=DIFFERENT; fi
  fi
  case $result in identical) ;; *) status=1 ;; esac
  printf '%-24s %9s %4s %6s %6s %9s %9s  %s\n' "$name.img" \
    "$(field width "$info")x$(field height "$info")" "$(field bits_per_pixel "$info")" \
    "$(field planes "$info")" "$(field header_length "$info")w" "$(stat -c %s "$img")" \
    "$( [ -f "$png" ] && stat -c %s "$png" || echo -)" "$result"
  count=$((count + 1))
done
echo
if [ $status -eq 0 ]; then
  echo "$count samples: IMG -> PNG -> IMG gave every file back byte for byte."
else
  echo "some samples did not survive the round trip" >&2
fi
exit $status
