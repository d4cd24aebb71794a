// The export header: the variant chosen for each depth and palette, the
// palettes refused before a byte is written, the words common to every
// variant, and a WriteProc that refuses the header.
#include <algorithm>

#include "abi/entry_result.h"
#include "abi/error_codes.h"
#include "export/export.h"
#include "export/export_header.h"
#include "format/palettes.h"
#include "tests/export/export_support.h"

namespace quarl::test {
namespace {

// A bare record whose WriteProc keeps what it gets, for calling the header
// step directly.
struct HeaderRig {
    // Value-initialised, so the fields the constructor leaves alone, ErrorCode and both
    // resolutions among them, start at 0. A code found after Run was therefore stored by that
    // call.
    FLTCLIPDATA Record{};
    std::vector<Colour> Palette;
    ImgHeader Header{};

    // Write is a plain function pointer and has no way back to its rig, so what it keeps is
    // static. Each new rig clears both, so read the results before building the next one.
    static inline std::vector<uint8_t> Written;
    static inline int Writes = 0;
    static int32_t Write(FLTCLIPDATA*, const void* data, int32_t count, int32_t percent) {
        ++Writes;
        EXPECT_EQ(percent, 0);
        // Replaces rather than appends: Written holds the last call alone, and it is the whole
        // output only while Writes is 1.
        Written.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + count);
        return 1;
    }

