// FilterCodeOpen through the reference host: the header check, the depth,
// the default palette, the image description and the session's life.
#include <cstdlib>

#include "abi/error_codes.h"
#include "format/palettes.h"
#include "import/read_state.h"
#include "tests/import/import_support.h"

namespace quarl::test {
namespace {

class OpenTest : public HostTest {};

std::vector<Colour> Table(const Palette16& table) { return {table.begin(), table.end()}; }
std::vector<Colour> GreyRamp256() {
    std::vector<Colour> out;
    for (int i = 0; i < 256; ++i) out.push_back(GreyRamp256Entry(i));
    return out;
}
std::vector<Colour> Mono() { return {Monochrome.begin(), Monochrome.end()}; }

// One header and what Open must make of it. The palette stays empty for 24 bits and for rejected
// files.
struct HeaderCase {
    const char* name;
    std::vector<uint8_t> file;
    int32_t bits;  // 0: rejected with ErrBadFormat
    std::vector<Colour> palette;
};

// The listed words are, in order, version, header length in words, planes, pattern length, two
// pixel size words, width, height and, with nine words, ColourMode. Accepted rows all use 16 x 2,
// because the test compares with those fixed numbers. True colour from one plane needs nine words,
// pattern length 3 and ColourMode 3 together; the rows around it drop one condition each and must
// fall back to 1 bit. In the row for bytes 16-17, the 3 is already scan-line data, since eight
// words end at byte 16.
std::vector<HeaderCase> HeaderCases() {
    const char* data = "80 00";
    return {
        {"eight words, one plane", ImgFile({1, 8, 1, 1, 85, 85, 16, 2}, data), 1, Mono()},
        {"eight words whose bytes 16-17 hold 3", ImgFile({1, 8, 1, 3, 85, 85, 16, 2}, "00 03 00 00"), 1, Mono()},
        {"nine words, true colour", ImgFile({1, 9, 1, 3, 85, 85, 16, 2, 3}, data), 24, {}},
        {"nine words, one plane, P 3, ColourMode 2", ImgFile({1, 9, 1, 3, 85, 85, 16, 2, 2}, data), 1, Mono()},
        {"nine words, one plane, P 1, ColourMode 3", ImgFile({1, 9, 1, 1, 85, 85, 16, 2, 3}, data), 1, Mono()},
        {"two planes, eight words", ImgFile({1, 8, 2, 1, 85, 85, 16, 2}, data), 4, Table(EightWordColours)},
        {"three planes, ColourMode 1", ImgFile({1, 9, 3, 1, 85, 85, 16, 2, 1}, data), 4, Table(GreyRamp16)},
        {"four planes, eight words", ImgFile({1, 8, 4, 1, 85, 85, 16, 2}, data), 4, Table(EightWordColours)},
        {"four planes, ColourMode 0", ImgFile({1, 9, 4, 1, 85, 85, 16, 2, 0}, data), 4, Table(StandardColours)},
        {"four planes, ColourMode 1", ImgFile({1, 9, 4, 1, 85, 85, 16, 2, 1}, data), 4, Table(GreyRamp16)},
        {"four planes, ColourMode 2", ImgFile({1, 9, 4, 1, 85, 85, 16, 2, 2}, data), 4, Table(StandardColours)},
        {"four planes, ColourMode 3", ImgFile({1, 9, 4, 1, 85, 85, 16, 2, 3}, data), 4, Table(StandardColours)},
        {"five planes", ImgFile({1, 8, 5, 1, 85, 85, 16, 2}, data), 8, GreyRamp256()},
        {"eight planes, ColourMode 3", ImgFile({1, 9, 8, 1, 85, 85, 16, 2, 3}, data), 8, GreyRamp256()},
        {"eight planes, ColourMode 1", ImgFile({1, 9, 8, 1, 85, 85, 16, 2, 1}, data), 8, GreyRamp256()},
        {"24 planes", ImgFile({1, 8, 24, 1, 85, 85, 16, 2}, data), 24, {}},
        {"pixel size words 0", ImgFile({1, 8, 1, 1, 0, 0, 16, 2}, data), 1, Mono()},
        // rejected
        {"version 2", ImgFile({2, 8, 1, 1, 85, 85, 16, 2}, data), 0, {}},
        {"version 0", ImgFile({0, 8, 1, 1, 85, 85, 16, 2}, data), 0, {}},
        {"header length 10", ImgFile({1, 10, 1, 1, 85, 85, 16, 2, 0, 0}, data), 0, {}},
        {"header length 7", ImgFile({1, 7, 1, 1, 85, 85, 16, 2}, data), 0, {}},
        {"ColourMode 4", ImgFile({1, 9, 4, 1, 85, 85, 16, 2, 4}, data), 0, {}},
        {"ColourMode 32768", ImgFile({1, 9, 4, 1, 85, 85, 16, 2, 32768}, data), 0, {}},
        {"ColourMode 65535", ImgFile({1, 9, 1, 3, 85, 85, 16, 2, 65535}, data), 0, {}},
        {"no planes", ImgFile({1, 8, 0, 1, 85, 85, 16, 2}, data), 0, {}},
        {"nine planes", ImgFile({1, 8, 9, 1, 85, 85, 16, 2}, data), 0, {}},
        {"23 planes", ImgFile({1, 8, 23, 1, 85, 85, 16, 2}, data), 0, {}},
        {"25 planes", ImgFile({1, 8, 25, 1, 85, 85, 16, 2}, data), 0, {}},
        {"empty file", {}, 0, {}},
        {"half a header of zeros", Hex("00x8"), 0, {}},
    };
}

// Takes each header through open and close on a host of its own, so no state carries over from one
// row to the next. Close must answer 1 and clear both pointers after a rejected header as well.
TEST_F(OpenTest, HeaderAcceptanceDepthAndPalette) {
    for (const auto& c : HeaderCases()) {
        SCOPED_TRACE(c.name);
        Host h(BuiltFilter());
        h.SetSource(c.file);
        const int32_t opened = h.Open();
        const FLTCLIPDATA& r = h.Record();
        if (c.bits == 0) {
            EXPECT_EQ(opened, 0);
            // The empty and the half-length file run out of data too, yet the failed header check
            // decides the code: ErrBadFormat, not ErrRead.
            EXPECT_EQ(r.ErrorCode, ErrBadFormat) << ErrName(r.ErrorCode);
            EXPECT_EQ(r.Palette, nullptr);
            EXPECT_NE(r.FilterData, nullptr) << "the state stays until close";
        } else {
            ASSERT_EQ(opened, 1) << ErrName(r.ErrorCode);
            EXPECT_EQ(r.ErrorCode, 0);
            EXPECT_EQ(r.BitsPerPixel, c.bits);
            EXPECT_EQ(r.SourceBitsPerPixel, c.bits);
            // Depths 1, 4 and 8 give 2, 16 and 256 entries, even when the file has fewer planes:
            // five planes open as 8 bits with the full 256.
            EXPECT_EQ(r.PaletteCount, c.bits == 24 ? 0 : 1 << c.bits);
            EXPECT_EQ(h.RecordPalette(), c.palette);
            EXPECT_EQ(r.Width, 16);
            EXPECT_EQ(r.Height, 2);
            // The same resolution is expected of the row whose pixel size words are 0, so it must
            // not depend on those words being 85.
            EXPECT_EQ(r.XResolution, 2834645);
            EXPECT_EQ(r.YResolution, 2834645);
        }
        EXPECT_EQ(h.Close(), 1);
        EXPECT_EQ(r.FilterData, nullptr);
        EXPECT_EQ(r.Palette, nullptr);
    }
}

TEST_F(OpenTest, DescribesTheImage) {
    FLTCLIPDATA& r = host.Record();
    // A value other than the expected 0, so that the check below proves Open writes the field.
    r.DescWord204 = 99;
    // Read as signed 16-bit words, these sizes would come out as -1 and -25536. With no data after
    // the nine words the file is 18 bytes long, which makes the estimate 0.
    host.SetSource(ImgFile({1, 9, 4, 1, 85, 85, 65535, 40000, 2}, ""));
    ASSERT_EQ(host.Open(), 1);
    EXPECT_EQ(r.Width, 65535) << "words 7 and 8 are unsigned";
    EXPECT_EQ(r.Height, 40000);
    EXPECT_EQ(r.DescWord12, 1);
    EXPECT_EQ(r.DescWord16, 1);
    EXPECT_EQ(r.DescWord52, 1);
    EXPECT_EQ(r.DescWord200, 1);
    EXPECT_EQ(r.DescWord204, 0);
    EXPECT_EQ(host.CompressionType(), "GEM IMG run-length");
    const ImgReadState* s = ReadStateOf(&r);
    EXPECT_EQ(s->HeaderLength, 9);
    EXPECT_EQ(s->ColourMode, 2);
    EXPECT_EQ(s->Planes, 4);
    EXPECT_EQ(s->PatternLength, 1);
    EXPECT_EQ(s->TopDownRows, 0);
    EXPECT_EQ(s->RemainingBytes, 0) << "FileSize - 18";
    EXPECT_EQ(s->Reader->Position, 18) << "the reader stands after the header";
    EXPECT_EQ(host.Close(), 1);
    EXPECT_EQ(r.GetCompressionType(), nullptr);
}

// An eight-word header takes 16 bytes, so the file has 116 and the estimate is 116 - 18 = 98,
// although 100 bytes of data follow. The reader's own position is exact at 16.
TEST_F(OpenTest, RemainingBytesStartAtFileSizeLess18ForEveryHeader) {
    host.SetSource(ImgFile({1, 8, 1, 1, 85, 85, 16, 2}, "00x100"));
    ASSERT_EQ(host.Open(), 1);
    EXPECT_EQ(ReadStateOf(&host.Record())->RemainingBytes, 98);
    EXPECT_EQ(ReadStateOf(&host.Record())->Reader->Position, 16);
}

// The estimate starts at FileSize - 18 taken in 32 bits, so it wraps for a
// FileSize of 2^31 + 18 and more. It decides what a file cut short does:
// here one scan line of four is there. While the estimate is positive the
// missing lines are passed over and repeat the last row; a negative one
// ends the import at the first missing line. The decoder lowers it in 32
// bits too: from INT32_MIN the line's 4 bytes wrap it to INT32_MAX - 3,
// and the missing lines pass.
TEST(OpenEstimate, FileSizeLess18In32Bits) {
    // The file is the same 20 bytes in each case; only the claimed size differs. The one line
    // present lowers the estimate by 4, and the sign after that decides: 22 becomes 18 and the
    // import passes, 0 becomes -4 and it fails. INT32_MIN + 3 still wraps to INT32_MAX and passes,
    // while INT32_MIN + 4 lands on INT32_MIN, is negative and fails.
    struct Case {
        uint32_t fileSize;
        int32_t remaining;
        int32_t imported;
        int32_t code;
        size_t rows;
    } cases[] = {
        {0, -18, 0, ErrDecodeRead, 1},
        {16, -2, 0, ErrDecodeRead, 1},
        {18, 0, 0, ErrDecodeRead, 1},
        {40, 22, 1, 0, 4},
        {0x80000011u, INT32_MAX, 1, 0, 4},
        {0x80000012u, INT32_MIN, 1, 0, 4},
        {0x80000015u, INT32_MIN + 3, 1, 0, 4},
        {0x80000016u, INT32_MIN + 4, 0, ErrDecodeRead, 1},
        {0xFFFFFFFFu, -19, 0, ErrDecodeRead, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("FileSize " + std::to_string(c.fileSize));
        Host host(BuiltFilter());
        host.SetSource(ImgFile({1, 8, 1, 1, 85, 85, 16, 4}, "80 02 12 34"));
        // Must be in place before Open, which derives the estimate from it.
        host.Record().FileSize = c.fileSize;
        ASSERT_EQ(host.Open(), 1);
        EXPECT_EQ(ReadStateOf(&host.Record())->RemainingBytes, c.remaining);
        // With -1 here the import covers the whole picture, so the passing cases hand over all
        // four rows.
        host.Record().SourceRect[2] = -1;
        EXPECT_EQ(host.Import(), c.imported);
        EXPECT_EQ(host.Record().ErrorCode, c.code) << ErrName(host.Record().ErrorCode);
        EXPECT_EQ(host.CallsOf(Callback::PutRow).size(), 1 + c.rows) << "start notice and rows";
        EXPECT_TRUE(NoViolations(host));
    }
}

TEST_F(OpenTest, TwentyFourBitsLeaveThePaletteAlone) {
    FLTCLIPDATA& r = host.Record();
    // A heap block, not a local array, because Close releases it; the test must not free it again.
    auto* hostBlock = static_cast<Colour*>(std::malloc(6));
    r.Palette = hostBlock;
    r.PaletteCount = 2;
    host.SetSource(ImgFile({1, 8, 24, 1, 85, 85, 16, 2}, ""));
    ASSERT_EQ(host.Open(), 1);
    EXPECT_EQ(r.PaletteCount, 0);
    EXPECT_EQ(r.Palette, hostBlock);
    EXPECT_EQ(host.Close(), 1);  // releases whatever Palette holds
    EXPECT_EQ(r.Palette, nullptr);
}

// The ten bytes hold five words, so width and height are missing and read as 0. Open answers 1 and
// still leaves ErrRead in the record: a caller that looks at the code alone would take this for a
// failed open.
TEST_F(OpenTest, FileEndingInsideTheHeaderKeepsErrRead) {
    // Words 6 to 8 read as zeros: the check passes, the read failure stays.
    host.SetSource(Hex("00 01 00 08 00 01 00 01 00 55"));
    ASSERT_EQ(host.Open(), 1);
    EXPECT_EQ(host.Record().ErrorCode, ErrRead);
    EXPECT_EQ(host.Record().Width, 0);
    host.Record().SourceRect[2] = -1;
    EXPECT_EQ(host.Import(), 1) << "an image of no pixels needs no data";
}

// The file is 16 pixels wide at 1 bit, so the 6000 can come only from what the host left in the
// record: 1000 x 24 bits is a stride of 3000. The reader is created before the header replaces
// those values.
TEST_F(OpenTest, ReaderCapacityFromTheHostsValues) {
    FLTCLIPDATA& r = host.Record();
    r.Width = 1000;
    r.BitsPerPixel = 24;
    host.SetSource(ImgFile({1, 8, 1, 1, 85, 85, 16, 2}, "80 00"));
    ASSERT_EQ(host.Open(), 1);
    const auto reads = host.CallsOf(Callback::Read);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads[0].Args[0], 6000) << "two strides of 3000";
    const auto seeks = host.CallsOf(Callback::Seek);
    ASSERT_FALSE(seeks.empty());
    EXPECT_EQ(seeks[0].Args[0], 0);
    EXPECT_EQ(seeks[0].Args[1], 0) << "from the start of the file";
}

// A host whose default Width is -1 opens files at every depth it may leave
// in BitsPerPixel: the stride of -1 pixel rounds to 0 and the reader gets
// its 2048 bytes. A stride of -4 bytes or less cannot be a buffer.
TEST(OpenReader, HostDefaultWidthOfMinusOne) {
    // The last two cases stand on either side of the limit: -19 x 2 is -38 bits and still opens,
    // -13 x 3 is -39 bits and is refused.
    struct Case {
        int32_t width, bits, opened;
    } cases[] = {
        {-1, 1, 1}, {-1, 8, 1}, {-1, 16, 1}, {-1, 24, 1}, {-1, 32, 1}, {-19, 2, 1}, {-13, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.bits));
        Host h(BuiltFilter());
        h.Record().Width = c.width;
        h.Record().BitsPerPixel = c.bits;
        h.SetSource(ImgFile({1, 8, 1, 1, 85, 85, 16, 1}, "80 02 12 34"));
        ASSERT_EQ(h.Open(), c.opened);
        // The refusal comes before the first read, so there is no read size to check and nothing
        // to import.
        if (c.opened == 0) {
            EXPECT_EQ(h.Record().ErrorCode, ErrNoMemory);
            EXPECT_EQ(h.CallCount(Callback::Read), 0);
            continue;
        }
        EXPECT_EQ(h.CallsOf(Callback::Read).at(0).Args[0], 2048);
        h.Record().SourceRect[2] = -1;
        ASSERT_EQ(h.Import(), 1);
        EXPECT_EQ(HexString(h.Rows.at(0)), "12 34 00 00");
    }
}

TEST_F(OpenTest, SecondOpenReadsNothing) {
    host.SetSource(ImgFile({1, 9, 4, 1, 85, 85, 16, 2, 1}, "80 00"));
    ASSERT_EQ(host.Open(), 1);
    host.ClearLog();
    FLTCLIPDATA& r = host.Record();
    // Differs from the file's 16, so a second open that described the image again would show.
    r.Width = 3;
    EXPECT_EQ(host.Open(), 1);
    EXPECT_TRUE(host.Calls.empty());
    EXPECT_EQ(r.Width, 3) << "the description is not rewritten";
}

// A session whose open failed has no usable header: a second open and an
// import fail again with the same code instead of decoding from it (the
// format's rule would have the second open answer 1, since a session is
// there).
TEST_F(OpenTest, FailedOpenStaysFailed) {
    host.SetSource(ImgFile({2, 8, 1, 1, 85, 85, 16, 2}, "80 00"));
    EXPECT_EQ(host.Open(), 0);
    host.ClearLog();
    // Cleared before each further call, so the code seen afterwards was set by that call and is
    // not left over from the first open. The empty call log then shows that neither of them went
    // back to the file.
    host.Record().ErrorCode = 0;
    EXPECT_EQ(host.Open(), 0);
    EXPECT_EQ(host.Record().ErrorCode, ErrBadFormat);
    host.Record().ErrorCode = 0;
    EXPECT_EQ(host.Import(), 0);
    EXPECT_EQ(host.Record().ErrorCode, ErrBadFormat);
    EXPECT_TRUE(host.Calls.empty());
    EXPECT_EQ(host.Close(), 1);
    EXPECT_EQ(host.Record().FilterData, nullptr);
}

TEST_F(OpenTest, ImportOpensWhenNoSessionIsOpen) {
    host.SetSource(ImgFile({1, 8, 1, 1, 85, 85, 16, 1}, "80 02 12 34"));
    host.Record().SourceRect[2] = -1;
    ASSERT_EQ(host.Import(), 1);
    EXPECT_NE(host.Record().FilterData, nullptr);
    EXPECT_EQ(HexString(host.Rows[0]), "12 34 00 00");
    EXPECT_EQ(host.CompressionType(), "GEM IMG run-length");
}

// Thirty planes fail the header check inside the import's own open. Not even the start notice may
// reach the host.
TEST_F(OpenTest, ImportFailsWhenOpenFails) {
    host.SetSource(ImgFile({1, 8, 30, 1, 85, 85, 16, 1}, "80 02 12 34"));
    EXPECT_EQ(host.Import(), 0);
    EXPECT_EQ(host.Record().ErrorCode, ErrBadFormat);
    EXPECT_TRUE(host.CallsOf(Callback::PutRow).empty());
}

// Fails one allocation of Open at a time, by its place in the order below; adding or reordering
// allocations in Open shifts these numbers.
TEST_F(OpenTest, AllocationFailuresInOpen) {
    // state, reader, reader buffer, palette; then the name (which may fail)
    for (int64_t k = 0; k < 4; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        Host h(BuiltFilter());
        h.SetSource(ImgFile({1, 8, 1, 1, 85, 85, 16, 1}, "80 02 12 34"));
        FailAllocationAt(k);
        EXPECT_EQ(h.Open(), 0);
        // Turned off again at once, so the import and close that follow run with working
        // allocations.
        FailAllocationAt(-1);
        EXPECT_EQ(h.Record().ErrorCode, ErrNoMemory);
        // Without the state block there is nothing to remember the failure, so FilterData stays
        // null and a later import starts afresh. From the reader on, the state exists and keeps
        // the code.
        EXPECT_EQ(h.Record().FilterData == nullptr, k == 0);
        EXPECT_EQ(h.Record().Palette, nullptr);
        if (k == 0) {
            EXPECT_EQ(h.Import(), 1) << "no session: the import opens anew";
        } else {
            EXPECT_EQ(h.Import(), 0) << "the failed session stays failed";
            EXPECT_EQ(h.Record().ErrorCode, ErrNoMemory);
        }
        EXPECT_EQ(h.Close(), 1);
        EXPECT_EQ(h.Record().FilterData, nullptr);
    }
    // Both allocations belong to the compression name. Whichever fails, Open succeeds and the name
    // is empty.
    for (int64_t k : {4, 5}) {
        Host h(BuiltFilter());
        h.SetSource(ImgFile({1, 8, 1, 1, 85, 85, 16, 1}, "80 02 12 34"));
        FailAllocationAt(k);
        EXPECT_EQ(h.Open(), 1) << "a missing name is no failure";
        FailAllocationAt(-1);
        EXPECT_EQ(h.CompressionType(), "");
    }
}

TEST_F(OpenTest, CloseAfterAFailedOpenReleasesTheState) {
    // Version 1 with a header length of 10 words, which the check rejects. The second close finds
    // no state and must answer 1 too.
    host.SetSource(Hex("00 01 00 0A"));
    EXPECT_EQ(host.Open(), 0);
    ASSERT_NE(host.Record().FilterData, nullptr);
    EXPECT_EQ(host.Close(), 1);
    EXPECT_EQ(host.Record().FilterData, nullptr);
    EXPECT_EQ(host.Close(), 1);
}

}  // namespace
}  // namespace quarl::test
