#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address and undefined-behaviour
# sanitizers) and runs each for a fixed number of executions from its seed
# corpus. New inputs go to a temporary folder; crashes to fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
quarl_need_packages clang libclang-rt-14-dev

runs_import=${QUARL_FUZZ_RUNS_IMPORT:-300000}
runs_export=${QUARL_FUZZ_RUNS_EXPORT:-30000}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc 2>/dev/null || echo 2)"

out=build/fuzz/out
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
run_target() {
  local target=$1 runs=$2; shift 2
  mkdir -p "$work/$target" "fuzz/crashes/$target"
  echo "== fuzz_$target: $runs executions"
  if ! "$out/fuzz_$target" -runs="$runs" -seed=1 -max_len=4096 -timeout=10 -rss_limit_mb=4096 \
       -malloc_limit_mb=4096 -artifact_prefix="fuzz/crashes/$target/" -print_final_stats=1 \
       "$work/$target" "$@" 2>"$work/$target.log"; then
    tail -40 "$work/$target.log"
    status=1
  else
    grep -E '^(Done|stat::number_of_executed_units|#[0-9]+.*DONE)' "$work/$target.log" | tail -2
  fi
}
ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 run_target import "$runs_import" fuzz/corpus/import samples
ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 run_target export "$runs_export" fuzz/corpus/export
exit $status
