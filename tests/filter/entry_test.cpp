// The entry point, the first-call resource lookup, close and the record's
// layout.
#include <cstdlib>
#include <cstring>

#include "abi/compression_name.h"
#include "abi/error_codes.h"
#include "abi/host_rows.h"
#include "abi/progress.h"
#include "filter/session.h"
#include "format/palettes.h"
#include "stand_ins/ui_language_test_mode.h"
#include "tests/support/test_support.h"

namespace quarl::test {
namespace {

// Calls the filter the way a host does and checks the return value, ErrorCode and the record's
// fields for unknown codes, a failing UI-language lookup, open, import, export and close. Fixture
// tests use the fixture's host, while the others build their own Host, call FilterEntry on a bare
// record, or check helper functions against tables. The UI-language mode stays set between calls,
// so it has to be set before the call it should affect and put back to normal afterwards. The
// compression-name tests make one successful entry call first, because the name is loaded from the
// module which that call obtains.
class EntryTest : public HostTest {};

TEST_F(EntryTest, UnknownCodesReturnOneAndTouchNothing) {
    FLTCLIPDATA& r = host.Record();
    // Values other than zero, so that a call which clears these fields is noticed.
    r.ErrorCode = 77;
    r.Width = 5;
    r.FilterData = nullptr;
    for (int32_t code : {0, 4, 5, 7, -1, 1000}) {
        FLTCLIPDATA before;
        // Copying and comparing raw bytes covers the whole record, padding included, and not just
        // the fields set above.
        std::memcpy(&before, &r, sizeof r);
        EXPECT_EQ(host.Call(code), 1) << "code " << code;
        EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0) << "code " << code << " changed the record";
    }
    EXPECT_TRUE(host.Calls.empty()) << "no callback may run";
}

TEST_F(EntryTest, FailedModuleLookupReturnsZeroAndIsRetried) {
    ASSERT_TRUE(SetUiLanguageMode(BuiltFilter(), UiLanguageLookupFails));
    host.Record().ErrorCode = 1234;
    // Code 4 is unknown and would otherwise return 1, so the 0 shows that the lookup comes before
    // the code is looked at.
    EXPECT_EQ(host.Call(4), 0);
    EXPECT_EQ(host.Close(), 0);
    EXPECT_EQ(host.Record().ErrorCode, 1234) << "the lookup stores no code";
    ASSERT_TRUE(SetUiLanguageMode(BuiltFilter(), UiLanguageNormal));
    // The success here proves the retry: a failure that was remembered would still give 0.
    EXPECT_EQ(host.Call(4), 1);
    EXPECT_EQ(host.Close(), 1);
    EXPECT_EQ(host.Record().ErrorCode, 1234);
}

// The code a host left in ErrorCode before a call: open and export store
// only a failure's code, the import its result whatever it is (0 clears).
TEST(EntrySteps, WhatEachStepLeavesInErrorCode) {
    // Differs from 0 and from the error codes expected below, so a code left alone can be told
    // from one that was stored.
    constexpr int32_t HostCode = 1234;
    const auto good = ImgFile({1, 8, 1, 1, 85, 85, 16, 2}, "80 02 12 34 80 02 56 78");
    // Only the first header word differs from the good file, 2 in place of 1, so the failure comes
    // from the header and not from the rows.
    const auto badHeader = ImgFile({2, 8, 1, 1, 85, 85, 16, 2}, "80 02 12 34 80 02 56 78");
    const std::vector<Colour> odd(16, Colour{1, 2, 3});  // no header describes it
    const auto pixel = [](int32_t x, int32_t) { return uint32_t(x & 1); };
    struct Case {
        const char* name;
        int32_t code;
        const std::vector<uint8_t>* source;  // null: an export
        std::vector<Colour> palette;
        int32_t result, after;
    } cases[] = {
        {"open", FilterCodeOpen, &good, {}, 1, HostCode},
        {"open, bad header", FilterCodeOpen, &badHeader, {}, 0, ErrBadFormat},
        {"import", FilterCodeImport, &good, {}, 1, 0},
        {"import, bad header", FilterCodeImport, &badHeader, {}, 0, ErrBadFormat},
        {"export", FilterCodeExport, nullptr, {StandardColours.begin(), StandardColours.end()}, 1, HostCode},
        {"export, no header for the palette", FilterCodeExport, nullptr, odd, 0, ErrUnsupportedPalette},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Host for each case keeps a session or an error from reaching the next one.
        Host h(BuiltFilter());
        if (c.source != nullptr) {
            h.SetSource(*c.source);
        } else {
            h.SetExportImage(MakeImage(8, 2, 4, c.palette, pixel));
        }
        // Set after the source or image is prepared and right before the call, so any change seen
        // afterwards is the call's.
        h.Record().ErrorCode = HostCode;
        EXPECT_EQ(h.Call(c.code), c.result);
        EXPECT_EQ(h.Record().ErrorCode, c.after) << ErrName(h.Record().ErrorCode);
        // Close succeeds after a failed step too, so a host can call it whatever the result was.
        EXPECT_EQ(h.Close(), 1);
        EXPECT_TRUE(NoViolations(h));
    }
}

TEST_F(EntryTest, CloseWithoutSessionClearsCompressionTypeAndFreesPalette) {
    FLTCLIPDATA& r = host.Record();
    // Close releases this block, so it has to come from AllocateHostBlock and not from new or a
    // local array.
    r.Palette = static_cast<Colour*>(AllocateHostBlock(16 * 3));  // the host's own block
    r.PaletteCount = 16;
    r.SetCompressionType(u"something");
    // Without this check a name that was never stored would make the null after close meaningless.
    ASSERT_NE(r.GetCompressionType(), nullptr);
    EXPECT_EQ(host.Close(), 1);
    EXPECT_EQ(r.Palette, nullptr);
    EXPECT_EQ(r.FilterData, nullptr);
    EXPECT_EQ(r.GetCompressionType(), nullptr);
    EXPECT_EQ(host.Close(), 1) << "a second close finds nothing to release";
    EXPECT_EQ(r.Palette, nullptr);
}

TEST_F(EntryTest, SetCompressionTypeKeepsItsOwnCopy) {
    FLTCLIPDATA& r = host.Record();
    char16_t text[] = u"abc";
    r.SetCompressionType(text);
    // Had the record kept the caller's pointer, the text would now read "xbc".
    text[0] = u'x';
    EXPECT_EQ(Utf8(r.GetCompressionType()), "abc");
    r.SetCompressionType(nullptr);
    EXPECT_EQ(r.GetCompressionType(), nullptr);
}

// 0 to 3 are the Windows notices for process and thread attach and detach, and 4 is the first
// number past them. 0xFFFFFFFF would pass as -1 if the reason were compared as a signed number.
TEST(LoadNotice, StandardReasonsSucceedOthersFail) {
    struct Case {
        uint32_t reason;
        int32_t expected;
    } cases[] = {
        {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 0}, {0xFFFFFFFFu, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(FilterLoadNotice(nullptr, c.reason, nullptr), c.expected) << c.reason;
}

// The name comes from the UI-language module that the first call obtained.
// These run the linked-in entry point, not the loaded library; loading that
// loads the host's libraries, as a host has them loaded.
TEST(CompressionTypeName, LoadedFromTheResourceModule) {
    BuiltFilter();
    FLTCLIPDATA r{};
    // Code 0 asks for no work, so this call only obtains the module that the name is read from.
    ASSERT_EQ(FilterEntry(0, &r), 1);
    SetCompressionTypeName(&r);
    EXPECT_EQ(Utf8(r.GetCompressionType()), "GEM IMG run-length");
    // No close runs on this local record, so its copy of the name is released here.
    r.SetCompressionType(nullptr);
}

TEST(CompressionTypeName, MissingStringLeavesItUnset) {
    FLTCLIPDATA r{};
    ASSERT_TRUE(SetUiLanguageMode(BuiltFilter(), UiLanguageNoString));
    // A missing string does not fail the first call: the module is found, and only the name stays
    // unset.
    ASSERT_EQ(FilterEntry(0, &r), 1);
    SetCompressionTypeName(&r);
    EXPECT_EQ(r.GetCompressionType(), nullptr);
    ASSERT_TRUE(SetUiLanguageMode(BuiltFilter(), UiLanguageNormal));
}

TEST(CompressionTypeName, FailedAllocationsLeaveItUnset) {
    BuiltFilter();
    FLTCLIPDATA r{};
    ASSERT_EQ(FilterEntry(0, &r), 1);
    for (int64_t k : {0, 1}) {  // the 260-unit buffer, then the shrink
        FailAllocationAt(k);
        SetCompressionTypeName(&r);
        // Switched off before the check, so that later allocations, the test framework's included,
        // are not counted or failed.
        FailAllocationAt(-1);
        EXPECT_EQ(r.GetCompressionType(), nullptr) << "allocation " << k;
    }
}

// Halves round up: 1 of 200 is 0.5 and gives 1, and 199 of 200 is 99.5 and gives 100 before the
// work is done. The largest total needs a product wider than 32 bits, and a total of 0 gives -1,
// as MulDiv does.
TEST(Progress, RoundsLikeMulDiv) {
    struct Case {
        int32_t done, total, percent;
    } cases[] = {
        {0, 10, 0},    {1, 3, 33},      {2, 3, 67},          {1, 200, 1},
        {99, 100, 99}, {199, 200, 100}, {65535, 65536, 100}, {2147483647, 2147483647, 100},
        {1, 0, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(ProgressPercent(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

// Every filter step and host sizes its rows with it: the edges of a 4-byte
// unit, the widest header at every depth, and 32-bit products past 2^31.
TEST(HostRows, StrideIsWholeBytesUpToAMultipleOfFour) {
    // For example, 33 pixels of 1 bit need 5 bytes and so a stride of 8, and 5 pixels of 24 bits
    // need 15 bytes and so 16.
    struct Case {
        int64_t width, bits, stride;
    } cases[] = {
        {0, 1, 0},
        {1, 1, 4},
        {32, 1, 4},
        {33, 1, 8},
        {7, 4, 4},
        {9, 4, 8},
        {3, 24, 12},
        {5, 24, 16},
        {65535, 1, 8192},
        {65535, 4, 32768},
        {65535, 8, 65536},
        {65535, 24, 196608},
        {INT32_MAX, 24, 6442450944},
        {INT32_MAX, INT32_MAX, 576460751766552580},
        // A host's default Width of -1: the division truncates, then the
        // stride is rounded up, so -15 to -38 bits give 0; -39 a stride below 0.
        {-1, 1, 0},
        {-1, 15, 0},
        {-1, 24, 0},
        {-1, 38, 0},
        {-1, 39, -4},
        {-2, 24, -4},
    };
    // Both factors are 64-bit, so even INT32_MAX times INT32_MAX, about 4.6e18, is formed without
    // overflow.
    for (const auto& c : cases) EXPECT_EQ(HostRowStride(c.width * c.bits), c.stride) << c.width << " x " << c.bits;
}

TEST(ErrorCodes, NamesAndNumbers) {
    // The codes are written as numbers, not as the named constants, so renumbering a constant
    // fails here.
    struct Case {
        int32_t code;
        const char* name;
    } cases[] = {
        {26481, "ErrNoMemory"},
        {26483, "ErrRead"},
        {26484, "ErrCallbackFailed"},
        {26486, "ErrBadFormat"},
        {26487, "ErrUnsupportedPalette"},
        {26488, "ErrDecodeRead"},
        {26489, "ErrPaletteTooLarge"},
        {26493, "ErrAborted"},
        {1, "unknown"},
    };
    for (const auto& c : cases) EXPECT_STREQ(ErrName(c.code), c.name);
}

// Fields written through raw byte offsets of the 32-bit process must be
// read back through the declared fields.
TEST(RecordLayout, FieldsSitAtTheirByteOffsets) {
    // With 8-byte pointers the fields after the first pointer move, and the 4-byte copies below
    // would no longer fit them.
    if (sizeof(void*) != 4) GTEST_SKIP() << "offsets are the 32-bit ABI's";
    alignas(8) uint8_t raw[sizeof(FLTCLIPDATA)] = {};
    // Pointer fields hold their decimal offset with a 0 added, read as hex: offset 404 holds
    // 0x4040. A wrong value in a failure message thus tells which offset was read.
    struct Field {
        size_t offset;
        uint32_t value;
    } fields[] = {
        {4, 0x800},    {12, 12},      {16, 16},      {24, 640},     {28, 480},     {32, 24},      {36, 36},
        {40, 2834645}, {44, 44},      {52, 52},      {100, 1},      {104, 2},      {108, 3},      {112, 4},
        {120, 26493},  {128, 16},     {132, 0x1320}, {136, 1360},   {140, 0x1400}, {200, 200},    {204, 204},
        {272, 0x2720}, {376, 0x3760}, {400, 0x4000}, {404, 0x4040}, {408, 0x4080}, {420, 0x4200}, {424, 0x4240},
    };
    // The last field ends at byte 428, so the record must be at least that long for these copies
    // to stay inside `raw`.
    for (const auto& f : fields) std::memcpy(raw + f.offset, &f.value, 4);
    FLTCLIPDATA r;
    std::memcpy(&r, raw, sizeof r);
    // Copies a pointer's four bytes into a number. The made-up pointers are only compared, never
    // followed or called.
    auto bits = [](auto p) {
        uint32_t v;
        std::memcpy(&v, &p, 4);
        return v;
    };
    EXPECT_EQ(r.Flags, 0x800u);
    EXPECT_EQ(r.DescWord12, 12);
    EXPECT_EQ(r.DescWord16, 16);
    EXPECT_EQ(r.Width, 640);
    EXPECT_EQ(r.Height, 480);
    EXPECT_EQ(r.BitsPerPixel, 24);
    EXPECT_EQ(r.SourceBitsPerPixel, 36);
    EXPECT_EQ(r.XResolution, 2834645);
    EXPECT_EQ(r.YResolution, 44);
    EXPECT_EQ(r.DescWord52, 52);
    EXPECT_EQ(r.SourceRect[0], 1);
    // Element 3 lies at 100 + 3 * 4 = 112, so the first and last elements together fix the array's
    // start and element size.
    EXPECT_EQ(r.SourceRect[3], 4);
    EXPECT_EQ(r.ErrorCode, 26493);
    EXPECT_EQ(r.PaletteCount, 16);
    EXPECT_EQ(bits(r.Palette), 0x1320u);
    EXPECT_EQ(r.FileSize, 1360u);
    EXPECT_EQ(bits(r.FilterData), 0x1400u);
    EXPECT_EQ(r.DescWord200, 200);
    EXPECT_EQ(r.DescWord204, 204);
    EXPECT_EQ(uint32_t(r.CallbackContext), 0x2720u);
    EXPECT_EQ(bits(r.ScaleRowProc), 0x3760u);
    EXPECT_EQ(bits(r.WriteProc), 0x4000u);
    EXPECT_EQ(bits(r.GetRowProc), 0x4040u);
    EXPECT_EQ(bits(r.SeekProc), 0x4080u);
    EXPECT_EQ(bits(r.ReadProc), 0x4200u);
    EXPECT_EQ(bits(r.PutRowProc), 0x4240u);
}

}  // namespace
}  // namespace quarl::test
