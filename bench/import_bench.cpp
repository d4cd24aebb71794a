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
//
// Every depth along every path (bench/bench_images.h: whole; clipped at
// columns 3 to 3993, a left edge inside a byte at 1 and 4 bits; resampled
// to 2666 x 2666; reduced to 1000 x 1000, resampled by the reference
// host's nearest-neighbour ScaleRowProc, its time included):
//   ImportPath/<depth>_<path>         the import, as above
//   MemcpyIntoWholeImageBuffer/...    baseline: the rows that import hands
//                                     over (rows x RowStride bytes) copied
//                                     one after the other into a buffer of
//                                     the whole delivered image, touched
//                                     before timing
//   MemcpyRowsIntoOneRowBuffer/...    baseline: the same rows copied one at
//                                     a time into one row buffer
// The import's time over a baseline's is what quarl_ratios prints.
// QUARL_ASSEMBLY=scalar|ssse3|avx2 times the import with that plane
// assembly path (one run per path; the filter reads it once), and
// QUARL_DECODER=exact|words|sse2|avx2 with that path of the scan-line
// decoder's short records (record_blocks_bench.cpp times each alone).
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
#include <tuple>
#include <vector>

#include "bench/bench_images.h"
#include "host/host.h"

namespace {

using quarl::bench::Kind;
using quarl::bench::Path;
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

// The file and the rows an import along `path` hands over (`height` must be
// Side for any path but the whole picture).
const Prepared& PreparedImage(Kind kind, int32_t height, Path path = Path::Whole) {
    static std::map<std::tuple<int, int32_t, int>, Prepared> cache;
    auto key = std::make_tuple(int(kind), height, int(path));
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    Prepared p;
    p.file = path == Path::Whole ? quarl::bench::MakeImgFile(kind, height) : PreparedImage(kind, height).file;
    if (std::getenv("QUARL_BENCH_DUMP")) {
        std::string name = std::string(std::getenv("QUARL_BENCH_DUMP")) + std::to_string(int(kind)) + "_" +
                           std::to_string(height) + ".img";
        if (FILE* f = std::fopen(name.c_str(), "wb")) {
            std::fwrite(p.file.data(), 1, p.file.size(), f);
            std::fclose(f);
        }
    }
    // Decode once, keeping the rows, to check the import and to feed memcpy.
    quarl::Host host(Filter());
    host.KeepRows = false;
    host.LogCalls = false;
    host.SetSource(p.file);
    quarl::bench::SetPath(host.Record(), path);
    RowSink::Rows = &p.decoded;
    host.Record().PutRowProc = &RowSink::Keep;
    if (host.Import() != 1) {
        std::fprintf(stderr, "import failed: %s\n", ErrName(host.Record().ErrorCode));
        std::abort();
    }
    RowSink::Rows = nullptr;
    const FLTCLIPDATA& r = host.Record();
    const int32_t* rect = r.SourceRect;
    // The delivered size: the whole image, the clipping rectangle, or the
    // resampled rectangle (moved to the origin).
    const int32_t width = path == Path::Whole ? r.Width : rect[2] - rect[0] + 1;
    const int32_t rows = path == Path::Whole ? height : rect[3] - rect[1] + 1;
    p.rowBytes = quarl::Picture::RowStride(width, r.BitsPerPixel);
    if (int64_t(p.decoded.size()) != p.rowBytes * rows) std::abort();
    host.Close();
    return cache.emplace(key, std::move(p)).first->second;
}

void RunImport(benchmark::State& state, Kind kind, Path path = Path::Whole) {
    const int32_t height = int32_t(state.range(0));
    const Prepared& p = PreparedImage(kind, height, path);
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
        quarl::bench::SetPath(r, path);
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

void RunMemcpy(benchmark::State& state, Kind kind, Path path = Path::Whole) {
    const Prepared& p = PreparedImage(kind, int32_t(state.range(0)), path);
    const int64_t rows = p.rowBytes > 0 ? int64_t(p.decoded.size()) / p.rowBytes : 0;
    std::vector<uint8_t> row(size_t(p.rowBytes));
    for (auto _ : state) {
        const uint8_t* src = p.decoded.data();
        for (int64_t y = 0; y < rows; ++y, src += p.rowBytes) {
            std::memcpy(row.data(), src, size_t(p.rowBytes));
            benchmark::DoNotOptimize(row.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.decoded.size()));
}

void RunMemcpyWhole(benchmark::State& state, Kind kind, Path path) {
    const Prepared& p = PreparedImage(kind, int32_t(state.range(0)), path);
    const int64_t rows = p.rowBytes > 0 ? int64_t(p.decoded.size()) / p.rowBytes : 0;
    std::vector<uint8_t> whole(p.decoded.size(), 1);  // touched before timing
    for (auto _ : state) {
        const uint8_t* src = p.decoded.data();
        uint8_t* dst = whole.data();
        for (int64_t y = 0; y < rows; ++y, src += p.rowBytes, dst += p.rowBytes)
            std::memcpy(dst, src, size_t(p.rowBytes));
        benchmark::DoNotOptimize(whole.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.decoded.size()));
}

// Registers the import and both baselines for every depth along every path.
const bool pathsRegistered = [] {
    struct Depth {
        const char* name;
        Kind kind;
    };
    const Depth depths[] = {{"Text1", Kind::Text1},
                            {"4Planes", Kind::Planes4},
                            {"8Planes", Kind::Planes8},
                            {"24Planes", Kind::Planes24},
                            {"TrueColour", Kind::TrueColour}};
    for (const Depth& d : depths) {
        for (Path path : quarl::bench::AllPaths) {
            const std::string name = std::string(d.name) + "_" + quarl::bench::PathName(path);
            const Kind kind = d.kind;
            benchmark::RegisterBenchmark(("ImportPath/" + name).c_str(),
                                         [=](benchmark::State& s) { RunImport(s, kind, path); })
                ->Arg(Side)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("MemcpyIntoWholeImageBuffer/" + name).c_str(),
                                         [=](benchmark::State& s) { RunMemcpyWhole(s, kind, path); })
                ->Arg(Side)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("MemcpyRowsIntoOneRowBuffer/" + name).c_str(),
                                         [=](benchmark::State& s) { RunMemcpy(s, kind, path); })
                ->Arg(Side)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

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
