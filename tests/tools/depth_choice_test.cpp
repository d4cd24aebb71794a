// The converter's depth choice without the filter: an attempt that takes
// only the palettes a test names stands in for the export, so the order of
// the depths tried, the rows each gets and the answer when none fits can
// be checked directly.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "libquarl/depth_choice.h"

namespace quarl::tool {
namespace {

constexpr Colour White{0xFF, 0xFF, 0xFF}, Black{0, 0, 0}, Red{0, 0, 0xFF}, Grey{0x80, 0x80, 0x80};

// A picture in memory as a row supply, counting the rows read.
struct MemorySupply {
    Picture Pixels;
    int Reads = 0;

    RowSupply Supply() {
        RowSupply s;
        s.Description = imageio::DescriptionOf(Pixels);
        s.Read = [this](int32_t top, uint8_t* row, Failure&) {
            ++Reads;
            std::memcpy(row, Pixels.Row(Pixels.Height - 1 - top), size_t(Pixels.Stride()));
            return true;
        };
        return s;
    }
};

Picture Indexed(int32_t width, int32_t height, int32_t bits, std::vector<Colour> palette,
                const std::function<uint32_t(int32_t x, int32_t top)>& pixel) {
    Picture p;
    p.Width = width;
    p.Height = height;
    p.BitsPerPixel = bits;
    p.Palette = std::move(palette);
    p.Allocate();
    for (int32_t top = 0; top < height; ++top) {
        uint8_t* row = p.Row(height - 1 - top);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t v = pixel(x, top);
            if (bits == 8)
                row[x] = uint8_t(v);
            else if (bits == 4)
                row[x / 2] |= uint8_t(x % 2 ? v : v << 4);
            else
                row[x / 8] |= uint8_t((v & 1) << (7 - x % 8));
        }
    }
    return p;
}

// One try as the stand-in export saw it: the shape, and its rows top first.
struct Try {
    int32_t Bits;
    std::vector<Colour> Palette;
    std::vector<std::vector<uint8_t>> Rows;
};

// Takes the first shape `accept` says yes to; refuses the palette of every
// other one.
struct StandInExport {
    explicit StandInExport(std::function<bool(const Picture&)> accept) : Accept(std::move(accept)) {}
    std::function<bool(const Picture&)> Accept;
    std::vector<Try> Tries;

    ExportAttempt Attempt() {
        return [this](const Picture& shape, const TopRowReader& rows, Failure& failure) {
            Try t{shape.BitsPerPixel, shape.Palette, {}};
            std::vector<uint8_t> row(size_t(shape.Stride()), 0xEE);
            for (int32_t top = 0; top < shape.Height; ++top) {
                if (!rows(top, row.data(), failure)) return Attempt::Failed;
                t.Rows.push_back(row);
            }
            Tries.push_back(t);
            if (Accept(shape)) return Attempt::Written;
            failure = Failure{"refused", 1, false};
            return Attempt::PaletteRefused;
        };
    }
    std::vector<int32_t> DepthsTried() const {
        std::vector<int32_t> d;
        for (const Try& t : Tries) d.push_back(t.Bits);
        return d;
    }
};

bool Same(const std::vector<Colour>& a, const std::vector<Colour>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!imageio::SameColour(a[i], b[i])) return false;
    return true;
}

TEST(DepthChoice, BlackAndWhiteAtOneBitIsTriedBeforeAnyRowIsRead) {
    MemorySupply m{Indexed(13, 3, 1, {White, Black}, [](int32_t x, int32_t y) { return uint32_t((x + y) % 2); })};
    StandInExport e{[](const Picture&) { return true; }};
    Failure failure;
    const RowSupply supply = m.Supply();
    EXPECT_EQ(ExportAtChosenDepth(supply, e.Attempt(), failure), Attempt::Written);
    EXPECT_EQ(e.DepthsTried(), std::vector<int32_t>({1}));
    EXPECT_EQ(m.Reads, 3);  // the export's rows only, no pass for the largest index
}

TEST(DepthChoice, RefusedDepthsGiveWayInOrderAndRowsAreRepacked) {
    // Four colours in a 256-entry palette at 8 bits: 4 bits with 16 entries,
    // 4 bits with the 4 in use, then 8 bits with all and with the 4.
    std::vector<Colour> palette = {White, Black, Red, Grey};
    palette.resize(256, Colour{1, 2, 3});
    MemorySupply m{Indexed(5, 2, 8, palette, [](int32_t x, int32_t y) { return uint32_t((x + 2 * y) % 4); })};
    StandInExport e{[](const Picture& p) { return p.BitsPerPixel == 4 && p.Palette.size() == 4; }};
    Failure failure;
    EXPECT_EQ(ExportAtChosenDepth(m.Supply(), e.Attempt(), failure), Attempt::Written);
    ASSERT_EQ(e.DepthsTried(), std::vector<int32_t>({4, 4}));
    EXPECT_EQ(e.Tries[0].Palette.size(), 16u);
    const Try& written = e.Tries[1];
    EXPECT_TRUE(Same(written.Palette, {White, Black, Red, Grey}));
    // 5 pixels at 4 bits: 3 bytes, then zero padding to the stride of 4.
    EXPECT_EQ(written.Rows[0], std::vector<uint8_t>({0x01, 0x23, 0x00, 0x00}));
    EXPECT_EQ(written.Rows[1], std::vector<uint8_t>({0x23, 0x01, 0x20, 0x00}));
}

