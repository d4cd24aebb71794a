# The stand-ins for the host's libraries and the UI-language resource
# modules, and how the filter is linked on each platform.

if(WIN32)
  # A Windows host's libraries come from the platform's own C++ compiler and
  # export its decorated names; the filter binds them by those names at run
  # time (platform/host_libraries.cpp), which the filter, the hosts and the
  # tests all link. The stand-ins are built like the host's: one build per
  # way the host's declarations can spell the three functions, each in a
  # folder of its own (the libraries keep their names), the first one beside
  # the filter. A spelling is the UTF-16 type (wchar, ushort), what
  # GetCompressionType returns (const, mutable) and what IGLB_UILanguage is
  # (class, struct); "itanium" exports MinGW's own names, which no Windows
  # host has.
  add_library(quarl_host_calls STATIC platform/host_libraries.cpp)
  target_include_directories(quarl_host_calls PUBLIC ${CMAKE_SOURCE_DIR})
  set(QUARL_PLATFORM_LIBS quarl_host_calls)

  add_library(quarl_tavflt_objects OBJECT platform/tavflt.cpp)
  add_library(quarl_voboutl_objects OBJECT platform/voboutl.cpp)
  foreach(t quarl_tavflt_objects quarl_voboutl_objects)
    target_include_directories(${t} PUBLIC ${CMAKE_SOURCE_DIR})
  endforeach()

  # The module-definition files of one spelling: each member exported under
  # the decorated name alone, bound to the function MinGW built (whose
  # conventions for members are those of the platform compiler).
  function(quarl_host_library_defs spelling tavflt_def voboutl_def)
    set(set_member _ZN11FLTCLIPDATA18SetCompressionTypeEPKDs)
    set(get_member _ZNK11FLTCLIPDATA18GetCompressionTypeEv)
    set(get_inst _ZN15IGLB_UILanguage7GetInstEv)
    if(spelling STREQUAL "itanium")
      set(tavflt_exports "    ${set_member}\n    ${get_member}")
      set(voboutl_exports "    ${get_inst}")
    else()
      string(REPLACE "-" ";" parts "${spelling}")
      list(GET parts 0 utf16)
      list(GET parts 1 result)
      list(GET parts 2 kind)
      if(utf16 STREQUAL "wchar")
        set(u "_W")
      else()
        set(u "G")
      endif()
      if(result STREQUAL "const")
        set(r "PB")
      else()
        set(r "PA")
      endif()
      if(kind STREQUAL "class")
        set(k "V")
      else()
        set(k "U")
      endif()
      set(tavflt_exports
        "    \"?SetCompressionType@FLTCLIPDATA@@QAEXPB${u}@Z\" = ${set_member}\n    \"?GetCompressionType@FLTCLIPDATA@@QBE${r}${u}XZ\" = ${get_member}")
      set(voboutl_exports "    \"?GetInst@IGLB_UILanguage@@SAAA${k}1@XZ\" = ${get_inst}")
    endif()
    set(dir ${CMAKE_BINARY_DIR}/host-libraries/${spelling})
    file(GENERATE OUTPUT ${dir}/TAVFLT.def
      CONTENT "LIBRARY \"TAVFLT.dll\"\nEXPORTS\n${tavflt_exports}\n")
    # VoboSetTestMode: the tests' control of the stand-in, not the host's.
    file(GENERATE OUTPUT ${dir}/VoboUtl.def
      CONTENT "LIBRARY \"VoboUtl.dll\"\nEXPORTS\n${voboutl_exports}\n    VoboSetTestMode\n")
    set(${tavflt_def} ${dir}/TAVFLT.def PARENT_SCOPE)
    set(${voboutl_def} ${dir}/VoboUtl.def PARENT_SCOPE)
  endfunction()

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

  set(QUARL_HOST_SPELLINGS wchar-const-class ushort-const-struct wchar-mutable-struct ushort-mutable-class itanium)
  foreach(spelling ${QUARL_HOST_SPELLINGS})
    quarl_host_library_defs(${spelling} tavflt_def voboutl_def)
    if(spelling STREQUAL "wchar-const-class")
      # Beside the filter, under the target names the build links with.
      set(tavflt TAVFLT)
      set(voboutl VoboUtl)
    else()
      set(tavflt TAVFLT_${spelling})
      set(voboutl VoboUtl_${spelling})
    endif()
    add_library(${tavflt} SHARED $<TARGET_OBJECTS:quarl_tavflt_objects> ${tavflt_def})
    add_library(${voboutl} SHARED $<TARGET_OBJECTS:quarl_voboutl_objects> ${voboutl_def})
    set_target_properties(${tavflt} PROPERTIES OUTPUT_NAME TAVFLT)
    set_target_properties(${voboutl} PROPERTIES OUTPUT_NAME VoboUtl)
    set_target_properties(${tavflt} ${voboutl} PROPERTIES PREFIX ""
      ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/host-libraries/${spelling})
    foreach(t ${tavflt} ${voboutl})
      target_include_directories(${t} PUBLIC ${CMAKE_SOURCE_DIR})
      target_link_options(${t} PRIVATE -static-libgcc -static-libstdc++ -static)
    endforeach()
    # The UI-language service finds the resource modules beside itself.
    add_dependencies(${voboutl} resource_modules)
    if(NOT tavflt STREQUAL "TAVFLT")
      set_target_properties(${tavflt} ${voboutl} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUARL_OUT}/hosts/${spelling})
      add_custom_command(TARGET ${voboutl} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUARL_OUT}/PaxIntl.dll ${QUARL_OUT}/PaxIntlEmpty.dll
                ${QUARL_OUT}/hosts/${spelling}
        VERBATIM)
    endif()
  endforeach()
else()
  add_library(TAVFLT SHARED platform/tavflt.cpp)
  target_include_directories(TAVFLT PUBLIC ${CMAKE_SOURCE_DIR})
  add_library(VoboUtl SHARED platform/voboutl.cpp)
  target_include_directories(VoboUtl PUBLIC ${CMAKE_SOURCE_DIR})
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
