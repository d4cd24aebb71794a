#!/usr/bin/env bash
# Checks the C and C++ files' format, then builds every configuration and
# runs all tests: the 32-bit product ABI,
# the native 64-bit build and the sanitizer build, then the fuzz targets,
# then the Windows DLL under Wine and the page in headless Chromium (each
# skipped, loudly, when its tools cannot be had).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

quarl_need_packages "${QUARL_BASE_PACKAGES[@]}" g++-multilib

jobs=$(nproc 2>/dev/null || echo 2)
status=0
bash scripts/check-format.sh || status=1
for preset in i386 native asan; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  if ! ctest --preset "$preset" -j "$jobs"; then
    status=1
  fi
done

bash scripts/test-hosts.sh || status=1  # the gdk-pixbuf loader and the Pillow plugin
bash scripts/test-install.sh || status=1  # the staged install and the Debian package
echo "== fuzz targets"
bash scripts/fuzz.sh || status=1

bash scripts/test-win32.sh || status=1

bash scripts/test-web.sh || status=1

exit $status
