#!/usr/bin/env bash
# The installed package: installs the native build into a staging folder
# (DESTDIR), checks what went where and that no binary points back into
# the build tree, runs the installed quarl on the samples from another
# working directory (each sample to PNG and back, compared), checks the
# filter lookup (beside the program, ../lib/quarl/, QUARL_FILTER,
# --filter), the bash completion, libquarl (a C program built against the
# staged install through pkg-config, run on a sample), the gdk-pixbuf
# loader (a thumbnail through it, staged, moved and unpacked), the Qt image
# plugins (a sample read through each), the MIME
# type and the README's commands that make a viewer the default for it, the
# README's offline steps for the Pillow wheel (a pure wheel over an install
# in /usr/local, one that carries the staged install), then makes the Debian packages with cpack
# (quarl, and a package for each Qt plugin) and checks them with dpkg-deb
# --info and --contents, and runs the converter, the loader and the Qt
# plugins from the unpacked packages.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
unset QUARL_FILTER
source scripts/deps.sh
quarl_need_packages "${QUARL_BASE_PACKAGES[@]}" "${QUARL_PACKAGE_PACKAGES[@]}"

echo "== install: build (native preset)"
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
build=$root/build/native

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
ok() { echo "ok: $*"; }

# The prefix /usr, as in the package.
DESTDIR=$stage cmake --install "$build" --prefix /usr >"$work/install.log"
usr=$stage/usr
quarl=$usr/bin/quarl
lib=$usr/lib/quarl

# ------------------------------------------------------------ what went where
for f in bin/quarl lib/quarl/QUARL.flt lib/quarl/libTAVFLT.so lib/quarl/libVoboUtl.so lib/quarl/libPaxIntl.so \
         share/man/man1/quarl.1 share/bash-completion/completions/quarl \
         include/quarl.h lib/libquarl.so.1 lib/pkgconfig/quarl.pc; do
  [ -f "$usr/$f" ] || fail "not installed: /usr/$f"
done
[ -x "$quarl" ] || fail "/usr/bin/quarl is not executable"
# Every binary finds its libraries relative to itself or on the system.
while IFS= read -r -d '' f; do
  file -b "$f" | grep -q '^ELF' || continue
  runpath=$(readelf -d "$f" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
  case $runpath in
  "" | '$ORIGIN'*) ;;
  *) fail "${f#"$stage"} has the run path $runpath" ;;
  esac
done < <(find "$stage" -type f -print0)
grep -rlF "$build" "$stage" >"$work/mentions" || true
[ -s "$work/mentions" ] && fail "installed files name the build folder: $(tr '\n' ' ' <"$work/mentions")"
ok "installed files in place, run paths relative"

# ------------------------------------------------------------ the converter
# Run as a user would: another directory, no library path, no QUARL_FILTER.
run() { (cd "$work/run" && env -u LD_LIBRARY_PATH -u QUARL_FILTER "$@"); }
# The objects a run loads, as the dynamic linker reports them.
loaded() { (cd "$work/run" && env -u LD_LIBRARY_PATH LD_DEBUG=files "$@" 2>&1 >/dev/null | sed -n 's/.*file=\([^ ]*\) \[0\];  generating link map/\1/p'); }

