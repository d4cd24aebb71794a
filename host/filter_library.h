// Loading the filter library at run time, as a graphics host does: by path,
// with its entry point looked up by name. The filter finds the stand-in host
// libraries beside itself.
#pragma once

#include <cstdint>
#include <string>

#include "abi/fltclipdata.h"

namespace quarl {

// The loaded filter library.
struct FilterLibrary {
    void* Handle = nullptr;
    FilterEntryFn Entry = nullptr;
    std::string Path;       // as loaded
    std::string Directory;  // with a trailing separator
};

// Loads the filter library at `path`. On failure returns false and puts the
// reason into `error`.
bool LoadFilter(FilterLibrary& library, const std::string& path, std::string* error);
void UnloadFilter(FilterLibrary& library);
// The filter in this build's output folder (compiled in), for tests.
std::string BuiltFilterPath();
// The filter beside the running program, loaded once per process; a
// program that cannot load it stops with a message.
const FilterLibrary& BuiltFilterOrExit();
// The folder of the running executable, with a trailing separator.
std::string ExecutableDirectory();
// The name of the filter library file: "QUARL.flt".
const char* FilterFileName();

// Sets how the stand-in UI-language service of the filter's folder answers
// (UiLanguageTestMode). False when the service cannot be reached.
bool SetUiLanguageMode(const FilterLibrary& library, int32_t mode);

}  // namespace quarl
