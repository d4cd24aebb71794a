#!/usr/bin/env bash
# Tests the filter's desktop hosts against the converter: the Qt image
# plugin for Qt 5 and Qt 6 (its ctest label qt), the gdk-pixbuf
# loader through gdk-pixbuf itself (python3-gi, gdk-pixbuf-thumbnailer) and
# the Pillow plugin (pytest), then all as cmake --install lays them out,
# and the plugin's pip install. Needs the native build (built here if it
# is not); the packages come through scripts/deps.sh, and without them the
# tests are skipped with a banner.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

skipped() {
  echo "=================================================================="
  echo "== SKIPPED: $*"
  echo "=================================================================="
  exit 0
}

quarl_need_packages "${QUARL_BASE_PACKAGES[@]}" "${QUARL_HOSTS_PACKAGES[@]}" "${QUARL_QT_PACKAGES[@]}" ||
  skipped "the gdk-pixbuf loader, Pillow plugin and Qt plugin tests (packages missing, see above)"

# Debian's python3, which the python3-* packages serve; no bytecode left in
# the source tree.
export PYTHONDONTWRITEBYTECODE=1
python=/usr/bin/python3
[ -x "$python" ] || python=python3
for module in gi PIL pytest; do
  "$python" -c "import $module" 2>/dev/null || skipped "the host tests: $python cannot import $module"
done

jobs=$(nproc 2>/dev/null || echo 2)
echo "== native build for the hosts"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
out=build/native/out
status=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -f "$out/libpixbufloader-gemimg.so" ] || skipped "the gdk-pixbuf loader was not built (no gdk-pixbuf-2.0 found by pkg-config)"


# The Qt image plugin, for Qt 5 and Qt 6 (the packages are there: both
# must have been built).
echo "== Qt image plugin"
for major in 5 6; do
  [ -f "$out/qt$major/imageformats/libquarl-gemimg.so" ] || { echo "FAIL: the Qt $major image plugin was not built" >&2; status=1; }
done
ctest --preset native -L qt -j 4 --output-on-failure >"$work/qt.log" 2>&1 || { cat "$work/qt.log"; status=1; }
tail -3 "$work/qt.log"

echo "== Pillow plugin"
"$python" -m pytest -q -p no:cacheprovider python/tests || status=1

echo "== gdk-pixbuf loader"
"$python" -m pytest -q -p no:cacheprovider tools/gdk-pixbuf/tests || status=1

echo "== installed by cmake --install"
stage=$work/stage
cmake --install build/native --prefix "$stage" >"$work/install.log" 2>&1 || { cat "$work/install.log"; status=1; }
# The filter's own install rules put it in lib/quarl; until a build has
# them, the built filter and its libraries go there by hand.
if [ ! -f "$stage/lib/quarl/QUARL.flt" ]; then
  mkdir -p "$stage/lib/quarl"
  cp "$out"/QUARL.flt "$out"/lib*.so "$stage/lib/quarl/"
  rm -f "$stage/lib/quarl/libpixbufloader-gemimg.so"
fi
# Each Qt's plugin, from the staged plugins folder, loads the staged filter.
for major in 5 6; do
  qt_plugin=$(find "$stage" -path "*qt$major/plugins/imageformats/libquarl-gemimg.so" | head -n 1)
  if [ -z "$qt_plugin" ]; then
    echo "FAIL: the Qt $major image plugin is not installed under $stage" >&2
    status=1
    continue
  fi
  (cd "$work" && env -u LD_LIBRARY_PATH QUARL_FILTER= QT_QPA_PLATFORM=offscreen \
    QT_PLUGIN_PATH="$(dirname "$(dirname "$qt_plugin")")" QUARL_QT_EXPECT_FILTER="$stage/lib/quarl/QUARL.flt" \
    "$OLDPWD/$out/quarl_tests_qt$major" --gtest_filter='QtPlugin.LoadsTheFilter*:QtPlugin.EveryFileReads*' \
    >"$work/qt$major-installed.log" 2>&1) && echo "installed Qt $major plugin: reads the samples through $stage/lib/quarl/QUARL.flt" ||
    { cat "$work/qt$major-installed.log"; status=1; }
done
module=$(find "$stage" -name libpixbufloader-gemimg.so | head -n 1)
package=$(find "$stage" -type d -name quarl_pillow | head -n 1)
for f in "$stage/share/mime/packages/quarl-gemimg.xml" "$stage/share/thumbnailers/quarl-gemimg.thumbnailer" \
         "$stage/share/mime/mime.cache" "$module" "$package/_installed.py"; do
  [ -f "$f" ] || { echo "FAIL: not installed: $f" >&2; status=1; }
done
sample=$PWD/samples/page-1bit.img
if [ -n "$module" ] && [ -n "$package" ]; then
  # Each host finds the installed filter from its own place: nothing
  # points at the build tree, and no filter lies beside the loader.
  (
    cd "$work"
    unset QUARL_FILTER
    PYTHONPATH=$(dirname "$package") "$python" -c "
import io, sys, quarl_pillow
from quarl_pillow import _library
from PIL import Image
im = Image.open('$sample')
im.save(out := io.BytesIO(), 'GEM')
assert out.getvalue() == open('$sample', 'rb').read()
assert quarl_pillow.__file__.startswith('$stage'), quarl_pillow.__file__
assert _library.library()._name == '$stage/lib/libquarl.so.1', _library.library()._name
with open('/proc/self/maps') as maps:
    loaded = {line.split()[-1] for line in maps if '/' in line}
assert '$stage/lib/quarl/QUARL.flt' in loaded, sorted(loaded)
assert not any(path.startswith('$PWD/build') for path in loaded), sorted(loaded)
" && echo "installed Pillow plugin: loads and saves $sample through $stage/lib/libquarl.so.1 and $stage/lib/quarl/QUARL.flt"
    query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
    "$query" "$module" >"$work/loaders.cache"
    GDK_PIXBUF_MODULE_FILE=$work/loaders.cache XDG_DATA_HOME=$stage/share "$python" -c "
import gi
gi.require_version('GdkPixbuf', '2.0')
from gi.repository import GdkPixbuf
p = GdkPixbuf.Pixbuf.new_from_file('$sample')
assert (p.get_width(), p.get_height()) == (640, 480)
" && echo "installed gdk-pixbuf loader: loads $sample through the installed filter"
  ) || status=1
fi

echo "== pip install ./python, offline"
if "$python" -m venv --system-site-packages "$work/env" >/dev/null 2>&1; then
  (
    cd "$work"
    "$work/env/bin/pip" install --no-index --quiet "$OLDPWD/python"
    QUARL_LIBRARY=$OLDPWD/$out/libquarl.so.1 "$work/env/bin/python" -c "
import quarl_pillow
from PIL import Image
assert quarl_pillow.__file__.startswith('$work/env'), quarl_pillow.__file__
Image.open('$sample').load()
" && echo "pip-installed Pillow plugin: loads $sample"
  ) || status=1
else
  echo "(no python3 -m venv here: the pip install is not tried; Debian: python3-venv)"
fi

[ $status -eq 0 ] && echo "== hosts: all passed"
exit $status
