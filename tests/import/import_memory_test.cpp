// The session's memory: every allocation failing in turn, imports repeated
// in one session, and host values that change between open and import.
// The sanitizer build reports any leak or access outside a block.
#include "abi/error_codes.h"
#include "import/read_state.h"
#include "tests/import/import_support.h"

namespace quarl::test {
namespace {

struct Fixture {
    const char* name;
    std::vector<uint8_t> file;
};

std::vector<Fixture> Fixtures() {
    return {
        {"1 bit", ImgFile({1, 8, 1, 1, 85, 85, 16, 4}, "00 02 55 | 00 00 FF 02 81 01 | 80 02 12 34")},
        {"4 planes", ImgFile({1, 9, 4, 1, 85, 85, 8, 2, 2}, "81 01 00 01 55 80 01 0F | 01 81 00 01 AA 80 01 F0")},
        {"8 planes", ImgFile({1, 9, 8, 1, 85, 85, 8, 2, 1},
                             "81 01 81 01 00 01 55 80 01 0F 01 81 | 00 00 FF 02 01 01 01 01 01 01 01 01")},
        {"24 planes", ImgFile({1, 8, 24, 1, 85, 85, 8, 1},
                              "81 01 81 01 81 01 81 01 81 01 81 01 00 01 33 80 01 0F 81 01 81 01 81 01 81 01 81 01")},
        {"true colour", ImgFile({1, 9, 1, 3, 85, 85, 4, 2, 3}, "00 02 10 20 30 82 | 80 02 01 02 03 04 05 06 02")},
    };
}

TEST(ImportMemory, EveryAllocationFailingInTurn) {
    for (const auto& f : Fixtures()) {
        SCOPED_TRACE(f.name);
        std::vector<std::vector<uint8_t>> want;
        int64_t total = 0;
        {
            Host h(BuiltFilter());
            h.SetSource(f.file);
            h.Record().SourceRect[2] = -1;
            FailAllocationAt(-1);
            ASSERT_EQ(h.Import(), 1);
            total = AllocationCount();
            want = h.Rows;
        }
        ASSERT_GE(total, 6);
        for (int64_t k = 0; k < total; ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k));
            Host h(BuiltFilter());
            h.SetSource(f.file);
            h.Record().SourceRect[2] = -1;
            FailAllocationAt(k);
            const int32_t imported = h.Import();
            FailAllocationAt(-1);
            EXPECT_TRUE(NoViolations(h));
            if (imported == 1) {
                EXPECT_EQ(h.CompressionType(), "") << "only the name may go missing";
                EXPECT_EQ(h.Rows, want);
            } else {
                EXPECT_EQ(h.Record().ErrorCode, ErrNoMemory);
            }
            EXPECT_EQ(h.Close(), 1);
            EXPECT_EQ(h.Record().FilterData, nullptr);
            EXPECT_EQ(h.Record().Palette, nullptr);
        }
    }
}

// The first import stops after one row; later ones need larger blocks
// (wider resampled rows) and each takes a pattern buffer of its own.
TEST(ImportMemory, RepeatedImportsInOneSession) {
    Host h(BuiltFilter());
    std::string records;
    // 60 lines in the header, and data for the 241 lines the five imports read.
    for (int k = 0; k < 241; ++k) records += "00 01 AA 00 01 55 ";  // a pattern per line
    h.SetSource(ImgFile({1, 8, 1, 1, 85, 85, 16, 60}, records));
    FLTCLIPDATA& r = h.Record();
    ASSERT_EQ(h.Open(), 1);
    const ImgReadState* s = ReadStateOf(&r);
    r.SourceRect[0] = 0;
    r.SourceRect[2] = 15;  // row 0 only
    ASSERT_EQ(h.Import(), 1);
    const int32_t firstPart = s->BlockPartBytes;
    EXPECT_EQ(HexString(h.Rows[0]), "AA 55 00 00");
    for (int32_t width : {100, 5000, 64, 30000}) {
        h.ClearLog();
        r.Flags = FlagResample40;
        r.SourceRect[0] = 0;
        r.SourceRect[1] = 0;
        r.SourceRect[2] = width - 1;
        r.SourceRect[3] = 0;
        ASSERT_EQ(h.Import(), 1) << width;
        EXPECT_GE(s->BlockPartBytes, width) << "at least 3 x Z for this import";
        ASSERT_EQ(h.Rows.size(), 1u);
        EXPECT_EQ(h.Rows[0].size(), size_t((width + 31) / 32 * 4));
        EXPECT_EQ(h.Rows[0][0] & 0x80, 0x80) << "a scan line of AA 55, resampled";
        EXPECT_TRUE(NoViolations(h));
    }
    EXPECT_GT(s->BlockPartBytes, firstPart);
    EXPECT_EQ(h.Close(), 1);
}

