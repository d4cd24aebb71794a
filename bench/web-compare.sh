#!/usr/bin/env bash
# The page's import against the native one: builds the page as shipped
# (scripts/build-web.sh), the same with WebAssembly SIMD (-msimd128, in
# build/wasm-simd/), and the native benchmarks, draws an 8000 x 8000 1-bit
# page, an 8000 x 8000 4-plane picture and a 4000 x 4000 true-colour one,
# and times their import in the page's worker (headless Chromium, through
# the DevTools protocol) and natively, in one run, with the ratios.
#
#   bash bench/web-compare.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

bash scripts/build-web.sh
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
jobs=$(nproc 2>/dev/null || echo 2)
echo "== wasm with SIMD: configure and build"
cmake --preset wasm -B build/wasm-simd -DQUARL_WEB_SIMD=ON >/dev/null
cmake --build build/wasm-simd -j "$jobs"
echo "== native: configure and build"
quarl_need_packages "${QUARL_BASE_PACKAGES[@]}" chromium
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target quarl quarl_bench

dir=build/bench-web
mkdir -p "$dir"
q=build/native/out/quarl
[ -f "$dir/page-1bit-8000.img" ] || $q -q draw page "$dir/page-1bit-8000.img" --size 8000,8000
[ -f "$dir/standard-4planes-8000.img" ] || $q -q draw standard "$dir/standard-4planes-8000.img" --size 8000,8000
[ -f "$dir/rgb-truecolour-4000.img" ] || $q -q draw rgb "$dir/rgb-truecolour-4000.img" --size 4000,4000
node bench/web-compare.mjs --bench build/native/out/quarl_bench \
  --page wasm=build/wasm/out --page wasm-simd=build/wasm-simd/out \
  "$dir/page-1bit-8000.img" "$dir/standard-4planes-8000.img" "$dir/rgb-truecolour-4000.img"