# The samples through a quarl program: each to PNG and back, compared with
# the original and with what the build tree's converter writes.
round_trips() {
  local program=$1 label=$2 n=0 sample name
  mkdir -p "$work/run/$label"
  for sample in "$root"/samples/*.img; do
    name=$(basename "$sample" .img)
    if ! run "$program" -q convert "$sample" "$label/$name.png" 2>"$work/err" ||
       ! run "$program" -q convert "$label/$name.png" "$label/$name.img" 2>"$work/err"; then
      fail "$label: $name: $(head -1 "$work/err")"
      continue
    fi
    "$build/out/quarl" -q convert "$sample" "$work/$name.build.png"
    cmp -s "$work/run/$label/$name.png" "$work/$name.build.png" || fail "$label: $name.png differs from the build tree's"
    if ! cmp -s "$sample" "$work/run/$label/$name.img"; then
      run "$program" -q convert "$sample" "$label/$name.a.pnm"
      run "$program" -q convert "$label/$name.img" "$label/$name.b.pnm"
      cmp -s "$work/run/$label/$name.a.pnm" "$work/run/$label/$name.b.pnm" || fail "$label: $name: the round trip changed the picture"
    fi
    n=$((n + 1))
  done
  [ "$n" -gt 0 ] && ok "$label: $n samples to PNG and back"
}

mkdir -p "$work/run"
round_trips "$quarl" staged

sample=$(ls "$root"/samples/*.img | head -1)
objects=$(loaded "$quarl" -q info "$sample")
grep -qx "$lib/QUARL.flt" <<<"$objects" || fail "the installed quarl did not load $lib/QUARL.flt: $objects"
grep -F "$build" <<<"$objects" && fail "the installed quarl loaded files from the build tree"
ok "the installed quarl loads the installed filter and its libraries"

# Moved elsewhere as a whole, it still finds its filter.
cp -a "$usr" "$work/moved"
round_trips "$work/moved/bin/quarl" moved

# QUARL_FILTER names the filter; --filter wins over it.
objects=$(cd "$work/run" && QUARL_FILTER=$build/out/QUARL.flt loaded "$quarl" -q info "$sample")
grep -qx "$build/out/QUARL.flt" <<<"$objects" || fail "QUARL_FILTER was not followed: $objects"
if run env QUARL_FILTER=/nonexistent/QUARL.flt "$quarl" -q info "$sample" >/dev/null 2>"$work/err"; then
  fail "QUARL_FILTER naming no file: exit 0"
else
  grep -qF "the filter QUARL_FILTER names does not exist: /nonexistent/QUARL.flt" "$work/err" ||
    fail "QUARL_FILTER naming no file: $(cat "$work/err")"
fi
run env QUARL_FILTER=/nonexistent/QUARL.flt "$quarl" -q --filter "$lib/QUARL.flt" info "$sample" >/dev/null ||
  fail "--filter did not win over QUARL_FILTER"
mkdir -p "$work/lonely/bin" "$work/lonely/lib/quarl"
cp "$quarl" "$work/lonely/bin/"
cp "$lib/libTAVFLT.so" "$work/lonely/lib/quarl/"
if run "$work/lonely/bin/quarl" -q info "$sample" >/dev/null 2>"$work/err"; then
  fail "a quarl with no filter anywhere: exit 0"
else
  grep -qF "cannot find the filter QUARL.flt" "$work/err" || fail "a quarl with no filter anywhere: $(cat "$work/err")"
fi
ok "QUARL_FILTER and --filter"

# ------------------------------------------------------------ man page, completion
if command -v man >/dev/null; then
  MANWIDTH=80 man -l "$usr/share/man/man1/quarl.1" 2>&1 | grep -q QUARL_FILTER || fail "the manual page does not render"
fi
mkdir -p "$work/run/files/sub"
touch "$work/run/files/"{a.img,b.PNG,c.txt,d.pgm,e.flt,f.jpg}
completions=$(cd "$work/run/files" && PATH=$usr/bin:$PATH bash -c '
  source "$1"
  t() { COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); _quarl; echo "$* => $(printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " ")"; }
  t quarl ""
  t quarl convert --re
  t quarl convert --files-from ""
  t quarl convert -
  t quarl convert ""
  t quarl info ""
  t quarl --filter ""
  t quarl convert --to ""
  t quarl draw ""
  t quarl --filter e.flt draw page ""
' _ "$usr/share/bash-completion/completions/quarl" 2>&1)
while IFS='|' read -r words expected; do
  got=$(grep -F "$words =>" <<<"$completions" | head -1 | sed 's/.*=> //')
  [[ " $got" == *" $expected "* || "$got" == "$expected " ]] || fail "completion of '$words': '$got', wanted '$expected'"
done <<'EOF'
quarl |convert draw help info
quarl convert --re|--rect
quarl convert |a.img b.PNG d.pgm f.jpg sub
quarl convert --files-from |a.img b.PNG c.txt d.pgm e.flt f.jpg sub
quarl convert -|-0
quarl info |a.img b.PNG d.pgm f.jpg sub
quarl --filter |e.flt sub
quarl convert --to |img
quarl draw |page
quarl --filter e.flt draw page |a.img b.PNG d.pgm f.jpg sub
EOF
ok "bash completion"

# ------------------------------------------------------------ libquarl
# A C program as an outside user writes it: its flags from pkg-config over
# the staged install, run with no library path, reading a sample by path
# and from memory; the installed library finds the installed filter.
readelf -d "$usr/lib/libquarl.so.1" | grep -q 'SONAME.*\[libquarl\.so\.1\]' || fail "libquarl.so.1 has no SONAME libquarl.so.1"
[ "$(readlink "$usr/lib/libquarl.so")" = libquarl.so.1 ] || fail "libquarl.so does not link to libquarl.so.1"
cat >"$work/user.c" <<'EOF'
#include <quarl.h>
#include <stdio.h>
#include <stdlib.h>

static int rows(void* user, int32_t y, const uint8_t* row, int32_t width) {
    (void)row, (void)width;
    *(int*)user = y + 1;
    return 0;
}

int main(int argc, char** argv) {
    quarl_reader* reader = quarl_reader_new();
    quarl_info info;
    if (argc != 2 || quarl_reader_open_path(reader, argv[1]) != QUARL_OK || quarl_reader_info(reader, &info) != QUARL_OK) {
        fprintf(stderr, "open: %s\n", quarl_reader_message(reader));
        return 1;
    }
    quarl_request request = {QUARL_FORMAT_RGBA, QUARL_REGION_WHOLE, {0, 0, 0, 0}, 0, 0};
    int got = 0;
    if (quarl_reader_read_rows(reader, &request, rows, &got) != QUARL_OK) {
        fprintf(stderr, "read: %s\n", quarl_reader_message(reader));
        return 1;
    }
    FILE* f = fopen(argv[1], "rb");
    static unsigned char bytes[1 << 20];
    size_t size = fread(bytes, 1, sizeof bytes, f);
    fclose(f);
    size_t row = (size_t)info.width * 3;
    unsigned char* pixels = malloc(row * (size_t)info.height);
    request.format = QUARL_FORMAT_RGB;
    if (quarl_reader_open_memory(reader, bytes, size) != QUARL_OK ||
        quarl_reader_read(reader, &request, pixels, row, row * (size_t)info.height) != QUARL_OK) {
        fprintf(stderr, "memory: %s\n", quarl_reader_message(reader));
        return 1;
    }
    printf("%d %d %d %d %d.%d\n", info.width, info.height, info.bits_per_pixel, got, quarl_version() >> 16,
           (quarl_version() >> 8) & 255);
    free(pixels);
    quarl_reader_free(reader);
    return 0;
}
EOF
pc_dir=$usr/lib/pkgconfig
if ! flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs quarl 2>"$work/err"); then
  fail "pkg-config quarl: $(head -1 "$work/err")"
else
  include=$(PKG_CONFIG_PATH=$pc_dir pkg-config --variable=includedir quarl)
  [ "$(realpath "$include")" = "$(realpath "$usr/include")" ] || fail "pkg-config's includedir is $include, not the staged $usr/include"
  # shellcheck disable=SC2086
  if ! cc -std=c99 -Wall -Werror -o "$work/user" "$work/user.c" $flags -Wl,-rpath,"$usr/lib" 2>"$work/err"; then
    fail "a C program against the staged libquarl: $(head -3 "$work/err")"
  else
    description=$("$build/out/quarl" -q info "$sample")
    field() { sed -n "s/^  $1  *//p" <<<"$description"; }
    api_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=\([0-9]*\.[0-9]*\).*/\1/p' "$build/CMakeCache.txt")
    want="$(field width) $(field height) $(field 'bits per pixel') $(field height) $api_version"
    got=$(run "$work/user" "$sample" 2>"$work/err") || fail "the C program on $sample: $(head -1 "$work/err")"
    [ "$got" = "$want" ] || fail "the C program read '$got' from $sample, wanted '$want'"
    linked=$(run ldd "$work/user" | sed -n 's/^[[:space:]]*libquarl\.so\.1 => \([^ ]*\).*/\1/p')
    [ "$linked" = "$usr/lib/libquarl.so.1" ] || fail "the C program links libquarl from '$linked', not the staged one"
    objects=$(loaded "$work/user" "$sample")
    grep -qx "$lib/QUARL.flt" <<<"$objects" || fail "the staged libquarl did not load $lib/QUARL.flt: $objects"
    grep -F "$build" <<<"$objects" && fail "the C program loaded files from the build tree"
    ok "libquarl: a C program built through pkg-config reads $(basename "$sample") with the installed filter"
  fi
fi

# ------------------------------------------------------------ the gdk-pixbuf loader
# The loader module as installed: libquarl's reader is compiled into it (it
# needs no libquarl.so.1), it finds libTAVFLT.so and the filter from its own
# place, and gdk-pixbuf-thumbnailer thumbnails a sample through it with
# nothing from the build tree.
check_loader() {  # TREE (the installed /usr) LABEL
  local tree=$1 label=$2 module query
  module=$(find "$tree" -name libpixbufloader-gemimg.so | head -1)
  [ -n "$module" ] || return 0  # built without gdk-pixbuf
  readelf -d "$module" | grep -q 'NEEDED.*libquarl' && fail "$label: the loader module needs libquarl.so"
  query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0 2>/dev/null || true)
  if [ ! -x "$query" ] || ! command -v gdk-pixbuf-thumbnailer >/dev/null || ! command -v update-mime-database >/dev/null; then
    echo "(no gdk-pixbuf-query-loaders, gdk-pixbuf-thumbnailer or update-mime-database: the $label loader is not run)"
    return 0
  fi
  "$query" "$module" >"$work/$label-loaders.cache" 2>"$work/err" || { fail "$label: $query: $(head -1 "$work/err")"; return 0; }
  mkdir -p "$work/$label-data/mime/packages"
  cp "$tree/share/mime/packages/quarl-gemimg.xml" "$work/$label-data/mime/packages/"
  update-mime-database "$work/$label-data/mime" >/dev/null 2>&1
  # The objects the thumbnailer initialised, by their real paths.
  local objects
  objects=$(cd "$work/run" && env -u LD_LIBRARY_PATH -u QUARL_FILTER GDK_PIXBUF_MODULE_FILE="$work/$label-loaders.cache" \
    XDG_DATA_HOME="$work/$label-data" LD_DEBUG=libs gdk-pixbuf-thumbnailer -s 48 "$sample" "$work/$label-thumbnail.png" \
    2>&1 >/dev/null | sed -n 's/.*calling init: //p' | xargs -r realpath -m)
  [ -s "$work/$label-thumbnail.png" ] || { fail "$label: gdk-pixbuf-thumbnailer made no thumbnail through the loader"; return 0; }
  grep -qx "$tree/lib/quarl/QUARL.flt" <<<"$objects" || fail "$label: the loader did not load $tree/lib/quarl/QUARL.flt: $objects"
  grep -qx "$tree/lib/quarl/libTAVFLT.so" <<<"$objects" || fail "$label: the loader did not load $tree/lib/quarl/libTAVFLT.so"
  grep -F "$build" <<<"$objects" && fail "$label: the loader loaded files from the build tree"
  ok "$label: gdk-pixbuf-thumbnailer thumbnails $(basename "$sample") through the installed loader and filter"
}
check_loader "$usr" staged
check_loader "$work/moved" moved

