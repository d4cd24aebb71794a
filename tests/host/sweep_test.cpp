// Sweeps over every failure point a host can cause: each allocation the
// filter makes during open + import and during export, and each PutRowProc
// and WriteProc call refused, with and without ErrAborted stored. After each
// the filter must report the right code, have delivered exactly what came
// before the failure, and release everything at close (the sanitizer build
// checks the leaks).
#include "abi/error_codes.h"
#include "format/palettes.h"
#include "tests/support/test_support.h"

namespace quarl::test {
namespace {

// A complete image file in memory; the name only labels the trace of a failing sweep.
struct ImportFixture {
    const char* name;
    std::vector<uint8_t> file;
};

std::vector<ImportFixture> ImportFixtures() {
    return {
        // 16 x 4, 1 bit: a pattern run, a replicated line, a bit string.
        {"mono", ImgFile({1, 8, 1, 1, 85, 85, 16, 4}, "00 02 55 | 00 00 FF 02 81 01 | 80 02 12 34")},
        // 8 x 2, 4 planes: solid, clear, pattern and literal plane rows.
        {"planes4", ImgFile({1, 9, 4, 1, 85, 85, 8, 2, 2}, "81 01 00 01 55 80 01 0F | 01 81 00 01 AA 80 01 F0")},
        // 8 x 2, 8 planes.
        {"planes8", ImgFile({1, 9, 8, 1, 85, 85, 8, 2, 1},
                            "81 01 81 01 00 01 55 80 01 0F 01 81 | 00 00 FF 02 01 01 01 01 01 01 01 01")},
        // 8 x 1, 24 planes.
        {"planes24", ImgFile({1, 8, 24, 1, 85, 85, 8, 1},
                             "81 01 81 01 81 01 81 01 81 01 81 01 00 01 33 80 01 0F 81 01 81 01 81 01 81 01 81 01")},
        // 4 x 2 true colour: a pixel pattern, a white run, literal pixels.
        {"truecolour", ImgFile({1, 9, 1, 3, 85, 85, 4, 2, 3}, "00 02 10 20 30 82 | 80 02 01 02 03 04 05 06 02")},
    };
}

// Opens and imports without checking either result, so a caller has to look at ErrorCode before it
// uses the rows as a reference.
void ImportWhole(Host& host, const std::vector<uint8_t>& file) {
    host.SetSource(file);
    host.Record().SourceRect[2] = -1;  // misses the image: the whole image
    host.Open();
    host.Import();
}

// Runs each fixture twice over: one undisturbed pass counts the allocations and keeps the rows,
// then a fresh host is used for each index k from 0 to total - 1, with allocation k failing. With
// a total of 5, for example, five hosts see allocations 0 to 4 fail in turn.
TEST(AllocationSweep, OpenAndImport) {
    for (const auto& fixture : ImportFixtures()) {
        SCOPED_TRACE(fixture.name);
        int64_t total = 0;
        std::vector<std::vector<uint8_t>> expectedRows;
        {
            Host host(BuiltFilter());
            FailAllocationAt(-1);
            ImportWhole(host, fixture.file);
            total = AllocationCount();
            ASSERT_EQ(host.Record().ErrorCode, 0);
            // Copied out because this host is destroyed at the end of the block.
            expectedRows = host.Rows;
        }
        // A count of zero would leave the loop below without a single pass, and the test would
        // succeed having checked nothing.
        ASSERT_GT(total, 0);
        for (int64_t k = 0; k < total; ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k));
            Host host(BuiltFilter());
            host.SetSource(fixture.file);
            host.Record().SourceRect[2] = -1;
            // Armed only after the host is set up, so that k is counted from the start of Open.
            FailAllocationAt(k);
            const int32_t opened = host.Open();
            // A failed open skips the import and counts as 0, so it is held to the same
            // ErrNoMemory check as a failed import.
            const int32_t imported = opened ? host.Import() : 0;
            // Disarmed before the checks and Close, so that the injected failure stays confined to
            // Open and Import.
            FailAllocationAt(-1);
            // A reference, not a copy: the checks after Close must see FilterData and Palette as
            // Close left them.
            const FLTCLIPDATA& r = host.Record();
            EXPECT_TRUE(NoViolations(host));
            if (imported == 1) {
                // Only the compression-type name may fail without failing
                // the import; the rows are then complete.
                EXPECT_EQ(host.CompressionType(), "");
                EXPECT_EQ(host.Rows, expectedRows);
            } else {
                EXPECT_EQ(r.ErrorCode, ErrNoMemory);
            }
            EXPECT_EQ(host.Close(), 1);
            EXPECT_EQ(r.FilterData, nullptr);
            EXPECT_EQ(r.Palette, nullptr);
        }
    }
}

