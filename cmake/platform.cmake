# The stand-ins for the host's libraries and the UI-language resource
# modules, and how the filter is linked on each platform.

add_library(TAVFLT SHARED platform/tavflt.cpp)
target_include_directories(TAVFLT PUBLIC ${CMAKE_SOURCE_DIR})
add_library(VoboUtl SHARED platform/voboutl.cpp)
target_include_directories(VoboUtl PUBLIC ${CMAKE_SOURCE_DIR})

if(WIN32)
  set(QUARL_PLATFORM_LIBS "")
  set_target_properties(TAVFLT VoboUtl PROPERTIES PREFIX "")
  foreach(t TAVFLT VoboUtl)
    target_link_options(${t} PRIVATE -static-libgcc -static-libstdc++ -static)
  endforeach()
  # Resource-only modules holding the string table: no code, no imports,
  # no entry point. windres (found by the RC language) compiles the script
  # as UTF-8.
  enable_language(RC)
  foreach(m PaxIntl PaxIntlEmpty)
    add_custom_command(OUTPUT ${QUARL_OUT}/${m}.dll
      COMMAND ${CMAKE_RC_COMPILER} -c 65001 -i ${CMAKE_SOURCE_DIR}/platform/${m}.rc -o ${CMAKE_BINARY_DIR}/${m}.res.o -O coff
      COMMAND ${CMAKE_C_COMPILER} -shared -nostdlib -Wl,-e,0 -o ${QUARL_OUT}/${m}.dll ${CMAKE_BINARY_DIR}/${m}.res.o
      DEPENDS ${CMAKE_SOURCE_DIR}/platform/${m}.rc
      BYPRODUCTS ${CMAKE_BINARY_DIR}/${m}.res.o
      VERBATIM)
  endforeach()
  add_custom_target(resource_modules ALL DEPENDS ${QUARL_OUT}/PaxIntl.dll ${QUARL_OUT}/PaxIntlEmpty.dll)
  add_dependencies(VoboUtl resource_modules)
else()
  set(QUARL_PLATFORM_LIBS ${CMAKE_DL_LIBS})
  target_link_libraries(VoboUtl PRIVATE ${CMAKE_DL_LIBS})
  add_library(PaxIntl MODULE platform/paxintl.cpp)
  add_library(PaxIntlEmpty MODULE platform/paxintl.cpp)
  target_compile_definitions(PaxIntlEmpty PRIVATE QUARL_PAXINTL_EMPTY)
  foreach(t PaxIntl PaxIntlEmpty)
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR})
  endforeach()
  # The service loads them from its own folder at run time.
  add_dependencies(VoboUtl PaxIntl PaxIntlEmpty)
endif()

function(quarl_filter_link_options target)
  if(WIN32)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/filter/quarl.def)
    target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -static)
  else()
    # Only FilterEntry leaves the library, whatever the C++ headers mark
    # visible; the host libraries are found beside the filter.
    target_link_options(${target} PRIVATE
      -Wl,--version-script=${CMAKE_SOURCE_DIR}/filter/quarl.map)
    if(NOT QUARL_SANITIZE AND NOT QUARL_FUZZ)
      target_link_options(${target} PRIVATE -Wl,-z,defs)
    endif()
    set_target_properties(${target} PROPERTIES
      BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN" LINK_DEPENDS ${CMAKE_SOURCE_DIR}/filter/quarl.map)
  endif()
endfunction()
