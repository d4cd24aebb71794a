#include "tools/quarl/filter_path.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "host/filter_library.h"

// The installed filter's folder seen from the installed program's, set by
// the install rules (cmake/install.cmake).
#ifndef QUARL_FILTER_FROM_PROGRAM
#define QUARL_FILTER_FROM_PROGRAM "../lib/quarl/QUARL.flt"
#endif

namespace quarl::tool {

std::vector<std::string> FilterCandidates(const std::string& programDir) {
    const std::filesystem::path installed = std::filesystem::path(programDir + QUARL_FILTER_FROM_PROGRAM);
    return {programDir + FilterFileName(), installed.lexically_normal().string()};
}

std::string FindFilter(const std::string& option, std::string& error) {
    if (!option.empty()) return option;
    const char* named = std::getenv("QUARL_FILTER");
    if (named != nullptr && *named != '\0') {
        std::error_code ec;
        if (std::filesystem::exists(named, ec)) return named;
        error = "the filter QUARL_FILTER names does not exist: " + std::string(named);
        return "";
    }
    const std::vector<std::string> candidates = FilterCandidates(ExecutableDirectory());
#if defined(__EMSCRIPTEN__)
    // The browser build links the filter into its own module, where the
    // loader finds it by name: no file to look for.
    return candidates.front();
#endif
    std::string looked;
    for (const std::string& path : candidates) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) return path;
        looked += (looked.empty() ? "" : ", ") + path;
    }
    error = "cannot find the filter " + std::string(FilterFileName()) + " (looked for " + looked +
            "); set QUARL_FILTER or use --filter PATH";
    return "";
}

}  // namespace quarl::tool
