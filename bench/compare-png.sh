#!/usr/bin/env bash
# IMG to PNG: quarl against `gemtopnm | pnmtopng` (1 bit, 4 planes) and
# FFmpeg (8 planes; it reads the eight-word-header file), and at 24 bits,
# where no peer reads the file, against FFmpeg and pnmtopng turning
# quarl's PPM of the picture into PNG (the PNG half alone) and against
# quarl's own IMG to PPM, on 8000 x 8000 pages at 1, 4, 8 and 24 bits;
# then pictures nearer to real ones (ImageMagick's plasma, grey at 8
# planes and in colour at 24 bits), where only the sizes and the time
# against "before" count. Rounds are interleaved (every
# command once per round, every other round in the opposite order, medians
# over the rounds); every command but the
# one marked "all cores" runs pinned to one core (taskset -c), and that one
# shows what the compression threads give (indicative only where other
# work shares the machine). The PNG files' sizes are listed, and every PNG
# is checked first: the IMG file's pixels, and pngcheck takes it.
#
# Environment: QUARL_BENCH_SIZE (pixels per side, 8000), QUARL_BENCH_RUNS
# (rounds, 7), QUARL_BENCH_CORE (the core to pin to, 2), QUARL_BENCH_BEFORE
# (another quarl binary, e.g. a build of an earlier commit, timed side by
# side as "before"), QUARL_BENCH_REAL_SIZE (pixels per side of the plasma
# pictures, 3000; 0 leaves them out). The 24-bit picture is written
# again with each path of the row filters forced (QUARL_PNG_SIMD, and
# QUARL_ROW_KERNELS for the byte order on the scalar line; the fastest,
# AVX2 where the CPU has it, is the plain "quarl" line).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
quarl_need_packages "${QUARL_BASE_PACKAGES[@]}" libdeflate-dev netpbm ffmpeg python3-pil util-linux imagemagick pngcheck

