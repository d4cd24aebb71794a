# Fails unless the names the filter tries for the host's functions on
# Windows (the tables of platform/host_libraries.cpp) are exactly the names
# the platform's compiler gives the host's declarations, over every way those
# can be written: UTF-16 as wchar_t or unsigned short, GetCompressionType
# returning a pointer to const or not, IGLB_UILanguage a class or a struct.
# clang compiles each variant for the i686-pc-windows-msvc target, which
# decorates names as the platform compiler does; llvm-undname must read each
# name back as a __thiscall member or a static __cdecl function.
cmake_minimum_required(VERSION 3.25)
file(READ ${SOURCE} source)
string(REGEX MATCHALL "\"\\?[^\"]+\"" quoted "${source}")
set(candidates "")
foreach(q ${quoted})
  string(REPLACE "\"" "" name "${q}")
  list(APPEND candidates "${name}")
endforeach()
list(LENGTH candidates count)
if(count EQUAL 0)
  message(FATAL_ERROR "no decorated names found in ${SOURCE}")
endif()

file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/declarations.cpp [=[
struct FLTCLIPDATA {
    void SetCompressionType(const UTF16* name);
    RESULT UTF16* GetCompressionType() const;
};
void FLTCLIPDATA::SetCompressionType(const UTF16*) {}
RESULT UTF16* FLTCLIPDATA::GetCompressionType() const { return nullptr; }
KIND IGLB_UILanguage {
public:
    static IGLB_UILanguage& GetInst();
};
IGLB_UILanguage& IGLB_UILanguage::GetInst() {
    static IGLB_UILanguage* instance;
    return *instance;
}
]=])
set(compiled "")
foreach(utf16 "wchar_t" "unsigned short")
  foreach(result "const" "")
    foreach(kind class struct)
      set(object ${WORK}/declarations.obj)
      execute_process(COMMAND ${CLANG} --target=i686-pc-windows-msvc -c ${WORK}/declarations.cpp -o ${object}
                              "-DUTF16=${utf16}" "-DRESULT=${result}" "-DKIND=${kind}"
        RESULT_VARIABLE rc ERROR_VARIABLE err)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "clang failed: ${err}")
      endif()
      execute_process(COMMAND ${NM} --defined-only --just-symbol-name ${object}
        OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "llvm-nm failed on ${object}")
      endif()
      string(REGEX MATCHALL "\\?[^\n]+" names "${symbols}")
      foreach(name ${names})
        if(name MATCHES "^\\?[A-Za-z]+@(FLTCLIPDATA|IGLB_UILanguage)@@" AND NOT name IN_LIST compiled)
          list(APPEND compiled "${name}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

set(tried ${candidates})
list(SORT tried)
list(SORT compiled)
if(NOT tried STREQUAL compiled)
  message(FATAL_ERROR "names tried: ${tried}\nnames the compiler gives: ${compiled}")
endif()

foreach(name ${candidates})
  execute_process(COMMAND ${UNDNAME} "${name}" OUTPUT_VARIABLE decoded RESULT_VARIABLE rc)
  # The first line repeats the name, the second is the declaration.
  string(FIND "${decoded}" "\n" end)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${decoded}" ${end} -1 decoded)
  string(STRIP "${decoded}" decoded)
  if(name MATCHES "^\\?GetInst@")
    set(convention "public: static (class|struct) IGLB_UILanguage & __cdecl IGLB_UILanguage::GetInst\\(void\\)$")
  else()
    set(convention "^public: .* __thiscall FLTCLIPDATA::")
  endif()
  if(NOT rc EQUAL 0 OR NOT decoded MATCHES "${convention}")
    message(FATAL_ERROR "llvm-undname reads ${name} as '${decoded}'")
  endif()
  message(STATUS "${name}\n    ${decoded}")
endforeach()
