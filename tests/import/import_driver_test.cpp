// FilterCodeImport through the reference host: the three row loops, the
// rectangle arithmetic, progress, cancellation and truncated input.
#include <cstdlib>

#include "abi/error_codes.h"
#include "import/read_state.h"
#include "tests/import/import_support.h"

namespace quarl::test {
namespace {

class ImportTest : public HostTest {
protected:
    // Opens and imports `file` with the given rectangle and flags.
    int32_t ImportWith(std::vector<uint8_t> file, std::array<int32_t, 4> rect, uint32_t flags = 0) {
        host.SetSource(std::move(file));
        FLTCLIPDATA& r = host.Record();
        for (int i = 0; i < 4; ++i) r.SourceRect[i] = rect[i];
        r.Flags = flags;
        return host.Import();
    }
    std::vector<CallRecord> Rows() const {
        std::vector<CallRecord> rows;
        for (const auto& c : host.CallsOf(Callback::PutRow))
            if (!c.StartNotice) rows.push_back(c);
        return rows;
    }
    std::vector<int32_t> HostRowOrder() const {
        std::vector<int32_t> order;
        for (const auto& c : Rows()) order.push_back(c.Args[0]);
        return order;
    }
    std::vector<int32_t> Percents() const {
        std::vector<int32_t> out;
        for (const auto& c : Rows()) out.push_back(c.Args[5]);
        return out;
    }
};

constexpr std::array<int32_t, 4> Misses = {0, 0, -1, -1};  // no pixel in common: the whole image

// A 1-bit image whose scan line k is one bit string: byte 0 is k, byte i
// is k + 16 i.
std::vector<uint8_t> NumberedLines(uint16_t width, uint16_t height) {
    std::vector<uint8_t> data;
    const int b = (width + 7) / 8;
    for (int k = 0; k < height; ++k) {
        data.push_back(0x80);
        data.push_back(uint8_t(b));
        for (int i = 0; i < b; ++i) data.push_back(uint8_t(k + 16 * i));
    }
    return ImgFile({1, 8, 1, 1, 85, 85, width, height}, data);
}

// ---------------------------------------------------------------- whole image

struct WholeCase {
    const char* name;
    std::vector<uint8_t> file;
    int32_t bits;
    std::vector<const char*> rows;  // host row 0 first
};

std::vector<WholeCase> WholeCases() {
    return {
        {"1 bit, a replicated line",
         ImgFile({1, 8, 1, 1, 85, 85, 16, 3}, "80 02 12 34 00 00 FF 02 81 01"),
         1,
         {"FF 00 00 00", "FF 00 00 00", "12 34 00 00"}},
        {"4 planes",
         ImgFile({1, 9, 4, 1, 85, 85, 8, 2, 2}, "81 01 00 01 55 80 01 0F | 01 81 00 01 AA 80 01 F0"),
         4,
         {"75 75 64 64", "8A 8A 9B 9B"}},
        {"2 planes, grey", ImgFile({1, 9, 2, 1, 85, 85, 4, 1, 1}, "80 01 C0 80 01 A0"), 4, {"FA 50 00 00"}},
        {"8 planes, a replicated line",
         ImgFile({1, 9, 8, 1, 85, 85, 8, 3, 1},
                 "81 01 81 01 00 01 55 80 01 0F 01 81 | 00 00 FF 02 01 01 01 01 01 01 01 01"),
         8,
         {"FFx8", "FFx8", "5E 56 5E 56 5A 52 5A 52"}},
        {"24 planes",
         ImgFile({1, 8, 24, 1, 85, 85, 8, 1},
                 "81 01 81 01 81 01 81 01 81 01 81 01 00 01 33 80 01 0F 81 01 81 01 81 01 81 01 81 01"),
         24,
         {"AA A2 AA AA A2 AA AA AA AA AA AA AA AA A6 AA AA A6 AA AA AE AA AA AE AA"}},
        {"true colour",
         ImgFile({1, 9, 1, 3, 85, 85, 4, 2, 3}, "00 02 10 20 30 82 | 80 02 01 02 03 04 05 06 02"),
         24,
         {"01 02 03 04 05 06 00 00 00 00 00 00", "10 20 30 10 20 30 FF FF FF FF FF FF"}},
        {"width 9: plane rows of 2 bytes", ImgFile({1, 8, 1, 1, 85, 85, 9, 1}, "80 02 AB FF"), 1, {"AB FF 00 00"}},
    };
}

TEST_F(ImportTest, WholeImageOfEveryKind) {
    for (const auto& c : WholeCases()) {
        SCOPED_TRACE(c.name);
        Host h(BuiltFilter());
        h.SetSource(c.file);
        h.Record().SourceRect[2] = -1;
        ASSERT_EQ(h.Import(), 1) << ErrName(h.Record().ErrorCode);
        EXPECT_EQ(h.Record().ErrorCode, 0);
        EXPECT_EQ(h.Record().BitsPerPixel, c.bits);
        ASSERT_EQ(h.Rows.size(), c.rows.size());
        for (size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(HexString(h.Rows[i]), HexString(Hex(c.rows[i]))) << "host row " << i;
        EXPECT_TRUE(NoViolations(h));
        EXPECT_EQ(h.Close(), 1);
    }
}

TEST_F(ImportTest, WholeImageRowsComeTopFirstWithProgress) {
    ASSERT_EQ(ImportWith(NumberedLines(16, 10), {0, 0, 15, 9}), 1);
    EXPECT_EQ(HostRowOrder(), (std::vector<int32_t>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(Percents(), (std::vector<int32_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
    for (const auto& c : Rows()) {
        EXPECT_EQ(c.Args[3], 16) << "pixels";
        EXPECT_EQ(c.Args[4], 4) << "bytes per row";
    }
    EXPECT_EQ(host.Rows[9][0], 0) << "host row 9 is the first scan line";
    EXPECT_EQ(host.Rows[0][0], 9);
    EXPECT_TRUE(NoViolations(host));
}

TEST_F(ImportTest, StartNoticeComesFirstWithTheRecord) {
    host.Record().CallbackContext = reinterpret_cast<uintptr_t>(&host);
    ASSERT_EQ(ImportWith(NumberedLines(16, 3), Misses), 1);
    const auto calls = host.CallsOf(Callback::PutRow);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_TRUE(calls[0].StartNotice);
    EXPECT_TRUE(NoViolations(host));
}

TEST_F(ImportTest, ProgressOfThreeRows) {
    ASSERT_EQ(ImportWith(NumberedLines(8, 3), Misses), 1);
    EXPECT_EQ(Percents(), (std::vector<int32_t>{0, 33, 67}));
}

TEST_F(ImportTest, EmptyImageDeliversNoRow) {
    ASSERT_EQ(ImportWith(ImgFile({1, 8, 1, 1, 85, 85, 0, 3}, ""), Misses), 1);
    EXPECT_EQ(Rows().size(), 3u);
    for (const auto& c : Rows()) EXPECT_EQ(c.Args[4], 0) << "a row of no bytes";
    host.ClearLog();
    Host other(BuiltFilter());
    other.SetSource(ImgFile({1, 8, 1, 1, 85, 85, 16, 0}, ""));
    EXPECT_EQ(other.Import(), 1);
    EXPECT_EQ(other.CallsOf(Callback::PutRow).size(), 1u) << "the start notice only";
}

// ---------------------------------------------------------------- clipping

TEST_F(ImportTest, ClippedRowsOfAOneBitImage) {
    // Lines after scan line 4 are missing: they are never decoded.
    auto file = NumberedLines(10, 10);
    file.resize(16 + 5 * 4);
    ASSERT_EQ(ImportWith(file, {2, 3, 5, 4}), 1) << ErrName(host.Record().ErrorCode);
    EXPECT_EQ(HostRowOrder(), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(Percents(), (std::vector<int32_t>{0, 10})) << "progress counts against the image height";
    for (const auto& c : Rows()) {
        EXPECT_EQ(c.Args[3], 4);
        EXPECT_EQ(c.Args[4], 4);
    }
    // Pixels 2 to 5 of 3 (00000011) and 4 (00000100), moved to the top.
    EXPECT_EQ(HexString(host.Rows[1]), "00 00 00 00");
    EXPECT_EQ(HexString(host.Rows[0]), "10 00 00 00");
    EXPECT_TRUE(NoViolations(host));
}

TEST_F(ImportTest, ClippedRowsShiftBitsAcrossBytes) {
    // One line: 8 pixels of 1 bit, then clip columns 3 to 12 of a 16-wide row.
    ASSERT_EQ(ImportWith(ImgFile({1, 8, 1, 1, 85, 85, 16, 1}, "80 02 B5 C3"), {3, 0, 12, 0}), 1);
    // B5 C3 = 10110101 11000011; bits 3..12 = 1010111000
    EXPECT_EQ(HexString(host.Rows[0]), "AE 00 00 00");
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].Args[3], 10);
}

TEST_F(ImportTest, ClippedFourBitRowWithAnOddLeftEdge) {
    // Pixels 1..8 (the row 12 34 56 78); columns 1 to 4 are 2 3 4 5.
    ASSERT_EQ(ImportWith(ImgFile({1, 9, 4, 1, 85, 85, 8, 1, 2}, "80 04 01 1E 66 AA"), {1, 0, 4, 0}), 1);
    EXPECT_EQ(HexString(host.Rows[0]), "23 45 00 00");
    // Three pixels: the low nibble after the last one is 0.
    Host h(BuiltFilter());
    h.SetSource(ImgFile({1, 9, 4, 1, 85, 85, 8, 1, 2}, "80 04 01 1E 66 AA"));
    h.Record().SourceRect[0] = 3;
    h.Record().SourceRect[2] = 5;
    ASSERT_EQ(h.Import(), 1);
    EXPECT_EQ(HexString(h.Rows[0]), "45 60 00 00");
}

TEST_F(ImportTest, ClippedRowsOfEightAndTwentyFourBitsAtTheRightEdge) {
    // 8 planes, 8 pixels; columns 5 to 7: the row data starts inside the
    // full row and the host reads a full stride from there.
    ASSERT_EQ(ImportWith(ImgFile({1, 9, 8, 1, 85, 85, 8, 1, 1}, "81 01 81 01 00 01 55 80 01 0F 01 81"), {5, 0, 100, 0}),
              1);
    EXPECT_EQ(HexString(host.Rows[0]), "52 5A 52 00");
    EXPECT_TRUE(NoViolations(host));
    Host h(BuiltFilter());
    h.SetSource(ImgFile({1, 9, 1, 3, 85, 85, 3, 1, 3}, "80 03 01 02 03 04 05 06 07 08 09"));
    h.Record().SourceRect[0] = 2;
    h.Record().SourceRect[2] = 2;
    ASSERT_EQ(h.Import(), 1);
    EXPECT_EQ(HexString(h.Rows[0]), "07 08 09 00");
}

TEST_F(ImportTest, RectangleSelection) {
    // firstLine: the scan line of the first row handed over, -1 when the
    // rectangle does not start at column 0.
    struct Case {
        const char* name;
        std::array<int32_t, 4> rect;
        int32_t rows, width, firstLine;
    } cases[] = {
        {"the image exactly", {0, 0, 9, 9}, 10, 10, 0},
        {"outside the image", {20, 20, 30, 30}, 10, 10, 0},
        {"left of the image", {-30, 0, -20, 9}, 10, 10, 0},
        {"right before left", {5, 0, 4, 9}, 10, 10, 0},
        {"bottom above top", {0, 5, 9, 4}, 10, 10, 0},
        {"one row", {0, 5, 9, 5}, 1, 10, 5},
        {"larger than the image", {-5, -5, 100, 100}, 10, 10, 0},
        {"rows 2 to 4", {0, 2, 9, 4}, 3, 10, 2},
        {"bottom-right corner", {9, 9, 20, 20}, 1, 1, -1},
        {"ends of the range", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 10, 10, 0},
        // The image's size, displaced: the whole image at full size.
        {"the image's size, displaced", {3, 3, 12, 12}, 10, 10, 0},
        {"the image's size, far off", {-100, 50, -91, 59}, 10, 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host h(BuiltFilter());
        h.SetSource(NumberedLines(10, 10));
        for (int i = 0; i < 4; ++i) h.Record().SourceRect[i] = c.rect[i];
        ASSERT_EQ(h.Import(), 1);
        std::vector<CallRecord> rows;
        for (const auto& call : h.CallsOf(Callback::PutRow))
            if (!call.StartNotice) rows.push_back(call);
        ASSERT_EQ(int32_t(rows.size()), c.rows);
        for (size_t j = 0; j < rows.size(); ++j) {
            EXPECT_EQ(rows[j].Args[0], c.rows - 1 - int32_t(j)) << "host row";
            EXPECT_EQ(rows[j].Args[3], c.width) << "pixels";
            EXPECT_EQ(rows[j].Args[5], int32_t(j) * 10) << "percent";
        }
        if (c.firstLine >= 0) {
            EXPECT_EQ(h.Rows[size_t(c.rows - 1)][0], c.firstLine);
        }
        EXPECT_TRUE(NoViolations(h));
    }
}

// ---------------------------------------------------------------- resampling

// The first two bytes of the source row: identifies the scan line.
int32_t CopyHead(const void* source, void* destination, int32_t, int32_t, int16_t) {
    std::memcpy(destination, source, 2);
    return 1;
}

TEST_F(ImportTest, ResampledRowsPickTheirScanLines) {
    host.Record().ScaleRowProc = &CopyHead;
    ASSERT_EQ(ImportWith(NumberedLines(100, 100), {10, 10, 19, 14}, FlagResample40), 1);
    const FLTCLIPDATA& r = host.Record();
    EXPECT_EQ((std::array<int32_t, 4>{r.SourceRect[0], r.SourceRect[1], r.SourceRect[2], r.SourceRect[3]}),
              (std::array<int32_t, 4>{0, 0, 9, 4}));
    EXPECT_EQ(HostRowOrder(), (std::vector<int32_t>{4, 3, 2, 1, 0}));
    EXPECT_EQ(Percents(), (std::vector<int32_t>{0, 20, 40, 60, 80}));
    const int lines[] = {89, 69, 49, 29, 9};
    for (int row = 0; row < 5; ++row) EXPECT_EQ(host.Rows[size_t(row)][0], lines[row]) << "host row " << row;
    for (const auto& c : Rows()) {
        EXPECT_EQ(c.Args[3], 10);
        EXPECT_EQ(c.Args[4], 4);
    }
}

TEST_F(ImportTest, ResamplingRepeatsAndDropsLines) {
    struct Case {
        uint16_t height;
        int32_t rows;
        std::vector<int> lines;
    } cases[] = {
        {2, 4, {1, 1, 0, 0}},  // scan line of host row 0 first
        {4, 2, {2, 0}},       {1, 3, {0, 0, 0}}, {3, 3, {2, 1, 0}}, {5, 1, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + " lines to " + std::to_string(c.rows));
        Host h(BuiltFilter());
        h.Record().ScaleRowProc = &CopyHead;
        h.SetSource(NumberedLines(16, c.height));
        h.Record().Flags = FlagResample800;
        h.Record().SourceRect[0] = 7;  // any position; a size other than the image's
        h.Record().SourceRect[2] = 7 + 20;
        h.Record().SourceRect[3] = c.rows - 1;
        ASSERT_EQ(h.Import(), 1);
        ASSERT_EQ(h.Rows.size(), c.lines.size());
        for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(h.Rows[i][0], c.lines[i]) << "host row " << i;
        EXPECT_EQ(h.Record().SourceRect[2], 20);
        EXPECT_TRUE(NoViolations(h));
    }
}

TEST_F(ImportTest, ResamplingCallsTheHostScaler) {
    ASSERT_EQ(ImportWith(NumberedLines(16, 2), {0, 0, 31, 3}, FlagResample40), 1);
    const auto scales = host.CallsOf(Callback::ScaleRow);
    ASSERT_EQ(scales.size(), 2u);
    EXPECT_EQ(scales[0].Args[0], 16) << "source width";
    EXPECT_EQ(scales[0].Args[1], 32) << "destination width";
    EXPECT_EQ(scales[0].Args[2], 1) << "bits per pixel";
    EXPECT_EQ(Percents(), (std::vector<int32_t>{0, 25, 50, 75}));
    // Scan line 0 (00 10: pixel 11 set) stretched to 32 pixels by the host.
    EXPECT_EQ(HexString(host.Rows[3]), "00 00 03 00");
    EXPECT_TRUE(NoViolations(host));
}

TEST_F(ImportTest, ResamplingToTheImageSizeIsTheWholeImage) {
    ASSERT_EQ(ImportWith(NumberedLines(16, 4), {5, 6, 20, 9}, FlagResample800), 1);
    const FLTCLIPDATA& r = host.Record();
    EXPECT_EQ(r.SourceRect[0], 0);
    EXPECT_EQ(r.SourceRect[1], 0);
    EXPECT_EQ(r.SourceRect[2], 15);
    EXPECT_EQ(r.SourceRect[3], 3);
    EXPECT_EQ(host.CallsOf(Callback::ScaleRow).size(), 0u);
    EXPECT_EQ(HostRowOrder(), (std::vector<int32_t>{3, 2, 1, 0}));
}

TEST_F(ImportTest, ResamplingEveryDepthStaysInTheHostsRow) {
    for (const auto& c : WholeCases()) {
        SCOPED_TRACE(c.name);
        Host h(BuiltFilter());
        h.SetSource(c.file);
        h.Record().Flags = FlagResample40;
        h.Record().SourceRect[2] = 40;
        h.Record().SourceRect[3] = 4;
        ASSERT_EQ(h.Import(), 1);
        EXPECT_EQ(h.Rows.size(), 5u);
        EXPECT_TRUE(NoViolations(h));
    }
}

TEST_F(ImportTest, ResampledRectangleWithoutPixelsDeliversNothing) {
    for (std::array<int32_t, 4> rect : {std::array<int32_t, 4>{5, 0, 3, 9}, {0, 5, 9, 3}, {0, 0, -1, -1}}) {
        Host h(BuiltFilter());
        h.SetSource(NumberedLines(16, 4));
        h.Record().Flags = FlagResample40;
        for (int i = 0; i < 4; ++i) h.Record().SourceRect[i] = rect[i];
        EXPECT_EQ(h.Import(), 1);
        EXPECT_EQ(h.CallsOf(Callback::PutRow).size(), 1u) << "the start notice only";
        EXPECT_TRUE(NoViolations(h));
    }
}

// Declared: a resampled rectangle without pixels still has every scan line
// decoded, and a file cut short fails as it would with pixels to deliver;
// only ScaleRowProc and PutRowProc, which would get a width or row count of
// 0 or less, are not called (the one-line image to 0 rows included, whose
// line the resampling arithmetic would scale once).
TEST_F(ImportTest, ResampledRectangleWithoutPixelsDecodesEveryLine) {
    struct Case {
        const char* name;
        uint16_t height;
        std::array<int32_t, 4> rect;
    } cases[] = {
        {"width -1", 4, {5, 0, 3, 9}},
        {"row count -1", 4, {0, 5, 9, 3}},
        {"width and row count 0", 4, {0, 0, -1, -1}},
        {"one line to 0 rows", 1, {0, 0, 15, -1}},
    };
    for (const auto& c : cases) {
        for (bool cut : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (cut ? ", file cut short" : ""));
            auto file = NumberedLines(16, c.height);
            if (cut) file.pop_back();  // the last scan line's last byte
            Host h(BuiltFilter());
            h.SetSource(file);
            h.Record().Flags = FlagResample40;
            for (int i = 0; i < 4; ++i) h.Record().SourceRect[i] = c.rect[i];
            EXPECT_EQ(h.Import(), cut ? 0 : 1);
            EXPECT_EQ(h.Record().ErrorCode, cut ? ErrDecodeRead : 0);
            if (!cut) {
                // Each scan line is 80 02 and two bytes: the estimate of
                // FileSize - 18 is spent by all of them.
                EXPECT_EQ(ReadStateOf(&h.Record())->RemainingBytes, -2) << "every scan line decoded";
            }
            EXPECT_EQ(h.CallsOf(Callback::PutRow).size(), 1u) << "the start notice only";
            EXPECT_EQ(h.CallsOf(Callback::ScaleRow).size(), 0u);
            EXPECT_TRUE(NoViolations(h));
        }
    }
}

// Sizes from the host that no block can serve fail before the start
// notice; none wraps around to a small block.
TEST_F(ImportTest, ResampledSizesBeyondABlockAreNoMemory) {
    struct Case {
        std::array<int32_t, 4> rect;
    } cases[] = {
        {{0, 0, 1 << 30, 0}},           {{-(1 << 30), 0, 1 << 30, 0}},
        {{INT32_MIN, 0, INT32_MAX, 0}}, {{0, INT32_MIN, 10, INT32_MAX}},
        {{0, 0, INT32_MAX, 0}},
    };
    for (const auto& c : cases) {
        Host h(BuiltFilter());
        h.SetSource(NumberedLines(16, 4));
        h.Record().Flags = FlagResample40;
        for (int i = 0; i < 4; ++i) h.Record().SourceRect[i] = c.rect[i];
        EXPECT_EQ(h.Import(), 0) << c.rect[0] << " " << c.rect[2];
        EXPECT_EQ(h.Record().ErrorCode, ErrNoMemory);
        EXPECT_EQ(h.CallsOf(Callback::PutRow).size(), 0u);
        EXPECT_EQ(h.CallsOf(Callback::ScaleRow).size(), 0u);
    }
}

TEST_F(ImportTest, WideResampledRowFitsItsBlock) {
    // A 24-bit row 20000 pixels wide, from a 4-pixel image.
    ASSERT_EQ(ImportWith(ImgFile({1, 9, 1, 3, 85, 85, 4, 1, 3}, "84"), {0, 0, 19999, 0}, FlagResample40), 1);
    ASSERT_EQ(host.Rows.size(), 1u);
    EXPECT_EQ(host.Rows[0].size(), 60000u);
    EXPECT_EQ(host.Rows[0][59999], 0xFF);
    EXPECT_TRUE(NoViolations(host));
}

// ---------------------------------------------------------------- a host that writes into its rows

// ScaleRowProc of a host that resamples by nearest neighbour and then writes
// into the first source row it is handed: byte 0 inverted.
int32_t scaleCalls = 0;
int32_t ScaleThenInvertTheFirstSource(const void* source, void* destination, int32_t sourceWidth, int32_t width,
                                      int16_t bits) {
    ScaleRowNearest(static_cast<const uint8_t*>(source), static_cast<uint8_t*>(destination), sourceWidth, width, bits);
    if (scaleCalls++ == 0) static_cast<uint8_t*>(const_cast<void*>(source))[0] ^= 0xFF;
    return 1;
}

// A host that writes into the row buffer it was handed (PutRowProc's row,
// ScaleRowProc's source) does not find its change again in the row a
// vertical replication record repeats next: that row is the line's row as
// decoded, at every depth and on every path. (The format's rule hands the
// buffer over again as the host left it for 1 bit and the true-colour
// layout, and builds it again from the planes otherwise.)
// tests/import/writing_host_test.cpp drives such hosts over whole files.
TEST_F(ImportTest, HostChangesToItsRowBufferDoNotShowInTheNextReplicatedRow) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;  // 8 x 3: scan line 0 twice, then another line
    } cases[] = {
        {"1 bit", ImgFile({1, 8, 1, 1, 85, 85, 8, 3}, "00 00 FF 02 80 01 3C | 80 01 0F")},
        {"4 planes", ImgFile({1, 8, 4, 1, 85, 85, 8, 3}, "00 00 FF 02 80 04 3C 0F 55 81 | 80 04 01 02 03 04")},
        {"2 planes, grey", ImgFile({1, 9, 2, 1, 85, 85, 8, 3, 1}, "00 00 FF 02 80 02 3C 0F | 80 02 01 02")},
        {"8 planes", ImgFile({1, 9, 8, 1, 85, 85, 8, 3, 1}, "00 00 FF 02 80 08 3C 0F 55 81 11 22 33 44 | 81 08")},
        {"5 planes", ImgFile({1, 9, 5, 1, 85, 85, 8, 3, 1}, "00 00 FF 02 80 05 3C 0F 55 81 11 | 05")},
        {"24 planes",
         ImgFile({1, 8, 24, 1, 85, 85, 8, 3},
                 "00 00 FF 02 80 18 3C 0F 55 81 11 22 33 44 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 | 18")},
        {"true colour",
         ImgFile({1, 9, 1, 3, 85, 85, 8, 3, 3},
                 "00 00 FF 02 80 08 01 02 03 01 02 03 01 02 03 01 02 03 01 02 03 01 02 03 01 02 03 01 02 03 | 88")},
    };
    enum class Path { Whole, Clipped, Resampled };
    for (const auto& c : cases) {
        for (Path path : {Path::Whole, Path::Clipped, Path::Resampled}) {
            SCOPED_TRACE(std::string(c.name) + (path == Path::Whole     ? ", whole"
                                                : path == Path::Clipped ? ", clipped"
                                                                        : ", resampled"));
            Host h(BuiltFilter());
            h.SetSource(c.file);
            FLTCLIPDATA& r = h.Record();
            bool marked = false;
            int32_t rowsPerLine = 1;
            switch (path) {
            case Path::Whole:
            case Path::Clipped:
                // All columns, or 0 to 6: the handed row starts at the
                // line's first byte.
                r.SourceRect[2] = path == Path::Clipped ? 6 : -1;
                r.SourceRect[3] = path == Path::Clipped ? 2 : -1;
                h.OnRow = [&](int32_t, const uint8_t* row, int32_t) {
                    if (!marked) const_cast<uint8_t*>(row)[0] ^= 0xFF;
                    marked = true;
                };
                break;
            case Path::Resampled:
                // Every line twice, each scaled once.
                scaleCalls = 0;
                r.ScaleRowProc = &ScaleThenInvertTheFirstSource;
                r.Flags = FlagResample40;
                r.SourceRect[2] = 7;
                r.SourceRect[3] = 5;
                rowsPerLine = 2;
                break;
            }
            ASSERT_EQ(h.Import(), 1) << ErrName(r.ErrorCode);
            const size_t rows = h.Rows.size();
            ASSERT_EQ(rows, size_t(3 * rowsPerLine));
            // Host row `rows - 1` is scan line 0's first row; scan line 1,
            // its repeat, is the same row again, whatever the host changed.
            const std::vector<uint8_t>& first = h.Rows[rows - 1];
            std::vector<uint8_t> changed = first;
            changed[0] ^= 0xFF;
            for (int32_t i = 1; i < rowsPerLine; ++i)
                EXPECT_EQ(HexString(h.Rows[rows - 1 - size_t(i)]), HexString(first)) << "scan line 0 again";
            EXPECT_EQ(HexString(h.Rows[rows - 1 - size_t(rowsPerLine)]), HexString(first))
                << "the row scan line 0's replication record repeats";
            // The next line is decoded and its row built afresh.
            EXPECT_NE(h.Rows[0], first);
            EXPECT_NE(h.Rows[0], changed);
            EXPECT_TRUE(NoViolations(h));
        }
    }
}

// ---------------------------------------------------------------- refusals

TEST_F(ImportTest, RefusedStartNotice) {
    for (bool aborted : {false, true}) {
        Host h(BuiltFilter());
        h.SetSource(NumberedLines(16, 4));
        h.Record().SourceRect[2] = -1;
        ASSERT_EQ(h.Open(), 1);
        const int64_t reads = h.CallCount(Callback::Read);
        h.Refuse = {Callback::PutRow, 0, aborted};
        EXPECT_EQ(h.Import(), 0);
        EXPECT_EQ(h.Record().ErrorCode, aborted ? ErrAborted : ErrCallbackFailed);
        EXPECT_EQ(h.CallsOf(Callback::PutRow).size(), 1u);
        EXPECT_EQ(h.CallCount(Callback::Read), reads);
        EXPECT_EQ(h.Close(), 1);
    }
}

TEST_F(ImportTest, CancelAtTheStartNotice) {
    host.CancelRequested = true;
    EXPECT_EQ(ImportWith(NumberedLines(16, 4), Misses), 0);
    EXPECT_EQ(host.Record().ErrorCode, ErrAborted);
    EXPECT_TRUE(Rows().empty());
}

TEST_F(ImportTest, RefusedRowInEveryLoop) {
    struct Case {
        const char* name;
        std::array<int32_t, 4> rect;
        uint32_t flags;
    } cases[] = {
        {"whole", Misses, 0},
        {"clipped", {0, 1, 15, 8}, 0},
        {"resampled", {0, 0, 15, 5}, FlagResample40},
    };
    for (const auto& c : cases) {
        for (bool aborted : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (aborted ? " aborted" : ""));
            Host h(BuiltFilter());
            h.SetSource(NumberedLines(16, 10));
            for (int i = 0; i < 4; ++i) h.Record().SourceRect[i] = c.rect[i];
            h.Record().Flags = c.flags;
            h.Refuse = {Callback::PutRow, 3, aborted};  // the third row
            EXPECT_EQ(h.Import(), 0);
            EXPECT_EQ(h.Record().ErrorCode, aborted ? ErrAborted : ErrCallbackFailed);
            EXPECT_EQ(h.CallsOf(Callback::PutRow).size(), 4u) << "nothing after the refusal";
            EXPECT_TRUE(NoViolations(h));
        }
    }
}

// ---------------------------------------------------------------- truncated input

TEST_F(ImportTest, InputEndingWhileDataIsStillExpected) {
    // Two ignored 00 00 x sequences leave the estimate 4 above what the file
    // holds: the failure at scan line 1 passes, the rows repeat what the row
    // buffer held, and the import succeeds.
    ASSERT_EQ(ImportWith(ImgFile({1, 9, 1, 1, 85, 85, 16, 4, 0}, "00 00 7E 00 00 7E 80 02 12 34 81"), Misses), 1);
    EXPECT_EQ(host.Record().ErrorCode, 0);
    EXPECT_EQ(host.Rows.size(), 4u);
    EXPECT_EQ(HexString(host.Rows[3]), "12 34 00 00");
    for (int row = 2; row >= 0; --row) EXPECT_EQ(HexString(host.Rows[size_t(row)]), "FF 34 00 00") << row;
    EXPECT_TRUE(NoViolations(host));
}

// The one place where a host's writes come back: a scan line whose decoding
// fails while data is still expected hands RowBuffer over as it stands,
// with what the host made of the row before (the padding still 0). Here the
// host inverts every row it gets.
TEST_F(ImportTest, InputEndingWhileDataIsStillExpectedHandsTheRowOverAsTheHostLeftIt) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<const char*> rows;  // host row 0 first
    } cases[] = {
        {"1 bit", ImgFile({1, 8, 1, 1, 85, 85, 16, 3}, "80 02 12 34"), {"12 34 00 00", "ED CB 00 00", "12 34 00 00"}},
        {"8 planes",
         ImgFile({1, 9, 8, 1, 85, 85, 8, 3, 1}, "81 01 81 01 00 01 55 80 01 0F 01 81"),
         {"5E 56 5E 56 5A 52 5A 52", "A1 A9 A1 A9 A5 AD A5 AD", "5E 56 5E 56 5A 52 5A 52"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host h(BuiltFilter());
        h.SetSource(c.file);
        h.Record().FileSize = 1000;
        h.Record().SourceRect[2] = -1;
        h.OnRow = [](int32_t, const uint8_t* row, int32_t bytes) {
            for (int32_t i = 0; i < bytes; ++i) const_cast<uint8_t*>(row)[i] ^= 0xFF;
        };
        ASSERT_EQ(h.Import(), 1) << ErrName(h.Record().ErrorCode);
        ASSERT_EQ(h.Rows.size(), c.rows.size());
        for (size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(HexString(h.Rows[i]), HexString(Hex(c.rows[i]))) << "host row " << i;
    }
}

// The file ends inside the pattern of a pattern run that passes the line's
// end, while data is still expected: the failing line and every line after
// it repeat the row as it stood, with no pattern byte of the run in them.
TEST_F(ImportTest, InputEndingInsideAPatternRunRepeatsTheRow) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<const char*> rows;  // host row 0 first
    } cases[] = {
        {"4 planes",
         ImgFile({1, 8, 4, 1, 85, 85, 8, 3}, "81 81 81 81 | 01 00 09"),
         {"FF FF FF FF", "FF FF FF FF", "FF FF FF FF"}},
        {"8 planes, part of a two-byte pattern",
         ImgFile({1, 9, 8, 2, 85, 85, 8, 3, 1}, "08 | 00 0A AA"),
         {"FFx8", "FFx8", "FFx8"}},
        {"true colour",
         ImgFile({1, 9, 1, 3, 85, 85, 2, 3, 3}, "80 02 01 02 03 04 05 06 | 81 00 05 AA"),
         {"FF FF FF 04 05 06 00 00", "FF FF FF 04 05 06 00 00", "01 02 03 04 05 06 00 00"}},
        {"1 bit",
         ImgFile({1, 8, 1, 1, 85, 85, 16, 3}, "80 02 12 34 | 81 00 09"),
         {"FF 34 00 00", "FF 34 00 00", "12 34 00 00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host h(BuiltFilter());
        h.SetSource(c.file);
        h.Record().FileSize = 1000;  // the estimate stays positive
        h.Record().SourceRect[2] = -1;
        ASSERT_EQ(h.Import(), 1) << ErrName(h.Record().ErrorCode);
        EXPECT_EQ(h.Record().ErrorCode, 0);
        ASSERT_EQ(h.Rows.size(), c.rows.size());
        for (size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(HexString(h.Rows[i]), HexString(Hex(c.rows[i]))) << "host row " << i;
        EXPECT_TRUE(NoViolations(h));
    }
}

TEST_F(ImportTest, InputEndingWhenNoDataIsExpected) {
    ASSERT_EQ(ImportWith(ImgFile({1, 9, 1, 1, 85, 85, 16, 4, 0}, "80 02 12 34"), Misses), 0);
    EXPECT_EQ(host.Record().ErrorCode, ErrDecodeRead);
    EXPECT_EQ(HostRowOrder(), (std::vector<int32_t>{3}));
}

TEST_F(ImportTest, HostSizeAboveTheFileKeepsTheImportGoing) {
    host.SetSource(ImgFile({1, 8, 1, 1, 85, 85, 16, 3}, "80 02 12 34"));
    host.Record().FileSize = 1000;
    host.Record().SourceRect[2] = -1;
    ASSERT_EQ(host.Import(), 1);
    EXPECT_EQ(host.Rows.size(), 3u);
    for (const auto& row : host.Rows) EXPECT_EQ(HexString(row), "12 34 00 00");
}

TEST_F(ImportTest, FileOfJustAHeader) {
    host.SetSource(ImgFile({1, 8, 1, 1, 85, 85, 16, 3}, ""));
    ASSERT_EQ(host.Open(), 1);
    EXPECT_EQ(ReadStateOf(&host.Record())->RemainingBytes, -2);
    host.Record().SourceRect[2] = -1;
    EXPECT_EQ(host.Import(), 0);
    EXPECT_EQ(host.Record().ErrorCode, ErrDecodeRead);
    EXPECT_TRUE(Rows().empty());
}

TEST_F(ImportTest, FailedPatternBufferEndsTheImportWhateverIsLeft) {
    host.SetSource(ImgFile({1, 8, 1, 1, 85, 85, 16, 3}, "00 02 55 00 02 AA 00 02 0F"));
    host.Record().FileSize = 1000;  // data would still be expected
    host.Record().SourceRect[2] = -1;
    ASSERT_EQ(host.Open(), 1);
    FailAllocationAt(1);  // the buffer block, then the pattern buffer
    EXPECT_EQ(host.Import(), 0);
    FailAllocationAt(-1);
    EXPECT_EQ(host.Record().ErrorCode, ErrNoMemory);
    EXPECT_TRUE(Rows().empty());
}

TEST_F(ImportTest, FailedBufferBlock) {
    host.SetSource(NumberedLines(16, 3));
    ASSERT_EQ(host.Open(), 1);
    FailAllocationAt(0);
    EXPECT_EQ(host.Import(), 0);
    FailAllocationAt(-1);
    EXPECT_EQ(host.Record().ErrorCode, ErrNoMemory);
    EXPECT_TRUE(host.CallsOf(Callback::PutRow).empty());
}

}  // namespace
}  // namespace quarl::test