    // Record.Palette points into the rig's own vector, so a copied rig would still point at the
    // palette of the first. An empty palette gives count 0 and a null pointer.
    HeaderRig(int32_t bits, std::vector<Colour> palette, int32_t width = 8, int32_t height = 1)
        : Palette(std::move(palette)) {
        Record.BitsPerPixel = bits;
        Record.Width = width;
        Record.Height = height;
        Record.PaletteCount = int32_t(Palette.size());
        Record.Palette = Palette.empty() ? nullptr : Palette.data();
        Record.WriteProc = &Write;
        Written.clear();
        Writes = 0;
    }
    // The header step as the export runs it: its code stored by EntryResult.
    bool Run() { return EntryResult(&Record, WriteExportHeader(&Record, Header)) == 1; }
};

// Moves every entry while keeping the set of colours: of 16 entries, the one at index 10 comes
// first. Needs at least 5 entries, or the rotation point lies past the end.
std::vector<Colour> Shuffled(std::vector<Colour> p) {
    std::reverse(p.begin(), p.end());
    std::rotate(p.begin(), p.begin() + 5, p.end());
    return p;
}

std::vector<Colour> Reversed(std::vector<Colour> p) {
    std::reverse(p.begin(), p.end());
    return p;
}

// The index is not checked and must lie within the palette.
std::vector<Colour> With(std::vector<Colour> p, size_t index, Colour e) {
    p[index] = e;
    return p;
}

std::vector<Colour> Plus(std::vector<Colour> p, std::initializer_list<Colour> more) {
    p.insert(p.end(), more);
    return p;
}

const Colour Black{0, 0, 0}, White{0xFF, 0xFF, 0xFF};

// A row that leaves out error expects success. When error is set, the four words are not compared,
// so their zeros only fill the place.
struct Variant {
    const char* name;
    int32_t bits;
    std::vector<Colour> palette;
    // Expected words 2, 3, 4 and 9 (in memory); 0 words: refused.
    uint16_t length, planes, patternLength, colourMode;
    int32_t error = 0;
};

TEST(WriteExportHeader, VariantByDepthAndPalette) {
    std::vector<Colour> manyEightWord;
    // 7 and 16 share no factor, so the index runs 0, 7, 14, 5 and so on through all 16 colours
    // before it repeats. The 256 entries hold each colour 16 times, which shows that neither
    // order, repeats nor count matter to the eight-word test.
    for (int i = 0; i < 256; ++i) manyEightWord.push_back(EightWordColours[size_t(i * 7 % 16)]);
    const Variant cases[] = {
        {"1 bit, white first", 1, PaletteOf(Monochrome), 8, 1, 1, 1},
        {"1 bit, black first", 1, {Black, White}, 8, 1, 1, 0},
        {"1 bit, black alone", 1, {Black}, 8, 1, 1, 0},
        {"1 bit, no palette", 1, {}, 8, 1, 1, 1},
        {"1 bit, near black first", 1, {{0, 0, 1}, White}, 8, 1, 1, 1},
        {"4 bits, eight-word colours", 4, PaletteOf(EightWordColours), 8, 4, 1, 0},
        {"4 bits, eight-word colours in another order", 4, Shuffled(PaletteOf(EightWordColours)), 8, 4, 1, 0},
        {"4 bits, black and white", 4, {Black, White}, 8, 4, 1, 0},
        {"4 bits, no palette", 4, {}, 8, 4, 1, 0},
        {"4 bits, 256 eight-word colours", 4, manyEightWord, 8, 4, 1, 0},
        {"4 bits, standard colours", 4, PaletteOf(StandardColours), 9, 4, 1, 2},
        {"4 bits, standard colours and more", 4, Plus(PaletteOf(StandardColours), {{1, 2, 3}}), 9, 4, 1, 2},
        {"4 bits, grey ramp", 4, PaletteOf(GreyRamp16), 9, 4, 1, 1},
        {"8 bits, grey ramp", 8, GreyRamp256Palette(), 9, 8, 1, 1},
        {"8 bits, first 16 greys", 8, GreyRamp256Palette(16), 9, 8, 1, 1},
        {"8 bits, no palette", 8, {}, 9, 8, 1, 1},
        {"24 bits", 24, {}, 9, 1, 3, 3},
        {"24 bits, palette not examined", 24, {{1, 2, 3}}, 9, 1, 3, 3},
        // Refused: no header can describe these.
        {"4 bits, 15 standard colours", 4, std::vector<Colour>(StandardColours.begin(), StandardColours.begin() + 15),
         0, 0, 0, 0, ErrUnsupportedPalette},
        {"4 bits, grey ramp black to white", 4, Reversed(PaletteOf(GreyRamp16)), 0, 0, 0, 0, ErrUnsupportedPalette},
        {"4 bits, one odd colour", 4, {White, {0x80, 0x80, 0x80}}, 0, 0, 0, 0, ErrUnsupportedPalette},
        {"8 bits, one byte off", 8, With(GreyRamp256Palette(), 77, {77, 78, 77}), 0, 0, 0, 0, ErrUnsupportedPalette},
        {"8 bits, 257 entries", 8, Plus(GreyRamp256Palette(), {{0, 0, 0}}), 0, 0, 0, 0, ErrUnsupportedPalette},
        {"8 bits, grey ramp from white", 8, Reversed(GreyRamp256Palette()), 0, 0, 0, 0, ErrUnsupportedPalette},
        // Depths without a header variant or an encoder.
        {"0 bits", 0, {}, 0, 0, 0, 0, ErrBadFormat},
        {"2 bits", 2, {}, 0, 0, 0, 0, ErrBadFormat},
        {"16 bits", 16, {}, 0, 0, 0, 0, ErrBadFormat},
        {"32 bits", 32, {}, 0, 0, 0, 0, ErrBadFormat},
        {"-1 bits", -1, {}, 0, 0, 0, 0, ErrBadFormat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case keeps the error code, write count and bytes of one case out of
        // the next.
        HeaderRig rig(c.bits, c.palette);
        const bool ok = rig.Run();
        if (c.error != 0) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(rig.Record.ErrorCode, c.error);
            EXPECT_EQ(HeaderRig::Writes, 0) << "nothing may be written";
            continue;
        }
        // ASSERT leaves the whole test function, so a failure here also skips the cases after it.
        // The refused cases use EXPECT and let the loop go on.
        ASSERT_TRUE(ok);
        EXPECT_EQ(rig.Record.ErrorCode, 0);
        EXPECT_EQ(rig.Header[WordHeaderLength], c.length);
        EXPECT_EQ(rig.Header[WordPlanes], c.planes);
        EXPECT_EQ(rig.Header[WordPatternLength], c.patternLength);
        // Word 9 lies outside an eight-word header, and for 4 bits its value is left open. The
        // 1-bit headers are eight words too, but their mode is compared: 0 for a first entry of
        // exact black, 1 otherwise, even for {0, 0, 1}.
        if (!(c.bits == 4 && c.length == 8)) {
            EXPECT_EQ(rig.Header[WordColourMode], c.colourMode);
        }
        EXPECT_EQ(HeaderRig::Writes, 1);
        // Two bytes a word: 16 bytes for a header of 8 words, 18 for one of 9. The mode of a 1-bit
        // header thus stays in memory and is not written.
        EXPECT_EQ(HeaderRig::Written.size(), size_t(2 * c.length)) << "only the header-length words";
    }
}

TEST(WriteExportHeader, PaletteTestsReadOnlyTheCountedEntries) {
    // The palette block holds more than PaletteCount says; the tests stop at
    // the count.
    std::vector<Colour> block = PaletteOf(GreyRamp16);
    // An entry that belongs to no ramp, placed just past the count of 16, would spoil the match if
    // it were read.
    block.push_back({1, 2, 3});
    FLTCLIPDATA r{};
    r.Palette = block.data();
    r.PaletteCount = 16;
    EXPECT_TRUE(IsGreyRamp16(&r));
    // The same block under a smaller count gives other answers: the 16-grey test wants all its
    // entries, while the eight-word test only wants no foreign colour among those counted.
    r.PaletteCount = 1;  // white alone: an eight-word colour
    EXPECT_TRUE(UsesEightWordColours(&r));
    EXPECT_FALSE(IsGreyRamp16(&r));
    r.PaletteCount = -5;
    EXPECT_TRUE(UsesEightWordColours(&r));
    EXPECT_FALSE(IsGreyRamp(&r)) << "a negative count is no prefix of the ramp";
    // An empty palette is a prefix of the 256-grey ramp, so it passes there, but the standard
    // colours must be present to match.
    r.PaletteCount = 0;
    EXPECT_TRUE(IsGreyRamp(&r));
    EXPECT_FALSE(IsStandardColours(&r));
}

TEST(WriteExportHeader, MissingPaletteBlockCountsAsEmpty) {
    // A host that gives a count but no block: the tests see no entries
    // instead of reading through a null pointer.
    FLTCLIPDATA r{};
    r.PaletteCount = 16;
    EXPECT_TRUE(UsesEightWordColours(&r));
    EXPECT_FALSE(IsStandardColours(&r));
    EXPECT_TRUE(IsGreyRamp(&r));
    HeaderRig rig(1, {});
    // Set after construction, as the constructor would have made the count 0. With no block there
    // is no black first entry to find, so the mode is 1, as for an empty palette.
    rig.Record.PaletteCount = 2;
    ASSERT_TRUE(rig.Run());
    EXPECT_EQ(rig.Header[WordColourMode], 1);
}

// Compares the header byte for byte, high byte of each word first: 640 is 02 80 and 480 is 01 E0.
// Words 5 and 6 come from the x and y resolution as 1e9 divided by it, so 2834645 gives 352, or 01
// 60. A resolution of 0 gives 85, or 00 55, each axis on its own.
TEST(WriteExportHeader, CommonWords) {
    struct Case {
        const char* name;
        int32_t bits, width, height, xres, yres;
        const char* bytes;
    } cases[] = {
        {"24 bits, 640 x 480, 72 dpi", 24, 640, 480, 2834645, 2834645,
         "00 01 00 09 00 01 00 03 01 60 01 60 02 80 01 E0 00 03"},
        {"1 bit, 100 x 50, no resolution", 1, 100, 50, 0, 0, "00 01 00 08 00 01 00 01 00 55 00 55 00 64 00 32"},
        {"x resolution 0 alone", 1, 1, 1, 0, 2834645, "00 01 00 08 00 01 00 01 00 55 01 60 00 01 00 01"},
        {"y resolution 0 alone", 1, 1, 1, 2834645, 0, "00 01 00 08 00 01 00 01 01 60 00 55 00 01 00 01"},
        // 1e9 = 0x3B9ACA00 and 1e5 = 0x186A0 keep their low 16 bits; a
        // negative quotient its two's complement.
        {"quotients above 65535", 1, 1, 1, 1, 10000, "00 01 00 08 00 01 00 01 CA 00 86 A0 00 01 00 01"},
        {"negative resolution", 1, 1, 1, -2834645, -1, "00 01 00 08 00 01 00 01 FE A0 36 00 00 01 00 01"},
        {"the largest sizes the words hold", 1, 65535, 65535, 0, 0, "00 01 00 08 00 01 00 01 00 55 00 55 FF FF FF FF"},
        {"no pixels", 1, 0, 0, 0, 0, "00 01 00 08 00 01 00 01 00 55 00 55 00 00 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No palette is needed: 24 bits ignores it and 1 bit accepts an empty one, so these cases
        // depend on sizes and resolutions alone.
        HeaderRig rig(c.bits, {}, c.width, c.height);
        rig.Record.XResolution = c.xres;
        rig.Record.YResolution = c.yres;
        ASSERT_TRUE(rig.Run());
        EXPECT_EQ(HexString(HeaderRig::Written), c.bytes);
        EXPECT_EQ(rig.Header[WordVersion], 1);
    }
}

TEST(MicrometresPerPixel, TruncatesTheQuotient) {
    EXPECT_EQ(MicrometresPerPixel(2834645), 352) << "352.78 loses its fraction";
    EXPECT_EQ(MicrometresPerPixel(0), 85);
    EXPECT_EQ(MicrometresPerPixel(3000000), 333);
    // The quotient is about -0.47 and becomes 0, where rounding down would give -1. Truncation
    // goes towards zero for negative values too, so -333.33 below becomes -333, stored as 65203.
    EXPECT_EQ(MicrometresPerPixel(INT32_MIN), 0);
    EXPECT_EQ(MicrometresPerPixel(-3000000), uint16_t(-333));
}

// For tests that run the whole export through a Host, where row fetches can be counted as well as
// writes.
class ExportHeaderTest : public HostTest {};

TEST_F(ExportHeaderTest, RefusedPaletteWritesNothingAndFetchesNoRow) {
    // Both elements must have the same pair type for the list to deduce, which is why the first
    // palette is spelled out as a vector.
    for (const auto& [bits, palette] :
         {std::pair{4, std::vector<Colour>{{0x80, 0x80, 0x80}}}, std::pair{8, Reversed(GreyRamp256Palette())}}) {
        Host h(BuiltFilter());
        h.SetExportImage(MakeImage(8, 3, bits, palette, [](int32_t, int32_t) { return 0u; }));
        EXPECT_EQ(h.Export(), 0);
        EXPECT_EQ(h.Record().ErrorCode, ErrUnsupportedPalette);
        EXPECT_EQ(h.CallCount(Callback::Write), 0);
        EXPECT_EQ(h.CallCount(Callback::GetRow), 0);
        EXPECT_TRUE(h.Output().empty());
    }
}

TEST(WriteExportHeader, SizesTheWordsCannotHoldAreRefused) {
    // Words 7 and 8 are 16 bits: a larger or negative size would give a file
    // that describes another image (columns cut, lines announced that never
    // come), so nothing is written.
    struct Case {
        // Cut to 16 bits, 65536 would become 0, 70000 would become 4464 and -1 would become 65535,
        // all plausible sizes. The pair -1 and -2 has a positive product, so a check of the pixel
        // count alone would let it through.
        int32_t width, height;
    } cases[] = {{65536, 1}, {70000, 65537}, {1, 65536},     {-1, 1},        {1, -1},
                 {-1, -2},   {INT32_MAX, 1}, {INT32_MIN, 1}, {1, INT32_MAX}, {1, INT32_MIN}};
    // Each of these depths accepts an empty palette, so the size is the one reason left for a
    // refusal.
    for (int32_t bits : {1, 4, 8, 24}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(c.width) + " x " + std::to_string(c.height));
            HeaderRig rig(bits, {}, c.width, c.height);
            EXPECT_FALSE(rig.Run());
            EXPECT_EQ(rig.Record.ErrorCode, ErrBadFormat);
            EXPECT_EQ(HeaderRig::Writes, 0);
        }
    }
}

