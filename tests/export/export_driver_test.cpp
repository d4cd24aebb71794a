// The export driver through the reference host: the order of fetches and
// writes, replication records for runs of identical rows, progress, refusals,
// allocation failures, and widths that buffers cannot or can only just serve.
#include "abi/error_codes.h"
#include "abi/progress.h"
#include "export/export_rows.h"
#include "format/palettes.h"
#include "tests/export/export_support.h"

namespace quarl::test {
namespace {

class ExportDriverTest : public HostTest {};

// A 1-bit image, 8 pixels wide, whose scan line k (from the top) has the byte
// lines[k]; palette white first, so the bytes are written as they are.
Picture MonoLines(const std::vector<uint8_t>& lines) {
    Picture image = BlankImage(8, int32_t(lines.size()), 1, PaletteOf(Monochrome));
    for (size_t k = 0; k < lines.size(); ++k) image.Row(image.Height - 1 - int32_t(k))[0] = lines[k];
    return image;
}

// One encoded 8-pixel line of byte b (a bit string, or a solid run for 00 / FF).
std::vector<uint8_t> LineOf(uint8_t b) {
    if (b == 0x00) return {0x01};
    if (b == 0xFF) return {0x81};
    return {0x80, 0x01, b};
}

const std::vector<uint8_t> Header8x(int32_t height) { return ImgFile({1, 8, 1, 1, 85, 85, 8, uint16_t(height)}, ""); }

std::vector<uint8_t> Record(uint8_t n) { return {0x00, 0x00, 0xFF, n}; }

struct Write {
    std::vector<uint8_t> Bytes;
    int32_t Percent;
};

void ExpectWrites(const Host& host, int32_t height, const std::vector<Write>& expected) {
    const auto writes = Writes(host);
    const auto percents = WritePercents(host);
    ASSERT_EQ(writes.size(), expected.size() + 1) << "header plus the writes listed";
    EXPECT_EQ(HexString(writes[0]), HexString(Header8x(height)));
    EXPECT_EQ(percents[0], 0);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(HexString(writes[i + 1]), HexString(expected[i].Bytes)) << "write " << i + 1;
        EXPECT_EQ(percents[i + 1], expected[i].Percent) << "write " << i + 1;
    }
}

TEST_F(ExportDriverTest, FiveScanLinesWithTwoRuns) {
    // Lines 0-2 equal, 3-4 equal: the last line always stands alone, and two
    // lines left are never compared.
    host.SetExportImage(MonoLines({0x12, 0x12, 0x12, 0x34, 0x34}));
    ASSERT_EQ(host.Export(), 1);
    EXPECT_EQ(FetchedRows(host), (std::vector<int32_t>{4, 3, 2, 1, 1, 0}));
    ExpectWrites(host, 5, {{Record(3), 0}, {LineOf(0x12), 0}, {LineOf(0x34), 60}, {LineOf(0x34), 80}});
    EXPECT_TRUE(NoViolations(host));
}

TEST_F(ExportDriverTest, RunsOfIdenticalRows) {
    const auto line = LineOf(0x5A);
    auto same = [&](int32_t height) { return std::vector<uint8_t>(size_t(height), 0x5A); };
    struct Case {
        const char* name;
        std::vector<uint8_t> lines;
        std::vector<Write> writes;
    } cases[] = {
        {"height 1", same(1), {{line, 0}}},
        {"height 2: not compared", same(2), {{line, 0}, {line, 50}}},
        {"height 3", same(3), {{Record(2), 0}, {line, 0}, {line, 67}}},
        {"height 257", same(257), {{Record(255), 0}, {line, 0}, {Record(1), 0}, {line, 0}, {line, 100}}},
        {"height 300", same(300), {{Record(255), 0}, {line, 0}, {Record(44), 0}, {line, 0}, {line, 100}}},
        {"height 100: last line at 99", same(100), {{Record(99), 0}, {line, 0}, {line, 99}}},
        {"a run in the middle",
         {0x01, 0x5A, 0x5A, 0x5A, 0x02, 0x02},
         {{LineOf(0x01), 0}, {Record(3), 17}, {line, 17}, {LineOf(0x02), 67}, {LineOf(0x02), 83}}},
        {"no two alike",
         {0x01, 0x02, 0x01, 0x02},
         {{LineOf(0x01), 0}, {LineOf(0x02), 25}, {LineOf(0x01), 50}, {LineOf(0x02), 75}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host h(BuiltFilter());
        h.SetExportImage(MonoLines(c.lines));
        ASSERT_EQ(h.Export(), 1);
        ExpectWrites(h, int32_t(c.lines.size()), c.writes);
        EXPECT_TRUE(NoViolations(h));
    }
}

TEST_F(ExportDriverTest, LongRunInTheMiddle) {
    // 520 equal lines after a first one: records of 255, 255 and 10, all at
    // the percent of the run's first line.
    std::vector<uint8_t> lines(1, 0x01);
    lines.insert(lines.end(), 520, 0x5A);
    lines.insert(lines.end(), {0x02, 0x03});
    host.SetExportImage(MonoLines(lines));
    ASSERT_EQ(host.Export(), 1);
    const int32_t h = int32_t(lines.size());
    const int32_t p = ProgressPercent(1, h);
    ExpectWrites(host, h,
                 {{LineOf(0x01), 0},
                  {Record(255), p},
                  {LineOf(0x5A), p},
                  {Record(255), p},
                  {LineOf(0x5A), p},
                  {Record(10), p},
                  {LineOf(0x5A), p},
                  {LineOf(0x02), ProgressPercent(521, h)},
                  {LineOf(0x03), ProgressPercent(522, h)}});
    // Rows found equal are not fetched again; the row that ends the run is.
    EXPECT_EQ(host.CallCount(Callback::GetRow), 2 + 521 + 1 + 1);
}

TEST_F(ExportDriverTest, NoRows) {
    for (int32_t height : {0}) {
        Host h(BuiltFilter());
        h.SetExportImage(MonoLines({}));
        h.Record().Height = height;
        ASSERT_EQ(h.Export(), 1) << height;
        EXPECT_EQ(h.CallCount(Callback::GetRow), 0);
        EXPECT_EQ(h.CallCount(Callback::Write), 1) << "the header alone";
    }
}

TEST_F(ExportDriverTest, WidthZero) {
    // Empty strides all compare equal and encode to nothing.
    Picture image = MonoLines({0, 0, 0});
    image.Width = 0;
    image.Pixels.clear();
    host.SetExportImage(image);
    ASSERT_EQ(host.Export(), 1);
    const auto writes = Writes(host);
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(HexString(writes[1]), "00 00 FF 02");
    EXPECT_EQ(host.CallsOf(Callback::Write)[2].Args[0], 0);
    EXPECT_EQ(host.CallsOf(Callback::Write)[3].Args[0], 0);
    EXPECT_TRUE(NoViolations(host));
}

TEST_F(ExportDriverTest, RowsCompareAsWholeStrides) {
    // Equal pixels, different bytes after the last pixel: not one run.
    Picture image = MonoLines({0x12, 0x12, 0x12});
    image.Row(1)[3] = 0x01;
    host.SetExportImage(image);
    ASSERT_EQ(host.Export(), 1);
    ExpectWrites(host, 3, {{LineOf(0x12), 0}, {LineOf(0x12), 33}, {LineOf(0x12), 67}});
}

// The filter zeroes the current row and the row it compares with before
// every fetch. A host that writes only the bytes of a row that are not 0
// then exports the same file as one that writes whole rows: no byte of an
// earlier row survives in either buffer. Scan lines from the top: F every
// pixel set, Z none, H the left half; in runs, so that a stale current row
// (Z after F) and a stale comparison row (F F Z counted as one run) would
// both show.
TEST_F(ExportDriverTest, HostThatWritesOnlyPartOfEachRow) {
    const std::string lines = "FFZZZHFZHHZF";
    const int32_t width = 37;
    const int32_t height = int32_t(lines.size());
    struct Depth {
        int32_t bits;
        std::vector<Colour> palette;
        uint32_t pixel;
    } depths[] = {
        {1, PaletteOf(Monochrome), 1},
        {4, PaletteOf(StandardColours), 9},
        {8, GreyRamp256Palette(), 0xA5},
        {24, {}, 0x123456},
    };
    for (const auto& d : depths) {
        SCOPED_TRACE(std::to_string(d.bits) + " bits");
        const Picture image = MakeImage(width, height, d.bits, d.palette, [&](int32_t x, int32_t hostRow) {
            const char kind = lines[size_t(height - 1 - hostRow)];
            return kind == 'F' || (kind == 'H' && x < width / 2) ? d.pixel : 0u;
        });
        Host whole(BuiltFilter());
        whole.SetExportImage(image);
        ASSERT_EQ(whole.Export(), 1);
        Host partial(BuiltFilter());
        partial.SetExportImage(image);
        partial.RowSource = NonZeroBytesOnly(image);
        ASSERT_EQ(partial.Export(), 1);
        EXPECT_EQ(HexString(partial.Output()), HexString(whole.Output()));
        EXPECT_EQ(FetchedRows(partial), FetchedRows(whole));
        EXPECT_TRUE(NoViolations(partial));
    }
}

TEST_F(ExportDriverTest, EncoderByPaletteEntryZero) {
    // Entry 0 black: the host's 0 bits are the black pixels, set in the file.
    struct Case {
        std::vector<Colour> palette;
        const char* line;
    } cases[] = {
        {{{0, 0, 0}, {0xFF, 0xFF, 0xFF}}, "80 01 ED"},
        {PaletteOf(Monochrome), "80 01 12"},
        {{}, "80 01 12"},
        {{{0, 0, 0x10}}, "80 01 12"},
    };
    for (const auto& c : cases) {
        Host h(BuiltFilter());
        Picture image = MonoLines({0x12});
        image.Palette = c.palette;
        h.SetExportImage(image);
        ASSERT_EQ(h.Export(), 1);
        EXPECT_EQ(HexString(Writes(h)[1]), c.line);
    }
}

TEST_F(ExportDriverTest, RefusedWrites) {
    // The five-line image writes: header, record, line 0, line 3, line 4.
    const std::vector<uint8_t> lines = {0x12, 0x12, 0x12, 0x34, 0x34};
    for (int64_t at = 0; at < 5; ++at)
        for (bool storeAborted : {false, true}) {
            SCOPED_TRACE("write " + std::to_string(at) + (storeAborted ? ", ErrAborted" : ""));
            Host full(BuiltFilter());
            full.SetExportImage(MonoLines(lines));
            ASSERT_EQ(full.Export(), 1);
            const auto all = Writes(full);

            Host h(BuiltFilter());
            h.SetExportImage(MonoLines(lines));
            h.Refuse = {Callback::Write, at, storeAborted};
            EXPECT_EQ(h.Export(), 0);
            EXPECT_EQ(h.Record().ErrorCode, storeAborted ? ErrAborted : ErrCallbackFailed);
            EXPECT_EQ(h.CallCount(Callback::Write), at + 1) << "nothing more after the refusal";
            std::vector<uint8_t> before;
            for (int64_t i = 0; i < at; ++i) before.insert(before.end(), all[size_t(i)].begin(), all[size_t(i)].end());
            EXPECT_EQ(HexString(h.Output()), HexString(before));
            EXPECT_TRUE(NoViolations(h));
        }
}

TEST_F(ExportDriverTest, AbortedStoredEarlierSurvivesARefusal) {
    host.SetExportImage(MonoLines({0x12, 0x12, 0x12}));
    host.Refuse = {Callback::Write, 2, false};  // the line after the record
    host.Record().ErrorCode = ErrAborted;
    EXPECT_EQ(host.Export(), 0);
    EXPECT_EQ(host.Record().ErrorCode, ErrAborted);
    EXPECT_EQ(HexString(host.Output()), HexString(Header8x(3)) + " 00 00 FF 02") << "the record stays written";
}

TEST_F(ExportDriverTest, MemoryDoesNotGrowWithHeight) {
    // Line buffer and row pair once per export; the plane encoders take one
    // scratch per encoded line, released at once.
    struct Case {
        int32_t bits;
        std::vector<Colour> palette;
        int64_t perLine;
    } cases[] = {{1, {}, 0}, {4, PaletteOf(StandardColours), 1}, {8, GreyRamp256Palette(), 1}, {24, {}, 0}};
    for (const auto& c : cases)
        for (int32_t height : {1, 40}) {
            Host h(BuiltFilter());
            h.LogCalls = false;
            h.SetExportImage(
                MakeImage(20, height, c.bits, c.palette, [](int32_t x, int32_t row) { return uint32_t(x * 3 + row); }));
            ResetAllocationCount();
            ASSERT_EQ(h.Export(), 1);
            EXPECT_EQ(AllocationCount(), 2 + c.perLine * height) << c.bits << " bits, height " << height;
        }
}

TEST_F(ExportDriverTest, AllocationFailures) {
    struct Case {
        const char* name;
        int32_t bits;
        std::vector<Colour> palette;
        int64_t failAt;
        size_t linesWritten;
    } cases[] = {
        {"line buffer", 1, {}, 0, 0},
        {"row pair", 24, {}, 1, 0},
        {"scratch of the first line", 4, PaletteOf(EightWordColours), 2, 0},
        {"scratch of the second line", 8, GreyRamp256Palette(), 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host h(BuiltFilter());
        h.SetExportImage(
            MakeImage(12, 3, c.bits, c.palette, [](int32_t x, int32_t row) { return uint32_t(x + 5 * row); }));
        FailAllocationAt(c.failAt);
        EXPECT_EQ(h.Export(), 0);
        FailAllocationAt(-1);
        EXPECT_EQ(h.Record().ErrorCode, ErrNoMemory);
        EXPECT_EQ(size_t(h.CallCount(Callback::Write)), 1 + c.linesWritten) << "the header stays written";
    }
}

TEST_F(ExportDriverTest, SizesTheHeaderCannotHoldFetchNothing) {
    // A negative width or height, or one above the header's 16 bits
    // (including widths whose rows no block could buffer), is refused by
    // the header step: nothing written, no row fetched, no memory taken.
    struct Case {
        int32_t width, height;
        int32_t bits;
    } cases[] = {{-1, 2, 1},         {-9, 2, 8},        {-100, 2, 24},          {INT32_MIN, 2, 4},
                 {INT32_MAX, 2, 24}, {INT32_MAX, 2, 8}, {INT32_MAX / 3, 2, 24}, {65536 + 20, 2, 1},
                 {8, -1, 1},         {8, -300, 24},     {8, 65536, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " + std::to_string(c.bits) +
                     " bits");
        Host h(BuiltFilter());
        h.SetExportImage(MakeImage(8, 2, c.bits, c.bits == 8 ? GreyRamp256Palette() : std::vector<Colour>{},
                                   [](int32_t, int32_t) { return 0u; }));
        h.Record().Width = c.width;
        h.Record().Height = c.height;
        ResetAllocationCount();
        EXPECT_EQ(h.Export(), 0);
        EXPECT_EQ(h.Record().ErrorCode, ErrBadFormat);
        EXPECT_EQ(h.CallCount(Callback::GetRow), 0);
        EXPECT_EQ(h.CallCount(Callback::Write), 0);
        EXPECT_EQ(AllocationCount(), 0) << "nothing is asked of the heap";
    }
}

TEST(ExportBuffers, SizesFromTheRealWidth) {
    struct Case {
        int32_t width, bits;
        uint16_t planes;
        bool servable;
        size_t stride, line;
    } cases[] = {
        {0, 1, 1, true, 0, 1},
        {1, 1, 1, true, 4, 3},
        {100, 1, 1, true, 16, 27},
        {100, 4, 4, true, 52, 108},
        {100, 8, 8, true, 100, 216},
        {100, 24, 1, true, 300, 601},
        {70000, 1, 1, true, 8752, 17501},  // header word 7 says 4464
        {-1, 1, 1, false, 0, 0},
        {INT32_MAX, 1, 1, true, 268435456, 536870913},
        {INT32_MAX, 4, 4, false, 0, 0},
    };
    for (const auto& c : cases) {
        FLTCLIPDATA r{};
        r.Width = c.width;
        r.BitsPerPixel = c.bits;
        ImgHeader h{};
        h[WordPlanes] = c.planes;
        const ExportBufferSizes s = ExportBuffers(&r, h);
        EXPECT_EQ(s.Servable, c.servable) << c.width << " x " << c.bits;
        if (!c.servable) continue;
        EXPECT_EQ(s.RowStride, c.stride) << c.width << " x " << c.bits;
        EXPECT_EQ(s.LineBuffer, c.line) << c.width << " x " << c.bits;
    }
}

}  // namespace
}  // namespace quarl::test
