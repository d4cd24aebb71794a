# Install rules and the Debian packages.
#
#   cmake --install build/native [--prefix DIR]     (or DESTDIR=... for a staged install)
#   cd build/native && cpack -G DEB
#
# bin/quarl; the filter with its host libraries and string modules in one
# folder of their own, QUARL_FILTER_INSTALL_DIR (lib/quarl), where the
# filter finds them beside itself ($ORIGIN) and the programs find the filter
# relative to their own installed place; the manual page and the bash
# completion. The desktop hosts (tools/gdk-pixbuf, python/, tools/qt) add
# their own rules, which look for the filter in the same folder; the Qt
# plugins in components (and packages) of their own.
include(GNUInstallDirs)

# The packages are made of install components: every rule without a
# COMPONENT of its own (the filter, the converter, libquarl, the gdk-pixbuf
# loader and the MIME type, the Pillow plugin) goes into the main package
# `quarl`; each Qt image plugin names its own (tools/qt), so that the filter
# does not bring in a Qt.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME quarl)

if(NOT DEFINED QUARL_FILTER_INSTALL_DIR)
  set(QUARL_FILTER_INSTALL_DIR lib/quarl CACHE STRING
    "Folder of the installed QUARL.flt and its libraries, relative to the prefix")
endif()

# The absolute form of an install folder.
function(quarl_install_path dir out)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# The path from an install folder to the installed filter, for a host that
# looks for it relative to itself.
function(quarl_filter_path_from dir out)
  quarl_install_path("${dir}" from)
  quarl_install_path("${QUARL_FILTER_INSTALL_DIR}" filter_dir)
  file(RELATIVE_PATH path "${from}" "${filter_dir}/QUARL.flt")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# The rules themselves once every target exists (the end of the top folder).
