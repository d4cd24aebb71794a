// quarl_ratios: import and export times as ratios to two memcpy baselines,
// in one run, for every depth and every import path. A plain driver
// without Google Benchmark, so that it runs in the 32-bit build (the
// product ABI) as well as in the 64-bit one.
//
// Images: bench/bench_images.h (4000 wide, 4000 high). Paths:
//   whole      the whole picture
//   clipped    columns 3 to 3993 (a left edge inside a byte at 1 and 4
//              bits), rows 100 to the 101st from the bottom
//   resampled  to two thirds each way (2666 x 2666) through the reference host's nearest-neighbour
//              ScaleRowProc (its time included)
//   reduced    to a quarter each way (1000 x 1000) the same way: three scan lines of four are
//              decoded only
// Baselines, for the bytes the host receives (rows x RowStride):
//   memcpy-whole  the rows copied one after the other into a buffer of the
//                 whole image, as a host that keeps the picture would
//   memcpy-rows   the rows copied one at a time into one row buffer
// Export takes the whole picture as the import gave it; its baselines copy
// the host rows the same two ways.
//
// quarl_ratios [DEPTH [PATH]]: DEPTH picks the depths with a word of their
// name starting it ("1 bit", "4 planes", "planes"; "" for all), PATH the
// import paths the same way (then no export runs). Each time is the median
// of QUARL_BENCH_RUNS runs (7); each run opens and imports (or exports)
// once, rows dropped by a no-op PutRowProc. QUARL_BENCH_SCALER=none makes
// the timed imports' ScaleRowProc a no-op, so that the resampled paths time
// the filter's own work (the nearest-neighbour resampler is most of it).
// QUARL_BENCH_HEIGHT (4000) makes the images taller: at 1 bit a 4000 x 4000
// picture is 2 MB, which a whole-image copy keeps in the cache, unlike the
// copy of a page a host really keeps (16000 rows: 8 MB).
// QUARL_ASSEMBLY=scalar|ssse3|avx2 makes the filter assemble the plane rows
// by that path instead of the fastest one the CPU has, so that each path
// is timed (run once per path; the filter reads the variable once).
// QUARL_EXPORT_SIMD=scalar|ssse3|avx2 does the same for the export's
// eight-plane split and plane row encoder.
// QUARL_DECODER=exact|words|sse2|avx2 does the same for the scan-line
// decoder's short records (import/record_blocks.h).
// QUARL_BENCH_FILES=a.img:b.img times the whole import of each of those
// files too (`quarl draw eightword` and `quarl draw grey` pages, say),
// and the export of each picture again at its depth, against the same
// baselines, after the generated images; DEPTH "file" picks only them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_images.h"
#include "host/file_import.h"
#include "host/host.h"

