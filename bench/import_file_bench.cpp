// Import of given IMG files, for comparisons with other builds of the
// filter (bench/web-compare.sh sets this against the page's WebAssembly
// build): with QUARL_BENCH_FILES=a.img:b.img, ImportFile/<name> opens and
// imports each file from memory, the whole picture (an inverted rectangle),
// through the reference host with its rows dropped (host/file_import.h),
// as the page's quarl_web_import_time does. Without the variable there is
// no such benchmark.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/file_import.h"
#include "host/host.h"

namespace {

void ImportFile(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    const quarl::FilterLibrary& filter = quarl::BuiltFilterOrExit();
    for (auto _ : state) {
        state.PauseTiming();
        quarl::Host host(filter);
        quarl::PrepareFileImport(host, bytes);
        state.ResumeTiming();
        if (host.Open() != 1 || host.Import() != 1) {
            state.SkipWithError("import failed");
            break;
        }
        state.PauseTiming();
        host.Close();
        state.ResumeTiming();
    }
    state.counters["file_bytes"] = double(bytes.size());
}

const bool registered = [] {
    const char* list = std::getenv("QUARL_BENCH_FILES");
    if (list == nullptr) return false;
    std::string rest = list;
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string path = rest.substr(0, colon);
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        if (path.empty()) continue;
        static std::vector<std::vector<uint8_t>> files;
        files.reserve(64);
        files.push_back(quarl::ReadWholeFile(path));
        if (files.back().empty()) {
            std::fprintf(stderr, "QUARL_BENCH_FILES: cannot read %s\n", path.c_str());
            std::exit(1);
        }
        const std::string name = "ImportFile/" + path.substr(path.find_last_of('/') + 1);
        const std::vector<uint8_t>& bytes = files.back();
        benchmark::RegisterBenchmark(name.c_str(), [&bytes](benchmark::State& s) {
            ImportFile(s, bytes);
        })->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
