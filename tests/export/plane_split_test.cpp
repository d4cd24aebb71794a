// Plane separation of 4- and 8-bit rows: the eight-word colour classes, the
// plane order, the bits past the last pixel, and the table-driven splits
// against a pixel-by-pixel statement of the rules.
#include <random>

#include "export/plane_split.h"
#include "format/palettes.h"
#include "tests/export/export_support.h"

namespace quarl::test {
namespace {

using Split = std::function<void(std::span<uint8_t>, std::span<const uint8_t>, int32_t, int32_t)>;

// All N plane rows of a row, back to back.
std::vector<uint8_t> Planes(const Split& split, const std::vector<uint8_t>& row, int32_t width, int32_t n) {
    const size_t b = size_t(width + 7) / 8;
    std::vector<uint8_t> planes(size_t(n) * b, 0);
    for (int32_t k = 0; k < n; ++k) split(std::span<uint8_t>(planes.data() + size_t(k) * b, b), row, width, k);
    return planes;
}

Split ByColour(std::vector<Colour> palette) {
    return [palette](std::span<uint8_t> plane, std::span<const uint8_t> row, int32_t w, int32_t k) {
        SplitPlaneByColour(plane, row, w, k, palette);
    };
}
const Split ByIndex = SplitPlaneByIndex;
const Split Grey = SplitGreyPlane;

// Pixel value x of a 4-bit row.
uint8_t Nibble(const std::vector<uint8_t>& row, int32_t x) {
    return x % 2 ? row[size_t(x / 2)] & 15 : row[size_t(x / 2)] >> 4;
}

TEST(EightWordPlaneValue, EachEightWordColourGetsItsIndex) {
    for (size_t v = 0; v < EightWordColours.size(); ++v)
        EXPECT_EQ(EightWordPlaneValue(EightWordColours[v]), v) << "colour index " << v;
}

TEST(EightWordPlaneValue, OtherColoursByChannel) {
    struct Case {
        Colour colour;
        uint8_t value;
    } cases[] = {
        {{0x00, 0x00, 0xAA}, 9},   // red AA: plane 0, and AA: plane 3
        {{0x55, 0x00, 0xFF}, 8},   // 55 in a channel counts for nothing
        {{0xFF, 0xAA, 0x00}, 7},   // blue FF, green AA
        {{0x12, 0x34, 0x56}, 0},   // no channel FF or AA: white's planes
        {{0xAA, 0xAA, 0xFF}, 15},  // all lit, one AA
    };
    for (const auto& c : cases)
        EXPECT_EQ(EightWordPlaneValue(c.colour), c.value)
            << int(c.colour.Blue) << " " << int(c.colour.Green) << " " << int(c.colour.Red);
}

TEST(SplitPlane, SixteenPixelsOfEveryValue) {
    // Pixel x has value x: with the eight-word colours in order, or by
    // index, plane k holds bit 3 - k of x.
    const auto row = Hex("01 23 45 67 89 AB CD EF");
    const auto expected = Hex("00 FF | 0F 0F | 33 33 | 55 55");
    EXPECT_EQ(HexString(Planes(ByIndex, row, 16, 4)), HexString(expected));
    EXPECT_EQ(HexString(Planes(ByColour(PaletteOf(EightWordColours)), row, 16, 4)), HexString(expected));
}

TEST(SplitPlane, ColourClassesIgnoreTheIndex) {
    // Two indices whose entries hold the same colour give the same bits; the
    // colour table decides, not the pixel value.
    std::vector<Colour> palette = {{0, 0, 0}, {0xFF, 0, 0}, {0, 0, 0}};
    const auto row = Hex("01 20");  // pixels 0, 1, 2, 0
    EXPECT_EQ(HexString(Planes(ByColour(palette), row, 4, 4)), "B0 B0 F0 B0");
}

TEST(SplitPlane, IndicesWithoutAPaletteEntryGetNoBits) {
    // A short palette: indices at or past its end are white. Only pixel 0
    // (index 0, black) sets bits; pixels of indices 1 to 15 set none.
    const std::vector<Colour> black = {{0, 0, 0}};
    const auto row = Hex("0F 1E 2D 3C");
    EXPECT_EQ(HexString(Planes(ByColour(black), row, 8, 4)), "80 80 80 80");
    EXPECT_EQ(HexString(Planes(ByColour({}), row, 8, 4)), "00 00 00 00");
}

TEST(SplitGreyPlane, LevelsComplementedPlaneZeroMostSignificant) {
    const auto row = Hex("00 01 7F 80 FE FF 00 00 | FF");
    // Pixel bits per plane over the first eight pixels, then pixel 8 (white).
    EXPECT_EQ(HexString(Planes(Grey, row, 9, 8)), "E3 00 D3 00 D3 00 D3 00 D3 00 D3 00 D3 00 9B 00");
}

// The rules pixel by pixel, for any width: the oracle for the table-driven
// splits. Pixel bits past the width stay 0.
std::vector<uint8_t> PlanesByTheRules(const std::vector<uint8_t>& row, int32_t width, int32_t n, bool grey,
                                      const std::vector<Colour>* palette) {
    const size_t b = size_t(width + 7) / 8;
    std::vector<uint8_t> planes(size_t(n) * b, 0);
    for (int32_t x = 0; x < width; ++x) {
        int value;
        if (grey)
            value = 255 - row[size_t(x)];
        else if (palette == nullptr)
            value = Nibble(row, x);
        else
            value = size_t(Nibble(row, x)) < palette->size() ? EightWordPlaneValue((*palette)[Nibble(row, x)]) : 0;
        for (int32_t k = 0; k < n; ++k)
            if (value >> (n - 1 - k) & 1) planes[size_t(k) * b + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    }
    return planes;
}

TEST(SplitPlane, RandomRowsMatchThePixelRulesAndLeaveThePaddingClear) {
    std::mt19937 rng(7);
    for (int32_t width = 0; width <= 70; ++width) {
        for (int trial = 0; trial < 6; ++trial) {
            SCOPED_TRACE("width " + std::to_string(width) + ", trial " + std::to_string(trial));
            // Rows carry random bytes past the last pixel, as a host may
            // leave them: they must not reach the planes.
            std::vector<uint8_t> row4(size_t(width + 1) / 2 + 4), row8(size_t(width) + 8);
            for (auto& v : row4) v = uint8_t(rng());
            for (auto& v : row8) v = uint8_t(rng());
            std::vector<Colour> palette;
            for (int i = int(rng() % 17); i > 0; --i) palette.push_back(EightWordColours[rng() % 16]);

            EXPECT_EQ(HexString(Planes(ByIndex, row4, width, 4)),
                      HexString(PlanesByTheRules(row4, width, 4, false, nullptr)));
            EXPECT_EQ(HexString(Planes(ByColour(palette), row4, width, 4)),
                      HexString(PlanesByTheRules(row4, width, 4, false, &palette)));
            EXPECT_EQ(HexString(Planes(Grey, row8, width, 8)),
                      HexString(PlanesByTheRules(row8, width, 8, true, nullptr)));
            // The one-pass split of all four planes gives the same planes.
            const size_t b = size_t(width + 7) / 8;
            std::vector<uint8_t> all(4 * b, 0);
            SplitFourPlanes(all, row4, width, IndexPlaneValues());
            EXPECT_EQ(HexString(all), HexString(PlanesByTheRules(row4, width, 4, false, nullptr)));
            std::fill(all.begin(), all.end(), 0);
            SplitFourPlanes(all, row4, width, ColourPlaneValues(palette));
            EXPECT_EQ(HexString(all), HexString(PlanesByTheRules(row4, width, 4, false, &palette)));
            // So does the one-pass split of all eight grey planes, also from a
            // row of exactly W bytes (the sanitizers see a read past it).
            const std::vector<uint8_t> exact8(row8.begin(), row8.begin() + width);
            std::vector<uint8_t> eight(8 * b, 0);
            SplitEightPlanes(eight, exact8, width);
            EXPECT_EQ(HexString(eight), HexString(PlanesByTheRules(row8, width, 8, true, nullptr)));
        }
    }
}

TEST(SplitPlane, OnlySetsBits) {
    // The plane row is OR-ed into, never cleared.
    std::vector<uint8_t> plane = {0x0F};
    SplitPlaneByIndex(plane, Hex("F0 F0 F0 F0"), 8, 0);
    EXPECT_EQ(plane[0], 0xAF);
    plane = {0x01};
    SplitGreyPlane(plane, Hex("00"), 1, 3);
    EXPECT_EQ(plane[0], 0x81);
}

TEST(SplitPlane, OnePassSplitsStoreWholePlaneBytes) {
    // The bits already in the area do not survive. Pixel 7F: plane 0 only;
    // pixels 8 and 1 (nine-word values): plane 0 and plane 3.
    std::vector<uint8_t> planes(8, 0x01);
    SplitEightPlanes(planes, Hex("7F"), 1);
    EXPECT_EQ(HexString(planes), "80 00 00 00 00 00 00 00");
    planes.assign(4, 0x01);
    SplitFourPlanes(planes, Hex("81"), 2, IndexPlaneValues());
    EXPECT_EQ(HexString(planes), "80 00 00 40");
}

}  // namespace
}  // namespace quarl::test