# ------------------------------------------------------------ desktop defaults
# The MIME type as a desktop sees it (GNOME's: xdg-mime asks gio), from the
# staged XML in a data folder of its own: IMG files by content and name,
# disk images left alone, the generic image icon; then the README's
# commands that make a viewer the default, with a viewer whose desktop
# entry lists only types of its own (as eog's does, which lists no
# image/x-gem), and what they report.
if command -v xdg-mime >/dev/null && command -v gio >/dev/null && command -v update-mime-database >/dev/null; then
  desk=$work/desktop
  mkdir -p "$desk/data/mime/packages" "$desk/data/applications" "$desk/config" "$desk/home" "$desk/files"
  cp "$usr/share/mime/packages/quarl-gemimg.xml" "$desk/data/mime/packages/"
  update-mime-database "$desk/data/mime" >/dev/null 2>&1
  printf '%s\n' '[Desktop Entry]' Type=Application Name=Viewer "Exec=sh -c 'echo \"\$1\" >\"$desk/opened\"' viewer %f" \
    'MimeType=image/png;image/jpeg;' >"$desk/data/applications/org.gnome.eog.desktop"
  cp "$sample" "$desk/files/scan.img"
  cp "$sample" "$desk/files/scan.ximg"
  cp "$sample" "$desk/files/scan"
  head -c 65536 /dev/zero >"$desk/files/disk.img"
  on_desktop() { env HOME="$desk/home" XDG_DATA_HOME="$desk/data" XDG_CONFIG_HOME="$desk/config" XDG_DATA_DIRS=/usr/share \
    XDG_CURRENT_DESKTOP=GNOME "$@"; }
  for name in scan.img scan.ximg scan; do
    got=$(on_desktop xdg-mime query filetype "$desk/files/$name" 2>&1)
    [ "$got" = image/x-gem ] || fail "xdg-mime query filetype $name: $got"
  done
  got=$(on_desktop xdg-mime query filetype "$desk/files/disk.img" 2>&1)
  [ "$got" != image/x-gem ] || fail "a disk image is taken for image/x-gem"
  on_desktop gio info -a standard::icon "$desk/files/scan.img" | grep -q 'image-x-generic' ||
    fail "image/x-gem has not the generic image icon: $(on_desktop gio info -a standard::icon "$desk/files/scan.img")"
  # The README's commands, as given there.
  for command in 'xdg-mime default org.gnome.eog.desktop image/x-gem' 'xdg-mime query default image/x-gem' \
                 'gio mime image/x-gem org.gnome.eog.desktop'; do
    grep -qxF "    $command" README.md || fail "the README does not give '$command'"
  done
  on_desktop xdg-mime default org.gnome.eog.desktop image/x-gem || fail "xdg-mime default: exit $?"
  got=$(on_desktop xdg-mime query default image/x-gem)
  [ "$got" = org.gnome.eog.desktop ] || fail "xdg-mime query default image/x-gem: '$got'"
  on_desktop gio open "$desk/files/scan.img" 2>&1 || fail "gio open scan.img"
  for _ in 1 2 3 4 5 6 7 8 9 10; do [ -s "$desk/opened" ] && break; sleep 0.2; done
  [ "$(cat "$desk/opened" 2>/dev/null)" = "$desk/files/scan.img" ] || fail "gio open did not start the default viewer on scan.img"
  # xdg-mime sets the default alone; gio mime, in its place, also lists the
  # viewer among the type's applications (Open With).
  on_desktop gio mime image/x-gem | grep -q 'No registered applications' ||
    fail "the viewer is listed for image/x-gem before gio mime: $(on_desktop gio mime image/x-gem)"
  rm -f "$desk/config/mimeapps.list"
  on_desktop gio mime image/x-gem org.gnome.eog.desktop >/dev/null
  on_desktop gio mime image/x-gem | sed -n '/Registered applications/,/Recommended/p' | grep -q 'org.gnome.eog.desktop' ||
    fail "gio mime did not list the viewer for image/x-gem: $(on_desktop gio mime image/x-gem)"
  got=$(on_desktop xdg-mime query default image/x-gem)
  [ "$got" = org.gnome.eog.desktop ] || fail "after gio mime, xdg-mime query default image/x-gem: '$got'"
  ok "desktop: IMG files are image/x-gem by content and name, disk images not; a viewer made the default opens them"
