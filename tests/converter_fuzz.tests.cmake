# The converter fuzz targets' seeds and kept crash inputs, replayed through
# the converter's command line where the converter is built (the fuzz
# targets themselves are built in the fuzz configuration only).
if(TARGET quarl)
  include(${CMAKE_SOURCE_DIR}/fuzz/converter.cmake)
  quarl_converter_fuzz_library(quarl_converter_replay)
  add_executable(quarl_tests_converter_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/converter_fuzz/replay_test.cpp)
  target_link_libraries(quarl_tests_converter_fuzz PRIVATE quarl_converter_replay GTest::gtest_main)
  target_compile_definitions(quarl_tests_converter_fuzz PRIVATE QUARL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(quarl_tests_converter_fuzz filter)
  gtest_discover_tests(quarl_tests_converter_fuzz DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${QUARL_OUT} PROPERTIES LABELS converter_fuzz TIMEOUT 600)
endif()