TEST(DepthChoice, AGreyPaletteOffTheRampEndsOnTheRampWithItsLevels) {
    const std::vector<Colour> palette = {Colour{0x10, 0x10, 0x10}, Colour{0xC0, 0xC0, 0xC0}, Grey};
    MemorySupply m{Indexed(3, 1, 8, palette, [](int32_t x, int32_t) { return uint32_t(x); })};
    StandInExport e{[](const Picture& p) { return p.BitsPerPixel == 8 && imageio::IsGreyRampPalette(p.Palette); }};
    Failure failure;
    EXPECT_EQ(ExportAtChosenDepth(m.Supply(), e.Attempt(), failure), Attempt::Written);
    ASSERT_FALSE(e.Tries.empty());
    EXPECT_EQ(e.Tries.back().Palette.size(), 256u);
    EXPECT_EQ(e.Tries.back().Rows[0], std::vector<uint8_t>({0x10, 0xC0, 0x80, 0x00}));
}

TEST(DepthChoice, NoDepthTakenIsAPaletteRefusal) {
    MemorySupply m{Indexed(4, 2, 4, {Red, Grey, Colour{1, 2, 3}}, [](int32_t x, int32_t) { return uint32_t(x % 3); })};
    StandInExport e{[](const Picture&) { return false; }};
    Failure failure;
    EXPECT_EQ(ExportAtChosenDepth(m.Supply(), e.Attempt(), failure), Attempt::PaletteRefused);
    EXPECT_EQ(e.DepthsTried(), std::vector<int32_t>({4, 8}));
}

TEST(DepthChoice, TrueColourAndTheFiltersOwnPicturesAreTriedOnceAsTheyAre) {
    for (const bool fromImg : {false, true}) {
        SCOPED_TRACE(fromImg ? "from IMG" : "true colour");
        MemorySupply m{fromImg
                           ? Indexed(4, 2, 4, {Red, Grey, Black}, [](int32_t x, int32_t) { return uint32_t(x % 3); })
                           : Indexed(4, 2, 8, {}, [](int32_t, int32_t) { return 0u; })};
        if (!fromImg) {
            m.Pixels.BitsPerPixel = 24;
            m.Pixels.Allocate();
        }
        RowSupply supply = m.Supply();
        supply.FromImg = fromImg;
        StandInExport e{[](const Picture&) { return false; }};
        Failure failure;
        // A refusal here is the export's own failure, not a search that ran dry.
        EXPECT_EQ(ExportAtChosenDepth(supply, e.Attempt(), failure), Attempt::Failed);
        EXPECT_EQ(e.DepthsTried(), std::vector<int32_t>({fromImg ? 4 : 24}));
        EXPECT_EQ(failure.Message, "refused");
    }
}

TEST(DepthChoice, ARowThatCannotBeReadEndsTheSearch) {
    MemorySupply m{Indexed(4, 3, 8, {Red, Grey}, [](int32_t x, int32_t) { return uint32_t(x % 2); })};
    RowSupply supply = m.Supply();
    supply.Read = [](int32_t top, uint8_t*, Failure& f) { return top == 0 || Fail(f, "the file ends early"); };
    StandInExport e{[](const Picture&) { return true; }};
    Failure failure;
    EXPECT_EQ(ExportAtChosenDepth(supply, e.Attempt(), failure), Attempt::Failed);
    EXPECT_TRUE(e.Tries.empty());
    EXPECT_EQ(failure.Message, "the file ends early");
}

// The row helpers against a pixel at a time, for every width up to a few
// bytes past a vector's length and each depth pair.
uint32_t IndexAt(const uint8_t* row, int32_t x, int32_t bits) {
    if (bits == 8) return row[x];
    if (bits == 4) return x % 2 ? row[x / 2] & 0x0F : row[x / 2] >> 4;
    return (row[x / 8] >> (7 - x % 8)) & 1;
}

