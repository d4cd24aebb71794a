// Where the converter finds QUARL.flt.
#pragma once

#include <string>
#include <vector>

namespace quarl::tool {

// The filter to load, or "" with `error` set: `option` (--filter PATH) when
// given, else the file the environment variable QUARL_FILTER names, else
// the first of QUARL.flt beside the program (the build tree) and
// ../lib/quarl/QUARL.flt from it (an installed program) that exists.
std::string FindFilter(const std::string& option, std::string& error);

// The places looked at when neither --filter nor QUARL_FILTER names one,
// in order, for a program in `programDir` (ending in '/').
std::vector<std::string> FilterCandidates(const std::string& programDir);

}  // namespace quarl::tool