// A later import of the session keeps the block as the first left it: the
// reader is not rewound, so its first scan lines find no data, and while
// data is still expected each repeats the row of the last line the first
// import decoded (the rows dropped by resampling included), not zeros.
TEST(ImportMemory, LaterImportStartsFromTheRowTheFirstLeft) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;  // 8 x 4, or 2 x 4 in the true-colour layout
        uint32_t flags;
        std::array<int32_t, 4> rect;  // of the first import
        const char* lastRow;          // of the last line it decoded
    } cases[] = {
        {"1 bit, clipped to lines 0 and 1",
         ImgFile({1, 8, 1, 1, 85, 85, 8, 4}, "80 01 3C 80 01 C3"),
         0,
         {0, 0, 7, 1},
         "C3 00 00 00"},
        {"4 planes, clipped to lines 0 and 1",
         ImgFile({1, 8, 4, 1, 85, 85, 8, 4}, "81 01 01 01 | 01 81 01 81"),
         0,
         {0, 0, 7, 1},
         "55 55 55 55"},
        {"4 planes, resampled to one row: lines 2 and 3 dropped",
         ImgFile({1, 8, 4, 1, 85, 85, 8, 4}, "81 01 01 01 | 01 81 01 81 | 81 81 01 01 | 01 01 01 81"),
         FlagResample40,
         {0, 0, 7, 0},
         "11 11 11 11"},
        {"true colour, clipped to lines 0 and 1",
         ImgFile({1, 9, 1, 3, 85, 85, 2, 4, 3}, "80 02 01 02 03 04 05 06 81 01"),
         0,
         {0, 0, 1, 1},
         "FF FF FF 00 00 00 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host h(BuiltFilter());
        h.SetSource(c.file);
        FLTCLIPDATA& r = h.Record();
        r.FileSize = 1000;  // data still expected
        r.Flags = c.flags;
        std::copy(c.rect.begin(), c.rect.end(), r.SourceRect);
        ASSERT_EQ(h.Import(), 1);
        h.Rows.clear();
        r.Flags = 0;
        r.SourceRect[0] = r.SourceRect[1] = 0;
        r.SourceRect[2] = r.SourceRect[3] = -1;
        ASSERT_EQ(h.Import(), 1) << ErrName(r.ErrorCode);
        ASSERT_EQ(h.Rows.size(), 4u);
        for (const auto& row : h.Rows) EXPECT_EQ(HexString(row), c.lastRow);
        EXPECT_TRUE(NoViolations(h));
    }
}

TEST(ImportMemory, ManyImportsInOneSessionKeepOneBlock) {
    Host h(BuiltFilter());
    h.LogCalls = false;
    std::string records;
    for (int k = 0; k < 200; ++k) records += "00 01 AA 00 01 55 ";
    h.SetSource(ImgFile({1, 8, 1, 1, 85, 85, 16, 200}, records));
    FLTCLIPDATA& r = h.Record();
    ASSERT_EQ(h.Open(), 1);
    r.SourceRect[2] = 15;
    for (int i = 0; i < 100; ++i) {
        h.Rows.clear();
        ResetAllocationCount();
        ASSERT_EQ(h.Import(), 1);
        EXPECT_EQ(AllocationCount(), i == 0 ? 2 : 1) << "the pattern buffer, and the block once";
        EXPECT_EQ(HexString(h.Rows[0]), "AA 55 00 00") << "import " << i;
    }
    EXPECT_EQ(h.Close(), 1);
}

