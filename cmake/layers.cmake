# The filter is built in layers, each an object library that links only to
# the layers under it:
#
#   kernels, platform < abi < format < import, export < entry
#
# (import and export side by side, neither reaching the other), one folder
# each: kernels/, platform/, abi/, format/, import/, export/, filter/. Each
# folder's CMakeLists.txt lists its layer's sources. QUARL.flt is made of
# the objects of every layer; a unit test links the layer it tests and the
# ones under it. tests/layers/check_layers.cmake holds the same order for
# the #include lines.

# quarl_add_layer(<layer> SOURCES <file>... [BELOW <layer>...] [LIBRARIES <lib>...])
# Object library quarl_<layer> from SOURCES, linked to the layers BELOW it,
# which must exist already (a layer can only be built on what is under it),
# and to LIBRARIES.
function(quarl_add_layer layer)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;BELOW;LIBRARIES")
  set(target quarl_${layer})
  add_library(${target} OBJECT ${arg_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(QUARL_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  set(stack ${target})
  foreach(below IN LISTS arg_BELOW)
    get_property(below_stack GLOBAL PROPERTY QUARL_LAYER_STACK_${below})
    if(NOT below_stack)
      message(FATAL_ERROR "layer ${layer}: layer ${below} must be defined before the layers above it")
    endif()
    target_link_libraries(${target} PUBLIC quarl_${below})
    list(APPEND stack ${below_stack})
  endforeach()
  target_link_libraries(${target} PUBLIC ${arg_LIBRARIES})
  list(REMOVE_DUPLICATES stack)
  set_property(GLOBAL PROPERTY QUARL_LAYER_STACK_${layer} ${stack})
endfunction()

# Links `target` with the objects of `layer` and of every layer under it
# (an object library's objects reach only the targets that link it
# directly).
function(quarl_link_layer target layer)
  get_property(stack GLOBAL PROPERTY QUARL_LAYER_STACK_${layer})
  if(NOT stack)
    message(FATAL_ERROR "no layer ${layer}")
  endif()
  target_link_libraries(${target} PRIVATE ${stack})
endfunction()
