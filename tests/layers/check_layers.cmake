# Fails on an #include that goes up a layer or sideways, and on a C or C++
# file that is in no layer.
#
#   cmake -DROOT=<source tree> -P check_layers.cmake
#
# Each row is one layer: one folder of the tree (a folder inside another
# row's folder, or a file name's start, is a layer carved out of it) and the
# layers it may include besides its own. A file belongs to the row whose
# path is the longest start of its own path, so the order of the rows does
# not matter and no path may be named twice. A quoted include is a path from
# the top of the tree and must fall in some layer; an include in angle
# brackets is checked only when it does. Every C and C++ file in the tree's
# folders (but build/ and hidden ones) must fall in some layer.
#
# Under everything: the picture types (picture/: the colour of a palette
# entry or pixel, the picture in the hosts' row layout), which include
# nothing and which the filter's record and every layer above share.
# The filter itself, bottom to top (cmake/layers.cmake builds the same
# order): kernels and platform < abi < format < import, export < entry.
# kernels are byte routines that know nothing else; import and export stand
# side by side and never include each other. Above the filter: the
# stand-ins for the host's libraries (which implement the record's member
# functions), the reference host and the programs, which see the record,
# the error codes and the format tables; the converter's picture library
# (tools/imageio) knows nothing of the filter; libquarl, the C library over
# the host, writes through the picture library, and the converter stands
# on libquarl's writing; the page (web/) is built on
# the stand-ins, the host, libquarl's writing and the converter; the tests and the benchmarks
# also reach the layers they measure, and the benchmarks the tests' IMG
# builders.
cmake_minimum_required(VERSION 3.25)

set(layers
  # layer      | folder (ends in /) or file start | may include
  "picture     | picture/                  | "
  "kernels     | kernels/                  | "
  "platform    | platform/                 | "
  "abi         | abi/                      | platform picture"
  "format      | format/                   | platform abi kernels picture"
  "import      | import/                   | platform abi kernels format picture"
  "export      | export/                   | platform abi kernels format picture"
  "entry       | filter/                   | platform abi kernels format import export picture"
  "stand_ins   | stand_ins/                | platform abi picture"
  "host        | host/                     | platform abi format picture"
  "libquarl    | libquarl/                 | platform abi format host imageio picture"
  "tools       | tools/                    | platform abi format host imageio libquarl picture"
  "imageio     | tools/imageio/            | picture"
  "web         | web/                      | platform abi stand_ins host imageio libquarl tools picture"
  "python      | python/                   | platform abi picture"
  "fuzz        | fuzz/                     | platform abi format host picture"
  "bench       | bench/                    | platform abi kernels format import export entry host libquarl builders picture"
  "tests       | tests/                    | platform abi kernels format import export entry stand_ins host fuzz builders imageio libquarl tools picture"
  "builders    | tests/support/img_builder | platform abi format picture"
)

if(NOT DEFINED ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P check_layers.cmake")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

# Rows: row_<i>_layer, row_<i>_path, row_<i>_allowed (a list).
set(rows "")
set(paths "")
set(i 0)
foreach(row IN LISTS layers)
  if(NOT row MATCHES "^([^|]*)\\|([^|]*)\\|([^|]*)$")
    message(FATAL_ERROR "malformed layer row: ${row}")
  endif()
  string(STRIP "${CMAKE_MATCH_1}" row_${i}_layer)
  string(STRIP "${CMAKE_MATCH_2}" row_${i}_path)
  separate_arguments(row_${i}_allowed UNIX_COMMAND "${CMAKE_MATCH_3}")
  if(row_${i}_path STREQUAL "" OR row_${i}_path MATCHES "[ \t]")
    message(FATAL_ERROR "layer ${row_${i}_layer}: one path per row: ${row}")
  endif()
  if(row_${i}_path IN_LIST paths)
    message(FATAL_ERROR "layer ${row_${i}_layer}: ${row_${i}_path} is named by two rows")
  endif()
  list(APPEND paths "${row_${i}_path}")
  list(APPEND rows ${i})
  math(EXPR i "${i} + 1")
endforeach()

# The layer of a path from the top of the tree, or "" for none: the row
# with the longest path that starts it.
function(layer_of path out)
  set(best "")
  set(best_length 0)
  foreach(i IN LISTS rows)
    string(LENGTH "${row_${i}_path}" length)
    if(length GREATER best_length)
      string(SUBSTRING "${path}" 0 ${length} head)
      if(head STREQUAL row_${i}_path)
        set(best ${i})
        set(best_length ${length})
      endif()
    endif()
  endforeach()
  if(best STREQUAL "")
    set(${out} "" PARENT_SCOPE)
  else()
    set(${out} ${row_${best}_layer} PARENT_SCOPE)
    set(${out}_row ${best} PARENT_SCOPE)
  endif()
endfunction()

# Every folder at the top of the tree but build trees and hidden ones.
file(GLOB tops RELATIVE "${ROOT}" LIST_DIRECTORIES true "${ROOT}/*")
set(globs "")
foreach(top IN LISTS tops)
  if(NOT IS_DIRECTORY "${ROOT}/${top}" OR top MATCHES "^(\\.|build$)")
    continue()
  endif()
  foreach(ext h hpp c cc cpp inc)
    list(APPEND globs "${ROOT}/${top}/*.${ext}")
  endforeach()
endforeach()
set(files "")
if(globs)
  file(GLOB_RECURSE files RELATIVE "${ROOT}" ${globs})
endif()
list(SORT files)

set(include_line "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
set(checked_files 0)
set(checked_includes 0)
set(faults 0)
set(strays 0)
foreach(file IN LISTS files)
  layer_of("${file}" from)
  if(NOT from)
    message("${file}: in no layer (give its folder a row of the layer table)")
    math(EXPR strays "${strays} + 1")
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
set(verdict "")
if(faults GREATER 0)
  list(APPEND verdict "${faults} of ${checked_includes} includes in ${checked_files} files go up a layer or sideways")
endif()
if(strays GREATER 0)
  list(APPEND verdict "files in no layer: ${strays}")
endif()
if(verdict)
  # Each on a line of its own, unwrapped.
  foreach(line IN LISTS verdict)
    message("${line}")
  endforeach()
  message(FATAL_ERROR "the layers are not kept")
endif()
message(STATUS "layers: ${checked_includes} includes in ${checked_files} files, each to its own layer or one below")