// A host that changes the description between open and import gets rows of
// the description it set, from buffers sized for it.
TEST(ImportMemory, HostChangesTheDescriptionBeforeImport) {
    struct Case {
        const char* name;
        int32_t width, height, bits;
    } cases[] = {
        {"wider", 1000, 4, 1},
        {"taller", 16, 50, 1},
        {"no width", 0, 4, 1},
        {"grey of a 1-bit file", 16, 4, 8},
        {"16 colours of a 1-bit file", 16, 4, 4},
        {"true colour of a 1-bit file", 16, 4, 24},
        {"odd depth", 16, 4, 3},
        {"no depth", 16, 4, 0},
    };
    for (const auto& c : cases) {
        for (const auto& f : Fixtures()) {
            SCOPED_TRACE(std::string(c.name) + ", " + f.name);
            Host h(BuiltFilter());
            h.SetSource(f.file);
            ASSERT_EQ(h.Open(), 1);
            FLTCLIPDATA& r = h.Record();
            r.Width = c.width;
            r.Height = c.height;
            r.BitsPerPixel = c.bits;
            r.SourceRect[2] = -1;
            const int32_t imported = h.Import();
            EXPECT_TRUE(imported == 1 || r.ErrorCode != 0);
            for (const auto& row : h.Rows) {
                if (!row.empty()) {
                    EXPECT_EQ(int32_t(row.size()), (c.width * c.bits + 31) / 32 * 4);
                }
            }
            EXPECT_EQ(h.Close(), 1);
        }
    }
}

