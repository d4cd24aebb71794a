// Colour changes a row at a time: compositing, colour names, the nearest
// entry of a palette, the census that picks a palette, and the mapper with
// and without error diffusion, against direct computations on small rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tools/imageio/colour_map.h"
#include "libquarl/depth_choice.h"

namespace quarl::imageio {
namespace {

// Colour is filled blue first, then green, then red, so full red is the last member. Swapped
// members would exchange red and blue in every expected row below.
constexpr Colour Red{0, 0, 0xFF}, Green{0, 0xFF, 0}, Grey80{0x80, 0x80, 0x80};

// Over weighs the value by alpha and the background by 255 - alpha, over 255. The last case
// separates rounding from truncation: (10 x 254 + 255 x 1) / 255 is 10.96, which must give 11 and
// not 10.
TEST(Composite, OverRoundsToTheNearestLevel) {
    struct Case {
        uint32_t Value, Alpha, Background;
        uint8_t Want;
    };
    const Case cases[] = {
        {200, 255, 0, 200},  // opaque: the value
        {200, 0, 17, 17},    // clear: the background
        {0, 128, 255, 127},  // 127.0 exactly
        {255, 128, 0, 128},  // 128.0
        {100, 1, 255, 254},  // 254.4
        {10, 254, 255, 11},  // 10.96
    };
    for (const Case& c : cases) EXPECT_EQ(Over(c.Value, c.Alpha, c.Background), c.Want) << c.Value << " " << c.Alpha;
}

TEST(Composite, RowsOfColourAndGrey) {
    // Three pixels of four bytes, alpha last: opaque, clear and half covered. The third is black
    // at alpha 128, so the background keeps 127/255 of itself: blue 255 gives 127, and red 128
    // gives 63.75, rounded to 64.
    const uint8_t bgra[] = {10, 20, 30, 255, 10, 20, 30, 0, 0, 0, 0, 128};
    uint8_t bgr[9];
    CompositeRow(bgra, bgr, 3, Colour{0xFF, 0x00, 0x80});
    const uint8_t want[] = {10, 20, 30, 0xFF, 0x00, 0x80, 127, 0, 64};
    EXPECT_TRUE(std::equal(bgr, bgr + 9, want));

    // Pairs of grey and alpha, one pixel opaque and one clear. The last argument picks the output:
    // false writes one byte a pixel, true writes three, with the grey repeated in each channel and
    // the background in blue, green, red order.
    const uint8_t ga[] = {100, 255, 100, 0};
    uint8_t grey[2];
    CompositeGreyRow(ga, grey, 2, Grey80, false);
    EXPECT_EQ(grey[0], 100);
    EXPECT_EQ(grey[1], 0x80);
    uint8_t colour[6];
    CompositeGreyRow(ga, colour, 2, Red, true);
    const uint8_t wantColour[] = {100, 100, 100, 0, 0, 0xFF};
    EXPECT_TRUE(std::equal(colour, colour + 6, wantColour));
}

TEST(ParseColour, HexAndNames) {
    struct Case {
        const char* Text;
        bool Ok;
        Colour Want;
    };
    // A short form doubles each digit, so "#f80" reads as ff, 88, 00. Names match whatever their
    // case, but hex digits without the # are refused, as are five digits, letters past f and empty
    // text.
    const Case cases[] = {
        {"#ff8000", true, {0x00, 0x80, 0xFF}},
        {"#FF8000", true, {0x00, 0x80, 0xFF}},
        {"#f80", true, {0x00, 0x88, 0xFF}},
        {"White", true, White},
        {"grey", true, Grey80},
        {"gray", true, Grey80},
        {"ff8000", false, {}},
        {"#ff800", false, {}},
        {"#gg0000", false, {}},
        {"", false, {}},
        {"nocolour", false, {}},
    };
    for (const Case& c : cases) {
        // The colour is compared only after a success; what a refused text leaves in it is not
        // part of this test.
        Colour got{1, 2, 3};
        EXPECT_EQ(ParseColour(c.Text, got), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_TRUE(SameColour(got, c.Want)) << c.Text;
        }
    }
    EXPECT_EQ(ColourText(Colour{0x00, 0x80, 0xFF}), "#ff8000");
}

TEST(NearestColour, BruteForceAndTheGreyRamp) {
    const std::vector<Colour> palette = {White, Black, Red, Green};
    const NearestColour nearest(palette);
    // Index takes red, green, blue, the reverse of the order in which Colour is filled. The answer
    // is the position in the palette as given, so red is 2 here.
    EXPECT_EQ(nearest.Index(250, 3, 3), 2u);
    EXPECT_EQ(nearest.Index(0, 200, 10), 3u);
    EXPECT_EQ(nearest.Index(127, 127, 127), 1u);  // 3 x 127^2 < 3 x 128^2
    EXPECT_EQ(nearest.Index(128, 128, 128), 0u);
    EXPECT_EQ(nearest.Index(300, -50, -50), 2u);  // dithered values past the range

    // The ramp's closed form against a search over all 256 levels.
    const std::vector<Colour> ramp = GreyRampPalette();
    const NearestColour fast(ramp);
    // A fixed seed gives the same 2000 colours on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
        const int r = int(random() % 256), g = int(random() % 256), b = int(random() % 256);
        // The search moves only to a strictly smaller distance, so of two equally near levels it
        // would keep the lower one, and the closed form has to agree with that.
        int best = 0;
        for (int v = 1; v < 256; ++v)
            if (Distance(r, g, b, ramp[size_t(v)]) < Distance(r, g, b, ramp[size_t(best)])) best = v;
        ASSERT_EQ(fast.Index(r, g, b), uint32_t(best)) << r << " " << g << " " << b;
    }
}

// With a height of 1 the top and bottom rows are the same, so Row(0) needs no flip. The geometry
// has to be set before Allocate, which takes its sizes from the picture.
Picture TrueColourRowPicture(const std::vector<Colour>& pixels) {
    Picture p;
    p.Width = int32_t(pixels.size());
    p.Height = 1;
    p.BitsPerPixel = 24;
    p.Allocate();
    for (size_t x = 0; x < pixels.size(); ++x) {
        p.Row(0)[3 * x] = pixels[x].Blue;
        p.Row(0)[3 * x + 1] = pixels[x].Green;
        p.Row(0)[3 * x + 2] = pixels[x].Red;
    }
    return p;
}

// Fit(i) tells how candidate i would do for the rows added so far: the pixels whose colour would
// change, and the sum of their squared distances to the nearest entry.
TEST(PaletteCensus, CountsChangesAndErrorIndexedAndTrueColour) {
    const std::vector<std::vector<Colour>> candidates = {{White, Black}, {White, Black, Red}};
    // Indexed: one white, two red, one grey (entries 0, 1, 1, 2).
    Picture indexed;
    indexed.Width = 4;
    indexed.Height = 1;
    indexed.BitsPerPixel = 8;
    indexed.Palette = {White, Red, Grey80};
    indexed.Allocate();
    const uint8_t row[] = {0, 1, 1, 2};
    std::copy(row, row + 4, indexed.Row(0));
    PaletteCensus a(indexed, candidates);
    // The census counts pixels, not palette entries, so red weighs twice. The second candidate
    // holds red, which leaves only the grey pixel changed.
    a.AddRow(indexed.Row(0));
    // Red to black: 255^2 each; grey 80 to white: 3 x 127^2.
    EXPECT_EQ(a.Fit(0).Changed, 3);
    EXPECT_EQ(a.Fit(0).Error, 2 * 255 * 255 + 3 * 127 * 127);
    EXPECT_EQ(a.Fit(1).Changed, 1);

    // The same four pixels without a palette must give the same figures, since the way a picture
    // stores its colours has no bearing on the fit.
    const Picture colour = TrueColourRowPicture({White, Red, Red, Grey80});
    PaletteCensus b(colour, candidates);
    b.AddRow(colour.Row(0));
    EXPECT_EQ(b.Fit(0).Changed, a.Fit(0).Changed);
    EXPECT_EQ(b.Fit(0).Error, a.Fit(0).Error);
    EXPECT_EQ(b.Fit(1).Error, a.Fit(1).Error);
}

TEST(ColourMapper, NearestPacksIndicesAndCountsChanges) {
    // Nine pixels leave the last byte partly used at both depths: one bit of it at 1 bit a pixel,
    // the high half at 4 bits.
    const Picture picture = TrueColourRowPicture({White, Red, Black, Grey80, Green, White, Black, Black, Red});
    struct Case {
        int32_t Bits;
        std::vector<Colour> Palette;
        std::vector<uint8_t> Want;
        int64_t Changed;
    };
    const Case cases[] = {
        // white 0, black 1: red and green to black, grey 80 to white
        {1, {White, Black}, {0b01101011, 0b10000000}, 4},
        {4, {White, Black, Red, Green}, {0x02, 0x10, 0x30, 0x11, 0x20}, 1},
    };
    for (const Case& c : cases) {
        ColourMapper mapper(picture, c.Palette, c.Bits, false);
        // The buffer has room for the packed bytes alone, without row padding. The 0xEE fill shows
        // that MapRow clears the unused bits of the last byte: a leftover would turn the final
        // 0x20 into 0x2E.
        std::vector<uint8_t> out(c.Want.size(), 0xEE);
        mapper.MapRow(picture.Row(0), out.data());
        EXPECT_EQ(out, c.Want) << c.Bits;
        EXPECT_EQ(mapper.Changed(), c.Changed) << c.Bits;
        mapper.Restart();
        EXPECT_EQ(mapper.Changed(), 0);
    }
}

TEST(ColourMapper, DitherKeepsTheMeanAndOnlyPaletteColours) {
    // A flat mid grey to black and white: about half the pixels each way,
    // and a flat colour that the palette holds comes through unchanged.
    const int32_t width = 64, height = 32;
    Picture grey;
    grey.Width = width;
    grey.Height = height;
    grey.BitsPerPixel = 24;
    grey.Allocate();
    std::fill(grey.Pixels.begin(), grey.Pixels.end(), uint8_t(0x80));
    ColourMapper mapper(grey, {White, Black}, 1, true);
    std::vector<uint8_t> out(size_t(width) / 8);
    int64_t white = 0;
    // Rows go to the mapper from the top of the image down, while Row counts from the bottom,
    // hence height - 1 - top.
    for (int32_t top = 0; top < height; ++top) {
        mapper.MapRow(grey.Row(height - 1 - top), out.data());
        for (int32_t x = 0; x < width; ++x) white += IndexAt(out.data(), x, 1) == 0;
    }
    const double share = double(white) / double(width * height);
    // The share of white has to match the grey's level, 128/255 or about 0.502. The margin of 0.02
    // is about 41 of the 2048 pixels.
    EXPECT_NEAR(share, 128.0 / 255.0, 0.02);
    // A pixel counts as changed when its own colour is not kept, even if the mean is, so all 2048
    // count here.
    EXPECT_EQ(mapper.Changed(), int64_t(width) * height);

    // Red is entry 2, so two pixels pack to 0x22. An exact match leaves no error to pass on, and a
    // stray one would show up as another index further along the row.
    const Picture red = TrueColourRowPicture(std::vector<Colour>(16, Red));
    ColourMapper exact(red, {White, Black, Red, Green}, 4, true);
    std::vector<uint8_t> nibbles(8);
    exact.MapRow(red.Row(0), nibbles.data());
    for (uint8_t b : nibbles) EXPECT_EQ(b, 0x22);
    EXPECT_EQ(exact.Changed(), 0);
}

}  // namespace
}  // namespace quarl::imageio

