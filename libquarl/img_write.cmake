# The write side that libquarl's writer and the quarl converter share (the
# depth choice, the export through the reference host, XIMG), as a static
# library: the converter links it, libquarl.so takes it whole. Included
# from libquarl/ and tools/quarl/, whichever comes first.
if(NOT TARGET quarl_img_write)
  if(NOT TARGET quarl_imageio)
    add_subdirectory(${CMAKE_SOURCE_DIR}/tools/imageio ${CMAKE_BINARY_DIR}/tools/imageio)
  endif()
  include(${CMAKE_SOURCE_DIR}/tools/quarl/sources.cmake)
  add_library(quarl_img_write STATIC ${quarl_converter_depth})
  target_include_directories(quarl_img_write PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(quarl_img_write PUBLIC quarl_host quarl_imageio quarl_codes)
endif()
