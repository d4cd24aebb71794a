// Plane assembly (import/plane_assembly.h) alone, every path this CPU has
// on one scan line of random plane bytes, 4000 pixels wide:
//   PlaneAssembly/<path>/<N>Planes   N = 4 (16-colour rows), 8 (grey rows)
//                                    and 24 (blue, green, red rows);
//                                    bytes per second are the row bytes
//                                    made
// The whole import with a forced path: ImportPath/... and quarl_ratios
// with QUARL_ASSEMBLY=scalar|ssse3|avx2.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "import/plane_assembly.h"

namespace {

constexpr int32_t Width = 4000;

void RunAssembly(benchmark::State& state, RowAssemblers assemblers, uint16_t planes) {
    const size_t planeBytes = size_t(Width + 7) / 8;
    std::vector<uint8_t> lines(planeBytes * planes), row(size_t(3 * Width) + 64);
    std::mt19937 random(5);
    for (auto& b : lines) b = uint8_t(random());
    ImgReadState s{};
    s.ImageWidth = Width;
    s.Planes = planes;
    s.HeaderLength = 8;
    s.ScanLineBuffer = lines.data();
    s.RowBuffer = row.data();
    const RowAssembler assemble = planes <= 4   ? assemblers.SixteenColour
                                  : planes <= 8 ? assemblers.Grey
                                                : assemblers.TrueColour;
    const int64_t rowBytes = planes <= 4 ? (Width + 1) / 2 : planes <= 8 ? Width : 3 * Width;
    for (auto _ : state) {
        assemble(s);
        benchmark::DoNotOptimize(row.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * rowBytes);
}

const bool registered = [] {
    struct Path {
        const char* Name;
        bool (*Available)();
        RowAssemblers (*Get)();
    };
    const Path paths[] = {{"scalar", [] { return true; }, ScalarAssemblers},
                          {"ssse3", SimdAssemblersAvailable, SimdAssemblers},
                          {"avx2", Avx2AssemblersAvailable, Avx2Assemblers}};
    for (const Path& path : paths) {
        if (!path.Available()) continue;
        const RowAssemblers assemblers = path.Get();
        for (uint16_t planes : {4, 8, 24})
            benchmark::RegisterBenchmark(
                ("PlaneAssembly/" + std::string(path.Name) + "/" + std::to_string(planes) + "Planes").c_str(),
                [assemblers, planes](benchmark::State& s) { RunAssembly(s, assemblers, planes); });
    }
    return true;
}();

}  // namespace
