// Export throughput: host-row bytes per second through FilterEntry and the
// reference host (memory destination, cleared between iterations), on
// generated images of 4000 x 4000 pixels, next to a memcpy of the same
// host-row bytes.
//
//   ExportText1          1 bit, a page of text: glyph rows, blank margins and gaps
//   Export4Planes        16 standard colours (nine-word header, split by index)
//   Export4PlanesColours the same drawing in the eight-word colours (split by colour)
//   Export8Planes        grey ramps, shapes and a band of noise
//   ExportTrueColour     24 bits: smooth colour fields, flat areas, a band of noise
//
// Next to each, two baselines over the same host rows (rows x stride bytes):
//   MemcpyIntoWholeImageBuffer/Export<name>  copied one row after the other
//                                            into a whole-image buffer
//   MemcpyRowsIntoOneRowBuffer/Export<name>  copied one at a time into one
//                                            row buffer
// and MemcpyBench/Export<name>, the whole image in one memcpy.
//
// Counters: file_bytes (the IMG file), filter_allocs (allocations per export:
// the line buffer and the row pair, plus one plane scratch per encoded line for
// 4 and 8 bits) and filter_heap (the most heap the filter holds during the
// export, measured with a /dev/null destination), which does not grow with the
// image height: compare the /1000 and /4000 runs.
//
// QUARL_EXPORT_SIMD=scalar|ssse3|avx2 times the export with that path of
// the eight-plane split and the plane row encoder (export/plane_split.h,
// export/plane_encoder.h) instead of the fastest the CPU has: run once per
// path.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "format/palettes.h"
#include "host/host.h"

