# libquarl's C API from a C program: the reader on the samples and on bad
# inputs, with the rows compared against the converter's, the writer against
# the converter's files; and the library exporting the C API only.
if(TARGET libquarl AND TARGET quarl)
  add_executable(libquarl_reader_test libquarl/reader_test.c)
  set_source_files_properties(libquarl/reader_test.c PROPERTIES LANGUAGE C)
  set_target_properties(libquarl_reader_test PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_link_libraries(libquarl_reader_test PRIVATE libquarl)
  add_test(NAME libquarl_reader
    COMMAND ${CMAKE_COMMAND} -E env --unset=QUARL_FILTER
            $<TARGET_FILE:libquarl_reader_test> $<TARGET_FILE:quarl> ${CMAKE_SOURCE_DIR}/samples
            ${CMAKE_CURRENT_BINARY_DIR}/libquarl-work)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/libquarl-work)
  add_test(NAME libquarl_exports_only_its_api
    COMMAND sh -c "${CMAKE_NM} -D --defined-only \"$1\" | awk '{print $3}' | grep -v -e '^quarl_' -e '^QUARL_0$' | grep . && exit 1; exit 0"
            _ $<TARGET_FILE:libquarl>)
  # The writer against the converter's bytes and notes; FFmpeg, where it
  # is installed, reads the XIMG files back.
  add_executable(libquarl_writer_test libquarl/writer_test.c)
  set_source_files_properties(libquarl/writer_test.c PROPERTIES LANGUAGE C)
  set_target_properties(libquarl_writer_test PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  find_package(PNG REQUIRED)
  target_link_libraries(libquarl_writer_test PRIVATE libquarl PNG::PNG)
  find_program(QUARL_FFMPEG ffmpeg)
  add_test(NAME libquarl_writer
    COMMAND ${CMAKE_COMMAND} -E env --unset=QUARL_FILTER
            $<TARGET_FILE:libquarl_writer_test> $<TARGET_FILE:quarl> ${CMAKE_CURRENT_BINARY_DIR}/libquarl-writer-work
            "${QUARL_FFMPEG}")
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/libquarl-writer-work)
  set_tests_properties(libquarl_reader libquarl_writer libquarl_exports_only_its_api PROPERTIES LABELS libquarl)
endif()

# The header variants: the generator's files, and bad or cut headers.
if(TARGET libquarl)
  add_executable(libquarl_variants_test libquarl/variants_test.c)
  set_source_files_properties(libquarl/variants_test.c PROPERTIES LANGUAGE C)
  set_target_properties(libquarl_variants_test PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_link_libraries(libquarl_variants_test PRIVATE libquarl)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/variants-work)
  add_test(NAME libquarl_variants
    COMMAND ${CMAKE_COMMAND} -E env --unset=QUARL_FILTER
            $<TARGET_FILE:libquarl_variants_test> ${CMAKE_SOURCE_DIR}/tests/variants/fixtures
            ${CMAKE_CURRENT_BINARY_DIR}/variants-work)
  set_tests_properties(libquarl_variants PROPERTIES LABELS libquarl)
  # The row conversion's tables and word stores against a per-pixel
  # reference, on files built in memory.
  add_executable(libquarl_row_format_test libquarl/row_format_test.c)
  set_source_files_properties(libquarl/row_format_test.c PROPERTIES LANGUAGE C)
  set_target_properties(libquarl_row_format_test PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_link_libraries(libquarl_row_format_test PRIVATE libquarl)
  add_test(NAME libquarl_row_format COMMAND ${CMAKE_COMMAND} -E env --unset=QUARL_FILTER
                                            $<TARGET_FILE:libquarl_row_format_test>)
  set_tests_properties(libquarl_row_format PROPERTIES LABELS libquarl)
endif()

# The reader's row kernels, each variant against the byte loops.
add_executable(quarl_tests_libquarl_kernels libquarl/row_kernels_test.cpp)
target_include_directories(quarl_tests_libquarl_kernels PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(quarl_tests_libquarl_kernels PRIVATE GTest::gtest_main)
gtest_discover_tests(quarl_tests_libquarl_kernels DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS libquarl)
target_sources(quarl_tests_libquarl_kernels PRIVATE libquarl/reduce_test.cpp ${CMAKE_SOURCE_DIR}/libquarl/reduce.cpp)
