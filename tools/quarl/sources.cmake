# The converter's sources, named once: for its program (tools/quarl) and for
# the builds that take its code whole with main() callable as
# QuarlCommandLine (the fuzz targets' library, the page's module).
#   quarl_converter_main      main()
#   quarl_converter_sources   the commands and what they stand on, libquarl's
#                             reader among them (linked in, not the shared library)
#   quarl_converter_terminal  the progress bar on a terminal (the page has its own)
#   quarl_converter_depth     the writing of IMG files (the depth choice, the export,
#                             XIMG): libquarl's, a library of its own in the program's build
set(quarl_converter_main main.cpp)
set(quarl_converter_sources
  options.cpp convert.cpp info.cpp draw.cpp
  alpha_scan.cpp common.cpp file_list.cpp filter_path.cpp input_file.cpp img_io.cpp jobs.cpp output_file.cpp pictures.cpp
  row_ops.cpp run_control.cpp signatures.cpp test_pictures.cpp ../../libquarl/quarl.cpp ../../libquarl/reduce.cpp)
set(quarl_converter_terminal progress.cpp)
foreach(list quarl_converter_main quarl_converter_sources quarl_converter_terminal)
  list(TRANSFORM ${list} PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
endforeach()
get_filename_component(quarl_libquarl_dir ${CMAKE_CURRENT_LIST_DIR}/../../libquarl ABSOLUTE)
set(quarl_converter_depth ${quarl_libquarl_dir}/depth_choice.cpp ${quarl_libquarl_dir}/img_write.cpp)
