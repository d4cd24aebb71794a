// Lists of input names (file_list.h).
#include "tools/quarl/file_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quarl::tool {

// Collects bytes into a name until the end byte, so a carriage return before a newline stays in
// the name. The read error's errno is saved before fclose, which may change it. After a read error
// the names already completed remain in `names`, while the unfinished one is dropped. Standard
// input is left open.
bool ReadFileList(const std::string& list, bool nul, std::vector<std::string>& names, std::string& error) {
    const bool standardInput = list == "-";
    std::FILE* f = standardInput ? stdin : std::fopen(list.c_str(), "rb");
    const std::string shown = standardInput ? "standard input" : list;
    if (f == nullptr) {
        error = "cannot read the list of files " + shown + ": " + std::strerror(errno);
        return false;
    }
    const int end = nul ? '\0' : '\n';
    std::string name;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (c != end) {
            name += char(c);
            continue;
        }
        if (!name.empty()) names.push_back(name);
        name.clear();
    }
    const bool failed = std::ferror(f) != 0;
    const int readError = errno;
    if (!standardInput) std::fclose(f);
    if (failed) {
        error = "cannot read the list of files " + shown + ": " + std::strerror(readError);
        return false;
    }
    if (!name.empty()) names.push_back(name);
    return true;
}

}  // namespace quarl::tool
