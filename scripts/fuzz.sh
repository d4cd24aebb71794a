#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address and undefined-behaviour
# sanitizers) and runs each for a fixed number of executions from its seed
# corpus, the two targets side by side. New inputs go to a temporary folder;
# crashes to fuzz/crashes/, where the host tests replay them.
#
# The seeds (fuzz/corpus/, made by fuzz/make_corpus.py) already reach every
# record kind, layout, header form and host setup; the executions mutate
# them. Longer runs: QUARL_FUZZ_RUNS_IMPORT / QUARL_FUZZ_RUNS_EXPORT, or -1
# for no limit together with QUARL_FUZZ_SECONDS.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
quarl_need_packages clang libclang-rt-14-dev

runs_import=${QUARL_FUZZ_RUNS_IMPORT:-300000}
runs_export=${QUARL_FUZZ_RUNS_EXPORT:-60000}
seconds=${QUARL_FUZZ_SECONDS:-0}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc 2>/dev/null || echo 2)"

out=build/fuzz/out
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_target() {
  local target=$1 runs=$2; shift 2
  mkdir -p "$work/$target" "fuzz/crashes/$target"
  "$out/fuzz_$target" -runs="$runs" -max_total_time="$seconds" -seed=1 -max_len=4096 -timeout=10 \
    -rss_limit_mb=4096 -malloc_limit_mb=4096 -artifact_prefix="fuzz/crashes/$target/" \
    -print_final_stats=1 "$work/$target" "$@" >"$work/$target.log" 2>&1
}
report() {
  local target=$1 rc=$2
  if [ "$rc" -ne 0 ]; then
    echo "== fuzz_$target FAILED (exit $rc)"
    tail -40 "$work/$target.log"
    return 1
  fi
  echo "== fuzz_$target: $(grep -E '^Done ' "$work/$target.log" | tail -1)"
  grep -E '^#[0-9]+.*DONE' "$work/$target.log" | tail -1 | sed -E 's/^/   /'
}

echo "== fuzz_import: $runs_import executions, fuzz_export: $runs_export executions"
start=$SECONDS
run_target import "$runs_import" fuzz/corpus/import samples & pid_import=$!
run_target export "$runs_export" fuzz/corpus/export & pid_export=$!
rc_import=0; wait $pid_import || rc_import=$?
rc_export=0; wait $pid_export || rc_export=$?
status=0
report import $rc_import || status=1
report export $rc_export || status=1
echo "== fuzzing took $((SECONDS - start)) s"
exit $status
