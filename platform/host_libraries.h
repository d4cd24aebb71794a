// The host's libraries on Windows: TAVFLT.dll, whose FLTCLIPDATA members
// keep the compression-type text, and VoboUtl.dll, whose UI-language object
// names the resource module.
//
// A Windows host builds its libraries with the platform's own C++ compiler.
// That compiler decorates member names by rules of its own
// ("?SetCompressionType@FLTCLIPDATA@@QAEXPB_W@Z") where MinGW would import
// "_ZN11FLTCLIPDATA18SetCompressionTypeEPKDs", so the filter imports nothing
// from these libraries at load time. At the first FilterEntry call
// BindHostLibraries finds both among the modules the host process has
// already loaded (GetModuleHandle of "TAVFLT.dll" and "VoboUtl.dll": a host
// loads its own libraries before it loads a filter; the filter never loads
// them itself, so no other folder's copy can stand in) and looks each
// function up with GetProcAddress under every spelling its declaration can
// have, in the order of the tables in host_libraries.cpp. What the headers
// of the host do not tell is the UTF-16 type (wchar_t, "_W", or unsigned
// short, "G"), whether GetCompressionType returns a pointer to const ("PB")
// or not ("PA"), and whether IGLB_UILanguage is a class ("V") or a struct
// ("U") in GetInst's return type.
//
// The calls follow that compiler's conventions for 32-bit code, written out
// here rather than left to the defaults of the compiler building the filter:
// - the members SetCompressionType and GetCompressionType, and the virtual
//   operations of the UI-language object, are __thiscall: `this` in ECX,
//   arguments on the stack right to left, removed by the callee;
// - the static IGLB_UILanguage::GetInst is __cdecl, with no arguments, and
//   returns its reference as an address in EAX.
// MinGW's i686 g++ builds members and virtual operations as __thiscall as
// well (the stand-ins rely on it; tests/filter/host_library_test.cpp pins
// it), but it names them the Itanium way.
//
// Elsewhere (ELF) the dynamic linker binds the members under their native
// names at load time, and none of this is used.
#pragma once

#if defined(_WIN32)
#include <windows.h>

// Binds SetCompressionType, GetCompressionType and GetInst in this module, on
// the first call that finds all three; true from then on. A library that is
// not loaded, or that exports none of a function's spellings, leaves
// everything unbound (and unreferenced) for the next call to try again. Once
// bound, each library is held for the rest of the process, as a load-time
// import would have held it.
bool BindHostLibraries();

// IGLB_UILanguage::GetInst(), then the sixteenth operation of the object's
// virtual table with `moduleName`: the resource module for the current UI
// language, or 0. Only after BindHostLibraries succeeded.
HMODULE UiLanguageResourceModuleNamed(const char16_t* moduleName);

// FLTCLIPDATA::SetCompressionType and GetCompressionType on the record at
// `record`, binding first when that has not happened yet. While nothing is
// bound, nothing is stored and the text is null.
void HostSetCompressionType(void* record, const char16_t* name);
const char16_t* HostGetCompressionType(const void* record);

// The spellings tried for each function, in order, ended by null.
extern const char* const SetCompressionTypeNames[];
extern const char* const GetCompressionTypeNames[];
extern const char* const GetInstNames[];
#endif
