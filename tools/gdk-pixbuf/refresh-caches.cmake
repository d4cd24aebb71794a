# Run by cmake --install after the loader, the MIME type and the thumbnailer
# entry are in place: gdk-pixbuf reads its loaders from a cache, and
# shared-mime-info its types. A staged install (DESTDIR) leaves both to the
# package manager.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()

if(IS_ABSOLUTE "${QUARL_LOADER_DIR}")
  set(loader_dir "${QUARL_LOADER_DIR}")
else()
  set(loader_dir "${CMAKE_INSTALL_PREFIX}/${QUARL_LOADER_DIR}")
endif()
get_filename_component(loader_dir "${loader_dir}" REALPATH)
get_filename_component(system_dir "${QUARL_SYSTEM_LOADER_DIR}" REALPATH)
if(NOT loader_dir STREQUAL system_dir)
  message(STATUS "The gdk-pixbuf loader went to ${loader_dir}; gdk-pixbuf reads loaders from ${system_dir} "
                 "(install with the prefix /usr, or point GDK_PIXBUF_MODULEDIR at it and run gdk-pixbuf-query-loaders)")
elseif(EXISTS "${QUARL_QUERY_LOADERS}")
  execute_process(COMMAND "${QUARL_QUERY_LOADERS}" --update-cache RESULT_VARIABLE failed)
  if(failed)
    message(WARNING "gdk-pixbuf-query-loaders --update-cache failed: viewers will not see the IMG loader yet")
  else()
    message(STATUS "Refreshed the gdk-pixbuf loaders cache")
  endif()
endif()

find_program(QUARL_UPDATE_MIME update-mime-database)
if(QUARL_UPDATE_MIME)
  execute_process(COMMAND "${QUARL_UPDATE_MIME}" "${CMAKE_INSTALL_PREFIX}/share/mime" RESULT_VARIABLE failed)
  if(failed)
    message(WARNING "update-mime-database ${CMAKE_INSTALL_PREFIX}/share/mime failed")
  else()
    message(STATUS "Refreshed the MIME database in ${CMAKE_INSTALL_PREFIX}/share/mime")
  endif()
endif()