// Takes the PutRow calls of an undisturbed import as the reference, then refuses call k on a fresh
// host, once without and once with ErrAborted stored. Unlike ImportWhole, the refused run calls
// Import with no Open before it.
TEST(RefusalSweep, PutRowAtEveryCall) {
    for (const auto& fixture : ImportFixtures()) {
        SCOPED_TRACE(fixture.name);
        Host full(BuiltFilter());
        ImportWhole(full, fixture.file);
        ASSERT_EQ(full.Record().ErrorCode, 0);
        const auto all = full.CallsOf(Callback::PutRow);
        for (bool aborted : {false, true}) {
            for (size_t k = 0; k < all.size(); ++k) {
                SCOPED_TRACE("refused call " + std::to_string(k) + (aborted ? " with ErrAborted" : ""));
                Host host(BuiltFilter());
                host.Refuse = {Callback::PutRow, int64_t(k), aborted};
                host.SetSource(fixture.file);
                host.Record().SourceRect[2] = -1;
                EXPECT_EQ(host.Import(), 0);
                // A code the host stored while refusing has to survive; only when it stored none
                // does the filter supply ErrCallbackFailed.
                EXPECT_EQ(host.Record().ErrorCode, aborted ? ErrAborted : ErrCallbackFailed);
                const auto calls = host.CallsOf(Callback::PutRow);
                // The refused call is recorded too. With k = 2, calls 0 and 1 are accepted and
                // call 2 is refused, which makes 3. Stopping here on a mismatch also keeps the
                // indexing below within bounds.
                ASSERT_EQ(calls.size(), k + 1) << "nothing is delivered after a refusal";
                for (size_t i = 0; i < k; ++i) {
                    EXPECT_EQ(calls[i].Data, all[i].Data) << "call " << i;
                    EXPECT_EQ(calls[i].Args[0], all[i].Args[0]) << "call " << i;
                }
                EXPECT_EQ(host.Close(), 1);
            }
        }
    }
}

struct ExportFixture {
    const char* name;
    Picture image;
};

// Builds a picture whose pixels follow from column and row alone, so that the counting run and all
// the failing runs export identical data.
Picture Pattern(int32_t width, int32_t height, int32_t bits, std::vector<Colour> palette) {
    return MakeImage(width, height, bits, std::move(palette), [bits](int32_t x, int32_t row) {
        // Rows 1 and 2 equal (a replication record), the rest differ.
        const int32_t y = row == 2 ? 1 : row;
        // For x = 4 in row 1 or 2, y is 1 and v = 28 + 13 + 1 = 42; in row 3 it is 28 + 39 + 3 =
        // 70. The last term makes the step between rows vary along the line.
        const uint32_t v = uint32_t(x * 7 + y * 13 + (x / 3) * y);
        // Spreads v over three unequal bytes: 42 becomes 0x2A7ED2, that is 42, 126 and 210. Above
        // 51 the low product carries into the next byte, but the largest v in the 7 x 5 fixture,
        // 102, still fits in 24 bits.
        return bits == 24 ? v * 0x010305u : v;
    });
}

