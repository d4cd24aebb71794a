// The five line encoders: what each writes for a row, the complement of the
// inverted 1-bit encoder, the worst-case lines that fill the output bound,
// the wide lines whose encoder writes into the room of later planes, and
// the plane scratch that may fail.
#include <random>
#include <string>

#include "export/export_rows.h"
#include "export/line_encoders.h"
#include "export/plane_encoder.h"
#include "export/plane_split.h"
#include "format/palettes.h"
#include "tests/export/export_support.h"

namespace quarl::test {
namespace {

ImgHeader Header(uint16_t length, uint16_t planes, uint16_t patternLength, int32_t width, uint16_t colourMode) {
    ImgHeader h{};
    h[WordVersion] = 1;
    h[WordHeaderLength] = length;
    h[WordPlanes] = planes;
    h[WordPatternLength] = patternLength;
    h[WordLineWidth] = uint16_t(width);
    h[WordColourMode] = colourMode;
    return h;
}
ImgHeader Mono(int32_t w, uint16_t colourMode = 1) { return Header(8, 1, 1, w, colourMode); }
ImgHeader EightWord(int32_t w) { return Header(8, 4, 1, w, 0); }
ImgHeader Standard(int32_t w) { return Header(9, 4, 1, w, 2); }
ImgHeader Grey(int32_t w) { return Header(9, 8, 1, w, 1); }
ImgHeader TrueColour(int32_t w) { return Header(9, 1, 3, w, 3); }

struct Encoded {
    ErrCode Code;
    int32_t Result;              // the length the encoder gave
    std::vector<uint8_t> Bytes;  // the first Result bytes of the area
    bool WrotePastResult;
};

Encoded EncodeWith(LineEncoder encode, std::vector<uint8_t>& row, const ImgHeader& header,
                   const std::vector<Colour>& palette = {}) {
    std::vector<uint8_t> area = OutputArea(4096);
    const EncodedLine line = encode(area.data(), row, header, palette);
    const int32_t n = line.Length;
    Encoded e{line.Code, n, {}, false};
    const size_t used = n > 0 ? size_t(n) : 0;
    e.Bytes.assign(area.begin(), area.begin() + long(used));
    e.WrotePastResult = TouchedPast(area, used);
    return e;
}

// A 4-bit (nine-word) or 8-bit row whose every plane row is `plane`: a pixel
// has all bits set where the plane has its bit, none elsewhere.
std::vector<uint8_t> RowWithEveryPlane(const std::vector<uint8_t>& plane, int bits) {
    const size_t width = plane.size() * 8;
    std::vector<uint8_t> row(width * size_t(bits) / 8 + 4, 0);
    for (size_t x = 0; x < width; ++x) {
        const bool set = plane[x / 8] & (0x80 >> (x % 8));
        if (bits == 8)
            row[x] = set ? 0x00 : 0xFF;  // grey planes are complemented
        else if (set)
            row[x / 2] |= x % 2 ? 0x0F : 0xF0;
    }
    return row;
}

TEST(LineEncoders, NoPixelsWriteNothing) {
    const struct {
        const char* name;
        LineEncoder encode;
        ImgHeader header;
    } cases[] = {
        {"mono", EncodeMonoLine, Mono(0)},
        {"mono inverted", EncodeMonoLineInverted, Mono(0, 0)},
        {"16 colours, eight words", Encode16ColourLine, EightWord(0)},
        {"16 colours, nine words", Encode16ColourLine, Standard(0)},
        {"grey", EncodeGreyLine, Grey(0)},
        {"true colour", EncodeTrueColourLine, TrueColour(0)},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> row = Hex("FF FF FF FF");
        const Encoded e = EncodeWith(c.encode, row, c.header, PaletteOf(Monochrome));
        EXPECT_EQ(e.Code, ErrNone) << c.name;
        EXPECT_EQ(e.Result, 0) << c.name;
        EXPECT_FALSE(e.WrotePastResult) << c.name;
        EXPECT_EQ(HexString(row), "FF FF FF FF") << c.name;
    }
}

TEST(LineEncoders, LinesByDepth) {
    const auto whiteFirst = PaletteOf(Monochrome);
    std::vector<Colour> greyFirst = {{0x55, 0x55, 0x55}, {0xFF, 0xFF, 0xFF}};
    const struct {
        const char* name;
        LineEncoder encode;
        ImgHeader header;
        const char* row;
        std::vector<Colour> palette;
        const char* records;
    } cases[] = {
        {"mono: the bytes as they are", EncodeMonoLine, Mono(16), "AA 55 00 00", {}, "80 02 AA 55"},
        {"mono inverted: the bytes complemented",
         EncodeMonoLineInverted,
         Mono(16, 0),
         "AA 55 00 00",
         {},
         "80 02 55 AA"},
        {"mono inverted: padding bits of the last byte too",
         EncodeMonoLineInverted,
         Mono(12, 0),
         "FF F0 00 00",
         {},
         "01 80 01 0F"},
        {"16 colours: white entry, eight words", Encode16ColourLine, EightWord(8), "11 11 11 11", greyFirst,
         "01 01 01 01"},
        {"16 colours: dark grey entry, eight words", Encode16ColourLine, EightWord(8), "00 00 00 00", greyFirst,
         "01 01 01 81"},
        {"16 colours: by index under nine words", Encode16ColourLine, Standard(8), "11 11 11 11", whiteFirst,
         "01 01 01 81"},
        {"16 colours: odd width leaves the last nibble out",
         Encode16ColourLine,
         Standard(3),
         "FF F7 00 00",
         {},
         "80 01 E0 80 01 E0 80 01 E0 80 01 E0"},
        {"grey: white", EncodeGreyLine, Grey(8), "FFx8", {}, "01 01 01 01 01 01 01 01"},
        {"grey: black", EncodeGreyLine, Grey(8), "00x8", {}, "81 81 81 81 81 81 81 81"},
        {"grey: black past the width is white",
         EncodeGreyLine,
         Grey(3),
         "00 00 00 00",
         {},
         "80 01 E0 80 01 E0 80 01 E0 80 01 E0 80 01 E0 80 01 E0 80 01 E0 80 01 E0"},
        {"true colour: palette unused",
         EncodeTrueColourLine,
         TrueColour(2),
         "10 20 30 10 20 30 00 00",
         {},
         "00 02 10 20 30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> row = Hex(c.row);
        const auto before = row;
        const Encoded e = EncodeWith(c.encode, row, c.header, c.palette);
        EXPECT_EQ(e.Code, ErrNone);
        EXPECT_EQ(HexString(e.Bytes), c.records);
        EXPECT_EQ(e.Result, int32_t(Hex(c.records).size()));
        EXPECT_FALSE(e.WrotePastResult);
        EXPECT_EQ(HexString(row), HexString(before)) << "the row must come back as it was";
    }
}

TEST(LineEncoders, WorstCaseLinesFillTheBound) {
    // Every plane row 01 02 02 01 02 02 01 (the 2B + 1 case) at once: a
    // 4-bit line of 56 pixels takes 4 x 15 = 60 bytes, three more than twice
    // its 28 plane bytes plus one, and an 8-bit line 8 x 15. The line buffer
    // of the driver is sized for exactly that.
    const auto plane = Hex("01 02 02 01 02 02 01");
    const auto planeRecords = "80 01 01 00 02 02 80 01 01 00 02 02 80 01 01";
    const struct {
        const char* name;
        LineEncoder encode;
        ImgHeader header;
        int bits;
        int planes;
    } cases[] = {
        {"16 colours", Encode16ColourLine, Standard(56), 4, 4},
        {"grey", EncodeGreyLine, Grey(56), 8, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto row = RowWithEveryPlane(plane, c.bits);
        const Encoded e = EncodeWith(c.encode, row, c.header);
        std::string expected;
        for (int k = 0; k < c.planes; ++k) expected += std::string(k ? " " : "") + planeRecords;
        EXPECT_EQ(HexString(e.Bytes), expected);
        EXPECT_EQ(e.Result, 15 * c.planes);
        EXPECT_EQ(e.Result, LineBufferBytes(56, c.bits, c.planes));
    }
}

// Wide 4- and 8-plane lines, random and at the bound, encoded into an area
// of exactly the driver's line buffer and a guard: the plane row encoder may
// write past a plane's records into the room of the planes after it, never
// past the line buffer, and the records are those of each plane row on its
// own. The random rows give bit strings of every length, up to and past the
// encoder's block copy, near the end of the last plane row too.
TEST(LineEncoders, WidePlaneLinesStayInsideTheLineBuffer) {
    std::mt19937 random(53);
    for (const int bits : {4, 8}) {
        const int planes = bits;
        for (const int32_t width : {65, 80, 512, 1000, 4016}) {
            const size_t b = size_t(width + 7) / 8;
            // Every plane row 01 02 02 01 02 02 ...: 2B + 1 bytes when it
            // ends in a lone 01 (B = 3m + 1: 80, 512 and 4016 pixels).
            std::vector<uint8_t> bound(b);
            for (size_t i = 0; i < b; ++i) bound[i] = i % 3 == 0 ? 0x01 : 0x02;
            for (int kind = 0; kind < 3; ++kind) {
                SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(width) + ", kind " +
                             std::to_string(kind));
                std::vector<uint8_t> row;
                if (kind == 0) {
                    row = RowWithEveryPlane(bound, bits);
                } else {
                    row.resize(size_t(width) * size_t(bits) / 8 + 4);
                    for (auto& v : row) v = kind == 1 ? uint8_t(random()) : uint8_t(random() % 3 ? random() : 0x00);
                }
                // The plane rows the line must hold, each encoded on its own.
                const ImgHeader header = bits == 8 ? Grey(width) : Standard(width);
                std::vector<uint8_t> split(size_t(planes) * b, 0);
                if (bits == 8) {
                    SplitEightPlanesScalar(split, std::span<const uint8_t>(row.data(), size_t(width)), width);
                } else {
                    for (int k = 0; k < planes; ++k)
                        SplitPlaneByIndex(std::span<uint8_t>(split.data() + size_t(k) * b, b), row, width, k);
                }
                std::vector<uint8_t> want;
                for (int k = 0; k < planes; ++k) {
                    std::vector<uint8_t> records(2 * b + 1);
                    records.resize(size_t(EncodeBytePatternRowScalar(
                        records.data(), std::span<const uint8_t>(split.data() + size_t(k) * b, b), {0, 0})));
                    want.insert(want.end(), records.begin(), records.end());
                }
                const size_t line = size_t(LineBufferBytes(width, bits, planes));
                std::vector<uint8_t> area = OutputArea(line + 64);
                const EncodedLine got = (bits == 8 ? EncodeGreyLine : Encode16ColourLine)(area.data(), row, header, {});
                ASSERT_EQ(got.Code, ErrNone);
                ASSERT_EQ(HexString(std::vector<uint8_t>(area.begin(), area.begin() + got.Length)), HexString(want));
                EXPECT_FALSE(TouchedPast(area, line)) << "written past the line buffer of " << line << " bytes";
                if (kind == 0 && b % 3 == 1) EXPECT_EQ(size_t(got.Length), line);
            }
        }
    }
}

TEST(LineEncoders, FailedScratchIsNoMemoryAndWritesNothing) {
    const struct {
        const char* name;
        LineEncoder encode;
        ImgHeader header;
    } cases[] = {{"16 colours", Encode16ColourLine, Standard(8)}, {"grey", EncodeGreyLine, Grey(8)}};
    for (const auto& [name, encode, header] : cases) {
        std::vector<uint8_t> row = Hex("00x8");
        FailAllocationAt(0);
        const Encoded e = EncodeWith(encode, row, header);
        FailAllocationAt(-1);
        EXPECT_EQ(e.Code, ErrNoMemory) << name;
        EXPECT_EQ(e.Result, 0) << name;
        EXPECT_FALSE(e.WrotePastResult) << name << ": the area must stay untouched";
    }
}

TEST(LineEncoders, PlaneEncodersTakeOneScratchPerLine) {
    std::vector<uint8_t> row = Hex("12x8");
    ResetAllocationCount();
    EncodeWith(Encode16ColourLine, row, EightWord(16), PaletteOf(EightWordColours));
    EncodeWith(EncodeGreyLine, row, Grey(8));
    EncodeWith(EncodeMonoLine, row, Mono(64));
    EncodeWith(EncodeTrueColourLine, row, TrueColour(2));
    EXPECT_EQ(AllocationCount(), 2);
    // Each of N plane rows of B bytes, no more: 4 x 2 bytes for 16 pixels
    // of 16 colours, 8 x 1 for 8 grey ones (the encoder's block copies read
    // the later plane rows, and no slack past the last).
    EXPECT_EQ(AllocatedBytes(), 4 * 2 + 8 * 1);
}

}  // namespace
}  // namespace quarl::test