namespace {

using quarl::bench::Kind;
using quarl::bench::Path;
using quarl::bench::PathName;
using quarl::bench::SetPath;
using quarl::bench::Side;

int Height() {
    const char* height = std::getenv("QUARL_BENCH_HEIGHT");
    const int h = height != nullptr ? std::atoi(height) : Side;
    return h >= 300 && h <= 64000 ? h : Side;
}

int Runs() {
    const char* runs = std::getenv("QUARL_BENCH_RUNS");
    const int n = runs != nullptr ? std::atoi(runs) : 7;
    return n > 0 ? n : 7;
}

// Median milliseconds of `runs` calls of `work`; `setup` runs untimed
// before each.
double MedianMs(int runs, const std::function<void()>& setup, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        setup();
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int32_t NoOpPutRow(void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uintptr_t) { return 1; }

// The two baselines for `rows` rows of `stride` bytes held in `source`.
struct Baselines {
    double Whole;
    double Rows;
};

volatile uint8_t sinkByte;

Baselines CopyTimes(const std::vector<uint8_t>& source, size_t stride, int runs) {
    std::vector<uint8_t> whole(source.size(), 1), row(stride, 1);  // touched before timing
    const size_t rows = stride == 0 ? 0 : source.size() / stride;
    Baselines b{};
    b.Whole = MedianMs(
        runs, [] {},
        [&] {
            for (size_t y = 0; y < rows; ++y)
                std::memcpy(whole.data() + y * stride, source.data() + y * stride, stride);
            sinkByte = whole[whole.size() / 2];
        });
    b.Rows = MedianMs(
        runs, [] {},
        [&] {
            for (size_t y = 0; y < rows; ++y) {
                std::memcpy(row.data(), source.data() + y * stride, stride);
                sinkByte = row[y % stride];
            }
        });
    return b;
}

// True when `word` is empty or starts a word of `name`: "4 planes" picks
// "4 planes" and not "24 planes", "planes" picks both.
bool Picks(const std::string& name, const std::string& word) {
    for (size_t at = name.find(word); at != std::string::npos; at = name.find(word, at + 1))
        if (at == 0 || name[at - 1] == ' ') return true;
    return false;
}

void PrintLine(const char* step, const char* what, const char* path, double ms, const Baselines& b) {
    std::printf("%-7s %-19s %-10s %9.2f ms %9.2f ms %9.2f ms %8.2fx %8.2fx\n", step, what, path, ms, b.Whole, b.Rows,
                ms / b.Whole, ms / b.Rows);
}
void PrintLine(const char* step, Kind kind, const char* path, double ms, const Baselines& b) {
    PrintLine(step, quarl::bench::KindName(kind), path, ms, b);
}

// The files QUARL_BENCH_FILES names, colon-separated.
std::vector<std::string> BenchFiles() {
    std::vector<std::string> files;
    const char* list = std::getenv("QUARL_BENCH_FILES");
    std::string rest = list != nullptr ? list : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        if (colon != 0) files.push_back(rest.substr(0, colon));
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    return files;
}

// The whole import of one file against the baselines; false when it fails.
bool TimeFileImport(const quarl::FilterLibrary& filter, const std::string& path, int runs) {
    const std::vector<uint8_t> file = quarl::ReadWholeFile(path);
    const std::string name = "file " + path.substr(path.find_last_of('/') + 1);
    quarl::Host keep(filter);
    quarl::PrepareFileImport(keep, file);
    keep.KeepRows = true;
    if (file.empty() || keep.Import() != 1) {
        std::fprintf(stderr, "%s: cannot be read or imported\n", path.c_str());
        return false;
    }
    const quarl::Picture rows = keep.ImportedImage();
    const size_t stride = size_t(quarl::Picture::RowStride(rows.Width, rows.BitsPerPixel));
    quarl::Host host(filter);
    bool failed = false;
    const double ms = MedianMs(
        runs,
        [&] {
            host.Close();
            quarl::PrepareFileImport(host, file);
            host.Record().PutRowProc = &NoOpPutRow;
        },
        [&] { failed |= host.Open() != 1 || host.Import() != 1; });
    host.Close();
    if (failed) {
        std::fprintf(stderr, "%s: the import failed\n", path.c_str());
        return false;
    }
    const Baselines copies = CopyTimes(rows.Pixels, stride, runs);
    PrintLine("import", name.c_str(), "whole", ms, copies);
    // The picture exported again at its own depth, against the same copies.
    quarl::Host out(filter);
    out.LogCalls = false;
    out.SetExportImage(rows);
    const double exportMs = MedianMs(
        runs, [&] { out.Output().clear(); }, [&] { failed |= out.Export() != 1; });
    if (failed) {
        std::fprintf(stderr, "%s: the export failed\n", path.c_str());
        return false;
    }
    PrintLine("export", name.c_str(), "whole", exportMs, copies);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Arguments: only the depths whose name contains the first ("1 bit",
    // "planes"), only the paths whose name contains the second.
    const std::string only = argc > 1 ? argv[1] : "";
    const std::string onlyPath = argc > 2 ? argv[2] : "";
    const int runs = Runs();
    const int32_t height = Height();
    const char* scaler = std::getenv("QUARL_BENCH_SCALER");
    const bool noScaler = scaler != nullptr && std::string(scaler) == "none";
    const quarl::FilterLibrary& filter = quarl::BuiltFilterOrExit();
    std::printf("quarl_ratios: %d-bit build, %d x %d images, median of %d runs%s\n", int(8 * sizeof(void*)), Side,
                height, runs, noScaler ? ", ScaleRowProc a no-op" : "");
    std::printf("%-7s %-19s %-10s %12s %12s %12s %9s %9s\n", "step", "depth", "path", "time", "memcpy-whole",
                "memcpy-rows", "/whole", "/rows");
    for (Kind kind : quarl::bench::AllKinds) {
        if (!Picks(quarl::bench::KindName(kind), only)) continue;
        const std::vector<uint8_t> file = quarl::bench::MakeImgFile(kind, height);
        quarl::Picture picture;
        for (Path path : quarl::bench::AllPaths) {
            if (!Picks(PathName(path), onlyPath)) continue;
            // One import that keeps its rows: the bytes the baselines copy.
            quarl::Host keep(filter);
            keep.LogCalls = false;
            keep.SetSource(file);
            SetPath(keep.Record(), path, height);
            if (keep.Import() != 1) {
                std::fprintf(stderr, "%s, %s: the import failed\n", quarl::bench::KindName(kind), PathName(path));
                return 1;
            }
            const quarl::Picture rows = keep.ImportedImage();
            if (path == Path::Whole) picture = rows;
            const size_t stride = size_t(quarl::Picture::RowStride(rows.Width, rows.BitsPerPixel));

            quarl::Host host(filter);
            host.LogCalls = false;
            host.KeepRows = false;
            host.NearestNeighbourScale = !noScaler;
            bool failed = false;
            const double ms = MedianMs(
                runs,
                [&] {
                    host.Close();
                    host.SetSource(file);
                    SetPath(host.Record(), path, height);
                    host.Record().PutRowProc = &NoOpPutRow;
                },
                [&] { failed |= host.Open() != 1 || host.Import() != 1; });
            host.Close();
            if (failed) {
                std::fprintf(stderr, "%s, %s: the import failed\n", quarl::bench::KindName(kind), PathName(path));
                return 1;
            }
            PrintLine("import", kind, PathName(path), ms, CopyTimes(rows.Pixels, stride, runs));
        }
        // 24 planes export as the true-colour layout, as the next depth.
        if (kind == Kind::Planes24 || !onlyPath.empty()) continue;
        quarl::Host host(filter);
        host.LogCalls = false;
        host.SetExportImage(picture);
        bool failed = false;
        const double ms = MedianMs(
            runs, [&] { host.Output().clear(); }, [&] { failed |= host.Export() != 1; });
        if (failed) {
            std::fprintf(stderr, "%s: the export failed\n", quarl::bench::KindName(kind));
            return 1;
        }
        const size_t stride = size_t(quarl::Picture::RowStride(picture.Width, picture.BitsPerPixel));
        PrintLine("export", kind, "whole", ms, CopyTimes(picture.Pixels, stride, runs));
    }
    if (Picks("file", only) || only.empty())
        for (const std::string& path : BenchFiles())
            if (!TimeFileImport(filter, path, runs)) return 1;
    return 0;
}
