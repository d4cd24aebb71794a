# The layer check on small trees of its own: one that holds includes going
# up a layer, sideways or out of the layers must fail and name each of them
# (file:line and both layers; each file includes it on lines 5 and 7), and must not name the allowed ones; a tree
# of the allowed ones alone must pass.
#
#   cmake -DCHECK=<check_layers.cmake> -DWORK=<scratch folder> -P check_layers_test.cmake
cmake_minimum_required(VERSION 3.25)

set(refused
  # file                           | include                             | what the check says of it
  "kernels/up.h                    | platform/heap.h                     | kernels/up.h:LINE: kernels includes platform/heap.h of platform,"
  "format/up.h                     | import/import.h                     | format/up.h:LINE: format includes import/import.h of import,"
  "abi/up.h                        | format/img_header.h                 | abi/up.h:LINE: abi includes format/img_header.h of format,"
  "platform/up.cpp                 | abi/fltclipdata.h                   | platform/up.cpp:LINE: platform includes abi/fltclipdata.h of abi,"
  "platform/to_stand_ins.cpp       | stand_ins/ui_language_test_mode.h   | platform/to_stand_ins.cpp:LINE: platform includes stand_ins/ui_language_test_mode.h of stand_ins,"
  "import/beside.cpp               | export/export.h                     | import/beside.cpp:LINE: import includes export/export.h of export,"
  "export/beside.cpp               | import/read_state.h                 | export/beside.cpp:LINE: export includes import/read_state.h of import,"
  "import/up.cpp                   | filter/session.h                    | import/up.cpp:LINE: import includes filter/session.h of entry,"
  "filter/to_host.cpp              | host/host.h                         | filter/to_host.cpp:LINE: entry includes host/host.h of host,"
  "filter/to_stand_ins.cpp         | stand_ins/ui_language_test_mode.h   | filter/to_stand_ins.cpp:LINE: entry includes stand_ins/ui_language_test_mode.h of stand_ins,"
  "stand_ins/up.cpp                | host/host.h                         | stand_ins/up.cpp:LINE: stand_ins includes host/host.h of host,"
  "export/to_tests.cpp             | tests/support/test_support.h        | export/to_tests.cpp:LINE: export includes tests/support/test_support.h of tests,"
  "format/to_tools.cpp             | tools/quarl/img_io.h                | format/to_tools.cpp:LINE: format includes tools/quarl/img_io.h of tools,"
  "host/inside.cpp                 | import/read_state.h                 | host/inside.cpp:LINE: host includes import/read_state.h of import,"
  "host/to_bench.cpp               | bench/bench_images.h                | host/to_bench.cpp:LINE: host includes bench/bench_images.h of bench,"
  "tools/quarl/inside.cpp          | export/export_rows.h                | tools/quarl/inside.cpp:LINE: tools includes export/export_rows.h of export,"
  "tools/imageio/up.cpp            | host/host.h                         | tools/imageio/up.cpp:LINE: imageio includes host/host.h of host,"
  "web/wasm/to_bench.cpp           | bench/bench_images.h                | web/wasm/to_bench.cpp:LINE: web includes bench/bench_images.h of bench,"
  "python/tests/to_host.cpp        | host/host.h                         | python/tests/to_host.cpp:LINE: python includes host/host.h of host,"
  "tests/support/img_builder_x.cpp | tests/support/test_support.h        | tests/support/img_builder_x.cpp:LINE: builders includes tests/support/test_support.h of tests,"
  "import/relative.cpp             | byte_reader.h                       | import/relative.cpp:LINE: import includes byte_reader.h, which is in no layer"
  "export/angled.cpp               | <import/import.h>                   | export/angled.cpp:LINE: export includes import/import.h of import,"
)
set(allowed
  "filter/entry.cpp                | import/import.h"
  "filter/close.cpp                | export/export.h"
  "import/down.cpp                 | format/palettes.h"
  "import/kernel.cpp               | kernels/short_moves.h"
  "export/down.cpp                 | platform/heap.h"
  "format/down.h                   | abi/fltclipdata.h"
  "abi/down.h                      | platform/api.h"
  "stand_ins/tavflt.cpp            | abi/fltclipdata.h"
  "host/down.cpp                   | format/img_header.h"
  "tools/quarl/down.cpp            | host/host.h"
  "tools/imageio/own.cpp           | tools/imageio/picture.h"
  "web/wasm/down.cpp               | stand_ins/ui_language_test_mode.h"
  "web/wasm/converter.cpp          | tools/quarl/img_io.h"
  "python/tests/down.cpp           | abi/fltclipdata.h"
  "tests/import/down.cpp           | import/read_state.h"
  "tests/kernels/down.cpp          | kernels/byte_scan.h"
  "tests/filter/down.cpp           | stand_ins/ui_language_test_mode.h"
  "tests/support/img_builder_y.cpp | format/img_header.h"
  "bench/down.cpp                  | import/read_state.h"
  "import/system.cpp               | <vector>"
)
# A file in a folder that no row names.
set(stray "scratch/stray.cpp")

