#!/usr/bin/env bash
# Makes the bundled samples in samples/ (or the folder given) from the
# converter's own test pictures, so that they can be made again and checked:
#   make-samples.sh QUARL [DIR]
set -euo pipefail
quarl=${1:?usage: make-samples.sh QUARL [DIR]}
dir=${2:-$(dirname "$0")/../samples}
mkdir -p "$dir"
# name       picture    size
while read -r name picture size; do
  "$quarl" --quiet draw "$picture" "$dir/$name.img" --size "$size"
  echo "$dir/$name.img"
done <<'LIST'
text-1bit        text       320,200
page-1bit        page       640,480
bands-4planes    bands      160,120
standard-4planes standard   128,96
eightword-4planes eightword 128,96
grey16-4planes   grey16     128,96
grey-8planes     grey       128,96
rgb-truecolour   rgb        96,64
LIST
