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
    struct Case { const char* name; int32_t width, height, bits; } cases[] = {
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

TEST(ImportMemory, NegativeDescriptionCannotBeSized) {
    for (std::array<int32_t, 3> d : {std::array<int32_t, 3>{-1, 4, 1}, {16, -1, 1}, {16, 4, -8}}) {
        Host h(BuiltFilter());
        h.SetSource(Fixtures()[0].file);
        ASSERT_EQ(h.Open(), 1);
        h.Record().Width = d[0];
        h.Record().Height = d[1];
        h.Record().BitsPerPixel = d[2];
        EXPECT_EQ(h.Import(), 0);
        EXPECT_EQ(h.Record().ErrorCode, ErrNoMemory);
        EXPECT_TRUE(h.CallsOf(Callback::PutRow).empty());
    }
}

// Each part of the block holds Z = max(N, bits) x max(Width, RowWidth) bytes
// and whatever is written or read in it; where planes are assembled into
// rows (4, 8 and 24 bits from planes), ScanLineBuffer's part also keeps a
// second line of planes behind the first, on a 16-byte boundary. Only for
// pictures narrower than about 8 pixels does that make the part larger
// than Z, and so the block the host is asked for.
TEST(ImportMemory, NarrowPicturesGetPartsWithRoomForASecondLineOfPlanes) {
    struct Case {
        int32_t Planes, Width, Part;
        const char* Why;
    };
    const Case cases[] = {
        {1, 1, 4, "1 bit: no second line, a row stride"},
        {4, 1, 20, "4 planes: 4 line bytes, the second at 16"},
        {4, 7, 28, "4 planes: Z = 28 holds 16 + 4"},
        {4, 8, 32, "4 planes: Z"},
        {8, 1, 24, "8 planes: 8 line bytes, the second at 16"},
        {8, 3, 24, "8 planes: Z = 24 holds 16 + 8"},
        {24, 1, 56, "24 planes: 24 line bytes, the second at 32"},
        {24, 3, 72, "24 planes: Z = 72 holds 32 + 24"},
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
