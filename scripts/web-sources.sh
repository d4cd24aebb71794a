#!/usr/bin/env bash
# Fetches the sources of the libraries that the browser build compiles with
# emscripten: zlib and libpng (the converter reads and writes PNG through
# libpng there; natively it writes PNG with libdeflate on several threads,
# which the page has not), libjpeg-turbo, giflib, libwebp and libtiff (the
# converter's JPEG, GIF, WebP and TIFF readers), from Debian's source
# archive with Debian's patches applied, into build/wasm-sources/, one
# folder per source package. apt-get runs with a sources list and state of its
# own there, so nothing of the system's apt configuration changes and no
# root is needed. Does nothing when the sources are already there.
#
#   bash scripts/web-sources.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build/wasm-sources}
packages=(zlib libpng1.6 libjpeg-turbo giflib libwebp tiff)
stamp="$dir/.fetched"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${packages[*]}" ]; then
  exit 0
fi

for tool in apt-get dpkg-source; do
  command -v "$tool" >/dev/null || { echo "web-sources: $tool not found (Debian's apt and dpkg-dev)" >&2; exit 1; }
done

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
apt="$dir/apt"
rm -rf "$apt"
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
# The release the machine runs, from its os-release.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
echo "deb-src http://deb.debian.org/debian $codename main" >"$apt/sources.list"
options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/none"
         -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
         -o "APT::Sandbox::User=$(id -un)" -o "Debug::NoLocking=1")
echo "== web sources: ${packages[*]} from Debian $codename"
apt-get "${options[@]}" -qq update
(cd "$dir" && for p in "${packages[@]}"; do rm -rf "./$p"-*; done && rm -rf ./*.dsc ./*.tar.* ./*.asc &&
  apt-get "${options[@]}" -qq source "${packages[@]}" >/dev/null)
rm -rf "$apt" "$dir"/*.dsc "$dir"/*.tar.* "$dir"/*.asc
# One folder name per package, whatever version came.
for p in "${packages[@]}"; do
  found=$(find "$dir" -maxdepth 1 -type d -name "$p-*" | head -n1)
  [ -n "$found" ] || { echo "web-sources: $p was not unpacked" >&2; exit 1; }
  rm -rf "$dir/$p"
  mv "$found" "$dir/$p"
done
echo "${packages[*]}" >"$stamp"
