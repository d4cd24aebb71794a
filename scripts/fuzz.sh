#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address and undefined-behaviour
# sanitizers) and runs each for a fixed number of executions from its seed
# corpus, in two lanes side by side: the filter's import alone, and the
# filter's export followed by the converter's targets (its PNG, netpbm and
# IMG reading and draw's sizes, through its command line) and the
# gdk-pixbuf loader's incremental path (when gdk-pixbuf is there to build
# it against) and libquarl's reader (its C API over memory and callbacks,
# every row in each format) and the Qt image plugin (QImageReader and
# QImageWriter with random options, when Qt is found). New inputs go to
# a temporary folder; crashes to fuzz/crashes/<target>/, where the normal
# tests replay them.
#
# The seeds (fuzz/corpus/, made by fuzz/make_corpus.py and
# fuzz/make_converter_corpus.py) already reach every record kind, layout,
# header form, host setup and input form; the executions mutate them. The
# converter's, the loader's and the reader's targets run with a tighter memory limit: a
# small input must not make them take more than a few rows, and their kept
# crash inputs run again under those limits. Longer runs:
# QUARL_FUZZ_RUNS_<TARGET> (IMPORT, IMG_VARIANT, EXPORT, CONVERT_PNG, CONVERT_PNM,
# CONVERT_IMG, CONVERT_JPEG, CONVERT_GIF, CONVERT_BMP, CONVERT_TIFF, CONVERT_WEBP, DRAW, GDK_PIXBUF, READER, QT,
# FILE_LIST), or -1 for no limit together with
# QUARL_FUZZ_SECONDS.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
quarl_need_packages clang libclang-rt-14-dev "${QUARL_BASE_PACKAGES[@]}"

seconds=${QUARL_FUZZ_SECONDS:-0}
runs_of() {  # the executions of target $1, default $2
  local var=QUARL_FUZZ_RUNS_${1^^}
  echo "${!var:-$2}"
}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc 2>/dev/null || echo 2)"

out=build/fuzz/out
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# run_target TARGET RUNS [LIBFUZZER OPTIONS...] -- CORPUS...
run_target() {
  local target=$1 runs=$2; shift 2
  local options=(-max_total_time="$seconds")
  while [ "$1" != "--" ]; do options+=("$1"); shift; done
  shift
  mkdir -p "$work/$target" "fuzz/crashes/$target"
  local rc=0
  "$out/fuzz_$target" -runs="$runs" -seed=1 -max_len=4096 -timeout=10 \
    -artifact_prefix="fuzz/crashes/$target/" -print_final_stats=1 "${options[@]}" \
    "$work/$target" "$@" >"$work/$target.log" 2>&1 || rc=$?
  echo "$rc" >"$work/$target.rc"
}
report() {
  local target=$1 rc
  rc=$(cat "$work/$target.rc" 2>/dev/null || echo "not run")
  if [ "$rc" != 0 ]; then
    echo "== fuzz_$target FAILED (exit $rc)"
    tail -40 "$work/$target.log"
    return 1
  fi
  echo "== fuzz_$target: $(grep -E '^Done ' "$work/$target.log" | tail -1)"
  grep -E '^#[0-9]+.*DONE' "$work/$target.log" | tail -1 | sed -E 's/^/   /'
}

filter_limits=(-rss_limit_mb=4096 -malloc_limit_mb=4096)
# The converter prints a line for every file it refuses: quiet, but the
# sanitizers' and libFuzzer's reports still come through.
# Each also stops after QUARL_FUZZ_SECONDS, or 20 s, whichever comes first,
# so that the step stays within about two and a half minutes.
converter_limits=(-rss_limit_mb=2048 -malloc_limit_mb=1024 -close_fd_mask=3)
[ "$seconds" -eq 0 ] && converter_limits+=(-max_total_time=20)
converter_targets=(convert_png convert_pnm convert_img convert_jpeg convert_gif convert_bmp convert_tiff convert_webp
                   draw reader file_list)
declare -A converter_runs=([convert_png]=6000 [convert_pnm]=6000 [convert_img]=3000 [convert_jpeg]=3000
                           [convert_gif]=3000 [convert_bmp]=3000 [convert_tiff]=3000 [convert_webp]=3000
                           [draw]=1500 [gdk_pixbuf]=20000 [reader]=4000 [qt]=10000 [file_list]=20000)
if [ -x "$out/fuzz_gdk_pixbuf" ]; then
  converter_targets+=(gdk_pixbuf)
else
  echo "== fuzz_gdk_pixbuf was not built (no gdk-pixbuf-2.0 found by pkg-config): not run"
fi
if [ -x "$out/fuzz_qt" ]; then
  converter_targets+=(qt)
else
  echo "== fuzz_qt was not built (no Qt 6 or Qt 5 found by CMake): not run"
fi
# The seeds of a target: its corpus folder; the Qt plugin's are the samples,
# the header variants and the loader's files (cut, claiming large pages).
seeds_of() {
  case $1 in
  qt) echo samples tests/variants/fixtures fuzz/corpus/gdk_pixbuf ;;
  *) echo "fuzz/corpus/$1" ;;
  esac
}

echo "== fuzz_import: $(runs_of import 300000) executions, then fuzz_img_variant: $(runs_of img_variant 1000000); fuzz_export: $(runs_of export 60000)," \
     "$(for t in "${converter_targets[@]}"; do printf 'fuzz_%s: %s, ' "$t" "$(runs_of "$t" "${converter_runs[$t]}")"; done)side by side"
start=$SECONDS
(
  run_target import "$(runs_of import 300000)" "${filter_limits[@]}" -- fuzz/corpus/import samples
  # The header-variant reader and its file view, seeded with the variant
  # files of tests/variants/fixtures; short, as it runs no filter.
  run_target img_variant "$(runs_of img_variant 1000000)" "${converter_limits[@]}" -- tests/variants/fixtures \
    fuzz/crashes/img_variant
) &
lane_import=$!
(
  run_target export "$(runs_of export 60000)" "${filter_limits[@]}" -- fuzz/corpus/export
  for t in "${converter_targets[@]}"; do
    # shellcheck disable=SC2046
    run_target "$t" "$(runs_of "$t" "${converter_runs[$t]}")" "${converter_limits[@]}" -- $(seeds_of "$t") \
      "fuzz/crashes/$t"
  done
) &
lane_rest=$!
wait $lane_import || true
wait $lane_rest || true
status=0
for t in import img_variant export "${converter_targets[@]}"; do
  report "$t" || status=1
done
echo "== fuzzing took $((SECONDS - start)) s"
exit $status
