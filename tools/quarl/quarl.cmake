# The converter: a host that loads QUARL.flt beside itself at run time and
# reads and writes PNG through libpng.
find_package(PNG REQUIRED)
add_executable(quarl ${QUARL_TOOL_SOURCES})
target_include_directories(quarl PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(quarl PRIVATE quarl_host PNG::PNG)