else
  echo "(no xdg-mime, gio or update-mime-database: the desktop defaults are not checked)"
fi

# ------------------------------------------------------------ the Pillow wheel
# The README's offline steps in a virtual environment over Debian's Pillow,
# with a home folder of its own: a pure wheel, which finds the library and
# the filter where the project installed them (here a stage of the prefix
# /usr/local seen at /usr/local in a mount namespace of its own, with no
# QUARL_FILTER, QUARL_LIBRARY or LD_LIBRARY_PATH, and no ldconfig run), and
# a wheel that carries the staged install's library and filter.
if /usr/bin/python3 -c 'import PIL, venv, ensurepip' 2>/dev/null; then
  untracked=$(cd "$root" && git status --porcelain --ignored python)
  home=$work/python-home
  mkdir -p "$home"
  # LINE of the README [the same with a folder of this test's]: run as
  # given there, with ~ the test's home and Debian's python3.
  readme_command() {
    local command=${2:-$1}
    grep -qxF "    $1" README.md || { fail "the README does not give '$1'"; return 1; }
    (cd "$root" && HOME=$home PATH=/usr/bin:$PATH bash -c "$command" >"$work/pip.log" 2>&1) ||
      { fail "$command: $(tail -3 "$work/pip.log")"; return 1; }
  }
  python_check() {  # PYTHON SAMPLE: opens and saves the sample, prints the quarl files the process mapped
    env -u QUARL_FILTER -u QUARL_LIBRARY -u LD_LIBRARY_PATH -u PYTHONPATH "$1" -c '
import io, sys
import quarl_pillow
from PIL import Image
assert quarl_pillow.__file__.startswith(sys.prefix), quarl_pillow.__file__
with Image.open(sys.argv[1]) as im:
    im.save(out := io.BytesIO(), "GEM")
assert out.getvalue() == open(sys.argv[1], "rb").read(), "saved differently"
with open("/proc/self/maps") as maps:
    print("\n".join(sorted({line.split()[-1] for line in maps if "quarl" in line.split()[-1].lower()})))
' "$2"
  }
  env_python=$home/quarl-env/bin/python
  if readme_command 'python3 -m venv --system-site-packages ~/quarl-env' &&
     readme_command '~/quarl-env/bin/pip wheel --no-build-isolation --no-deps --no-index -w ~/wheels ./python' &&
     readme_command '~/quarl-env/bin/pip install --no-index ~/wheels/quarl_pillow-0.1.0-py3-none-any.whl'; then
    native=$(/usr/bin/python3 -c 'import sys, zipfile; print(" ".join(n for n in zipfile.ZipFile(sys.argv[1]).namelist()
                                     if n.endswith((".so", ".so.1", ".flt"))))' "$home/wheels/quarl_pillow-0.1.0-py3-none-any.whl")
    [ -z "$native" ] || fail "the pure wheel carries native files: $native"
    # Without an install anywhere: one line that says where it looked.
    if (cd "$work/run" && env -u QUARL_LIBRARY "$env_python" -c "import quarl_pillow; from PIL import Image; Image.open('$sample').load()") \
       >/dev/null 2>"$work/err"; then
      [ -e /usr/local/lib/libquarl.so.1 ] || [ -e /usr/lib/libquarl.so.1 ] || fail "the pip-installed plugin loaded a sample with no libquarl installed"
    else
      grep -q "^OSError: cannot find libquarl.so.1 (looked for .*/usr/local/lib/libquarl.so.1.*/usr/lib/libquarl.so.1" "$work/err" ||
        fail "the pip-installed plugin without libquarl: $(tail -1 "$work/err")"
    fi
    DESTDIR=$work/stage-local cmake --install "$build" --prefix /usr/local >"$work/install-local.log"
    if unshare -m true 2>/dev/null; then
      found=$(cd "$work/run" && unshare -m sh -c 'mount --bind "$1" /usr/local/lib && shift && "$@"' _ \
        "$work/stage-local/usr/local/lib" bash -c "$(declare -f python_check); python_check '$env_python' '$sample'" 2>&1) ||
        fail "the pip-installed plugin over the install in /usr/local: $found"
      grep -qx '/usr/local/lib/libquarl\.so\.1.*' <<<"$found" || fail "the pip-installed plugin did not load /usr/local/lib/libquarl.so.1: $found"
      grep -qx '/usr/local/lib/quarl/QUARL\.flt' <<<"$found" || fail "the pip-installed plugin did not load /usr/local/lib/quarl/QUARL.flt: $found"
      grep -F "$build" <<<"$found" && fail "the pip-installed plugin loaded files from the build tree"
      ok "pip wheel ./python: the plugin in a virtual environment finds the library and filter installed in /usr/local"
    else
      echo "(unshare -m is refused here: the pure wheel is not run over an install in /usr/local)"
    fi
  fi
  # The wheel that carries the install: built from the staged /usr, installed
  # into a second environment as into the first.
  bundle='~/quarl-env/bin/pip wheel --no-build-isolation --no-deps --no-index -w ~/wheels --config-settings quarl-prefix=/usr ./python'
  platform=$(/usr/bin/python3 -c 'import re, sysconfig; print(re.sub("[^A-Za-z0-9]", "_", sysconfig.get_platform()))')
  if readme_command "$bundle" "${bundle/quarl-prefix=\/usr/quarl-prefix=$usr}" &&
     readme_command 'python3 -m venv --system-site-packages ~/quarl-env' 'python3 -m venv --system-site-packages ~/quarl-env2' &&
     readme_command '~/quarl-env/bin/pip install --no-index ~/wheels/quarl_pillow-0.1.0-py3-none-linux_x86_64.whl' \
       "~/quarl-env2/bin/pip install --no-index ~/wheels/quarl_pillow-0.1.0-py3-none-$platform.whl"; then
    site=$("$home/quarl-env2/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
    found=$(cd "$work/run" && python_check "$home/quarl-env2/bin/python" "$sample" 2>&1) || fail "the wheel with the library: $found"
    for want in "$site/quarl_pillow/_native/lib/libquarl.so.1" "$site/quarl_pillow/_native/lib/quarl/QUARL.flt" \
                "$site/quarl_pillow/_native/lib/quarl/libTAVFLT.so"; do
      grep -qx "$want" <<<"$found" || fail "the wheel with the library did not load $want: $found"
    done
    grep -vF "$site/quarl_pillow/_native/" <<<"$found" | grep . && fail "the wheel with the library loaded files from elsewhere"
    ok "pip wheel --config-settings quarl-prefix: the wheel carries the library and the filter, and loads them"
  fi
  if (cd "$root" && HOME=$home "$home/quarl-env/bin/pip" wheel --no-build-isolation --no-deps --no-index -w "$work/nowheel" \
        --config-settings quarl-prefix="$work/nothing" ./python >"$work/pip.log" 2>&1); then
    fail "a wheel from a prefix with no install was built"
  else
    grep -q "quarl-prefix=$work/nothing: no lib/quarl/QUARL.flt there" "$work/pip.log" ||
      fail "a wheel from a prefix with no install: $(grep -i error "$work/pip.log" | head -2)"
  fi
  [ "$(cd "$root" && git status --porcelain --ignored python)" = "$untracked" ] ||
    fail "building the wheel left files in python/: $(cd "$root" && git status --porcelain --ignored python)"
else
  echo "(no /usr/bin/python3 with Pillow and venv: the Pillow wheel is not checked; Debian: python3-pil python3-venv)"
fi
# ------------------------------------------------------------ the Qt image plugin
# Each Qt's plugin in that Qt's plugins folder under the prefix: libquarl's
# reader compiled in, read by Qt from QT_PLUGIN_PATH naming the installed
# folder, with the installed filter (the build's test program checks what
# the process loaded).
check_qt() {  # TREE (the installed /usr) LABEL
  local tree=$1 label=$2 major plugin plugins
  for major in 5 6; do
    [ -x "$build/out/quarl_tests_qt$major" ] || continue  # built without that Qt
    plugin=$(find "$tree" -path "*/qt$major/plugins/imageformats/libquarl-gemimg.so" | head -1)
    [ -n "$plugin" ] || { fail "$label: the Qt $major image plugin is not installed"; continue; }
    readelf -d "$plugin" | grep -q 'NEEDED.*libquarl' && fail "$label: the Qt $major plugin needs libquarl.so"
    plugins=$(realpath "$(dirname "$(dirname "$plugin")")")
    if ! (cd "$work/run" && env -u LD_LIBRARY_PATH QUARL_FILTER= QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="$plugins" \
      QUARL_QT_EXPECT_FILTER="$(realpath "$tree/lib/quarl/QUARL.flt")" "$build/out/quarl_tests_qt$major" \
      --gtest_filter='QtPlugin.LoadsTheFilter*' >"$work/$label-qt$major.log" 2>&1); then
      fail "$label: the installed Qt $major plugin: $(grep -m1 -A3 'Failure' "$work/$label-qt$major.log")"
      continue
    fi
    grep -q '\[  PASSED  \] 1 test' "$work/$label-qt$major.log" || { fail "$label: Qt $major: the check did not run"; continue; }
    ok "$label: the Qt $major plugin in ${plugin#"$tree"} reads a sample through the installed filter"
  done
}
check_qt "$usr" staged
check_qt "$work/moved" moved

# ------------------------------------------------------------ the packages
# One package per install component: quarl, everything but the Qt plugins
# (so no Qt among its dependencies), and quarl-qtN-imageformats for each Qt
# built for, holding that Qt's plugin alone and depending on that Qt and
# on quarl of the same version (the filter and libTAVFLT.so the plugin
# loads from its own place, the MIME type).
echo "== install: cpack -G DEB"
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
library_version=$(sed -n 's/^QUARL_LIBRARY_VERSION:INTERNAL=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
qt_majors=()
for major in 5 6; do
  [ -x "$build/out/quarl_tests_qt$major" ] && qt_majors+=("$major")
done
# The package names in a Depends field, alternatives included, one a line.
depends_names() { sed 's/[,|]/\n/g' <<<"$1" | sed 's/^ *//; s/ .*//' | grep .; }
made=$(find "$work/package" -maxdepth 1 -name '*.deb' -printf '%f\n' | sort)
wanted=$( (echo "quarl_${version}_$arch.deb"
  for major in "${qt_majors[@]}"; do echo "quarl-qt$major-imageformats_${version}_$arch.deb"; done) | sort)
[ "$made" = "$wanted" ] || fail "cpack made '$(tr '\n' ' ' <<<"$made")', wanted '$(tr '\n' ' ' <<<"$wanted")'"

# The Qt packages: each its Qt's plugin as the staged install has it, and
# nothing else (no maintainer scripts or triggers: the caches belong to the
# main package), unpacked with the main package for check_qt below.
qt_packages() {
  local major qt_deb qt_info qt_depends names want plugin files
  for major in "${qt_majors[@]}"; do
    qt_deb=$work/package/quarl-qt$major-imageformats_${version}_$arch.deb
    [ -f "$qt_deb" ] || continue  # reported above
    qt_info=$(dpkg-deb --info "$qt_deb")
    for want in "Package: quarl-qt$major-imageformats" "Version: $version" "Architecture: $arch" "Maintainer: " "Section: graphics"; do
      grep -qF " $want" <<<"$qt_info" || fail "quarl-qt$major-imageformats: dpkg-deb --info lacks '$want'"
    done
    qt_depends=$(dpkg-deb -f "$qt_deb" Depends)
    tr ',' '\n' <<<"$qt_depends" | sed 's/^ *//; s/ *$//' | grep -qxF "quarl (= $version)" ||
      fail "quarl-qt$major-imageformats does not depend on quarl (= $version): $qt_depends"
    names=$(depends_names "$qt_depends")
    case $major in
    5) want="libqt5core5a libqt5gui5" ;;
    6) want="libqt6core6 libqt6gui6" ;;
    esac
    for want in $want libc6 libstdc++6; do
      grep -qxF "$want" <<<"$names" || fail "quarl-qt$major-imageformats: Depends lacks $want: $qt_depends"
    done
    grep -E '^libqt[0-9]' <<<"$names" | grep -v "^libqt$major" >/dev/null &&
      fail "quarl-qt$major-imageformats depends on another Qt: $qt_depends"
    plugin=$(find "$usr" -path "*/qt$major/plugins/imageformats/libquarl-gemimg.so" | head -1)
    files=$(dpkg-deb --contents "$qt_deb" | awk '$1 !~ /^d/ {print $6}')
    if [ -z "$plugin" ] || [ "$files" != "./usr${plugin#"$usr"}" ]; then
      fail "quarl-qt$major-imageformats holds '$(tr '\n' ' ' <<<"$files")', wanted its plugin ./usr${plugin#"$usr"} alone"
    fi
    mkdir -p "$work/control-qt$major"
    dpkg-deb -e "$qt_deb" "$work/control-qt$major"
    files=$(find "$work/control-qt$major" -mindepth 1 -printf '%f\n' | sort | tr '\n' ' ')
    [ "$files" = "control md5sums " ] || fail "quarl-qt$major-imageformats has the control files $files"
    dpkg-deb -x "$qt_deb" "$work/unpacked"
    ok "package $(basename "$qt_deb"): /usr${plugin#"$usr"} alone, Depends: $qt_depends"
  done
}

