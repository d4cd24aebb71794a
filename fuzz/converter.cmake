# The converter's own code (tools/quarl, its main() as QuarlCommandLine) with
# the runner of its fuzz targets (fuzz/converter_run.cpp), as one library
# for the fuzz targets and for the test that replays their inputs.
function(quarl_converter_fuzz_library name)
  if(NOT TARGET quarl_imageio)
    add_subdirectory(${CMAKE_SOURCE_DIR}/tools/imageio ${CMAKE_BINARY_DIR}/converter-imageio)
  endif()
  include(${CMAKE_SOURCE_DIR}/tools/quarl/sources.cmake)
  add_library(${name} STATIC
    ${quarl_converter_main} ${quarl_converter_sources} ${quarl_converter_terminal} ${quarl_converter_depth}
    ${CMAKE_SOURCE_DIR}/fuzz/converter_run.cpp)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE main=QuarlCommandLine)
  target_link_libraries(${name} PUBLIC quarl_host quarl_imageio ${CMAKE_DL_LIBS})
  find_package(Threads REQUIRED)
  target_link_libraries(${name} PUBLIC Threads::Threads)
endfunction()
