#!/usr/bin/env bash
# The page in a real browser: builds the WebAssembly module and the page
# (scripts/build-web.sh) and the native converter the tests compare with,
# then runs web/test/ in headless Chromium, which opens the page from a
# local static server. When emscripten, Chromium or Node.js is missing and
# cannot be installed, says what is missing and skips, with exit code 0.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

started=$(date +%s)
skip() {
  echo "==================================================================" >&2
  echo "== web: SKIPPED, the page was NOT tested: $*" >&2
  echo "==================================================================" >&2
  exit 0
}

command -v node >/dev/null || skip "node (Node.js 18 or later) not found"
[ "$(node -p 'process.versions.node.split(".")[0]')" -ge 18 ] || skip "Node.js $(node --version) is older than 18"

set +e
bash scripts/build-web.sh
built=$?
set -e
[ $built -eq 3 ] && skip "cannot install ${QUARL_WEB_PACKAGES[*]} or fetch the picture libraries' sources"
[ $built -eq 0 ] || exit $built

quarl_need_packages "${QUARL_BROWSER_PACKAGES[@]}" || skip "cannot install ${QUARL_BROWSER_PACKAGES[*]}"
command -v chromium >/dev/null || skip "chromium not found"

# The converter whose files the page's must equal.
if [ ! -x build/native/out/quarl ] || [ ! -f build/native/out/QUARL.flt ]; then
  quarl_need_packages "${QUARL_BASE_PACKAGES[@]}"
  echo "== web: the native converter"
  cmake --preset native >/dev/null
  cmake --build --preset native -j "$(nproc 2>/dev/null || echo 2)" --target quarl
fi

echo "== web: the page in headless Chromium"
status=0
QUARL_NATIVE="$PWD/build/native/out/quarl" QUARL_WEB_DIR="$PWD/build/wasm/out" \
  node --test --test-reporter=spec web/test/page.test.mjs || status=1
echo "== web: $(( $(date +%s) - started )) s"
exit $status
