// The converter's lists of input names (--files-from, -0): arbitrary bytes
// as a list file, read both ways. Fails unless every name is non-empty,
// holds no separator, and the names add up to no more than the list's
// bytes; the sanitizers catch the rest.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// tools/quarl/file_list.h, declared here as converter_run.h declares the
// converter's entry: the fuzz layer takes the converter's code whole and
// includes none of its headers.
namespace quarl::tool {
bool ReadFileList(const std::string& list, bool nul, std::vector<std::string>& names, std::string& error);
}  // namespace quarl::tool

namespace {

// The list file, made once and removed at exit (a plain array: no
// destructor runs before the exit handler).
char listPath[] = "/tmp/quarl-fuzz-list-XXXXXX";

const char* ListPath() {
    static const bool made = [] {
        const int fd = mkstemp(listPath);
        if (fd < 0) std::abort();
        ::close(fd);
        std::atexit([] { std::remove(listPath); });
        return true;
    }();
    (void)made;
    return listPath;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = ListPath();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
    for (const bool nul : {false, true}) {
        std::vector<std::string> names;
        std::string error;
        if (!quarl::tool::ReadFileList(path, nul, names, error)) std::abort();
        size_t bytes = 0;
        for (const std::string& name : names) {
            if (name.empty() || name.find(nul ? '\0' : '\n') != std::string::npos) std::abort();
            bytes += name.size();
        }
        if (bytes > size) std::abort();
    }
    return 0;
}