namespace {

constexpr int32_t Side = 4000;

// ---------------------------------------------------------------- generated content

// A page of text at about 300 dots per inch: glyphs of 22 x 30 pixels made of
// three-pixel strokes, words of 2 to 9 letters, text lines 52 pixels apart.
quarl::Picture TextPage(int32_t width, int32_t height) {
    quarl::Picture image;
    image.Width = width;
    image.Height = height;
    image.BitsPerPixel = 1;
    image.Palette.assign(Monochrome.begin(), Monochrome.end());  // a set bit is black
    image.Allocate();
    std::mt19937 random(42);
    constexpr int gw = 22, gh = 30;
    std::vector<std::vector<bool>> glyphs(26, std::vector<bool>(gw * gh));
    for (auto& g : glyphs)
        for (int s = 2 + int(random() % 3); s > 0; --s) {
            const int kind = int(random() % 3), at = int(random() % (gw - 4));
            for (int t = 0; t < gh; ++t)
                for (int k = 0; k < 3; ++k) {
                    const int x = kind == 0 ? at + k : kind == 1 ? t * (gw - 3) / gh + k : t * gw / gh;
                    const int y = kind == 1 || kind == 0 ? t : at % (gh - 3) + k;
                    g[size_t(y * gw + x)] = true;
                }
        }
    const int32_t margin = 240;
    for (int32_t top = margin; top + gh < height - margin; top += 52) {
        int32_t x = margin;
        while (x + gw < width - margin) {
            const int letters = 2 + int(random() % 8);
            for (int l = 0; l < letters && x + gw < width - margin; ++l, x += gw + 3) {
                const auto& g = glyphs[random() % 26];
                for (int y = 0; y < gh; ++y)
                    for (int gx = 0; gx < gw; ++gx)
                        if (g[size_t(y * gw + gx)]) image.SetPixel(x + gx, height - 1 - (top + y), 1);
            }
            x += 14;  // a space
        }
    }
    return image;
}

// Filled rectangles and discs in 14 colours on white, and a band dithered
// in two colours; indices 0 to 15 of whatever palette is given.
quarl::Picture Drawing(int32_t width, int32_t height, std::vector<Colour> palette) {
    quarl::Picture image;
    image.Width = width;
    image.Height = height;
    image.BitsPerPixel = 4;
    image.Palette = std::move(palette);
    image.Allocate();
    std::mt19937 random(7);
    struct Shape {
        int32_t x0, y0, x1, y1;
        uint32_t colour;
        bool disc;
    };
    std::vector<Shape> shapes;
    for (int i = 0; i < 60; ++i) {
        const int32_t x = int32_t(random() % uint32_t(width)), y = int32_t(random() % uint32_t(height));
        const int32_t w = 50 + int32_t(random() % 600), h = 50 + int32_t(random() % 600);
        shapes.push_back({x, y, x + w, y + h, 2 + uint32_t(random() % 14), random() % 2 == 0});
    }
    std::vector<uint8_t> line(static_cast<size_t>(width));
    for (int32_t y = 0; y < height; ++y) {
        std::fill(line.begin(), line.end(), 0);  // white
        for (const Shape& s : shapes) {
            if (y < s.y0 || y >= s.y1) continue;
            int64_t from = s.x0, to = s.x1;
            if (s.disc) {
                const int64_t cx = (s.x0 + s.x1) / 2, cy = (s.y0 + s.y1) / 2, r = (s.x1 - s.x0) / 2;
                const int64_t dy = y - cy;
                if (dy * dy > r * r) continue;
                const auto half = int64_t(std::sqrt(double(r * r - dy * dy)));
                from = cx - half;
                to = cx + half + 1;
            }
            for (int64_t x = std::max<int64_t>(from, 0); x < std::min<int64_t>(to, width); ++x)
                line[size_t(x)] = uint8_t(s.colour);
        }
        if (y > height / 2 && y < height / 2 + 200)
            for (int32_t x = 0; x < width; ++x) line[size_t(x)] = (x + y) % 2 ? 1 : 3;
        for (int32_t x = 0; x < width; ++x) image.SetPixel(x, y, line[size_t(x)]);
    }
    return image;
}

quarl::Picture Greys(int32_t width, int32_t height) {
    quarl::Picture image;
    image.Width = width;
    image.Height = height;
    image.BitsPerPixel = 8;
    for (int i = 0; i < 256; ++i) image.Palette.push_back(GreyRamp256Entry(i));
    image.Allocate();
    std::mt19937 random(3);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint32_t v = uint32_t(x * 255 / width);                                   // horizontal ramp
            if (y < height / 4) v = 255;                                              // white top
            if ((x / 400 + y / 400) % 3 == 0 && y > height / 4) v = 40;               // flat blocks
            if (y > 3 * height / 4 && y < 3 * height / 4 + 150) v = random() & 0xFF;  // noise
            image.SetPixel(x, y, v);
        }
    return image;
}

quarl::Picture Colours(int32_t width, int32_t height) {
    quarl::Picture image;
    image.Width = width;
    image.Height = height;
    image.BitsPerPixel = 24;
    image.Allocate();
    std::mt19937 random(5);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint32_t r = uint32_t(x * 255 / width), g = uint32_t(y * 255 / height), b = uint32_t((x + y) / 64 % 256);
            uint32_t v = r << 16 | g << 8 | b;
            if (y < height / 5) v = 0xFFFFFF;                                     // white sky
            if (x < width / 8) v = 0x000000;                                      // black border
            if ((x / 500 + y / 500) % 4 == 1) v = 0x3060C0;                       // flat patches
            if (y > height / 2 && y < height / 2 + 300) v = random() & 0xFFFFFF;  // noise
            image.SetPixel(x, y, v);
        }
    return image;
}

enum Kind { Text1, Planes4, Planes4Colours, Planes8, TrueColour };

const quarl::Picture& ImageOf(Kind kind, int32_t height) {
    static std::map<std::pair<int, int32_t>, quarl::Picture> cache;
    auto key = std::pair{int(kind), height};
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    quarl::Picture image;
    switch (kind) {
    case Text1: image = TextPage(Side, height); break;
    case Planes4: image = Drawing(Side, height, {StandardColours.begin(), StandardColours.end()}); break;
    case Planes4Colours: image = Drawing(Side, height, {EightWordColours.begin(), EightWordColours.end()}); break;
    case Planes8: image = Greys(Side, height); break;
    case TrueColour: image = Colours(Side, height); break;
    }
    return cache.emplace(key, std::move(image)).first->second;
}

