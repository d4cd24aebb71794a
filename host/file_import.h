// One open and import of an IMG file held in memory, set up the same way
// wherever it is timed, natively (bench/import_file_bench.cpp) and in the
// page (web/wasm/page_host.cpp): the whole picture (an inverted rectangle),
// through the reference host's row callback, nothing kept or logged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host.h"

namespace quarl {

// The file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[1 << 16];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return bytes;
}

inline void PrepareFileImport(Host& host, const std::vector<uint8_t>& bytes) {
    host.LogCalls = false;
    host.KeepRows = false;
    host.SetSource(bytes);
    FLTCLIPDATA& record = host.Record();
    record.SourceRect[0] = record.SourceRect[1] = 0;
    record.SourceRect[2] = record.SourceRect[3] = -1;
}

}  // namespace quarl
