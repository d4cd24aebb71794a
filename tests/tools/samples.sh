#!/usr/bin/env bash
# The bundled samples: the generator reproduces them byte for byte, and each
# converts to PNG and back to the same file.
source "$(dirname "$0")/lib.sh"
: "${QUARL_SOURCE_DIR:?}"

case_samples_roundtrip() {
  local samples=$QUARL_SOURCE_DIR/samples
  mkdir again
  bash "$QUARL_SOURCE_DIR/tools/make-samples.sh" "$QUARL" again >/dev/null
  local n=0
  for f in "$samples"/*.img; do
    local name
    name=$(basename "$f")
    cmp "$f" "again/$name" || fail "the generator no longer makes $name"
    "$QUARL" convert "$f" "${name%.img}.png"
    "$QUARL" convert "${name%.img}.png" "$name"
    cmp "$f" "$name" || fail "$name changed on the way through PNG"
    n=$((n + 1))
  done
  [ "$n" -ge 5 ] || fail "only $n samples"
  [ "$(ls again/*.img | wc -l)" -eq "$n" ] || fail "the generator makes other samples than the committed ones"
}

run_case "$1"
