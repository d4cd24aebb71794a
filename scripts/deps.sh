# Sourced by the scripts: installs the Debian packages a step needs when
# they are missing (as root), or says what to install.
quarl_need_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "== installing: ${missing[*]}"
    if [ -z "${QUARL_APT_UPDATED:-}" ]; then
      apt-get update -qq
      QUARL_APT_UPDATED=1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
}

# PNG output is compressed with libdeflate; the converter reads JPEG, GIF,
# TIFF and WebP through their libraries.
QUARL_BASE_PACKAGES=(cmake ninja-build g++ googletest libbenchmark-dev libpng-dev libdeflate-dev pkg-config
                     libjpeg62-turbo-dev libgif-dev libtiff-dev libwebp-dev)

# The tests of those inputs make and decode their files with the Debian
# tools: cjpeg and djpeg, cwebp, dwebp and webpmux, tiffset, ImageMagick,
# netpbm, GNU time.
QUARL_PICTURE_TOOLS_PACKAGES=(libjpeg-turbo-progs webp libtiff-tools imagemagick netpbm time python3)

# The tests of many files: GNU parallel over the converter, on this machine
# and over ssh to it (an sshd of the test's own on a loopback port: the
# package's service is not used; rsync carries parallel's transfers).
QUARL_MANY_FILES_PACKAGES=(parallel openssh-client openssh-server rsync python3)

# The desktop hosts and their tests: the gdk-pixbuf loader (headers,
# gdk-pixbuf-thumbnailer, the shared MIME database), Python with gi and
# Pillow, pytest, and venv for the plugin's pip install.
QUARL_HOSTS_PACKAGES=(libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin gir1.2-gdkpixbuf-2.0 shared-mime-info
                      python3-gi python3-pil python3-pytest python3-venv)

# The Qt image plugin, built for both: Qt 5 (Debian 12's KDE) and Qt 6.
QUARL_QT_PACKAGES=(qtbase5-dev qt6-base-dev)

# Packages of another architecture (wine32:i386) need that architecture
# enabled, and the package lists fetched again.
quarl_need_architecture() {
  dpkg --print-foreign-architectures | grep -qx "$1" && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "== adding architecture $1"
    dpkg --add-architecture "$1"
    unset QUARL_APT_UPDATED
  else
    echo "missing Debian architecture: $1" >&2
    echo "add it with: sudo dpkg --add-architecture $1 && sudo apt-get update" >&2
    return 1
  fi
}

# The Windows configuration: the MinGW-w64 cross compiler and Wine; clang and
# llvm (llvm-nm, llvm-undname) check the names the filter binds the host by.
QUARL_WIN32_PACKAGES=(g++-mingw-w64-i686-posix wine wine32:i386 clang llvm)

# The page: emscripten for the WebAssembly build (dpkg-dev unpacks zlib's
# and libpng's sources for it), Chromium for its tests.
QUARL_WEB_PACKAGES=(cmake ninja-build emscripten dpkg-dev)
QUARL_BROWSER_PACKAGES=(chromium)

# The install test: cpack's Debian packages (dpkg-shlibdeps needs dpkg-dev,
# and cpack finds the binaries with file), readelf for the run paths.
QUARL_PACKAGE_PACKAGES=(dpkg-dev file binutils)