size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// The most heap the filter holds at any write of one export, over what was
// in use before it; the destination is /dev/null so that the host holds
// nothing more while it runs.
size_t FilterHeapPeak(const quarl::Picture& image) {
    quarl::Host host(quarl::BuiltFilterOrExit());
    host.LogCalls = false;
    host.SetExportImage(image);
    std::FILE* sink = std::fopen("/dev/null", "wb");
    host.SetOutputFile(sink);
    size_t peak = 0;
    const size_t before = HeapInUse();
    host.OnProgress = [&](int32_t) { peak = std::max(peak, HeapInUse() - before); };
    host.Export();
    std::fclose(sink);
    return peak;
}

void ExportBench(benchmark::State& state, Kind kind) {
    const int32_t height = int32_t(state.range(0));
    const quarl::Picture& image = ImageOf(kind, height);
    quarl::Host host(quarl::BuiltFilterOrExit());
    host.LogCalls = false;
    host.SetExportImage(image);
    int64_t allocations = 0;
    for (auto _ : state) {
        host.Output().clear();
        quarl::ResetAllocationCount();
        if (host.Export() != 1) {
            state.SkipWithError("export failed");
            return;
        }
        allocations = quarl::AllocationCount();
        benchmark::DoNotOptimize(host.Output().data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.Pixels.size()));
    state.counters["file_bytes"] = double(host.Output().size());
    state.counters["filter_allocs"] = double(allocations);
    state.counters["filter_heap"] = double(FilterHeapPeak(image));
}

void MemcpyBench(benchmark::State& state, Kind kind) {
    const quarl::Picture& image = ImageOf(kind, int32_t(state.range(0)));
    std::vector<uint8_t> copy(image.Pixels.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), image.Pixels.data(), image.Pixels.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.Pixels.size()));
}

// The host rows copied row by row, into a whole-image buffer or into one
// row buffer.
void RowCopyBench(benchmark::State& state, Kind kind, bool intoWholeImage) {
    const quarl::Picture& image = ImageOf(kind, int32_t(state.range(0)));
    const size_t stride = size_t(image.Stride());
    const size_t rows = stride > 0 ? image.Pixels.size() / stride : 0;
    std::vector<uint8_t> copy(intoWholeImage ? image.Pixels.size() : stride, 1);  // touched before timing
    for (auto _ : state) {
        const uint8_t* src = image.Pixels.data();
        for (size_t y = 0; y < rows; ++y, src += stride)
            std::memcpy(copy.data() + (intoWholeImage ? y * stride : 0), src, stride);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.Pixels.size()));
}
void MemcpyIntoWholeImageBuffer(benchmark::State& state, Kind kind) { RowCopyBench(state, kind, true); }
void MemcpyRowsIntoOneRowBuffer(benchmark::State& state, Kind kind) { RowCopyBench(state, kind, false); }

}  // namespace

#define QUARL_EXPORT_BENCH(name, kind)                                                                           \
    BENCHMARK_CAPTURE(ExportBench, name, kind)->Arg(1000)->Arg(Side)->Unit(benchmark::kMillisecond);             \
    BENCHMARK_CAPTURE(MemcpyBench, Export##name, kind)->Arg(Side)->Unit(benchmark::kMillisecond);                \
    BENCHMARK_CAPTURE(MemcpyIntoWholeImageBuffer, Export##name, kind)->Arg(Side)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(MemcpyRowsIntoOneRowBuffer, Export##name, kind)->Arg(Side)->Unit(benchmark::kMillisecond)

QUARL_EXPORT_BENCH(Text1, Text1);
QUARL_EXPORT_BENCH(Planes4, Planes4);
QUARL_EXPORT_BENCH(Planes4Colours, Planes4Colours);
QUARL_EXPORT_BENCH(Planes8, Planes8);
QUARL_EXPORT_BENCH(TrueColour, TrueColour);
