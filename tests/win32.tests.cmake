# Windows: the host's libraries as a host built with the platform's compiler
# has them, and the names the filter binds them by.
if(NOT WIN32)
  return()
endif()

foreach(spelling ${QUARL_HOST_SPELLINGS})
  if(spelling STREQUAL "itanium")
    continue()  # MinGW's names on purpose
  elseif(spelling STREQUAL "wchar-const-class")
    set(libraries "$<TARGET_FILE:TAVFLT>;$<TARGET_FILE:VoboUtl>")
  else()
    set(libraries "$<TARGET_FILE:TAVFLT_${spelling}>;$<TARGET_FILE:VoboUtl_${spelling}>")
  endif()
  add_test(NAME host_library_exports.${spelling}
    COMMAND ${CMAKE_COMMAND} "-DLIBRARIES=${libraries}" -DOBJDUMP=${CMAKE_OBJDUMP}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/check_pe_host_library.cmake)
endforeach()

# clang for the i686-pc-windows-msvc target decorates names as the
# platform's compiler does (packages clang and llvm).
find_program(QUARL_CLANGXX clang++)
find_program(QUARL_LLVM_NM llvm-nm)
find_program(QUARL_LLVM_UNDNAME llvm-undname)
if(QUARL_CLANGXX AND QUARL_LLVM_NM AND QUARL_LLVM_UNDNAME)
  add_test(NAME host_library_names_are_the_compilers
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}/platform/host_libraries.cpp
            -DCLANG=${QUARL_CLANGXX} -DNM=${QUARL_LLVM_NM} -DUNDNAME=${QUARL_LLVM_UNDNAME}
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/msvc-names
            -P ${CMAKE_CURRENT_SOURCE_DIR}/check_msvc_names.cmake)
else()
  message(WARNING "clang++, llvm-nm or llvm-undname missing: the decorated names are not checked")
endif()
