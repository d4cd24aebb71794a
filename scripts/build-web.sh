#!/usr/bin/env bash
# Builds the page: the filter, the reference host and the converter compiled
# to WebAssembly with emscripten (zlib and libpng from Debian's sources), and
# the page's own files, into build/wasm/out/. Installs emscripten when run
# as root. Exit status 3 when emscripten or the sources cannot be had, so
# that the test step can tell a missing tool from a failed build.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

if ! quarl_need_packages "${QUARL_WEB_PACKAGES[@]}"; then
  exit 3
fi
command -v emcc >/dev/null || { echo "build-web: emcc not found" >&2; exit 3; }
bash scripts/web-sources.sh || exit 3

# Debian's emscripten runs its JavaScript tools with node, which finds
# Debian's node modules (acorn) only through NODE_PATH.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
jobs=$(nproc 2>/dev/null || echo 2)
echo "== wasm: configure and build"
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "$jobs"
# The sample picture the page offers to try (its "Try a sample page"
# button), beside the page.
mkdir -p build/wasm/out/samples
cp samples/page-1bit.img build/wasm/out/samples/
