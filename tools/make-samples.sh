#!/usr/bin/env bash
# Makes the bundled samples: test pictures drawn by quarl and exported
# through the filter. Usage: make-samples.sh QUARL [DIR] (DIR: samples/).
set -euo pipefail
quarl=${1:?usage: make-samples.sh QUARL [DIR]}
dir=${2:-$(dirname "$0")/../samples}
mkdir -p "$dir"

# name                     picture    size     what it shows
samples=(
  "mono-text              text       320,200  1 plane, eight-word header"
  "mono-page              page       640,480  1 plane: solid blocks, halftone, blank rows"
  "colours-eightword      eightword  128,96   4 planes, eight-word header"
  "colours-standard       standard   128,96   4 planes, colour mode 2 (standard colours)"
  "grey16                 grey16     128,96   4 planes, colour mode 1 (grey ramp)"
  "grey-gradient          grey       128,96   8 planes"
  "grey-odd               grey       61,37    8 planes, width not a multiple of 8"
  "truecolour             rgb        96,64    24 bits, one plane of 3-byte pixels"
  "truecolour-odd         rgb        33,17    24 bits, odd width"
  "bands-replicated       bands      160,120  4 planes, vertical replication records"
)
for row in "${samples[@]}"; do
  read -r name picture size _ <<<"$row"
  "$quarl" --quiet draw "$picture" "$dir/$name.img" --size "$size"
  echo "$dir/$name.img"
done
