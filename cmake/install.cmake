# Install rules and the Debian package.
#
#   cmake --install build/native [--prefix DIR]     (or DESTDIR=... for a staged install)
#   cd build/native && cpack -G DEB
#
# bin/quarl; the filter with its host libraries and string modules in one
# folder of their own, QUARL_FILTER_INSTALL_DIR (lib/quarl), where the
# filter finds them beside itself ($ORIGIN) and the programs find the filter
# relative to their own installed place; the manual page and the bash
# completion. The desktop hosts (tools/gdk-pixbuf, python/) add their own
# rules, which look for the filter in the same folder.
include(GNUInstallDirs)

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

  # ------------------------------------------------------------ the package
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME quarl)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GEM IMG raster file filter, converter and desktop hosts")
  set(CPACK_PACKAGE_DESCRIPTION
    "The QUARL.flt filter that graphics hosts load to open, import and export GEM IMG bitmaps, with the command-line converter quarl (IMG to and from PNG and netpbm), a gdk-pixbuf loader and a Pillow plugin.")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(QUARL_PACKAGE_MAINTAINER "quarl developers <quarl@example.org>" CACHE STRING
    "The Maintainer field of the Debian package")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUARL_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # libc, libstdc++ and gdk-pixbuf from the binaries themselves (the
  # converter links the picture libraries statically where their archives
  # are: cmake/startup.cmake); the filter's own libraries are in the
  # package.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-pil")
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
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb-control/triggers)
  endif()
  include(CPack)
endfunction()

if(NOT WIN32)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quarl_install_rules)
endif()
