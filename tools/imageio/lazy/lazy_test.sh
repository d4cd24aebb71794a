#!/usr/bin/env bash
# The picture libraries of libraries.def, loaded when their format is used:
#   bash lazy_test.sh OUT_DIR
# - the converter and the gdk-pixbuf loader (when built) link none of them
#   (no NEEDED entry) and neither import nor export any of their functions;
# - `quarl info` on an IMG file loads none of them, each format loads its
#   own;
# - each library said absent (QUARL_TEST_ABSENT_LIBRARIES) makes reading
#   or writing its format fail with one line naming the library and its
#   package, exit status 1, no output file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(cd "$1" && pwd)
quarl=$out/quarl
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

sed -n 's/^QUARL_LAZY_LIBRARY([A-Za-z]*, "\([^"]*\)".*/\1/p' "$here/libraries.def" >sonames.txt
sed -n 's/^QUARL_LAZY_FUNCTION([A-Za-z]*, \([A-Za-z0-9_]*\)).*/\1/p' "$here/libraries.def" | sort -u >functions.txt
[ "$(wc -l <sonames.txt)" -ge 8 ] && [ "$(wc -l <functions.txt)" -ge 70 ] || fail "libraries.def was not read"

for binary in "$quarl" "$out/libpixbufloader-gemimg.so"; do
  [ -e "$binary" ] || continue
  readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort >needed.txt
  linked=$(grep -Fxf sonames.txt needed.txt || true)
  [ -z "$linked" ] || fail "$(basename "$binary") links $(echo $linked)"
  nm -D "$binary" | awk '{print $NF}' | sed 's/@.*//' | sort -u >dynamic.txt
  named=$(comm -12 functions.txt dynamic.txt)
  [ -z "$named" ] || fail "$(basename "$binary") has dynamic symbols of the picture libraries: $(echo $named)"
done

# Fixtures: one small picture in every format.
"$quarl" --quiet draw page page.img --size 16,4
"$quarl" --quiet convert page.img page.png
PYTHON=$(command -v /usr/bin/python3 || command -v python3)
"$PYTHON" -c "
from PIL import Image
picture = Image.open('page.png').convert('RGB')
for extension in ('jpg', 'gif', 'tif', 'webp'): picture.save('page.' + extension)
"

loaded() { # the picture libraries a run of the converter loads
  LD_DEBUG=files "$@" 2>&1 >/dev/null | sed -n 's/.*file=\([^ ]*\) \[0\];  generating link map/\1/p' |
    grep -Fxf sonames.txt | sort | tr '\n' ' ' || true
}
got=$(loaded "$quarl" info page.img)
[ -z "$got" ] || fail "quarl info on an IMG file loads $got"
#        input     what it reads            must load
while read -r input soname; do
  got=$(loaded "$quarl" --quiet convert "$input" - --to pnm)
  case " $got" in *" $soname "*) ;; *) fail "converting $input loads '$got', not $soname" ;; esac
done <<'CASES'
page.png  libpng16.so.16
page.jpg  libjpeg.so.62
page.gif  libgif.so.7
page.tif  libtiff.so.6
page.webp libwebp.so.7
page.webp libwebpdemux.so.2
CASES
got=$(loaded "$quarl" --quiet convert page.img - --to png)
case "$got" in *libdeflate.so.0*) ;; *) fail "writing a PNG loads '$got', not libdeflate.so.0" ;; esac

#  absent             input     output    message
while read -r absent input output message; do
  rm -f "$output"
  status=0
  QUARL_TEST_ABSENT_LIBRARIES=$absent "$quarl" --quiet convert "$input" "$output" >stdout.txt 2>stderr.txt || status=$?
  want="quarl: $input: $message"
  [ "$status" -eq 1 ] || fail "$input without $absent: exit status $status"
  [ "$(cat stderr.txt)" = "$want" ] || fail "$input without $absent: '$(cat stderr.txt)', expected '$want'"
  [ ! -e "$output" ] || fail "$input without $absent: $output was left behind"
done <<'CASES'
libpng16.so.16    page.png  out.img  cannot read the PNG: libpng16.so.16 is not installed (Debian package libpng16-16)
libjpeg.so.62     page.jpg  out.img  cannot read the JPEG: libjpeg.so.62 is not installed (Debian package libjpeg62-turbo)
libgif.so.7       page.gif  out.img  cannot read the GIF: libgif.so.7 is not installed (Debian package libgif7)
libtiff.so.6      page.tif  out.img  cannot read the TIFF: libtiff.so.6 is not installed (Debian package libtiff6)
libwebp.so.7      page.webp out.img  cannot read the WebP: libwebp.so.7 is not installed (Debian package libwebp7)
libwebpdemux.so.2 page.webp out.img  cannot read the WebP: libwebpdemux.so.2 is not installed (Debian package libwebpdemux2)
libdeflate.so.0   page.img  out.png  cannot write the PNG: libdeflate.so.0 is not installed (Debian package libdeflate0)
libz.so.1         page.img  out.png  cannot write the PNG: libz.so.1 is not installed (Debian package zlib1g)
CASES
# Another library absent leaves the format working.
QUARL_TEST_ABSENT_LIBRARIES="libjpeg.so.62 libgif.so.7" "$quarl" --quiet convert page.png out.img ||
  fail "reading a PNG with libjpeg and giflib said absent"

[ "$failures" -eq 0 ] || exit 1
echo "picture libraries: loaded when used, each absent one said"
