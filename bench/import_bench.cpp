// Import throughput: decoded bytes per second through FilterEntry and the
// reference host (memory source, no-op PutRowProc), on generated images of
// 4000 x 4000 pixels, next to a memcpy of the same decoded rows.
//
//   ImportText1    1 bit, a page of text: glyph rows, blank leading
//   Import4Planes  a 16-colour drawing: filled shapes and a dithered band
//   Import8Planes  grey ramps and shapes
//   Import24Planes a colour image as 24 bit planes
//   ImportTrueColour the same image in the true-colour layout
//
// Each Memcpy* benchmark copies the rows the import hands over, one row at
// a time into one row buffer, as a host that only moved them would.
// Counters: filter_allocs (allocations per open and import) and filter_bytes
// (the bytes they ask for: the session state, the reader and its buffer, the
// palette, the row buffer block, the pattern buffer and the compression-type
// text), as the host's allocation gate counts them; neither grows with the
// image height (compare the /1000 and /4000 runs).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "host/host.h"
#include "bench/bench_images.h"

namespace {

using quarl::bench::Kind;
using quarl::bench::Side;

const quarl::FilterLibrary& Filter() {
    static quarl::FilterLibrary library = [] {
        quarl::FilterLibrary lib;
        std::string error;
        if (!quarl::LoadFilter(lib, quarl::BuiltFilterPath(), &error)) {
            std::fprintf(stderr, "cannot load the filter: %s\n", error.c_str());
            std::abort();
        }
        return lib;
    }();
    return library;
}

int32_t NoOpPutRow(void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uintptr_t) { return 1; }

// Hands every row to a copy of its bytes: the decoded image as the host sees it.
struct RowSink {
    static inline std::vector<uint8_t>* Rows = nullptr;
    static int32_t Keep(void* data, int32_t, int32_t, int32_t, int32_t, int32_t stride, int32_t, uintptr_t) {
        if (data != nullptr && stride > 0 && Rows != nullptr) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            Rows->insert(Rows->end(), bytes, bytes + stride);
        }
        return 1;
    }
};

struct Prepared {
    std::vector<uint8_t> file;
    std::vector<uint8_t> decoded;  // the delivered rows, top first
    int64_t rowBytes = 0;          // one delivered row (RowStride)
};

const Prepared& PreparedImage(Kind kind, int32_t height) {
    static std::map<std::pair<int, int32_t>, Prepared> cache;
    auto key = std::make_pair(int(kind), height);
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    Prepared p;
    p.file = quarl::bench::MakeImgFile(kind, height);
    if (std::getenv("QUARL_BENCH_DUMP")) {
        std::string name = std::string(std::getenv("QUARL_BENCH_DUMP")) + std::to_string(int(kind)) + "_" + std::to_string(height) + ".img";
        if (FILE* f = std::fopen(name.c_str(), "wb")) { std::fwrite(p.file.data(), 1, p.file.size(), f); std::fclose(f); }
    }
    // Decode once, keeping the rows, to check the import and to feed memcpy.
    quarl::Host host(Filter());
    host.KeepRows = false;
    host.LogCalls = false;
    host.SetSource(p.file);
    host.Record().SourceRect[2] = -1;
    RowSink::Rows = &p.decoded;
    host.Record().PutRowProc = &RowSink::Keep;
    if (host.Import() != 1) {
        std::fprintf(stderr, "import failed: %s\n", ErrName(host.Record().ErrorCode));
        std::abort();
    }
    RowSink::Rows = nullptr;
    p.rowBytes = quarl::Image::RowStride(host.Record().Width, host.Record().BitsPerPixel);
    if (int64_t(p.decoded.size()) != p.rowBytes * height) std::abort();
    host.Close();
    return cache.emplace(key, std::move(p)).first->second;
}

void RunImport(benchmark::State& state, Kind kind) {
    const int32_t height = int32_t(state.range(0));
    const Prepared& p = PreparedImage(kind, height);
    quarl::Host host(Filter());
    host.KeepRows = false;
    host.LogCalls = false;
    int64_t allocations = 0;
    int64_t sessionBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        host.Close();
        host.SetSource(p.file);
        FLTCLIPDATA& r = host.Record();
        r.SourceRect[0] = r.SourceRect[1] = 0;
        r.SourceRect[2] = r.SourceRect[3] = -1;
        r.PutRowProc = &NoOpPutRow;
        quarl::ResetAllocationCount();
        state.ResumeTiming();
        if (host.Open() != 1 || host.Import() != 1) {
            state.SkipWithError("import failed");
            break;
        }
        state.PauseTiming();
        allocations = quarl::AllocationCount();
        sessionBytes = quarl::AllocatedBytes();
        state.ResumeTiming();
    }
    host.Close();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.decoded.size()));
    state.counters["file_bytes"] = double(p.file.size());
    state.counters["filter_allocs"] = double(allocations);
    state.counters["filter_bytes"] = double(sessionBytes);
}

void RunMemcpy(benchmark::State& state, Kind kind) {
    const int32_t height = int32_t(state.range(0));
    const Prepared& p = PreparedImage(kind, height);
    std::vector<uint8_t> row(size_t(p.rowBytes));
    for (auto _ : state) {
        const uint8_t* src = p.decoded.data();
        for (int32_t y = 0; y < height; ++y, src += p.rowBytes) {
            std::memcpy(row.data(), src, size_t(p.rowBytes));
            benchmark::DoNotOptimize(row.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.decoded.size()));
}

void ImportText1(benchmark::State& s) { RunImport(s, Kind::Text1); }
void MemcpyText1(benchmark::State& s) { RunMemcpy(s, Kind::Text1); }
void Import4Planes(benchmark::State& s) { RunImport(s, Kind::Planes4); }
void Memcpy4Planes(benchmark::State& s) { RunMemcpy(s, Kind::Planes4); }
void Import8Planes(benchmark::State& s) { RunImport(s, Kind::Planes8); }
void Memcpy8Planes(benchmark::State& s) { RunMemcpy(s, Kind::Planes8); }
void Import24Planes(benchmark::State& s) { RunImport(s, Kind::Planes24); }
void Memcpy24Planes(benchmark::State& s) { RunMemcpy(s, Kind::Planes24); }
void ImportTrueColour(benchmark::State& s) { RunImport(s, Kind::TrueColour); }
void MemcpyTrueColour(benchmark::State& s) { RunMemcpy(s, Kind::TrueColour); }

}  // namespace

BENCHMARK(ImportText1)->Arg(1000)->Arg(Side)->Unit(benchmark::kMillisecond);
BENCHMARK(MemcpyText1)->Arg(Side)->Unit(benchmark::kMillisecond);
BENCHMARK(Import4Planes)->Arg(Side)->Unit(benchmark::kMillisecond);
BENCHMARK(Memcpy4Planes)->Arg(Side)->Unit(benchmark::kMillisecond);
BENCHMARK(Import8Planes)->Arg(Side)->Unit(benchmark::kMillisecond);
BENCHMARK(Memcpy8Planes)->Arg(Side)->Unit(benchmark::kMillisecond);
BENCHMARK(Import24Planes)->Arg(1000)->Arg(Side)->Unit(benchmark::kMillisecond);
BENCHMARK(Memcpy24Planes)->Arg(Side)->Unit(benchmark::kMillisecond);
BENCHMARK(ImportTrueColour)->Arg(Side)->Unit(benchmark::kMillisecond);
BENCHMARK(MemcpyTrueColour)->Arg(Side)->Unit(benchmark::kMillisecond);
