// Exports an arbitrary host image (depth, size, palette and rows taken from
// the input) and imports the result again. Where the palette lets the file
// carry every pixel, the round trip must give back the same colours.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "filter/error_codes.h"
#include "format/palettes.h"
#include "fuzz/fuzz_params.h"
#include "host/host.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_export: %s\n", what);
    std::abort();
}

enum PaletteKind { Mono, MonoInverted, EightWord, Standard, Grey16, Grey256, Raw, PaletteKinds };

std::vector<PaletteEntry> MakePalette(PaletteKind kind, int count, quarl::fuzz::TailReader& tail) {
    std::vector<PaletteEntry> p;
    switch (kind) {
    case Mono: p = {Monochrome[0], Monochrome[1]}; break;
    case MonoInverted: p = {Monochrome[1], Monochrome[0]}; break;
    case EightWord:
        for (int i = 0; i < count % 17; ++i) p.push_back(EightWordColours[tail.Byte() % 16]);
        break;
    case Standard: p.assign(StandardColours.begin(), StandardColours.end()); break;
    case Grey16: p.assign(GreyRamp16.begin(), GreyRamp16.end()); break;
    case Grey256:
        for (int i = 0; i < count; ++i) p.push_back(GreyRamp256Entry(i));
        break;
    default:
        for (int i = 0; i < count % 20; ++i) p.push_back({tail.Byte(), tail.Byte(), tail.Byte()});
        break;
    }
    return p;
}

// The colour a pixel shows: its palette entry, or itself for 24 bits.
uint32_t Colour(const quarl::Image& image, int32_t x, int32_t row) {
    const uint32_t v = image.PixelAt(x, row);
    if (image.BitsPerPixel == 24) return v;
    if (v >= image.Palette.size()) return 0xFFFFFF;  // no entry: written as white
    const PaletteEntry& e = image.Palette[v];
    return uint32_t(e.Red) << 16 | uint32_t(e.Green) << 8 | e.Blue;
}

}  // namespace

extern "C" int QuarlFuzzExport(const uint8_t* data, size_t size) {
    quarl::fuzz::TailReader tail(data, size);
    static const int32_t depths[] = {1, 4, 8, 24, 1, 4, 8, 24, 0, 2, 3, 16, 32, -1};
    const int32_t bits = depths[tail.Byte() % (sizeof depths / sizeof depths[0])];
    const int32_t width = tail.Word() % 700;
    const int32_t height = tail.Word() % 300;  // past 256: more than one replication record
    const auto kind = PaletteKind(tail.Byte() % PaletteKinds);
    const int count = tail.Word() % 258;  // 256: the whole grey ramp; 257: one too many
    const uint8_t refuse = tail.Byte();
    const uint8_t refuseAt = tail.Byte();

    quarl::Image image;
    image.Width = width;
    image.Height = height;
    image.BitsPerPixel = bits;
    image.Palette = MakePalette(kind, count, tail);
    if (bits == 1 || bits == 4 || bits == 8 || bits == 24) {
        image.Allocate();
        // Rows from the input, repeated to fill the image: repeats make runs
        // of identical rows for the replication records.
        const size_t n = tail.Remaining();
        const uint8_t* bytes = tail.Data();
        const size_t stride = size_t(image.Stride());
        const size_t pixelBytes = (size_t(width) * size_t(bits) + 7) / 8;
        for (int32_t row = 0; row < height && n > 0; ++row)
            for (size_t i = 0; i < pixelBytes; ++i)
                image.Pixels[size_t(row) * stride + i] = bytes[(size_t(row / 3) * pixelBytes + i) % n];
        // The filter leaves the bits past the last pixel alone; keep them 0.
        if (bits < 8)
            for (int32_t row = 0; row < height; ++row)
                for (int32_t x = width; x < int32_t(pixelBytes * 8 / size_t(bits)); ++x) image.SetPixel(x, row, 0);
    }

    quarl::Host exporter(quarl::BuiltFilterOrExit());
    exporter.LogCalls = false;
    exporter.SetExportImage(image);
    if (refuse & 1) {
        exporter.Refuse.Kind = quarl::Callback::Write;
        exporter.Refuse.Index = refuseAt;
        exporter.Refuse.StoreAborted = (refuse & 2) != 0;
    }
    const int32_t exported = exporter.Export();
    const int32_t code = exporter.Record().ErrorCode;
    if (exported == 1 && code != 0) Fail("export succeeded with a code stored");
    if (exported == 0 && code == 0) Fail("export failed without a code");
    if (!exporter.Violations.empty()) Fail(exporter.Violations.front().c_str());
    if (exported == 0) return 0;

    quarl::Host importer(quarl::BuiltFilterOrExit());
    importer.LogCalls = false;
    importer.SetSource(exporter.Output());
    importer.Record().SourceRect[2] = width - 1;
    importer.Record().SourceRect[3] = height - 1;
    if (importer.Import() != 1) Fail("the exported file does not import");
    if (!importer.Violations.empty()) Fail(importer.Violations.front().c_str());
    const FLTCLIPDATA& r = importer.Record();
    if (r.Width != width || r.Height != height || r.BitsPerPixel != bits) Fail("description differs");
    if (height == 0 || width == 0) return 0;
    const quarl::Image back = importer.ImportedImage();
    if (back.Height != height) Fail("row count differs");

    // 1-bit files carry black and white only; other two-entry palettes
    // come back as black and white.
    const bool exact = bits != 1 || kind == Mono || kind == MonoInverted;
    if (!exact) return 0;
    for (int32_t row = 0; row < height; ++row)
        for (int32_t x = 0; x < width; ++x) {
            const bool byIndex = bits == 8 || (bits == 4 && (kind == Standard || kind == Grey16));
            const bool same = byIndex ? image.PixelAt(x, row) == back.PixelAt(x, row)
                                      : Colour(image, x, row) == Colour(back, x, row);
            if (!same) Fail("round trip changed a pixel");
        }
    return 0;
}

#if !defined(QUARL_FUZZ_REPLAY)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return QuarlFuzzExport(data, size);
}
#endif