// A true colour picture whose pixel (x, top) is colour(x, top).
Picture TrueColour(int32_t width, int32_t height, const std::function<Colour(int32_t x, int32_t top)>& colour) {
    Picture p;
    p.Width = width;
    p.Height = height;
    p.BitsPerPixel = 24;
    p.Allocate();
    for (int32_t top = 0; top < height; ++top)
        for (int32_t x = 0; x < width; ++x) {
            const Colour c = colour(x, top);
            std::memcpy(p.Row(height - 1 - top) + 3 * x, &c, 3);
        }
    return p;
}

// True colour goes to the palette that holds its colours exactly, as the
// same colours in an indexed picture do; the pass ends at the 257th colour.
TEST(DepthChoice, TrueColourInAPaletteGoesToItsSmallestDepth) {
    const std::vector<ImgPalette>& all = ImgPalettes();
    const std::vector<Colour> standard = all[2].Colours, ramp16 = all[3].Colours;
    struct Case {
        const char* Name;
        std::function<Colour(int32_t, int32_t)> Pixel;
        bool Found;
        int32_t Bits;
        const char* Palette;
    };
    const Case cases[] = {
        {"black and white", [](int32_t x, int32_t t) { return (x + t) % 2 ? White : Black; }, true, 1,
         "black and white"},
        {"white only", [](int32_t, int32_t) { return White; }, true, 1, "black and white"},
        {"the standard colours", [&](int32_t x, int32_t t) { return standard[size_t(x + t) % 16]; }, true, 4,
         "the standard colours"},
        {"16 grey levels", [&](int32_t x, int32_t) { return ramp16[size_t(x) % 16]; }, true, 4,
         "the 16-level grey ramp"},
        {"grey",
         [](int32_t x, int32_t t) {
             return Colour{uint8_t(x * 7 + t), uint8_t(x * 7 + t), uint8_t(x * 7 + t)};
         },
         true, 8, "the grey ramp"},
        {"red and black", [](int32_t x, int32_t) { return x % 2 ? Red : Black; }, true, 4,
         "the eight-word-header colours"},
        {"a colour no palette holds",
         [](int32_t x, int32_t) {
             return x ? White : Colour{1, 2, 3};
         },
         false, 24, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MemorySupply memory{TrueColour(33, 5, c.Pixel)};
        ColourTarget target;
        bool found = true;
        Failure failure;
        ASSERT_TRUE(SmallestExactTarget(memory.Supply(), target, found, failure));
        EXPECT_EQ(found, c.Found);
        if (!c.Found) continue;
        EXPECT_EQ(target.Bits, c.Bits);
        EXPECT_STREQ(target.Name, c.Palette);
    }
    // Many colours: the rows after the 257th colour are not read.
    MemorySupply many{TrueColour(64, 100, [](int32_t x, int32_t t) {
        return Colour{uint8_t(x), uint8_t(t), uint8_t(x * t)};
    })};
    ColourTarget target;
    bool found = true;
    Failure failure;
    ASSERT_TRUE(SmallestExactTarget(many.Supply(), target, found, failure));
    EXPECT_FALSE(found);
    EXPECT_LE(many.Reads, 5);
}

TEST(PictureRows, RepackAndLargestIndexMatchAPixelAtATime) {
    std::mt19937 random(11);
    for (const int32_t bits : {1, 4, 8}) {
        for (int32_t width = 1; width <= 80; ++width) {
            const uint32_t most = (1u << bits) - 1;
            const uint32_t largest = random() % (most + 1);
            std::vector<uint8_t> row(size_t(Picture::RowStride(width, bits)), 0);
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t v = x == width / 2 ? largest : random() % (largest + 1);
                if (bits == 8) {
                    row[size_t(x)] = uint8_t(v);
                } else if (bits == 4) {
                    row[size_t(x / 2)] |= uint8_t(x % 2 ? v : v << 4);
                } else {
                    row[size_t(x / 8)] |= uint8_t(v << (7 - x % 8));
                }
            }
            SCOPED_TRACE("bits " + std::to_string(bits) + ", width " + std::to_string(width));
            EXPECT_EQ(imageio::LargestIndexInRow(row.data(), width, bits), largest);
            for (const int32_t to : {1, 4, 8}) {
                if (largest > (1u << to) - 1) continue;
                std::vector<uint8_t> out(size_t(Picture::RowStride(width, to)), 0xEE);
                imageio::RepackRow(row.data(), bits, out.data(), to, width);
                for (int32_t x = 0; x < width; ++x) ASSERT_EQ(IndexAt(out.data(), x, to), IndexAt(row.data(), x, bits));
                const size_t used = (size_t(width) * size_t(to) + 7) / 8;
                if (width * to % 8 != 0) {
                    EXPECT_EQ(out[used - 1] & (0xFF >> (width * to % 8)), 0);  // bits past the last pixel
                }
                for (size_t i = used; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);  // past the row: untouched
            }
        }
    }
}

}  // namespace
}  // namespace quarl::tool
