// Export, then import through the reference host: every depth and every
// writable palette gives back the same pixels (the same colours where the
// file can only name its own palette), at widths on and off a byte.
#include <algorithm>
#include <random>

#include "abi/error_codes.h"
#include "format/palettes.h"
#include "tests/export/export_support.h"

namespace quarl::test {
namespace {

// The colour a pixel shows: its palette entry as 0xRRGGBB, or itself for 24
// bits.
uint32_t ColourAt(const Picture& image, int32_t x, int32_t row) {
    const uint32_t v = image.PixelAt(x, row);
    // This test comes before the palette lookup because a 24-bit value is a colour, not an index.
    if (image.BitsPerPixel == 24) return v;
    if (v >= image.Palette.size()) return 0xFFFFFF;
    const Colour& e = image.Palette[v];
    return uint32_t(e.Red) << 16 | uint32_t(e.Green) << 8 | e.Blue;
}

// Pixels with runs, repeats of whole rows and noise, from a seeded generator.
Picture Scene(int32_t width, int32_t height, int32_t bits, std::vector<Colour> palette, uint32_t seed) {
    std::mt19937 rng(seed);
    // Zero marks 24 bits, where draw picks colours instead of indices. Otherwise the full index
    // range is used whatever the palette holds: the two-entry 4-bit palette still gets values up
    // to 15, and those from 2 on show as white.
    const uint32_t values = bits == 24 ? 0 : bits == 8 ? 256 : uint32_t(1) << bits;
    std::vector<uint32_t> colours = {0x000000, 0xFFFFFF, 0x102030, 0xFF00FF, 0x00FF00};
    auto draw = [&] {
        // At 24 bits about a third of the draws come from five fixed colours, so equal pixels also
        // meet outside the runs; the others are arbitrary.
        return values ? uint32_t(rng() % values) : rng() % 3 == 0 ? colours[rng() % colours.size()] : rng() & 0xFFFFFF;
    };
    Picture image = BlankImage(width, height, bits, std::move(palette));
    for (int32_t row = 0; row < height; ++row) {
        if (row > 0 && rng() % 3 == 0) {  // a repeat of the row below
            std::copy_n(image.Row(row - 1), image.Stride(), image.Row(row));
            continue;
        }
        for (int32_t x = 0; x < width;) {
            const uint32_t v = draw();
            // One draw in four becomes a run of 2 to 41 pixels, cut off at the row's end. This
            // loop advances x, which is why the outer one has no step of its own.
            for (int32_t n = rng() % 4 == 0 ? int32_t(rng() % 40) + 2 : 1; n > 0 && x < width; --n, ++x)
                image.SetPixel(x, row, v);
        }
    }
    return image;
}

struct Kind {
    const char* name;
    int32_t bits;
    std::vector<Colour> palette;
    bool byIndex;  // the file keeps the indices (else only the colours)
};

std::vector<Kind> Kinds() {
    std::vector<Colour> shuffled = PaletteOf(EightWordColours);
    // Reversing and then rotating by 3 puts old entry 12 at index 0 and old entry 0 at index 12.
    // The set of colours is unchanged but most indices move, so only colours can be compared for
    // this palette.
    std::reverse(shuffled.begin(), shuffled.end());
    std::rotate(shuffled.begin(), shuffled.begin() + 3, shuffled.end());
    return {
        {"1 bit, white first", 1, PaletteOf(Monochrome), true},
        {"1 bit, black first", 1, {{0, 0, 0}, {0xFF, 0xFF, 0xFF}}, false},
        {"4 bits, eight-word colours", 4, PaletteOf(EightWordColours), true},
        {"4 bits, eight-word colours reordered", 4, shuffled, false},
        {"4 bits, black and white only", 4, {{0, 0, 0}, {0xFF, 0xFF, 0xFF}}, false},
        {"4 bits, standard colours", 4, PaletteOf(StandardColours), true},
        {"4 bits, grey ramp", 4, PaletteOf(GreyRamp16), true},
        {"8 bits, grey ramp", 8, GreyRamp256Palette(), true},
        {"24 bits", 24, {}, true},
    };
}

// A failed ASSERT leaves only this helper, so the calling loops still go on to the next width or
// palette; their traces name the one that failed.
void ExpectRoundTrip(const Picture& image, bool byIndex) {
    Host exporter(BuiltFilter());
    exporter.SetExportImage(image);
    ASSERT_EQ(exporter.Export(), 1) << ErrName(exporter.Record().ErrorCode);
    ASSERT_TRUE(NoViolations(exporter));

    // A second host does the import and is handed just the exported bytes and the rectangle, so
    // the pixels have to come from the file.
    Host importer(BuiltFilter());
    importer.SetSource(exporter.Output());
    importer.Record().SourceRect[0] = 0;
    importer.Record().SourceRect[1] = 0;
    // The rectangle's far corner is inclusive, hence the minus 1: a 40 by 600 picture asks for 0,
    // 0, 39, 599.
    importer.Record().SourceRect[2] = image.Width - 1;
    importer.Record().SourceRect[3] = image.Height - 1;
    ASSERT_EQ(importer.Import(), 1) << ErrName(importer.Record().ErrorCode);
    ASSERT_TRUE(NoViolations(importer));
    EXPECT_EQ(importer.Record().Width, image.Width);
    EXPECT_EQ(importer.Record().Height, image.Height);
    EXPECT_EQ(importer.Record().BitsPerPixel, image.BitsPerPixel);
    const Picture back = importer.ImportedImage();
    // Size mismatches stop here, before the loops below read pixels that the returned picture may
    // not have.
    ASSERT_EQ(back.Height, image.Height);
    ASSERT_EQ(back.Width, image.Width);
    for (int32_t row = 0; row < image.Height; ++row)
        for (int32_t x = 0; x < image.Width; ++x) {
            if (byIndex) {
                ASSERT_EQ(back.PixelAt(x, row), image.PixelAt(x, row)) << "pixel " << x << ", host row " << row;
            }
            // Colours are checked even when the indices match, because equal indices with a wrong
            // palette would still show a different picture.
            ASSERT_EQ(ColourAt(back, x, row), ColourAt(image, x, row)) << "pixel " << x << ", host row " << row;
        }
}

TEST(RoundTrip, EveryDepthAndPaletteAtEveryKindOfWidth) {
    uint32_t seed = 1;
    for (const Kind& kind : Kinds())
        for (int32_t width : {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 100, 257, 1030}) {
            SCOPED_TRACE(std::string(kind.name) + ", width " + std::to_string(width));
            // The seed grows with each combination, so every palette and width gets its own
            // picture, and the same one on each run.
            ExpectRoundTrip(Scene(width, 9, kind.bits, kind.palette, seed++), kind.byIndex);
        }
}

TEST(RoundTrip, TallImagesWithLongRunsOfRows) {
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        Picture image = Scene(40, 600, kind.bits, kind.palette, 77);
        // Rows 0 to 559 become identical, a stretch of 560 rows and so more than one byte can
        // count. The last 40 rows keep their varied content.
        for (int32_t row = 1; row < 560; ++row) std::copy_n(image.Row(0), image.Stride(), image.Row(row));
        ExpectRoundTrip(image, kind.byIndex);
    }
}

TEST(RoundTrip, EightBitGreyLevelsAtTheEdges) {
    const uint8_t levels[] = {0, 1, 127, 128, 254, 255};
    // The pixel column indexes the level array, so the width must stay equal to its six entries.
    Picture image = MakeImage(6, 1, 8, GreyRamp256Palette(), [&](int32_t x, int32_t) { return uint32_t(levels[x]); });
    ExpectRoundTrip(image, true);
}

TEST(RoundTrip, LargestWidthTheHeaderHolds) {
    // 65535 pixels, the most word 7 can say, at every depth.
    const int32_t width = 65535;
    for (int32_t bits : {1, 4, 8, 24}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        // These palettes are the ones whose indices survive the file, which lets the loop below
        // compare raw pixel values at every depth.
        const auto palette = bits == 1   ? PaletteOf(Monochrome)
                             : bits == 4 ? PaletteOf(StandardColours)
                             : bits == 8 ? GreyRamp256Palette()
                                         : std::vector<Colour>{};
        const Picture image = Scene(width, 3, bits, palette, 5);
        Host exporter(BuiltFilter());
        exporter.SetExportImage(image);
        ASSERT_EQ(exporter.Export(), 1) << ErrName(exporter.Record().ErrorCode);
        Host importer(BuiltFilter());
        importer.SetSource(exporter.Output());
        // No right edge is given here, yet the full width and all three rows are expected back.
        importer.Record().SourceRect[2] = -1;
        ASSERT_EQ(importer.Import(), 1) << ErrName(importer.Record().ErrorCode);
        EXPECT_EQ(importer.Record().Width, width);
        const Picture back = importer.ImportedImage();
        ASSERT_EQ(back.Height, 3);
        for (int32_t row = 0; row < 3; ++row)
            for (int32_t x = 0; x < width; ++x)
                ASSERT_EQ(back.PixelAt(x, row), image.PixelAt(x, row)) << x << ", " << row;
    }
}

TEST(RoundTrip, ShortEightWordPaletteIndicesPastTheEndComeBackWhite) {
    // Two entries, pixels 0 to 15: indices without an entry are written as
    // white and read back as white.
    Picture image = MakeImage(16, 2, 4, {{0, 0, 0}, {0xFF, 0, 0}}, [](int32_t x, int32_t) { return uint32_t(x); });
    Host exporter(BuiltFilter());
    exporter.SetExportImage(image);
    ASSERT_EQ(exporter.Export(), 1);
    Host importer(BuiltFilter());
    importer.SetSource(exporter.Output());
    importer.Record().SourceRect[2] = 15;
    importer.Record().SourceRect[3] = 1;
    ASSERT_EQ(importer.Import(), 1);
    const Picture back = importer.ImportedImage();
    for (int32_t x = 0; x < 16; ++x) {
        const uint32_t expected = x == 0 ? 0x000000 : x == 1 ? 0x0000FF : 0xFFFFFF;
        // Only colours are compared: indices 2 to 15 all turn into white, so their original values
        // cannot be told apart afterwards.
        EXPECT_EQ(ColourAt(back, x, 0), expected) << "pixel " << x;
    }
}

}  // namespace
}  // namespace quarl::test
