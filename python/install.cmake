# The Pillow plugin is pure Python over libquarl.so.1: nothing to build,
# only its install rules, with the library's (cmake/install.cmake). It goes where Debian's python3 finds packages: the distribution's
# folder for the prefix /usr, the versioned local one under any other.
if(NOT DEFINED QUARL_PYTHON_INSTALL_DIR)
  find_program(QUARL_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(QUARL_SYSTEM_PYTHON3 python3)
  set(python_version 3)
  if(QUARL_SYSTEM_PYTHON3)
    execute_process(COMMAND ${QUARL_SYSTEM_PYTHON3} -c "import sys; print('%d.%d' % sys.version_info[:2])"
      OUTPUT_VARIABLE python_version OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(python_dir lib/python3/dist-packages)
  else()
    set(python_dir lib/python${python_version}/dist-packages)
  endif()
  set(QUARL_PYTHON_INSTALL_DIR ${python_dir} CACHE STRING
    "Where the quarl_pillow package is installed, relative to the prefix")
endif()

# The installed package loads the installed library along this path; the
# library finds the filter itself.
quarl_install_path("${QUARL_PYTHON_INSTALL_DIR}/quarl_pillow" package_dir)
quarl_install_path("${CMAKE_INSTALL_LIBDIR}" lib_dir)
file(RELATIVE_PATH library_from_package "${package_dir}" "${lib_dir}/libquarl.so.1")
configure_file(${CMAKE_CURRENT_LIST_DIR}/installed_location.py.in
  ${CMAKE_CURRENT_BINARY_DIR}/quarl_pillow/_installed.py @ONLY)

file(GLOB QUARL_PILLOW_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/quarl_pillow/*.py)
install(FILES ${QUARL_PILLOW_SOURCES} ${CMAKE_CURRENT_BINARY_DIR}/quarl_pillow/_installed.py
  DESTINATION ${QUARL_PYTHON_INSTALL_DIR}/quarl_pillow)