# Writes each row's file: an include of its own layer (itself) and of the
# system, then the row's include on lines 5 and 7.
function(write_tree dir)
  file(REMOVE_RECURSE "${dir}")
  foreach(row IN LISTS ARGN)
    string(REGEX MATCH "^([^|]*)\\|([^|]*)" _ "${row}")
    string(STRIP "${CMAKE_MATCH_1}" file)
    string(STRIP "${CMAKE_MATCH_2}" target)
    if(NOT target MATCHES "^<")
      set(target "\"${target}\"")
    endif()
    file(WRITE "${dir}/${file}"
      "// A fixture of the layer check.\n#include \"${file}\"\n#include <cstdint>\n\n"
      "#include ${target}\nint Unused;\n#include ${target}\n")
  endforeach()
endfunction()

function(run_check dir out_rc out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${dir} -P ${CHECK}
    RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_text} "${stdout}${stderr}" PARENT_SCOPE)
endfunction()

set(failures "")

write_tree("${WORK}/mixed" ${refused} ${allowed})
file(WRITE "${WORK}/mixed/${stray}" "int Stray;\n")
file(WRITE "${WORK}/mixed/build/native/generated.cpp" "#include \"tests/support/test_support.h\"\n")
run_check("${WORK}/mixed" rc text)
if(rc EQUAL 0)
  list(APPEND failures "the tree with upward includes passed")
endif()
foreach(row IN LISTS refused)
  string(REGEX MATCH "\\|[^|]*\\|(.*)$" _ "${row}")
  string(STRIP "${CMAKE_MATCH_1}" expected)
  foreach(line 5 7)
    string(REPLACE ":LINE:" ":${line}:" expected_line "${expected}")
    string(FIND "${text}" "${expected_line}" at)
    if(at EQUAL -1)
      list(APPEND failures "not reported: ${expected_line}")
    endif()
  endforeach()
endforeach()
foreach(row IN LISTS allowed)
  string(REGEX MATCH "^([^|]*)" _ "${row}")
  string(STRIP "${CMAKE_MATCH_1}" file)
  string(FIND "${text}" "${file}:" at)
  if(NOT at EQUAL -1)
    list(APPEND failures "an allowed include was reported: ${file}")
  endif()
endforeach()
string(FIND "${text}" "${stray}: in no layer" at)
if(at EQUAL -1)
  list(APPEND failures "the file in no layer was not reported: ${stray}")
endif()
string(FIND "${text}" "generated.cpp" at)
if(NOT at EQUAL -1)
  list(APPEND failures "a file of the build tree was checked")
endif()
list(LENGTH refused count)
math(EXPR count "2 * ${count}")
if(NOT text MATCHES "\n${count} of [0-9]+ includes in [0-9]+ files go up a layer or sideways\nfiles in no layer: 1\n")
  list(APPEND failures "the summary does not count ${count} faults")
endif()

write_tree("${WORK}/clean" ${allowed})
run_check("${WORK}/clean" clean_rc clean_text)
if(NOT clean_rc EQUAL 0)
  list(APPEND failures "the tree of allowed includes failed:\n${clean_text}")
endif()

if(failures)
  string(REPLACE ";" "\n  " failures "${failures}")
  message(FATAL_ERROR "layer check:\n  ${failures}\nits output on the tree with upward includes:\n${text}")
endif()
message(STATUS "layer check: ${count} faulty includes reported, the allowed ones passed")
