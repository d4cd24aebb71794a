#!/usr/bin/env bash
# The gdk-pixbuf loader through gdk-pixbuf itself: each picture loaded as
# IMG through the built loader and as PNG (the converter's PNG of the same
# picture) through gdk-pixbuf's own loader, whole (gdk_pixbuf_new_from_file),
# incrementally (GdkPixbufLoader, as image viewers read files) and as a
# 256-pixel thumbnail (gdk_pixbuf_new_from_file_at_scale), one load per
# process as a program that opens one file does, pinned to one core, the
# commands interleaved round by round; prints the median milliseconds of
# each and the ratio IMG / PNG. For the loads at full size, the same rounds
# time their floor too: a pixbuf of the picture's size allocated and
# filled once (one memset), the page faults of fresh memory that every
# loader pays, the PNG's too; "floor/png" is the least ratio a loader
# could reach.
#
#   bash bench/loader-compare.sh [OTHER_MODULE]
#
# With OTHER_MODULE (another build's libpixbufloader-gemimg.so, beside its
# own QUARL.flt) the IMG loads are timed through both loaders instead, and
# the ratio is this build's / the other's.
#
# Pictures (bench/, drawn by quarl draw): a 8000 x 8000 page at 1 bit,
# 4000 x 4000 bands at 4 planes and a grey gradient at 8 planes, 3000 x 3000
# true colour. Environment: QUARL_BENCH_ROUNDS (15), QUARL_BENCH_CPU (the
# core to pin to, 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/deps.sh
quarl_need_packages "${QUARL_BASE_PACKAGES[@]}" "${QUARL_HOSTS_PACKAGES[@]}"

cmake --preset native >/dev/null
cmake --build --preset native -j 4 --target pixbufloader-gemimg quarl >/dev/null
out=$root/build/native/out
module=$out/libpixbufloader-gemimg.so
other=${1:-}
[ -z "$other" ] || [ -f "$other" ] || { echo "loader-compare: no module $other" >&2; exit 2; }
rounds=${QUARL_BENCH_ROUNDS:-15}
cpu=${QUARL_BENCH_CPU:-2}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/load" bench/gdk_pixbuf_load.c $(pkg-config --cflags --libs gdk-pixbuf-2.0)
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
"$query" "$module" >"$work/this.cache"
[ -z "$other" ] || "$query" "$(realpath "$other")" >"$work/other.cache"
# The IMG type, which Debian's gdk-pixbuf sniffs files by.
mkdir -p "$work/data/mime/packages"
cp tools/gdk-pixbuf/quarl-gemimg.xml "$work/data/mime/packages/"
update-mime-database "$work/data/mime" >/dev/null 2>&1
export XDG_DATA_HOME=$work/data

for p in "page 8000,8000" "bands 4000,4000" "grey 4000,4000" "rgb 3000,3000"; do
  set -- $p
  "$out/quarl" -q draw "$1" "$work/$1.img" --size "$2"
  "$out/quarl" -q convert "$work/$1.img" "$work/$1.png"
done

# time CACHE FILE MODE: one load in a fresh process.
time_one() { GDK_PIXBUF_MODULE_FILE=$1 taskset -c "$cpu" "$work/load" "$2" 1 "$3"; }

printf '%-8s %-12s %13s %13s %8s %13s %9s\n' picture load "$([ -n "$other" ] && echo "other img" || echo png)" img ratio \
  floor "floor/$([ -n "$other" ] && echo other || echo png)"
for name in page bands grey rgb; do
  for mode in whole incremental thumbnail; do
    a=() b=() f=()
    for _ in $(seq "$rounds"); do
      if [ -n "$other" ]; then
        a+=("$(time_one "$work/other.cache" "$work/$name.img" "$mode")")
      else
        a+=("$(time_one "$work/this.cache" "$work/$name.png" "$mode")")
      fi
      b+=("$(time_one "$work/this.cache" "$work/$name.img" "$mode")")
      [ "$mode" = thumbnail ] || f+=("$(time_one "$work/this.cache" "$work/$name.png" fill)")
    done
    python3 - "$name" "$mode" "${a[*]}" "${b[*]}" "${f[*]:-}" <<'PY'
import statistics, sys
name, mode, a, b, f = sys.argv[1:]
a = statistics.median(map(float, a.split()))
b = statistics.median(map(float, b.split()))
floor = "%10.2f ms %9.3f" % (statistics.median(map(float, f.split())), statistics.median(map(float, f.split())) / a) if f else "%13s %9s" % ("-", "-")
print("%-8s %-12s %10.2f ms %10.2f ms %8.3f %s" % (name, mode, a, b, b / a, floor))
PY
  done
done
