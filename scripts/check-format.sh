#!/usr/bin/env bash
# Checks every C and C++ file git tracks against .clang-format (Debian 12's
# clang-format 14: another version may format some lines otherwise) and
# names the files that differ; `clang-format -i FILE` formats one.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
quarl_need_packages clang-format

mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" 2>/dev/null || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "== format: ${#bad[@]} of ${#files[@]} files differ from .clang-format (clang-format -i to fix):" >&2
  printf '   %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "== format: ${#files[@]} files as .clang-format says"
