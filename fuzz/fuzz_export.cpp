// Exports an arbitrary host image (depth, size, palette and rows taken from
// the input) and imports the result again. Where the palette lets the file
// carry every pixel, the round trip must give back the same colours.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "abi/error_codes.h"
#include "format/palettes.h"
#include "fuzz/fuzz_params.h"
#include "host/host.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_export: %s\n", what);
    std::abort();
}

enum PaletteKind { Mono, MonoInverted, EightWord, Standard, Grey16, Grey256, Raw, PaletteKinds };

std::vector<Colour> MakePalette(PaletteKind kind, int count, quarl::fuzz::TailReader& tail) {
    std::vector<Colour> p;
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

// The harness's own loops over pixels add no coverage worth steering by,
// only time.
#if defined(__clang__)
#define QUARL_FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define QUARL_FUZZ_NO_COVERAGE
#endif

// The colour each pixel value shows: its palette entry, or white when the
// palette has none (the export writes such pixels as white). 1 and 4 bits.
QUARL_FUZZ_NO_COVERAGE std::vector<uint32_t> ColourTable(const quarl::Picture& image) {
    std::vector<uint32_t> colours(size_t(1) << image.BitsPerPixel, 0xFFFFFF);
    for (size_t v = 0; v < colours.size() && v < image.Palette.size(); ++v) {
        const Colour& e = image.Palette[v];
        colours[v] = uint32_t(e.Red) << 16 | uint32_t(e.Green) << 8 | e.Blue;
    }
    return colours;
}

// Pixel x of a packed 1- or 4-bit row.
QUARL_FUZZ_NO_COVERAGE uint32_t PackedPixel(const uint8_t* row, int32_t x, int32_t bits) {
    if (bits == 1) return (row[x / 8] >> (7 - x % 8)) & 1;
    return x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
}

// Rows from the input, repeated to fill the image: each stretch of input
// fills three rows, so that identical rows follow one another for the
// replication records.
QUARL_FUZZ_NO_COVERAGE void FillRows(quarl::Picture& image, const uint8_t* bytes, size_t n) {
    image.Allocate();
    const int32_t bits = image.BitsPerPixel;
    const size_t stride = size_t(image.Stride());
    const size_t pixelBytes = (size_t(image.Width) * size_t(bits) + 7) / 8;
    for (int32_t row = 0; row < image.Height && n > 0; ++row)
        for (size_t i = 0; i < pixelBytes; ++i)
            image.Pixels[size_t(row) * stride + i] = bytes[(size_t(row / 3) * pixelBytes + i) % n];
    // The filter leaves the bits past the last pixel alone; keep them 0.
    if (bits < 8 && image.Width * bits % 8 != 0)
        for (int32_t row = 0; row < image.Height; ++row)
            image.Row(row)[pixelBytes - 1] &= uint8_t(0xFF << (8 - image.Width * bits % 8));
}

// Pixel values come back unchanged at 8 and 24 bits and under the
// nine-word 4-bit headers (bits past the last pixel are 0 on both sides);
// 1-bit and eight-word 4-bit pixels keep their colours.
QUARL_FUZZ_NO_COVERAGE bool SameImage(const quarl::Picture& image, const quarl::Picture& back, PaletteKind kind) {
    const int32_t bits = image.BitsPerPixel;
    const bool byIndex = bits == 8 || bits == 24 || (bits == 4 && (kind == Standard || kind == Grey16));
    const size_t pixelBytes = (size_t(image.Width) * size_t(bits) + 7) / 8;
    const std::vector<uint32_t> colours = byIndex ? std::vector<uint32_t>() : ColourTable(image);
    const std::vector<uint32_t> coloursBack = byIndex ? std::vector<uint32_t>() : ColourTable(back);
    for (int32_t row = 0; row < image.Height; ++row) {
        const uint8_t* a = image.Row(row);
        const uint8_t* b = back.Row(row);
        if (byIndex) {
            if (std::memcmp(a, b, pixelBytes) != 0) return false;
            continue;
        }
        for (int32_t x = 0; x < image.Width; ++x)
            if (colours[PackedPixel(a, x, bits)] != coloursBack[PackedPixel(b, x, bits)]) return false;
    }
    return true;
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

    quarl::Picture image;
    image.Width = width;
    image.Height = height;
    image.BitsPerPixel = bits;
    image.Palette = MakePalette(kind, count, tail);
    if (bits == 1 || bits == 4 || bits == 8 || bits == 24) FillRows(image, tail.Data(), tail.Remaining());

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
    const quarl::Picture back = importer.ImportedImage();
    if (back.Height != height) Fail("row count differs");

    // 1-bit files carry black and white only; other two-entry palettes
    // come back as black and white.
    const bool exact = bits != 1 || kind == Mono || kind == MonoInverted;
    if (!exact) return 0;
    if (!SameImage(image, back, kind)) Fail("round trip changed a pixel");
    return 0;
}

#if !defined(QUARL_FUZZ_REPLAY)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return QuarlFuzzExport(data, size); }
#endif
