#!/usr/bin/env bash
# Builds the page (scripts/build-web.sh) and serves it on this computer:
#   bash scripts/serve-web.sh [PORT]      then open http://localhost:PORT/
# Any static server does; this one is Python's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-web.sh
port=${1:-8000}
echo "== serving build/wasm/out/ at http://localhost:$port/ (Ctrl-C stops)"
exec python3 -m http.server --bind 127.0.0.1 "$port" --directory build/wasm/out
