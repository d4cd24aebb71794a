# The layer check on small trees of its own: one that holds includes going
# up a layer, sideways or out of the layers must fail and name each of them
# (file:line and both layers; each file includes it on lines 5 and 7), and must not name the allowed ones; a tree
# of the allowed ones alone must pass.
#
#   cmake -DCHECK=<check_layers.cmake> -DWORK=<scratch folder> -P check_layers_test.cmake
cmake_minimum_required(VERSION 3.25)

set(refused
  # file                        | include                          | what the check says of it
  "format/up.h                  | import/import.h                  | format/up.h:LINE: format includes import/import.h of import,"
  "filter/abi/up.h              | format/img_header.h              | filter/abi/up.h:LINE: abi includes format/img_header.h of format,"
  "platform/up.cpp              | filter/abi/fltclipdata.h         | platform/up.cpp:LINE: platform includes filter/abi/fltclipdata.h of abi,"
  "import/beside.cpp            | export/export.h                  | import/beside.cpp:LINE: import includes export/export.h of export,"
  "export/beside.cpp            | import/read_state.h              | export/beside.cpp:LINE: export includes import/read_state.h of import,"
  "import/up.cpp                | filter/session.h                 | import/up.cpp:LINE: import includes filter/session.h of entry,"
  "filter/to_host.cpp           | host/host.h                      | filter/to_host.cpp:LINE: entry includes host/host.h of host,"
  "export/to_tests.cpp          | tests/support/test_support.h     | export/to_tests.cpp:LINE: export includes tests/support/test_support.h of tests,"
  "format/to_tools.cpp          | tools/quarl/img_io.h             | format/to_tools.cpp:LINE: format includes tools/quarl/img_io.h of tools,"
  "host/inside.cpp              | import/read_state.h              | host/inside.cpp:LINE: host includes import/read_state.h of import,"
  "tools/quarl/inside.cpp       | export/export_rows.h             | tools/quarl/inside.cpp:LINE: tools includes export/export_rows.h of export,"
  "import/relative.cpp          | byte_reader.h                    | import/relative.cpp:LINE: import includes byte_reader.h, which is in no layer"
  "export/angled.cpp            | <import/import.h>                | export/angled.cpp:LINE: export includes import/import.h of import,"
)
set(allowed
  "filter/entry.cpp             | import/import.h"
  "filter/close.cpp             | export/export.h"
  "import/down.cpp              | format/palettes.h"
  "export/down.cpp              | platform/heap.h"
  "format/down.h                | filter/abi/fltclipdata.h"
  "filter/abi/down.h            | platform/api.h"
  "platform/tavflt.cpp          | filter/abi/fltclipdata.h"
  "host/down.cpp                | format/img_header.h"
  "tools/quarl/down.cpp         | host/host.h"
  "tests/import/down.cpp        | import/read_state.h"
  "bench/down.cpp               | import/read_state.h"
  "import/system.cpp            | <vector>"
)

# Writes each row's file: an include every layer may make, then the row's
# include on lines 5 and 7.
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
      "// A fixture of the layer check.\n#include \"platform/api.h\"\n#include <cstdint>\n\n"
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
list(LENGTH refused count)
math(EXPR count "2 * ${count}")
if(NOT text MATCHES "${count} of [0-9]+ includes in [0-9]+ files go up a layer or sideways")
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
