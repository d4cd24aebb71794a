// Lists of input names, as tar, rsync and du read them (--files-from, -0):
// one name a line, or names ended by NUL bytes, from a file or standard
// input ("-").
#pragma once

#include <string>
#include <vector>

namespace quarl::tool {

// Appends the names `list` holds to `names`: each line (with `nul`, each
// NUL-ended record) one name, taken as it stands; empty ones are skipped,
// and a last one without its end is taken. False with `error` (one line,
// without "quarl: ") when the list cannot be read.
bool ReadFileList(const std::string& list, bool nul, std::vector<std::string>& names, std::string& error);

}  // namespace quarl::tool
