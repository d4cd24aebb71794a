#!/usr/bin/env bash
# Start-up of the converter on a tiny IMG file (16 x 2 pixels, 21 bytes),
# against gemtopnm on the same file and against a C program that does
# nothing (the cost of starting any process here):
#   quarl info tiny.img            quarl convert tiny.img - --to pnm
#   gemtopnm tiny.img > /dev/null  an empty C program
# (the conversion to standard output: replacing a file on ext4 costs
# milliseconds of its own, which are not start-up)
# Rounds interleave the commands (each round times every command with
# hyperfine, one after the other), on one core (taskset -c CPU); the
# figures are the medians over the rounds' medians, the ratios to
# gemtopnm from the same rounds. Also prints the shared objects the
# converter loads and the dynamic loader's own statistics.
#
# Environment: QUARL_BENCH_CPU (the core to pin to, 2), QUARL_BENCH_ROUNDS
# (7), QUARL_BENCH_RUNS (hyperfine runs per command and round, 100),
# QUARL_BENCH_QUARL (the converter to time, else the native build's),
# QUARL_BENCH_BEFORE (another converter to time alongside, for a change's
# before and after; it finds its filter beside itself).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
quarl_need_packages "${QUARL_BASE_PACKAGES[@]}" netpbm hyperfine

quarl=${QUARL_BENCH_QUARL:-}
if [ -z "$quarl" ]; then
  cmake --preset native >/dev/null
  cmake --build --preset native -j 4 --target quarl filter >/dev/null
  quarl=$PWD/build/native/out/quarl
fi
cpu=${QUARL_BENCH_CPU:-2}
rounds=${QUARL_BENCH_ROUNDS:-7}
runs=${QUARL_BENCH_RUNS:-100}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$quarl" --quiet draw page tiny.img --size 16,2
printf 'int main(void) { return 0; }\n' >empty.c
cc -O2 -o empty empty.c
echo "== $(stat -c %s tiny.img)-byte IMG file; $quarl"
echo "== shared objects loaded by quarl info:"
LD_DEBUG=files "$quarl" info tiny.img 2>&1 >/dev/null | sed -n 's/.*file=\([^ ]*\) \[0\];  generating link map/  \1/p'
echo "== dynamic loader:"
LD_DEBUG=statistics "$quarl" info tiny.img 2>&1 >/dev/null | sed -n 's/^ *[0-9]*:[[:space:]]*\(total startup\|number of relocations:\|final number of relocations:\)/  \1/p'

commands=("./empty" "gemtopnm tiny.img" "$quarl info tiny.img" "$quarl convert tiny.img - --to pnm")
# Another build of the converter (QUARL_BENCH_BEFORE), timed in the same
# rounds: a change's before and after, interleaved.
if [ -n "${QUARL_BENCH_BEFORE:-}" ]; then
  commands+=("$QUARL_BENCH_BEFORE info tiny.img" "$QUARL_BENCH_BEFORE convert tiny.img - --to pnm")
fi
for ((r = 1; r <= rounds; r++)); do
  for i in "${!commands[@]}"; do
    taskset -c "$cpu" hyperfine -N -w 10 -r "$runs" --export-json "r$r.$i.json" "${commands[$i]}" >/dev/null 2>&1
  done
done
python3 - "$rounds" "${#commands[@]}" <<'EOF'
import json, statistics, sys
rounds, count = int(sys.argv[1]), int(sys.argv[2])
medians = [[json.load(open(f"r{r}.{i}.json"))["results"][0]["median"] for r in range(1, rounds + 1)] for i in range(count)]
names = [json.load(open(f"r1.{i}.json"))["results"][0]["command"] for i in range(count)]
peer = statistics.median(medians[1])
for name, m in zip(names, medians):
    ratios = [a / b for a, b in zip(m, medians[1])]
    print(f"{statistics.median(m) * 1e3:7.3f} ms  {statistics.median(ratios):5.2f} x gemtopnm  {name}")
EOF