namespace quarl::tool {
namespace {

// A supply over one picture in memory.
RowSupply SupplyOver(const Picture& p) {
    // The reader keeps a reference to the picture, so the picture must outlive the supply. It
    // copies whole strides, padding included, so the caller's row needs Stride() bytes.
    RowSupply s;
    s.Description = imageio::DescriptionOf(p);
    s.Read = [&p](int32_t top, uint8_t* row, Failure&) {
        std::copy_n(p.Row(p.Height - 1 - top), size_t(p.Stride()), row);
        return true;
    };
    return s;
}

Picture IndexedRow(std::vector<Colour> palette, std::vector<uint8_t> indices) {
    Picture p;
    p.Width = int32_t(indices.size());
    p.Height = 1;
    p.BitsPerPixel = 8;
    p.Palette = std::move(palette);
    p.Allocate();
    std::copy(indices.begin(), indices.end(), p.Row(0));
    return p;
}

TEST(ChooseColourTarget, TheSmallestExactDepth) {
    // The cases rely on the order of this list: black and white, the eight-word colours, the
    // standard colours, the 16-level grey ramp, then the full grey ramp.
    const auto& all = ImgPalettes();
    struct Case {
        const char* Name;
        Picture Pixels;
        int32_t Bits;
        const char* Palette;
    };
    const Colour w = imageio::White, k = imageio::Black;
    // Only colours that pixels use count. The first picture has green as entry 0, but its indices
    // are 1, 2, 2, so one bit is enough.
    const Case cases[] = {
        {"black and white among others", IndexedRow({Colour{0, 0xFF, 0}, k, w}, {1, 2, 2}), 1, all[0].Name},
        {"eight-word colours", IndexedRow({Colour{0xAA, 0xAA, 0xAA}, Colour{0, 0, 0xFF}}, {0, 1}), 4, all[1].Name},
        {"standard colours", IndexedRow({Colour{0x80, 0x80, 0x80}, Colour{0, 0, 0x80}}, {0, 1}), 4, all[2].Name},
        // 0x55 and 0xAA are eight-word colours too, but grey keeps grey
        {"greys on the 16-level ramp", IndexedRow({Colour{0x55, 0x55, 0x55}, Colour{0xAA, 0xAA, 0xAA}}, {0, 1}), 4,
         all[3].Name},
        {"other greys", IndexedRow({Colour{1, 1, 1}, Colour{0x12, 0x12, 0x12}}, {0, 1}), 8, all[4].Name},
        {"other colours", IndexedRow({Colour{1, 2, 3}, w}, {0, 1}), 24, "true colour"},
    };
    for (const Case& c : cases) {
        ColourTarget target;
        Failure failure;
        // A depth of 0 leaves the choice open; the next test passes 4 and 1 to force one.
        ASSERT_TRUE(ChooseColourTarget(SupplyOver(c.Pixels), 0, target, failure)) << c.Name;
        EXPECT_EQ(target.Bits, c.Bits) << c.Name;
        EXPECT_STREQ(target.Name, c.Palette) << c.Name;
        EXPECT_EQ(target.Fit.Changed, 0) << c.Name;
    }
}

TEST(ChooseColourTarget, ForcedFourBitsTakesThePaletteThatChangesLeast) {
    // Dark red and grey 80 are standard colours; the eight-word set has
    // neither, the grey ramp only nearly the grey.
    const Picture p = IndexedRow({Colour{0, 0, 0x80}, Colour{0x80, 0x80, 0x80}}, {0, 1, 0, 1});
    ColourTarget target;
    Failure failure;
    ASSERT_TRUE(ChooseColourTarget(SupplyOver(p), 4, target, failure));
    EXPECT_EQ(target.Bits, 4);
    EXPECT_STREQ(target.Name, ImgPalettes()[2].Name);
    EXPECT_EQ(target.Fit.Changed, 0);
    // A forced depth is accepted even when it loses colours: neither dark red nor grey 80 is black
    // or white, so all four pixels change and the call still succeeds. The same target is filled
    // again.
    ASSERT_TRUE(ChooseColourTarget(SupplyOver(p), 1, target, failure));
    EXPECT_EQ(target.Bits, 1);
    EXPECT_EQ(target.Fit.Changed, 4);
}

TEST(MappedSupply, RowsInOrderTheRunEndAgainAndNothingElse) {
    const Picture p = IndexedRow({Colour{0, 0, 0xFF}, imageio::White}, {0, 1, 1, 0});
    Picture two = p;  // three equal rows
    // Allocate follows the new height so that there is room for three rows, which are then filled
    // from the single row of p.
    two.Height = 3;
    two.Allocate();
    for (int32_t y = 0; y < 3; ++y) std::copy_n(p.Row(0), size_t(p.Stride()), two.Row(y));
    ColourTarget target;
    Failure failure;
    ASSERT_TRUE(ChooseColourTarget(SupplyOver(two), 1, target, failure));
    std::shared_ptr<imageio::ColourMapper> mapper;
    // MappedSupply also hands back the mapper it reads through, which lets the test follow the
    // count of changed pixels as rows are asked for.
    const RowSupply mapped = MappedSupply(SupplyOver(two), target, false, mapper);
    EXPECT_EQ(mapped.Description.BitsPerPixel, 1);
    std::vector<uint8_t> row(size_t(mapped.Description.Stride()));
    ASSERT_TRUE(mapped.Read(0, row.data(), failure));
    EXPECT_EQ(row[0], 0b10010000);  // red to black, white stays
    ASSERT_TRUE(mapped.Read(1, row.data(), failure));
    ASSERT_TRUE(mapped.Read(1, row.data(), failure));  // the export's second look
    EXPECT_EQ(row[0], 0b10010000);
    ASSERT_TRUE(mapped.Read(2, row.data(), failure));
    // Two red pixels in each of three rows make 6. Mapping row 1 afresh on its second read would
    // have given 8, so a repeat must not be counted again.
    EXPECT_EQ(mapper->Changed(), 6);
    // The top row again starts over; skipping a row is refused.
    ASSERT_TRUE(mapped.Read(0, row.data(), failure));
    // Reading row 0 again drops the earlier 6 and counts that row alone. Row 1 would be next, so
    // asking for row 2 fails with a message.
    EXPECT_EQ(mapper->Changed(), 2);
    EXPECT_FALSE(mapped.Read(2, row.data(), failure));
    EXPECT_EQ(failure.Message, "rows were asked out of order");
}

}  // namespace
}  // namespace quarl::tool
