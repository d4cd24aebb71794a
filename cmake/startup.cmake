# What the converter's process loads before it does any work. A start of
# `quarl info` on a small IMG file was mostly the dynamic loader's: the
# converter, the filter and the host's library stand-ins each needed
# libstdc++.so, libgcc_s.so and the picture libraries (libpng, libjpeg,
# giflib, libtiff with its own seven, libwebp), 20 objects and some 3000
# symbol bindings before main. So on Linux (not under the sanitizers, whose
# runtimes want the shared C++ library, nor in the fuzz build):
#
# - the converter, QUARL.flt and the stand-ins link the C++ runtime
#   statically, each keeping its copy to itself (--exclude-libs): nothing
#   of C++ crosses between them (FilterEntry and the host's functions take
#   plain structures and pointers, and no exception leaves one), so the
#   copies never meet;
# - on x86-64, the converter and the gdk-pixbuf loader load the picture
#   libraries (shared, the system's) only when their format is read or
#   written (tools/imageio/lazy/);
# - unused sections are dropped at link time.
#
# bench/startup-compare.sh measures it.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT QUARL_SANITIZE AND NOT QUARL_FUZZ)
  set(QUARL_STATIC_RUNTIME ON)
else()
  set(QUARL_STATIC_RUNTIME OFF)
endif()
# QUARL_LAZY_PICTURE_LIBRARIES=OFF links the picture libraries as usual
# (to compare, or where loading them by name is not wanted).
option(QUARL_LAZY_PICTURE_LIBRARIES "Load the converter's picture libraries when a format is used (x86-64 Linux)" ON)
if(QUARL_LAZY_PICTURE_LIBRARIES AND QUARL_STATIC_RUNTIME AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QUARL_LAZY_LIBRARIES ON)
else()
  set(QUARL_LAZY_LIBRARIES OFF)
endif()

function(quarl_static_runtime)
  if(NOT QUARL_STATIC_RUNTIME)
    return()
  endif()
  foreach(target ${ARGN})
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--exclude-libs,ALL -Wl,--gc-sections)
  endforeach()
endfunction()
