#!/usr/bin/env bash
# The Windows configuration: builds QUARL.flt as a 32-bit Windows DLL with
# MinGW-w64 and runs the test suite under Wine, in a fresh Wine prefix that
# is removed afterwards. When the cross compiler or Wine is missing and
# cannot be installed, says what is missing and skips, with exit code 0.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

# Seconds per step, printed at the end: the package install is what a
# fresh machine pays once, on top of the build and the tests.
started=$(date +%s)
mark=$started
timings=()
step_done() {
  local now
  now=$(date +%s)
  timings+=("$1 $(( now - mark )) s")
  mark=$now
}
skip() {
  echo "==================================================================" >&2
  echo "== win32: SKIPPED, the Windows build was NOT tested: $*" >&2
  echo "==================================================================" >&2
  exit 0
}

if ! quarl_need_architecture i386 ||
   ! quarl_need_packages cmake ninja-build googletest "${QUARL_WIN32_PACKAGES[@]}"; then
  skip "cannot install ${QUARL_WIN32_PACKAGES[*]}"
fi
for tool in i686-w64-mingw32-g++-posix i686-w64-mingw32-windres i686-w64-mingw32-objdump wine wineserver; do
  command -v "$tool" >/dev/null || skip "$tool not found"
done
step_done packages

jobs=$(nproc 2>/dev/null || echo 2)
echo "== win32: configure and build"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
step_done build

echo "== win32: export table of QUARL.flt, and the DLLs it imports from"
i686-w64-mingw32-objdump -p build/win32/out/QUARL.flt |
  sed -n -e '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' -e 's/^[[:space:]]*DLL Name: /  imports /p'

# One Wine prefix for this run, and the wineserver's socket folder (under
# TMPDIR) beside it, both removed at the end. A persistent wineserver,
# started before the first program, keeps every test from waiting for the
# server to linger out; the prefix is made up front with the standard
# streams closed, so the services it starts hold no pipe of ctest's open.
work=$(mktemp -d)
export WINEPREFIX="$work/pfx" TMPDIR="$work" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
stop_wine() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop_wine EXIT
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot -i </dev/null >/dev/null 2>&1
step_done "wine prefix"

# A test under Wine spends much of its time waiting on the wineserver, not
# on a core: more tests at once than cores finish sooner (138 tests on two
# cores: about 6 s with -j 2, under 5 s with -j 8).
echo "== win32: tests under Wine"
status=0
# Wine 8 now and then dies with SIGSEGV as a test program exits, after the
# program has reported its tests passed (about one run of the suite in four,
# a different test each time, unit tests that load nothing included). A
# failed test is run once more; a fault of ours fails both times.
ctest --preset win32 -j $(( jobs * 4 )) --repeat until-pass:2 || status=1
step_done tests
printf -v summary '%s, ' "${timings[@]}"
echo "== win32: ${summary}total $(( $(date +%s) - started )) s"
exit $status
