// The filter a reader or writer loads (libquarl/quarl.cpp): the path it was
// given, else QUARL_FILTER, else QUARL.flt beside the library, else the
// installed filter folder; loaded once per process and path.
#pragma once

#include <string>

#include "host/filter_library.h"

namespace quarl::lib {

// The loaded filter, or null with `error` (a line for people) and
// `notFound` (true when there was no filter to load, false when loading
// it failed).
const FilterLibrary* FilterFor(const std::string& explicitPath, std::string& error, bool& notFound);

}  // namespace quarl::lib
