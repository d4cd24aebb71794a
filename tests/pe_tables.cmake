# Reading the tables of a PE file from `objdump -p`, for the test scripts.

# The output of objdump -p on `file`, as a list of lines, into `lines_var`.
function(quarl_pe_dump file lines_var)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${file}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${dump}")
  set(${lines_var} "${lines}" PARENT_SCOPE)
endfunction()

# The names of the export table in `lines` (from quarl_pe_dump), in order,
# into `names_var`.
function(quarl_pe_exported_names lines names_var)
  set(names "")
  set(in_names OFF)
  foreach(line ${lines})
    if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(in_names ON)
    elseif(in_names AND line MATCHES "^[ \t]+\\[ *[0-9]+\\] (.+)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    elseif(in_names)
      set(in_names OFF)
    endif()
  endforeach()
  set(${names_var} "${names}" PARENT_SCOPE)
endfunction()