// Negative values a host sets between open and import size the block as
// the format sizes it: Z = max(N, bits) x max(Width, RowWidth), and never
// less than RowStride, which can come out 0 or negative. A Z below 0 is no
// block (ErrNoMemory, before the start notice), and neither is a stride
// below 0, which PutRowProc would get as the bytes of every row; otherwise
// the import runs: a negative Height hands over no row, a negative Width
// rows of no byte, a negative BitsPerPixel rows of stride 0. Nothing is
// read or written outside the block (the sanitizer build checks).
TEST(ImportMemory, NegativeDescriptionIsSizedAsTheFormatSizesIt) {
    struct Case {
        const char* name;
        size_t fixture;  // in Fixtures()
        int32_t width, height, bits;
        uint32_t flags;
        std::array<int32_t, 4> rect;
        int32_t imported;
        size_t rows;
        int32_t rowWidth, stride;  // PutRowProc's pixels and bytes per row
        int64_t scaleCalls;
    };
    const std::array<int32_t, 4> whole = {0, 0, -1, -1};
    const Case cases[] = {
        {"1 bit, width -1: Z 0", 0, -1, 4, 1, 0, whole, 1, 4, -1, 0, 0},
        {"1 bit, height -1", 0, 16, -1, 1, 0, whole, 1, 0, 0, 0, 0},
        {"1 bit, depth -8: stride -12", 0, 16, 4, -8, 0, whole, 0, 0, 0, 0, 0},
        {"1 bit, depth -2: stride 0", 0, 16, 4, -2, 0, whole, 1, 4, 16, 0, 0},
        {"1 bit, width -1000: Z below 0", 0, -1000, 4, 1, 0, whole, 0, 0, 0, 0, 0},
        {"1 bit, width -20, resampled", 0, -20, 4, 1, FlagResample40, {0, 0, 9, 2}, 1, 3, 10, 4, 3},
        {"1 bit, depth -8, clipped", 0, 16, 4, -8, 0, {2, 0, 5, 0}, 1, 1, 4, 0, 0},
        // ScaleRowProc gets the depth the host set: the reference host's
        // resampler writes nothing for it.
        {"1 bit, depth -1, resampled", 0, 16, 4, -1, FlagResample40, {0, 0, 9, 2}, 1, 3, 10, 0, 3},
        {"24 planes, width -1: Z 0", 3, -1, 1, 24, 0, whole, 1, 1, -1, 0, 0},
        {"24 planes, depth -8: stride -4", 3, 8, 1, -8, 0, whole, 0, 0, 0, 0, 0},
        {"24 planes, depth -1: stride 0", 3, 8, 1, -1, 0, whole, 1, 1, 8, 0, 0},
        {"24 planes, width -20, resampled", 3, -20, 1, 24, FlagResample40, {0, 0, 9, 2}, 1, 3, 10, 32, 1},
        {"8 planes, height -5, resampled", 2, 8, -5, 8, FlagResample40, {0, 0, 9, 2}, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host h(BuiltFilter());
        h.SetSource(Fixtures()[c.fixture].file);
        ASSERT_EQ(h.Open(), 1);
        FLTCLIPDATA& r = h.Record();
        r.Width = c.width;
        r.Height = c.height;
        r.BitsPerPixel = c.bits;
        r.Flags = c.flags;
        std::copy(c.rect.begin(), c.rect.end(), r.SourceRect);
        EXPECT_EQ(h.Import(), c.imported);
        EXPECT_EQ(r.ErrorCode, c.imported == 1 ? 0 : ErrNoMemory) << ErrName(r.ErrorCode);
        const auto puts = h.CallsOf(Callback::PutRow);
        if (c.imported == 0) {
            EXPECT_TRUE(puts.empty()) << "no start notice";
        } else {
            ASSERT_EQ(puts.size(), 1 + c.rows) << "the start notice and the rows";
            EXPECT_TRUE(puts[0].StartNotice);
            for (size_t i = 1; i < puts.size(); ++i) {
                EXPECT_EQ(puts[i].Args[3], c.rowWidth);
                EXPECT_EQ(puts[i].Args[4], c.stride);
            }
        }
        EXPECT_EQ(h.CallCount(Callback::ScaleRow), c.scaleCalls);
        EXPECT_TRUE(NoViolations(h));
        EXPECT_EQ(h.Close(), 1);
    }
}

// Each part of the block holds Z = max(N, bits) x max(Width, RowWidth) bytes
// and whatever is written or read in it. ScanLineBuffer's part, which no
// callback is handed, also holds the decoded row the host's rows are copied
// from (at its start for 1 bit and the true-colour layout, the decoder's
// target); where planes are assembled into rows (4, 8 and 24 bits from
// planes) it comes behind the planes of two scan lines, each on a 16-byte
// boundary. Only for pictures narrower than 7 to 13 pixels does that make
// the part larger than Z, and so the block the host is asked for.
TEST(ImportMemory, NarrowPicturesGetPartsWithRoomForTwoLinesOfPlanesAndTheirRow) {
    struct Case {
        int32_t Planes, Width, Part;
        const char* Why;
    };
    const Case cases[] = {
        {1, 1, 4, "1 bit: a row stride"},
        {4, 1, 33, "4 planes: 4 line bytes, the second at 16, the row's 1 byte at 32"},
        {4, 7, 36, "4 planes: the row's 4 bytes at 32"},
        {4, 8, 36, "4 planes: above Z = 32"},
        {4, 16, 64, "4 planes: Z = 64 holds the row's 8 bytes at 32"},
        {8, 1, 33, "8 planes: 8 line bytes, the second at 16, the row at 32"},
        {8, 3, 35, "8 planes: the row's 3 bytes at 32"},
        {8, 8, 64, "8 planes: Z"},
        {24, 1, 67, "24 planes: 24 line bytes, the second at 32, the row's 3 at 64"},
        {24, 3, 73, "24 planes: above Z = 72 by one byte"},
        {24, 4, 96, "24 planes: Z"},
    };
    for (const Case& c : cases) {
        Host h(BuiltFilter());
        std::string records;
        for (int line = 0; line < 2; ++line)
            for (int plane = 0; plane < c.Planes; ++plane) records += "81 ";  // a set run of one byte per plane row
        h.SetSource(ImgFile({1, 8, uint16_t(c.Planes), 1, 85, 85, uint16_t(c.Width), 2}, records));
        ASSERT_EQ(h.Open(), 1) << c.Why;
        ASSERT_EQ(h.Import(), 1) << c.Why;
        EXPECT_EQ(ReadStateOf(&h.Record())->BlockPartBytes, c.Part) << c.Why;
        EXPECT_TRUE(NoViolations(h)) << c.Why;
        EXPECT_EQ(h.Close(), 1);
    }
}

}  // namespace
}  // namespace quarl::test