deb=$work/package/quarl_${version}_$arch.deb
if [ ! -f "$deb" ]; then
  fail "cpack made no $(basename "$deb")"
else
  info=$(dpkg-deb --info "$deb")
  for want in "Package: quarl" "Version: $version" "Architecture: $(dpkg --print-architecture)" "Maintainer: "; do
    grep -qF " $want" <<<"$info" || fail "dpkg-deb --info lacks '$want'"
  done
  depends=$(dpkg-deb -f "$deb" Depends)
  depended=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//')
  for want in libc6 libstdc++6; do
    grep -qxF "$want" <<<"$depended" || fail "Depends lacks $want: $depends"
  done
  depends_names "$depends" | grep -E '^libqt' >/dev/null && fail "the main package depends on Qt: $depends"
  # The picture libraries that the converter and the gdk-pixbuf loader load
  # when a format is used, which no binary names: each one's package, with
  # a version, the package that holds the library on this system.
  if [ -x "$build/out/quarl" ] && ! readelf -d "$build/out/quarl" | grep -q 'NEEDED.*libpng'; then
    while read -r soname package; do
      tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ *$//' | grep -qE "^$package \(>= [^)]+\)$" ||
        fail "Depends lacks $package (>= ...) for $soname: $depends"
      holder=$(dpkg -S "*/$soname" 2>/dev/null | sed 's/:.*//' | sort -u | head -1)
      [ "$holder" = "$package" ] || fail "$soname is in the package '$holder' here, not $package"
    done < <(sed -n 's/^QUARL_LAZY_LIBRARY([A-Za-z]*, "\([^"]*\)", "\([^"]*\)".*/\1 \2/p' \
      "$root/tools/imageio/lazy/libraries.def")
  fi
  # Every shared library a packaged binary needs is in the package or in a
  # package it depends on.
  dpkg-deb -x "$deb" "$work/needs"
  while IFS= read -r -d '' f; do
    file -b "$f" | grep -q '^ELF' || continue
    resolved=$(ldd "$f" 2>/dev/null || true)
    for soname in $(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      [ -n "$(find "$work/needs" -name "$soname" -print -quit)" ] && continue
      path=$(awk -v n="$soname" '$1 == n && $2 == "=>" {print $3}' <<<"$resolved")
      [ -z "$path" ] && path=$(awk -v n="$soname" '$1 ~ ("/" n "$") {print $1}' <<<"$resolved")
      owner=
      for p in "$path" "$(readlink -f "$path" 2>/dev/null)" "/usr$path" "${path#/usr}"; do
        [ -n "$p" ] && owner=$(dpkg -S "$p" 2>/dev/null | head -1 | sed 's/:.*//') && [ -n "$owner" ] && break
      done
      if [ -z "$owner" ]; then
        fail "${f#"$work/needs"} needs $soname, which no installed package holds"
      elif ! grep -qxF "$owner" <<<"$depended"; then
        fail "${f#"$work/needs"} needs $soname from $owner, which Depends lacks: $depends"
      fi
    done
  done < <(find "$work/needs" -type f -print0)
  contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
  for want in ./usr/bin/quarl ./usr/lib/quarl/QUARL.flt ./usr/lib/quarl/libTAVFLT.so ./usr/lib/quarl/libVoboUtl.so \
              ./usr/lib/quarl/libPaxIntl.so ./usr/share/man/man1/quarl.1.gz ./usr/share/bash-completion/completions/quarl \
              ./usr/include/quarl.h ./usr/lib/libquarl.so.$library_version ./usr/lib/pkgconfig/quarl.pc; do
    grep -qx "$want" <<<"$contents" || fail "the package lacks $want"
  done
  grep -qF './usr/lib/libquarl.so.1 -> libquarl.so.'"$library_version" <<<"$(dpkg-deb --contents "$deb")" ||
    fail "the package lacks the link ./usr/lib/libquarl.so.1"
  grep -qx './usr/share/man/man1/quarl.1' <<<"$contents" && fail "the package holds the manual page uncompressed"
  grep -qE '^\./usr/local/|/build/' <<<"$contents" && fail "the package holds files under /usr/local or a build folder"
  grep -qE '/qt[0-9]+/plugins/' <<<"$contents" && fail "the main package holds Qt plugin folders"
  # The desktop hosts' caches are refreshed by the packages that own them,
  # through their triggers on these folders.
  loader=$(grep -E '/gdk-pixbuf-2\.0/.*/loaders/.+' <<<"$contents" | head -1 || true)
  if [ -n "$loader" ]; then
    mkdir -p "$work/control"
    dpkg-deb -e "$deb" "$work/control"
    triggers=$(cat "$work/control/triggers" 2>/dev/null || true)
    grep -qx "activate-noawait $(dirname "${loader#.}")" <<<"$triggers" || fail "no trigger for the gdk-pixbuf loaders folder: $triggers"
    grep -qx "activate-noawait /usr/share/mime/packages" <<<"$triggers" || fail "no trigger for the MIME database: $triggers"
  fi
  dpkg-deb -x "$deb" "$work/unpacked"
  qt_packages
  round_trips "$work/unpacked/usr/bin/quarl" unpacked
  check_loader "$work/unpacked/usr" unpacked
  check_qt "$work/unpacked/usr" unpacked
  if command -v man >/dev/null; then
    MANWIDTH=80 man -l "$work/unpacked/usr/share/man/man1/quarl.1.gz" 2>&1 | grep -q QUARL_FILTER ||
      fail "the packaged manual page does not render"
  fi
  # Debian's python3 reads /usr/lib/python3/dist-packages; the plugin there
  # loads the package's libquarl, which loads the package's filter, and
  # saves a sample back to the same bytes.
  grep -q '^\./usr/lib/python3\.' <<<"$contents" && fail "the package puts Python files in a versioned folder"
  plugin=$work/unpacked/usr/lib/python3/dist-packages
  if [ -d "$plugin/quarl_pillow" ] && /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
    found=$(cd "$work/run" && env -u QUARL_FILTER -u QUARL_LIBRARY -u LD_LIBRARY_PATH PYTHONPATH="$plugin" \
      /usr/bin/python3 -c '
import io, sys
from PIL import Image
import quarl_pillow
Image.open(sys.argv[1]).save(out := io.BytesIO(), "GEM")
assert out.getvalue() == open(sys.argv[1], "rb").read(), "saved differently"
with open("/proc/self/maps") as maps:
    print("\n".join(sorted({line.split()[-1] for line in maps if "quarl" in line.split()[-1]})))
' "$sample" 2>&1 || true)
    for want in "$work/unpacked/usr/lib/libquarl.so.$library_version" "$work/unpacked/usr/lib/quarl/QUARL.flt"; do
      grep -qx "$want" <<<"$found" || fail "the packaged Pillow plugin did not load $want: $found"
    done
    grep -F "$build" <<<"$found" && fail "the packaged Pillow plugin loaded files from the build tree"
  fi
  ok "package $(basename "$deb"): $(wc -l <<<"$contents") entries, Depends: $depends"
fi

if [ "$failures" -ne 0 ]; then
  echo "== install: $failures failures"
  exit 1
fi
echo "== install: all checks passed"