cmake --preset native >/dev/null
cmake --build --preset native -j 4 --target quarl filter >/dev/null
quarl=$PWD/build/native/out/quarl
before=${QUARL_BENCH_BEFORE:-}
size=${QUARL_BENCH_SIZE:-8000}
runs=${QUARL_BENCH_RUNS:-7}
core=${QUARL_BENCH_CORE:-2}
real=${QUARL_BENCH_REAL_SIZE:-3000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "== pictures: $size x $size at 1 bit, 4 planes, 8 planes and 24 bits"
"$quarl" --quiet draw page page.img --size "$size,$size"
"$quarl" --quiet draw eightword four.img --size "$size,$size"
"$quarl" --quiet draw grey grey9.img --size "$size,$size"
# FFmpeg refuses the nine-word header: the same file with the eight-word
# one (words 1 and 2 header length 8, words 3 to 8, the data after word 9).
{ printf '\000\001\000\010'; head -c 16 grey9.img | tail -c 12; tail -c +19 grey9.img; } >grey.img
"$quarl" --quiet draw rgb rgb.img --size "$size,$size"
pictures="page four grey rgb"
if [ "$real" -gt 0 ]; then
  echo "== plasma pictures: $real x $real, grey at 8 planes and colour at 24 bits"
  convert -seed 7 -size "${real}x$real" plasma:fractal -blur 0x1 plasma.png
  convert plasma.png -colorspace Gray -depth 8 plasma-grey.png
  "$quarl" --quiet convert plasma-grey.png plasmagrey.img --depth 8
  "$quarl" --quiet convert plasma.png plasmargb.img --depth 24
  pictures="$pictures plasmagrey plasmargb"
fi

echo "== checking the pixels"
same() {
  /usr/bin/python3 - "$@" <<'PY' || exit 1
import sys
from PIL import Image
a, b = (Image.open(p).convert("RGB") for p in sys.argv[1:3])
if a.size != b.size or a.tobytes() != b.tobytes():
    sys.exit(f"pixels differ: {sys.argv[1]} {sys.argv[2]}")
PY
}
for p in $pictures; do
  "$quarl" --quiet convert $p.img $p.ppm
  "$quarl" --quiet convert $p.img $p.png
  same $p.ppm $p.png
  pngcheck -q $p.png >/dev/null || { echo "pngcheck refuses $p.png" >&2; exit 1; }
done
gemtopnm page.img | pnmtopng >peer-page.png 2>/dev/null
same page.png peer-page.png
gemtopnm four.img | pamdepth 255 | pnmtopng >peer-four.png 2>/dev/null
same four.png peer-four.png
ffmpeg -v error -y -i grey.img ffmpeg-grey.png
ffmpeg -v error -y -i rgb.ppm ffmpeg-rgb.png
same rgb.ppm ffmpeg-rgb.png
pnmtopng rgb.ppm >peer-rgb.png 2>/dev/null
echo "  quarl's PNG files hold the IMG files' pixels (and gemtopnm's at 1 bit and 4 planes), pngcheck takes them"

pin="taskset -c $core"
q="$quarl --quiet convert"
cmds=(
  "1 bit, quarl\t$pin $q page.img out.png"
  "1 bit, quarl, all cores\t$q page.img out.png"
  "1 bit, gemtopnm | pnmtopng\t$pin sh -c 'gemtopnm page.img | pnmtopng > peer.png'"
  "4 planes, quarl\t$pin $q four.img out.png"
  "4 planes, quarl, all cores\t$q four.img out.png"
  "4 planes, gemtopnm | pnmtopng\t$pin sh -c 'gemtopnm four.img | pnmtopng > peer.png'"
  "8 planes, quarl\t$pin $q grey.img out.png"
  "8 planes, quarl, all cores\t$q grey.img out.png"
  "8 planes, ffmpeg\t$pin ffmpeg -v error -y -threads 1 -i grey.img ffmpeg.png"
  "24 bits, quarl\t$pin $q rgb.img out.png"
  "24 bits, quarl, all cores\t$q rgb.img out.png"
  "24 bits, quarl to PPM\t$pin $q rgb.img out.ppm"
  "24 bits, quarl, scalar rows\t$pin env QUARL_PNG_SIMD=scalar QUARL_ROW_KERNELS=scalar $q rgb.img out.png"
  "24 bits, quarl, SSE2 rows\t$pin env QUARL_PNG_SIMD=sse2 $q rgb.img out.png"
  "24 bits, ffmpeg\t$pin ffmpeg -v error -y -threads 1 -i rgb.ppm ffmpeg.png"
  "24 bits, pnmtopng\t$pin sh -c 'pnmtopng rgb.ppm > peer.png'"
)
if [ "$real" -gt 0 ]; then
  cmds+=("plasma 8 planes, quarl\t$pin $q plasmagrey.img out.png"
         "plasma 24 bits, quarl\t$pin $q plasmargb.img out.png")
fi
if [ -n "$before" ]; then
  b="$before --quiet convert"
  cmds+=("1 bit, before\t$pin $b page.img old.png" "4 planes, before\t$pin $b four.img old.png"
         "8 planes, before\t$pin $b grey.img old.png" "24 bits, before\t$pin $b rgb.img old.png")
  if [ "$real" -gt 0 ]; then
    cmds+=("plasma 8 planes, before\t$pin $b plasmagrey.img old.png"
           "plasma 24 bits, before\t$pin $b plasmargb.img old.png")
  fi
  for p in $pictures; do
    $b $p.img before-$p.png
  done
fi

echo "== timing: $runs interleaved rounds"
printf '%b\n' "${cmds[@]}" >commands.txt
/usr/bin/python3 - "$runs" <<'PY'
import statistics, subprocess, sys, time
runs = int(sys.argv[1])
cmds = [line.rstrip("\n").split("\t", 1) for line in open("commands.txt")]
times = {name: [] for name, _ in cmds}
# Every other round in the opposite order: a command's place in the round
# (after which command, which file it replaces) moves its time by a few
# milliseconds, which showed as a 15 % gap between two copies of the same
# binary at 1 bit.
for round in range(runs):
    for name, cmd in (cmds if round % 2 == 0 else cmds[::-1]):
        start = time.perf_counter()
        subprocess.run(cmd, shell=True, check=True)
        times[name].append(time.perf_counter() - start)
median = {name: statistics.median(t) for name, t in times.items()}
print(f"{'command':34} {'median ms':>10}")
for name, _ in cmds:
    print(f"{name:34} {median[name] * 1000:10.1f}")
print()
for depth, peer in (("1 bit", "gemtopnm | pnmtopng"), ("4 planes", "gemtopnm | pnmtopng"),
                    ("8 planes", "ffmpeg"), ("24 bits", "ffmpeg"), ("24 bits", "pnmtopng"),
                    ("24 bits", "quarl to PPM"), ("1 bit", "before"), ("4 planes", "before"),
                    ("8 planes", "before"), ("24 bits", "before"), ("plasma 8 planes", "before"),
                    ("plasma 24 bits", "before")):
    mine, theirs = median.get(f"{depth}, quarl"), median.get(f"{depth}, {peer}")
    if mine is None or theirs is None:
        continue
    line = f"{depth:15} {peer:20} {theirs / mine:6.2f} x quarl on one core"
    allcores = median.get(f"{depth}, quarl, all cores")
    if allcores is not None:
        line += f", {theirs / allcores:6.2f} x on all cores"
    print(line)
PY

echo
echo "== PNG sizes (bytes)"
for p in $pictures; do
  line="  $p: quarl $(stat -c %s $p.png)"
  [ -f before-$p.png ] && line="$line, before $(stat -c %s before-$p.png)"
  [ -f peer-$p.png ] && line="$line, pnmtopng $(stat -c %s peer-$p.png)"
  [ -f ffmpeg-$p.png ] && line="$line, ffmpeg $(stat -c %s ffmpeg-$p.png)"
  echo "$line"
done