function(quarl_install_rules)
  set(libs filter TAVFLT VoboUtl PaxIntl PaxIntlEmpty)
  install(TARGETS ${libs}
    LIBRARY DESTINATION ${QUARL_FILTER_INSTALL_DIR}
    RUNTIME DESTINATION ${QUARL_FILTER_INSTALL_DIR})
  if(TARGET quarl)
    # The converter needs libTAVFLT.so from the filter's folder, and loads
    # the filter from there.
    quarl_install_path("${CMAKE_INSTALL_BINDIR}" bin_dir)
    quarl_install_path("${QUARL_FILTER_INSTALL_DIR}" filter_dir)
    file(RELATIVE_PATH lib_from_bin "${bin_dir}" "${filter_dir}")
    set_target_properties(quarl PROPERTIES INSTALL_RPATH "$ORIGIN/${lib_from_bin}")
    install(TARGETS quarl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/docs/quarl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/quarl/quarl.bash-completion
      DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quarl)
  endif()

  if(TARGET libquarl)
    # The C library, its header and its pkg-config file; it finds
    # libTAVFLT.so and the filter in the filter's folder.
    install(TARGETS libquarl
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    install(FILES ${CMAKE_BINARY_DIR}/libquarl/quarl.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  endif()

  # ------------------------------------------------------------ the packages
  # One Debian package per install component (Debian's own practice for
  # image plugins: a package per plugin set): `quarl`, and
  # `quarl-qt5-imageformats` and `quarl-qt6-imageformats` with a Qt image
  # plugin each.
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  # Every component, also when it is `quarl` alone (no Qt found), which
  # cpack would otherwise package without its component's settings below.
  get_cmake_property(CPACK_COMPONENTS_ALL COMPONENTS)
  set(CPACK_PACKAGE_NAME quarl)
  set(CPACK_DEBIAN_QUARL_PACKAGE_NAME quarl)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  # Each package's description is its component's (below), first line the
  # summary: no CPACK_PACKAGE_DESCRIPTION_SUMMARY, which cpack would put
  # before every one of them.
  set(CPACK_DEBIAN_QUARL_DESCRIPTION "GEM IMG raster file filter, converter and desktop hosts
The QUARL.flt filter that graphics hosts load to open, import and export GEM IMG bitmaps, with the command-line converter quarl (IMG to and from PNG and netpbm), a gdk-pixbuf loader and a Pillow plugin.")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(QUARL_PACKAGE_MAINTAINER "quarl developers <quarl@example.org>" CACHE STRING
    "The Maintainer field of the Debian package")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUARL_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # libc, gdk-pixbuf and each plugin's Qt from the binaries themselves (the
  # converter links the C++ runtime statically: cmake/startup.cmake); the
  # filter's own libraries are in the main package.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The picture libraries the converter and the gdk-pixbuf loader load
  # when a format is used (tools/imageio/lazy/): no binary needs them, so
  # dpkg-shlibdeps cannot see them. Each package of libraries.def, at the
  # least version its shlibs file gives.
  if(QUARL_LAZY_LIBRARIES)
    file(STRINGS ${PROJECT_SOURCE_DIR}/tools/imageio/lazy/libraries.def lazy_libraries REGEX "^QUARL_LAZY_LIBRARY\\(")
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
    set(lazy_depends)
    foreach(line ${lazy_libraries})
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\", \"([^\"]*)\".*" "\\1;\\2" fields "${line}")
      list(GET fields 0 soname)
      list(GET fields 1 package)
      # libtiff.so.6 -> "libtiff 6" as the shlibs file names it.
      string(REGEX REPLACE "^(.*)\\.so\\.([0-9]+)$" "\\1 \\2" shlibs_name "${soname}")
      set(depend "${package}")
      set(shlibs /var/lib/dpkg/info/${package}:${deb_arch}.shlibs)
      if(EXISTS ${shlibs})
        file(STRINGS ${shlibs} entries REGEX "^${shlibs_name} ")
        if(entries MATCHES "^${shlibs_name} ([^ ]+ \\([^)]*\\))")
          set(depend "${CMAKE_MATCH_1}")
        endif()
      endif()
      list(APPEND lazy_depends "${depend}")
    endforeach()
    list(JOIN lazy_depends ", " CPACK_DEBIAN_QUARL_PACKAGE_DEPENDS)
  endif()
  set(CPACK_DEBIAN_QUARL_PACKAGE_SUGGESTS "python3-pil")
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-layout.cmake)
  set(triggers)
  if(DEFINED QUARL_GDK_PIXBUF_MODULEDIR)
    # gdk-pixbuf's loaders cache and shared-mime-info's database are rebuilt
    # by their packages' triggers on these folders.
    string(APPEND triggers "activate-noawait ${CPACK_PACKAGING_INSTALL_PREFIX}/${QUARL_GDK_PIXBUF_MODULEDIR}\n")
    string(APPEND triggers "activate-noawait ${CPACK_PACKAGING_INSTALL_PREFIX}/share/mime/packages\n")
  endif()
  if(triggers)
    file(WRITE ${CMAKE_BINARY_DIR}/deb-control/triggers "${triggers}")
    set(CPACK_DEBIAN_QUARL_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb-control/triggers)
  endif()
  # A Qt plugin loads QUARL.flt and links libTAVFLT.so from the main
  # package's filter folder, found relative to its own place, and reads
  # files of the MIME type the main package installs: it needs the main
  # package of its own version (CPACK_COMPONENT_<name>_DEPENDS, made
  # "quarl (= version)").
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  foreach(major 5 6)
    if(TARGET quarl_qt${major}_gemimg)
      set(CPACK_COMPONENT_QT${major}-IMAGEFORMATS_DEPENDS quarl)
      set(CPACK_DEBIAN_QT${major}-IMAGEFORMATS_DESCRIPTION "GEM IMG image plugin for Qt ${major}
The Qt ${major} image format plugin that lets programs reading pictures through QImageReader (image viewers, file manager thumbnails) open GEM IMG bitmaps, and QImageWriter save them, through the QUARL.flt filter of the quarl package.")
    endif()
  endforeach()
  include(CPack)
endfunction()

if(NOT WIN32)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quarl_install_rules)
endif()
