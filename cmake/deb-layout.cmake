# Run by cpack on the staged packages before they are made: each install
# component is staged in a folder of its own under
# CPACK_TEMPORARY_INSTALL_DIRECTORY (one package each), a build without
# components in that folder itself.
file(GLOB roots LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/usr")
list(TRANSFORM roots REPLACE "/usr$" "")
if(EXISTS "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr")
  list(APPEND roots "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()

foreach(root ${roots})
  # Debian's manual pages are installed compressed (gzip -9n: no name or
  # time stamp, so the package's bytes do not change from build to build).
  file(GLOB_RECURSE pages "${root}/usr/share/man/*.[1-9]")
  foreach(page ${pages})
    execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip ${page} failed")
    endif()
  endforeach()

  # Debian's python3 reads packages from /usr/lib/python3/dist-packages,
  # while a build for another prefix puts the Pillow plugin in a versioned
  # folder. The path from the plugin to the filter keeps its length.
  file(GLOB versioned LIST_DIRECTORIES true "${root}/usr/lib/python3.*/dist-packages")
  foreach(dir ${versioned})
    set(target "${root}/usr/lib/python3/dist-packages")
    file(MAKE_DIRECTORY "${target}")
    file(GLOB packages LIST_DIRECTORIES true RELATIVE "${dir}" "${dir}/*")
    foreach(p ${packages})
      file(RENAME "${dir}/${p}" "${target}/${p}")
    endforeach()
    file(REMOVE_RECURSE "${dir}")
    get_filename_component(parent "${dir}" DIRECTORY)
    file(GLOB left "${parent}/*")
    if(NOT left)
      file(REMOVE_RECURSE "${parent}")
    endif()
  endforeach()
endforeach()
