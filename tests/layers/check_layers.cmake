# Fails on an #include that goes up a layer or sideways.
#
#   cmake -DROOT=<source tree> -P check_layers.cmake
#
# Every C and C++ file under the folders below belongs to the layer of the
# first row whose path starts its own path; it may include files of its own
# layer and of the layers its row names, nothing else. A quoted include is
# a path from the top of the tree and must fall in some layer; an include
# in angle brackets is checked only when it does.
#
# The filter itself, bottom to top (cmake/layers.cmake builds the same
# order): platform < abi < format < import, export < entry. import and
# export stand side by side and never include each other. Above the
# filter: the stand-ins for the host's libraries (which implement the
# record's member functions), the reference host and the programs, which
# see the record, the error codes and the format tables; the converter's
# picture library (tools/imageio) knows nothing of the filter; the tests and
# the benchmarks also reach the layers they measure, and the benchmarks the
# tests' IMG builders.
cmake_minimum_required(VERSION 3.25)

set(layers
  # layer      | files (a folder ends in /)                                  | may include
  "host-libs   | platform/tavflt.cpp platform/voboutl.cpp platform/paxintl.cpp platform/web_loader.cpp | platform abi"
  "platform    | platform/                                                   | "
  "abi         | filter/abi/                                                 | platform"
  "format      | format/                                                     | platform abi"
  "import      | import/                                                     | platform abi format"
  "export      | export/                                                     | platform abi format"
  "entry       | filter/                                                     | platform abi format import export"
  "host        | host/                                                       | platform abi format"
  "imageio     | tools/imageio/                                              | "
  "libquarl    | libquarl/                                                   | platform abi format host"
  "tools       | tools/                                                      | platform abi format host imageio"
  "fuzz        | fuzz/                                                       | platform abi format host"
  "builders    | tests/support/img_builder                                   | platform abi format"
  "bench       | bench/                                                      | platform abi format import export entry host builders"
  "tests       | tests/                                                      | platform abi format import export entry host fuzz builders imageio tools"
)

if(NOT DEFINED ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P check_layers.cmake")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

# Rows as lists: row_<i>_layer, row_<i>_paths, row_<i>_allowed.
set(rows "")
set(folders "")
set(i 0)
foreach(row IN LISTS layers)
  if(NOT row MATCHES "^([^|]*)\\|([^|]*)\\|([^|]*)$")
    message(FATAL_ERROR "malformed layer row: ${row}")
  endif()
  string(STRIP "${CMAKE_MATCH_1}" row_${i}_layer)
  separate_arguments(row_${i}_paths UNIX_COMMAND "${CMAKE_MATCH_2}")
  separate_arguments(row_${i}_allowed UNIX_COMMAND "${CMAKE_MATCH_3}")
  foreach(path IN LISTS row_${i}_paths)
    if(path MATCHES "^([^/]+)/")
      list(APPEND folders ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(APPEND rows ${i})
  math(EXPR i "${i} + 1")
endforeach()
list(REMOVE_DUPLICATES folders)

# The layer of a path from the top of the tree, or "" for none.
function(layer_of path out)
  foreach(i IN LISTS rows)
    foreach(prefix IN LISTS row_${i}_paths)
      string(LENGTH "${prefix}" length)
      string(SUBSTRING "${path}" 0 ${length} head)
      if(head STREQUAL prefix)
        set(${out} ${row_${i}_layer} PARENT_SCOPE)
        set(${out}_row ${i} PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

set(globs "")
foreach(folder IN LISTS folders)
  foreach(ext h hpp c cc cpp inc)
    list(APPEND globs "${ROOT}/${folder}/*.${ext}")
  endforeach()
endforeach()
file(GLOB_RECURSE files RELATIVE "${ROOT}" ${globs})
list(SORT files)

set(include_line "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
set(checked_files 0)
set(checked_includes 0)
set(faults 0)
foreach(file IN LISTS files)
  layer_of("${file}" from)
  if(NOT from)
    continue()
  endif()
  math(EXPR checked_files "${checked_files} + 1")
  file(STRINGS "${ROOT}/${file}" lines REGEX "${include_line}")
  if(NOT lines)
    continue()
  endif()
  file(READ "${ROOT}/${file}" text)
  set(offset 0)  # where the next include line is looked for in the text
  foreach(line IN LISTS lines)
    string(REGEX MATCH "${include_line}" _ "${line}")
    set(quoted "${CMAKE_MATCH_1}")
    set(target "${CMAKE_MATCH_2}")
    layer_of("${target}" to)
    if(NOT to AND quoted STREQUAL "<")
      continue()  # a system or library header
    endif()
    math(EXPR checked_includes "${checked_includes} + 1")

    # Its line number: the newlines before it in the text.
    string(SUBSTRING "${text}" ${offset} -1 rest)
    string(FIND "${rest}" "${line}" at)
    math(EXPR offset "${offset} + ${at} + 1")
    math(EXPR before "${offset} - 1")
    string(SUBSTRING "${text}" 0 ${before} head)
    string(REGEX REPLACE "[^\n]" "" newlines "${head}")
    string(LENGTH "${newlines}" number)
    math(EXPR number "${number} + 1")

    set(where "${file}:${number}")
    if(NOT to)
      message("${where}: ${from} includes ${target}, which is in no layer (name it from the top of the tree)")
      math(EXPR faults "${faults} + 1")
    elseif(NOT to STREQUAL from AND NOT to IN_LIST row_${from_row}_allowed)
      string(REPLACE ";" ", " allowed "${row_${from_row}_allowed}")
      if(allowed STREQUAL "")
        set(allowed "nothing else")
      endif()
      message("${where}: ${from} includes ${target} of ${to}, which ${from} may not reach (${from} may include ${from} and ${allowed})")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
endforeach()

if(checked_files EQUAL 0)
  message(FATAL_ERROR "no source files under ${ROOT}")
endif()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} of ${checked_includes} includes in ${checked_files} files go up a layer or sideways")
endif()
message(STATUS "layers: ${checked_includes} includes in ${checked_files} files, each to its own layer or one below")
