// What the filter does with each kind of bad input: files that are empty,
// cut short, carry headers it does not accept or records that run past the
// image, rectangles it cannot serve, and host images no IMG file can hold.
// Each row gives the host's setup and what must come back: the result,
// ErrorCode and how many rows (import) or bytes (export) went to the host.
// The table of bad inputs in docs/internals.md is drawn from these rows.
#include <algorithm>
#include <array>
#include <climits>

#include "abi/error_codes.h"
#include "format/palettes.h"
#include "tests/support/test_support.h"

namespace quarl::test {
namespace {

// The rectangle that misses every image: the whole image is delivered.
constexpr std::array<int32_t, 4> Whole = {0, 0, -1, -1};

struct ImportCase {
    const char* name;
    std::vector<uint8_t> file;
    std::array<int32_t, 4> rect;
    int32_t flags;
    int32_t open;      // FilterCodeOpen's result
    int32_t openCode;  // ErrorCode after open
    int32_t imported;  // FilterCodeImport's result
    int32_t code;      // ErrorCode after import
    int32_t rows;      // rows handed to PutRowProc (the start notice not counted)
    bool notice;       // whether the start notice was given
};

void ExpectImportFrom(const ImportCase& c, bool view) {
    SCOPED_TRACE(std::string(c.name) + (view ? ", from a view" : ""));
    Host host(BuiltFilter());
    int32_t rows = 0;
    host.KeepRows = false;
    host.OnRow = [&](int32_t, const uint8_t*, int32_t) { ++rows; };
    if (view)
        host.SetSourceView(c.file.data(), c.file.size());
    else
        host.SetSource(c.file);
    EXPECT_EQ(host.Record().FileSize, uint32_t(c.file.size()));
    FLTCLIPDATA& r = host.Record();
    EXPECT_EQ(host.Open(), c.open);
    EXPECT_EQ(r.ErrorCode, c.openCode) << ErrName(r.ErrorCode);
    for (int i = 0; i < 4; ++i) r.SourceRect[i] = c.rect[i];
    r.Flags = uint32_t(c.flags);
    EXPECT_EQ(host.Import(), c.imported);
    EXPECT_EQ(r.ErrorCode, c.code) << ErrName(r.ErrorCode);
    EXPECT_EQ(rows, c.rows);
    const auto putRows = host.CallsOf(Callback::PutRow);
    EXPECT_EQ(!putRows.empty() && putRows.front().StartNotice, c.notice);
    EXPECT_TRUE(NoViolations(host));
    EXPECT_EQ(host.Close(), 1);
    EXPECT_EQ(r.FilterData, nullptr);
    EXPECT_EQ(r.Palette, nullptr);
}

// Each case from bytes the host holds and from a view of the caller's.
void ExpectImport(const ImportCase& c) {
    for (bool view : {false, true}) ExpectImportFrom(c, view);
}

// 16 x 4, 1 bit: one solid run per scan line, file size 20.
std::vector<uint8_t> Mono16x4() { return ImgFile({1, 8, 1, 1, 85, 85, 16, 4}, "02 82 02 82"); }

std::vector<uint8_t> Prefix(const std::vector<uint8_t>& bytes, size_t n) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
}

TEST(BadInput, ImportFiles) {
    const std::vector<uint8_t> wide = ImgFile({1, 8, 1, 1, 85, 85, 320, 4}, "80 28 AAx40 80 28 BBx40");
    const ImportCase cases[] = {
        // ---- headers
        {"empty file", {}, {}, 0, 0, ErrBadFormat, 0, ErrBadFormat, 0, false},
        {"header cut in word 3", Prefix(Mono16x4(), 5), {}, 0, 0, ErrBadFormat, 0, ErrBadFormat, 0, false},
        // The missing words come from the reader's stale buffer: here 0, so
        // width and height read as 0 and the check passes. Open keeps ErrRead
        // for the host to see; an image without pixels imports without data.
        {"header cut in word 6", Prefix(Mono16x4(), 10), {0, 0, 15, 3}, 0, 1, ErrRead, 1, 0, 0, true},
        {"header cut in word 8", Prefix(Mono16x4(), 15), {0, 0, 15, 3}, 0, 1, ErrRead, 1, 0, 0, true},
        // Word 9 missing: ColourMode reads as 0, so a true-colour header
        // becomes a 1-bit one whose first scan line cannot be read.
        {"header cut in word 9", Prefix(ImgFile({1, 9, 1, 3, 85, 85, 2, 2, 3}, "82 82"), 17), Whole, 0, 1, ErrRead, 0,
         ErrDecodeRead, 0, true},
        {"header only", Prefix(Mono16x4(), 16), Whole, 0, 1, 0, 0, ErrDecodeRead, 0, true},
        {"version 0", ImgFile({0, 8, 1, 1, 85, 85, 16, 4}, "02 82 02 82"), Whole, 0, 0, ErrBadFormat, 0, ErrBadFormat,
         0, false},
        {"version 2", ImgFile({2, 8, 1, 1, 85, 85, 16, 4}, "02 82 02 82"), Whole, 0, 0, ErrBadFormat, 0, ErrBadFormat,
         0, false},
        {"header length 7", ImgFile({1, 7, 1, 1, 85, 85, 16, 4}, "02 82 02 82"), Whole, 0, 0, ErrBadFormat, 0,
         ErrBadFormat, 0, false},
        {"header length 10", ImgFile({1, 10, 1, 1, 85, 85, 16, 4, 0, 0}, "02 82 02 82"), Whole, 0, 0, ErrBadFormat, 0,
         ErrBadFormat, 0, false},
        {"ColourMode 4", ImgFile({1, 9, 4, 1, 85, 85, 16, 4, 4}, "02 82 02 82"), Whole, 0, 0, ErrBadFormat, 0,
         ErrBadFormat, 0, false},
        {"ColourMode 32768", ImgFile({1, 9, 4, 1, 85, 85, 16, 4, 32768}, "00x18 02 81 02 81"), Whole, 0, 0,
         ErrBadFormat, 0, ErrBadFormat, 0, false},
        {"0 planes", ImgFile({1, 8, 0, 1, 85, 85, 16, 4}, "02 82 02 82"), Whole, 0, 0, ErrBadFormat, 0, ErrBadFormat, 0,
         false},
        {"9 planes", ImgFile({1, 8, 9, 1, 85, 85, 16, 4}, "02 82 02 82"), Whole, 0, 0, ErrBadFormat, 0, ErrBadFormat, 0,
         false},
        {"23 planes", ImgFile({1, 8, 23, 1, 85, 85, 16, 4}, "02 82 02 82"), Whole, 0, 0, ErrBadFormat, 0, ErrBadFormat,
         0, false},
        {"25 planes", ImgFile({1, 8, 25, 1, 85, 85, 16, 4}, "02 82 02 82"), Whole, 0, 0, ErrBadFormat, 0, ErrBadFormat,
         0, false},
        {"65535 planes", ImgFile({1, 8, 65535, 1, 85, 85, 16, 4}, "02 82 02 82"), Whole, 0, 0, ErrBadFormat, 0,
         ErrBadFormat, 0, false},
        // The largest image a header describes, 24 planes: its buffers are
        // sized, its first scan line cannot be read.
        {"65535 x 65535 x 24 planes, no data", ImgFile({1, 8, 24, 1, 85, 85, 65535, 65535}, ""), Whole, 0, 1, 0, 0,
         ErrDecodeRead, 0, true},

        // ---- data cut short. The estimate of the data left starts at the
        // file size minus 18 and falls by the bytes of each record read
        // whole; a scan line that cannot be read while it is still positive
        // is passed over (compatibility): the rows after it repeat the last
        // row, and the import succeeds.
        {"cut inside a line, estimate positive", Prefix(wide, 76), Whole, 0, 1, 0, 1, 0, 4, true},
        {"cut inside line 3, estimate spent", Prefix(Mono16x4(), 19), Whole, 0, 1, 0, 0, ErrDecodeRead, 3, true},
        {"cut inside a bit string of line 0", ImgFile({1, 8, 1, 1, 85, 85, 16, 4}, "80 02 AA"), Whole, 0, 1, 0, 0,
         ErrDecodeRead, 0, true},
        {"cut in the lines above a rectangle",
         Prefix(Mono16x4(), 18),
         {0, 3, 15, 3},
         0,
         1,
         0,
         0,
         ErrDecodeRead,
         0,
         true},

        // ---- records past the line and the image: carried, never written
        // past a buffer, dropped at the end.
        {"solid run past the image", ImgFile({1, 8, 1, 1, 85, 85, 16, 2}, "FF FF FF"), Whole, 0, 1, 0, 1, 0, 2, true},
        {"bit string past the image and the file", ImgFile({1, 8, 1, 1, 85, 85, 16, 2}, "80 FF 12 34 56 78"), Whole, 0,
         1, 0, 1, 0, 2, true},
        {"pattern run past the image", ImgFile({1, 8, 1, 3, 85, 85, 16, 2}, "00 FF 12 34 56"), Whole, 0, 1, 0, 1, 0, 2,
         true},
        {"true-colour runs past the image", ImgFile({1, 9, 1, 3, 85, 85, 2, 2, 3}, "FF 80 FF 01 02 03"), Whole, 0, 1, 0,
         1, 0, 2, true},
        {"24 planes, run past the image", ImgFile({1, 8, 24, 1, 85, 85, 3, 1}, "FF"), Whole, 0, 1, 0, 1, 0, 1, true},
        {"replication of 255 in a 3-row image", ImgFile({1, 8, 1, 1, 85, 85, 16, 3}, "00 00 FF FF 81 81 02"), Whole, 0,
         1, 0, 1, 0, 3, true},
        {"replication on every line",
         ImgFile({1, 8, 1, 1, 85, 85, 16, 3}, "00 00 FF FF 02 00 00 FF FF 02 00 00 FF FF 02"), Whole, 0, 1, 0, 1, 0, 3,
         true},
        {"replication count 0 and 1", ImgFile({1, 8, 1, 1, 85, 85, 16, 2}, "00 00 FF 00 02 00 00 FF 01 02"), Whole, 0,
         1, 0, 1, 0, 2, true},
        {"00 00 without FF", ImgFile({1, 8, 1, 1, 85, 85, 16, 1}, "00 00 7E 02"), Whole, 0, 1, 0, 1, 0, 1, true},

        // ---- rectangles
        {"inverted rectangle", Mono16x4(), {10, 3, 2, 0}, 0, 1, 0, 1, 0, 4, true},
        {"rectangle outside the image", Mono16x4(), {100, 100, 200, 200}, 0, 1, 0, 1, 0, 4, true},
        {"rectangle of the whole i32 range",
         Mono16x4(),
         {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
         0,
         1,
         0,
         1,
         0,
         4,
         true},
        {"rectangle far left and above", Mono16x4(), {INT32_MIN, INT32_MIN, 3, 1}, 0, 1, 0, 1, 0, 2, true},
        {"resampled, span beyond i32", Mono16x4(), {INT32_MIN, 0, INT32_MAX, 3}, 0x40, 1, 0, 0, ErrNoMemory, 0, false},
        {"resampled, rows too wide to buffer",
         Mono16x4(),
         {0, 0, INT32_MAX - 1, 3},
         0x40,
         1,
         0,
         0,
         ErrNoMemory,
         0,
         false},
        {"resampled, inverted", Mono16x4(), {10, 3, 2, 0}, 0x800, 1, 0, 1, 0, 0, true},
        {"resampled, inverted in height only", Mono16x4(), {0, 3, 15, 0}, 0x40, 1, 0, 1, 0, 0, true},
        // Declared: no pixels to deliver, yet every scan line is decoded.
        {"resampled, inverted, data cut short",
         Prefix(Mono16x4(), 19),
         {10, 3, 2, 0},
         0x800,
         1,
         0,
         0,
         ErrDecodeRead,
         0,
         true},
    };
    for (const auto& c : cases) ExpectImport(c);
}

// A host that writes over the description between open and import: sizes
// that cannot be buffered fail before the start notice; negative ones the
// block can be sized for (Z = max(N, bits) x max(Width, RowWidth), never
// less than the row stride, 0 or more) import, with rows of what the
// record describes.
TEST(BadInput, ImportDescriptionRewrittenAfterOpen) {
    struct Case {
        const char* name;
        int32_t width, height, bits;
        int32_t imported;
        int64_t putRows;  // PutRowProc calls, the start notice included
    } cases[] = {
        {"huge width and depth", INT32_MAX, 0, INT32_MAX, 0, 0},  // 3 x Z once overflowed 64 bits
        {"huge depth", 16, 4, INT32_MAX, 0, 0},
        {"negative width: Z 0, rows of no byte", -1, 4, 1, 1, 5},
        {"negative width, Z below 0", -100, 4, 1, 0, 0},
        {"negative height: no row", 16, -1, 1, 1, 1},
        {"negative depth: stride 0", 16, 4, -1, 1, 5},
        {"width INT32_MIN", INT32_MIN, 4, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host host(BuiltFilter());
        host.SetSource(Mono16x4());
        ASSERT_EQ(host.Open(), 1);
        FLTCLIPDATA& r = host.Record();
        r.Width = c.width;
        r.Height = c.height;
        r.BitsPerPixel = c.bits;
        r.SourceRect[2] = -1;
        EXPECT_EQ(host.Import(), c.imported);
        EXPECT_EQ(r.ErrorCode, c.imported == 1 ? 0 : ErrNoMemory) << ErrName(r.ErrorCode);
        EXPECT_EQ(host.CallCount(Callback::PutRow), c.putRows);
        EXPECT_EQ(host.Close(), 1);
    }
}

// The host refuses: its answer ends the import at once.
TEST(BadInput, ImportRefusals) {
    struct Case {
        const char* name;
        int64_t refuseAt;  // PutRowProc call, the start notice being call 0
        bool storeAborted;
        int32_t code;
        int32_t rows;  // rows the host accepted
    } cases[] = {
        {"start notice refused", 0, false, ErrCallbackFailed, 0},
        {"start notice refused, ErrAborted stored", 0, true, ErrAborted, 0},
        {"third row refused", 3, false, ErrCallbackFailed, 2},
        {"third row refused, ErrAborted stored", 3, true, ErrAborted, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host host(BuiltFilter());
        int32_t rows = 0;
        host.OnRow = [&](int32_t, const uint8_t*, int32_t) { ++rows; };
        host.SetSource(Mono16x4());
        host.Record().SourceRect[2] = -1;
        host.Refuse = {Callback::PutRow, c.refuseAt, c.storeAborted};
        EXPECT_EQ(host.Import(), 0);
        EXPECT_EQ(host.Record().ErrorCode, c.code) << ErrName(host.Record().ErrorCode);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(host.Close(), 1);
    }
}

struct ExportCase {
    const char* name;
    int32_t bits;
    std::vector<Colour> palette;
    int32_t width, height;  // the record's, when they differ from the image's 8 x 2
    int32_t exported;
    int32_t code;
    size_t bytes;  // written through WriteProc
    int64_t rowsFetched;
};

std::vector<Colour> Palette16Of(const Palette16& table) { return {table.begin(), table.end()}; }

std::vector<Colour> GreyRamp(int entries) {
    std::vector<Colour> p;
    for (int i = 0; i < entries; ++i) p.push_back(GreyRamp256Entry(i));
    return p;
}

TEST(BadInput, ExportImages) {
    std::vector<Colour> reversedGrey16 = Palette16Of(GreyRamp16);
    std::reverse(reversedGrey16.begin(), reversedGrey16.end());
    std::vector<Colour> greyOneOff = GreyRamp(256);
    greyOneOff[200].Green ^= 1;
    std::vector<Colour> standard15 = Palette16Of(StandardColours);
    standard15.pop_back();
    const std::vector<Colour> none;
    const ExportCase cases[] = {
        // ---- palettes no header describes: nothing is written
        {"4 bits, arbitrary colours", 4, {{1, 2, 3}, {4, 5, 6}}, 8, 2, 0, ErrUnsupportedPalette, 0, 0},
        {"4 bits, grey ramp black to white", 4, reversedGrey16, 8, 2, 0, ErrUnsupportedPalette, 0, 0},
        {"4 bits, 15 standard colours", 4, standard15, 8, 2, 0, ErrUnsupportedPalette, 0, 0},
        {"8 bits, grey ramp with one entry off", 8, greyOneOff, 8, 2, 0, ErrUnsupportedPalette, 0, 0},
        {"8 bits, 257 grey entries", 8, GreyRamp(257), 8, 2, 0, ErrUnsupportedPalette, 0, 0},
        {"8 bits, colour palette", 8, {{0, 0, 0}, {0, 0, 0xFF}}, 8, 2, 0, ErrUnsupportedPalette, 0, 0},
        // ---- depths without a header variant: nothing is written
        {"0 bits", 0, none, 8, 2, 0, ErrBadFormat, 0, 0},
        {"2 bits", 2, none, 8, 2, 0, ErrBadFormat, 0, 0},
        {"16 bits", 16, none, 8, 2, 0, ErrBadFormat, 0, 0},
        {"32 bits", 32, none, 8, 2, 0, ErrBadFormat, 0, 0},
        {"-1 bits", -1, none, 8, 2, 0, ErrBadFormat, 0, 0},
        // ---- sizes. Words 7 and 8 hold 0 to 65535: anything else is
        // refused before a byte is written; a height of 0 is the header alone.
        {"width -1", 1, none, -1, 2, 0, ErrBadFormat, 0, 0},
        {"width INT32_MIN", 24, none, INT32_MIN, 2, 0, ErrBadFormat, 0, 0},
        {"width INT32_MAX at 24 bits", 24, none, INT32_MAX, 2, 0, ErrBadFormat, 0, 0},
        {"width INT32_MAX at 4 bits", 4, Palette16Of(StandardColours), INT32_MAX, 2, 0, ErrBadFormat, 0, 0},
        {"width 65536", 1, none, 65536, 2, 0, ErrBadFormat, 0, 0},
        {"height 65536", 1, none, 8, 65536, 0, ErrBadFormat, 0, 0},
        {"height 0", 8, GreyRamp(256), 8, 0, 1, 0, 18, 0},
        {"height -1", 8, GreyRamp(256), 8, -1, 0, ErrBadFormat, 0, 0},
        {"height INT32_MIN", 1, none, 8, INT32_MIN, 0, ErrBadFormat, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows of a depth the host can hold; the record then says c.bits.
        Picture image =
            BlankImage(8, 2, c.bits == 1 || c.bits == 4 || c.bits == 8 || c.bits == 24 ? c.bits : 8, c.palette);
        image.BitsPerPixel = c.bits;
        Host host(BuiltFilter());
        host.SetExportImage(image);
        FLTCLIPDATA& r = host.Record();
        r.Width = c.width;
        r.Height = c.height;
        EXPECT_EQ(host.Export(), c.exported);
        EXPECT_EQ(r.ErrorCode, c.code) << ErrName(r.ErrorCode);
        EXPECT_EQ(host.Output().size(), c.bytes);
        EXPECT_EQ(host.CallCount(Callback::GetRow), c.rowsFetched);
        EXPECT_TRUE(NoViolations(host));
        EXPECT_EQ(host.Close(), 1);
        EXPECT_EQ(r.Palette, nullptr);
    }
}

// Sizes the header's 16-bit words cannot hold are refused; the largest they
// hold are written and read back.
TEST(BadInput, ExportSizesPastTheHeaderWords) {
    // The host's rows exist, but the header could only carry the sizes
    // modulo 65536: a file of another image. Nothing is written; the
    // largest sizes the words hold still go through and read back.
    struct Case {
        const char* name;
        int32_t width, height;
        int32_t exported;
    } cases[] = {
        {"width 65537", 65537, 2, 0},
        {"height 65537", 8, 65537, 0},
        {"width 65535", 65535, 2, 1},
        {"height 65535", 8, 65535, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture image = BlankImage(c.width, c.height, 1);
        Host host(BuiltFilter());
        host.LogCalls = false;
        host.SetExportImage(image);
        ASSERT_EQ(host.Export(), c.exported);
        EXPECT_EQ(host.Record().ErrorCode, c.exported ? 0 : ErrBadFormat);
        if (!c.exported) {
            EXPECT_TRUE(host.Output().empty());
            EXPECT_EQ(host.CallCount(Callback::GetRow), 0);
            continue;
        }
        Host importer(BuiltFilter());
        importer.KeepRows = false;
        importer.SetSource(host.Output());
        importer.Record().SourceRect[2] = -1;
        EXPECT_EQ(importer.Import(), 1) << ErrName(importer.Record().ErrorCode);
        EXPECT_EQ(importer.Record().Width, c.width);
        EXPECT_EQ(importer.Record().Height, c.height);
    }
}

// The host refuses a write: nothing more is written.
TEST(BadInput, ExportRefusals) {
    struct Case {
        const char* name;
        int64_t refuseAt;  // WriteProc call, the header being call 0
        bool storeAborted;
        int32_t code;
        size_t bytes;
    } cases[] = {
        {"header refused", 0, false, ErrCallbackFailed, 0},
        {"header refused, ErrAborted stored", 0, true, ErrAborted, 0},
        {"second line refused", 2, false, ErrCallbackFailed, 16 + 1},
        {"second line refused, ErrAborted stored", 2, true, ErrAborted, 16 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Picture image = BlankImage(8, 3, 1, {Monochrome[0], Monochrome[1]});
        image.Row(1)[0] = 0xFF;  // three different rows: three lines
        image.Row(0)[0] = 0x0F;
        Host host(BuiltFilter());
        host.SetExportImage(image);
        host.Refuse = {Callback::Write, c.refuseAt, c.storeAborted};
        EXPECT_EQ(host.Export(), 0);
        EXPECT_EQ(host.Record().ErrorCode, c.code) << ErrName(host.Record().ErrorCode);
        EXPECT_EQ(host.Output().size(), c.bytes);
        EXPECT_EQ(host.Close(), 1);
    }
}

}  // namespace
}  // namespace quarl::test