std::vector<ExportFixture> ExportFixtures() {
    std::vector<Colour> grey;
    for (int i = 0; i < 256; ++i) grey.push_back(GreyRamp256Entry(i));
    // The two 4-bit fixtures have the same pixels and differ only in palette. Rows of 20 one-bit
    // or 11 four-bit pixels end inside a byte.
    return {
        {"mono", Pattern(20, 5, 1, {Monochrome[0], Monochrome[1]})},
        {"eight-word", Pattern(11, 5, 4, {EightWordColours.begin(), EightWordColours.end()})},
        {"standard", Pattern(11, 5, 4, {StandardColours.begin(), StandardColours.end()})},
        {"grey", Pattern(9, 5, 8, grey)},
        {"true colour", Pattern(7, 5, 24, {})},
    };
}

// The same two passes as for import, but stricter: no allocation may fail without failing the
// export.
TEST(AllocationSweep, Export) {
    for (const auto& fixture : ExportFixtures()) {
        SCOPED_TRACE(fixture.name);
        int64_t total = 0;
        std::vector<uint8_t> expected;
        {
            Host host(BuiltFilter());
            host.SetExportImage(fixture.image);
            FailAllocationAt(-1);
            ASSERT_EQ(host.Export(), 1);
            total = AllocationCount();
            expected = host.Output();
        }
        for (int64_t k = 0; k < total; ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k));
            Host host(BuiltFilter());
            host.SetExportImage(fixture.image);
            FailAllocationAt(k);
            const int32_t exported = host.Export();
            FailAllocationAt(-1);
            EXPECT_EQ(exported, 0);
            EXPECT_EQ(host.Record().ErrorCode, ErrNoMemory);
            EXPECT_TRUE(NoViolations(host));
            const auto& out = host.Output();
            // Must hold before std::equal, which reads as many bytes of expected as out has. Empty
            // output passes as a prefix.
            ASSERT_LE(out.size(), expected.size());
            EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin()))
                << "what was written is a prefix of the file";
            EXPECT_EQ(host.Close(), 1);
        }
    }
}

// Refuses write k in the same way as the PutRow sweep and compares both the single calls and the
// bytes the host ends up with.
TEST(RefusalSweep, WriteAtEveryCall) {
    for (const auto& fixture : ExportFixtures()) {
        SCOPED_TRACE(fixture.name);
        Host full(BuiltFilter());
        full.SetExportImage(fixture.image);
        ASSERT_EQ(full.Export(), 1);
        const auto all = full.CallsOf(Callback::Write);
        for (bool aborted : {false, true}) {
            for (size_t k = 0; k < all.size(); ++k) {
                SCOPED_TRACE("refused write " + std::to_string(k) + (aborted ? " with ErrAborted" : ""));
                Host host(BuiltFilter());
                host.SetExportImage(fixture.image);
                host.Refuse = {Callback::Write, int64_t(k), aborted};
                EXPECT_EQ(host.Export(), 0);
                EXPECT_EQ(host.Record().ErrorCode, aborted ? ErrAborted : ErrCallbackFailed);
                const auto calls = host.CallsOf(Callback::Write);
                ASSERT_EQ(calls.size(), k + 1) << "nothing is written after a refusal";
                // Joins the accepted writes 0 to k - 1, so the bytes of the refused write must be
                // absent from the output; for k = 0 the output must be empty.
                std::vector<uint8_t> prefix;
                for (size_t i = 0; i < k; ++i) {
                    EXPECT_EQ(calls[i].Data, all[i].Data) << "write " << i;
                    prefix.insert(prefix.end(), all[i].Data.begin(), all[i].Data.end());
                }
                EXPECT_EQ(host.Output(), prefix);
                // Close has to succeed even though the export stopped partway.
                EXPECT_EQ(host.Close(), 1);
            }
        }
    }
}

}  // namespace
}  // namespace quarl::test