TEST_F(ExportHeaderTest, UnsupportedDepthWritesNothing) {
    for (int32_t bits : {0, 2, 16, 32}) {
        Host h(BuiltFilter());
        h.SetExportImage(MakeImage(8, 3, 1, {}, [](int32_t, int32_t) { return 1u; }));
        // The image is built at a supported depth and only the record is changed afterwards, so
        // the depth is all that can cause the refusal.
        h.Record().BitsPerPixel = bits;
        EXPECT_EQ(h.Export(), 0) << bits;
        EXPECT_EQ(h.Record().ErrorCode, ErrBadFormat) << bits;
        EXPECT_EQ(h.CallCount(Callback::Write), 0) << bits;
        EXPECT_EQ(h.CallCount(Callback::GetRow), 0) << bits;
    }
}

// A refused write stores ErrCallbackFailed over whatever code was there, except ErrAborted, which
// survives whether it was stored before the export or by the host during the call.
TEST_F(ExportHeaderTest, RefusedHeaderWrite) {
    struct Case {
        const char* name;
        bool storeAborted;
        int32_t before;
        int32_t after;
    } cases[] = {
        {"refusal alone", false, 0, ErrCallbackFailed},
        {"host stores ErrAborted", true, 0, ErrAborted},
        {"ErrAborted already stored", false, ErrAborted, ErrAborted},
        {"another code is replaced", false, ErrRead, ErrCallbackFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host h(BuiltFilter());
        h.SetExportImage(MakeImage(8, 3, 24, {}, [](int32_t x, int32_t) { return uint32_t(x); }));
        h.Record().ErrorCode = c.before;
        h.Refuse = {Callback::Write, 0, c.storeAborted};
        EXPECT_EQ(h.Export(), 0);
        EXPECT_EQ(h.Record().ErrorCode, c.after);
        // One call in all: the refused write is not tried again and nothing is written after it.
        EXPECT_EQ(h.CallCount(Callback::Write), 1);
        EXPECT_EQ(h.CallCount(Callback::GetRow), 0) << "no row after a failed header";
    }
}

TEST_F(ExportHeaderTest, SuccessLeavesErrorCodeAlone) {
    host.SetExportImage(MakeImage(8, 2, 1, PaletteOf(Monochrome), [](int32_t x, int32_t) { return uint32_t(x & 1); }));
    // A value other than 0 is needed here: starting from 0, a success that cleared the code would
    // look the same as one that left it alone.
    host.Record().ErrorCode = 1234;
    EXPECT_EQ(host.Export(), 1);
    EXPECT_EQ(host.Record().ErrorCode, 1234);
    EXPECT_TRUE(NoViolations(host));
}

}  // namespace
}  // namespace quarl::test
