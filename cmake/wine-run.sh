#!/usr/bin/env bash
# The emulator of the Windows build (CMAKE_CROSSCOMPILING_EMULATOR): runs a
# Windows program under Wine. The program's C runtime ends its lines with
# CRLF; the CR is dropped from standard output so that gtest's test list
# (read by gtest_discover_tests) and the test logs read as on Linux.
set -o pipefail
: "${WINEDEBUG:=-all}"
: "${WINEDLLOVERRIDES:=mscoree,mshtml=}"
export WINEDEBUG WINEDLLOVERRIDES
wine "$@" | tr -d '\r'
