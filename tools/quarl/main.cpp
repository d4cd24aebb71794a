// quarl: loads the filter beside this program and reports what it sees.
#include <cstdio>
#include <string>

#include "host/host.h"

int main(int argc, char** argv) {
    std::string path = quarl::ExecutableDirectory() + quarl::FilterFileName();
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--filter") path = argv[i + 1];
    quarl::FilterLibrary library;
    std::string error;
    if (!quarl::LoadFilter(library, path, &error)) {
        std::fprintf(stderr, "quarl: %s\n", error.c_str());
        return 1;
    }
    std::printf("filter: %s\n", library.Path.c_str());
    for (int i = 1; i < argc; ++i) {
        const std::string file = argv[i];
        if (file == "--filter") { ++i; continue; }
        quarl::Host host(library);
        if (!host.SetSourceFile(file, &error)) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(), error.c_str());
            return 1;
        }
        host.KeepRows = false;
        const int32_t ok = host.Open();
        const FLTCLIPDATA& r = host.Record();
        if (!ok) {
            std::fprintf(stderr, "%s: %s (%s %d)\n", file.c_str(), ErrDescription(r.ErrorCode),
                         ErrName(r.ErrorCode), r.ErrorCode);
            return 1;
        }
        std::printf("%s: %d x %d, %d bits per pixel, %d palette entries, \"%s\"\n", file.c_str(),
                    r.Width, r.Height, r.BitsPerPixel, r.PaletteCount, host.CompressionType().c_str());
    }
    return 0;
}
