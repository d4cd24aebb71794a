// The same images decoded with their records shifted across the reader's
// refill point one byte at a time, with larger reader buffers and with a
// ReadProc that answers with fewer bytes than asked for: the rows must not
// change.
#include <random>

#include "tests/import/import_support.h"

namespace quarl::test {
namespace {

struct SweepImage {
    const char* name;
    std::vector<uint16_t> header;  // words 1 to 8 or 9
    LineKind kind;
    int32_t height;
    std::vector<uint8_t> records;
    std::vector<std::vector<uint8_t>> lines;  // the model's scan lines (empty: not modelled)
};

// Records of every kind with counts that cut plane rows and scan lines at
// many offsets, a pattern cut inside its repetition, and replication.
SweepImage MakeImage(const char* name, std::vector<uint16_t> header, LineKind kind, int32_t height, uint32_t seed) {
    // The seed is fixed for each image, so every call of SweepImages builds the same records
    // again.
    std::mt19937 random(seed);
    RecordWriter w;
    // Unit and PatternLength set the sizes of the records below, so they are filled in before the
    // first one is written.
    w.Unit = kind.Unit();
    w.PatternLength = kind.PatternLength;
    const int32_t total = kind.LineBytes() * height;
    int32_t produced = 0;
    // Runs at least 400 bytes past what the lines need. Replication and padding records add
    // nothing to produced, so they cannot use up that surplus.
    while (produced < total + 400) {
        switch (random() % 7) {
        case 0:
        case 1: {
            // About one run in four may be as long as 127 units; the others stop at 12, which
            // keeps the stream rich in short records.
            const int32_t units = 1 + int32_t(random() % (random() % 4 == 0 ? 127 : 12));
            w.Solid(random() % 2 == 0, units);
            produced += units * w.Unit;
            break;
        }
        case 2: {
            std::vector<uint8_t> pattern(size_t(w.PatternLength));
            for (auto& b : pattern) b = uint8_t(random());
            const int32_t copies = 1 + int32_t(random() % 60);
            w.Pattern(pattern, copies);
            produced += copies * w.PatternLength;
            break;
        }
        case 3:
        case 4: {
            // The length is a multiple of Unit, from 1 to 30 units, so a bit string never ends
            // inside a unit.
            std::vector<uint8_t> bytes(size_t(w.Unit) * (1 + random() % 30));
            for (auto& b : bytes) b = uint8_t(random());
            w.Bits(bytes);
            produced += int32_t(bytes.size());
            break;
        }
        case 5: w.Replication(int32_t(random() % 4)); break;
        default: w.Padding(2 + int32_t(random() % 3)); break;
        }
    }
    SweepImage image{name, std::move(header), kind, height, w.Out, {}};
    // Only 1-bit and single-plane 24-bit images get model lines. The others are held to their own
    // unpadded import.
    if (kind.BitsPerPixel == 1 || (kind.BitsPerPixel == 24 && kind.Planes == 1))
        image.lines = ModelRows(w.Items, kind.LineBytes(), height);
    return image;
}

// The header words repeat what kind and height say and must agree with them: the third is the
// planes, the fourth the pattern length, the seventh the width and the eighth the height.
std::vector<SweepImage> SweepImages() {
    return {
        MakeImage("1 bit, 77 pixels", {1, 8, 1, 1, 85, 85, 77, 120}, {1, 1, 1, 77}, 120, 1),
        MakeImage("1 bit, pattern of 2", {1, 9, 1, 2, 85, 85, 30, 200, 0}, {1, 1, 2, 30}, 200, 2),
        MakeImage("3 planes", {1, 9, 3, 1, 85, 85, 21, 80, 1}, {4, 3, 1, 21}, 80, 3),
        MakeImage("8 planes, pattern of 3", {1, 8, 8, 3, 85, 85, 13, 60}, {8, 8, 3, 13}, 60, 4),
        MakeImage("24 planes", {1, 8, 24, 1, 85, 85, 11, 25}, {24, 24, 1, 11}, 25, 5),
        MakeImage("true colour", {1, 9, 1, 3, 85, 85, 7, 50, 3}, {24, 1, 3, 7}, 50, 6),
    };
}

std::vector<uint8_t> FileWithPadding(const SweepImage& image, int32_t padding) {
    std::vector<uint8_t> file;
    for (uint16_t w : image.header) {
        // Words go out high byte first: 85 becomes 00 55.
        file.push_back(uint8_t(w >> 8));
        file.push_back(uint8_t(w));
    }
    RecordWriter pad;
    pad.Padding(padding);
    file.insert(file.end(), pad.Out.begin(), pad.Out.end());
    file.insert(file.end(), image.records.begin(), image.records.end());
    return file;
}

// The tests fill this by position, {limit} or {0, 1000, 24}, so the order of the fields matters.
struct Driving {
    int32_t readLimit = 0;
    int32_t widthBefore = 0;  // Width and BitsPerPixel before open size the reader
    int32_t bitsBefore = 0;
};

// The rows top first, or empty when the import failed.
std::vector<std::vector<uint8_t>> ImportRows(const std::vector<uint8_t>& file, const Driving& d) {
    Host h(BuiltFilter());
    h.LogCalls = false;
    h.SetSource(file);
    h.SetReadLimit(d.readLimit);
    h.Record().Width = d.widthBefore;
    h.Record().BitsPerPixel = d.bitsBefore;
    h.Record().SourceRect[2] = -1;
    // A violation noted by the host counts as a failed import even when the rows arrived.
    if (h.Import() != 1 || !h.Violations.empty()) return {};
    // The host holds the rows bottom first; reversed, row 0 lines up with the model's first line.
    std::vector<std::vector<uint8_t>> rows(h.Rows.rbegin(), h.Rows.rend());
    return rows;
}

// Ties the unpadded import, which the other tests take as their reference, to the model.
TEST(RefillSweep, BaselineMatchesTheModel) {
    for (const auto& image : SweepImages()) {
        SCOPED_TRACE(image.name);
        const auto rows = ImportRows(FileWithPadding(image, 0), {});
        ASSERT_EQ(int32_t(rows.size()), image.height);
        if (image.lines.empty()) continue;
        ASSERT_EQ(int32_t(image.lines.size()), image.height);
        const size_t lineBytes = size_t(image.kind.LineBytes());
        std::vector<std::vector<uint8_t>> decoded;
        // Cuts each row to the bytes of the scan line, as the model has no bytes beyond them.
        for (const auto& row : rows) decoded.emplace_back(row.begin(), row.begin() + ptrdiff_t(lineBytes));
        EXPECT_EQ(RowsDiff(decoded, image.lines), "");
    }
}

// Every byte of the records meets the end of a 2048-byte buffer once.
TEST(RefillSweep, RecordsShiftedAcrossTheRefillPoint) {
    for (const auto& image : SweepImages()) {
        SCOPED_TRACE(image.name);
        const auto want = ImportRows(FileWithPadding(image, 0), {});
        ASSERT_FALSE(want.empty());
        const int32_t header = int32_t(image.header.size()) * 2;
        const int32_t length = int32_t(image.records.size());
        // Keeps the smallest padding below above 2, with the header and all the records still
        // fitting in the first 2048 bytes.
        ASSERT_LT(length, 2048 - header - 2);
        // At the first padding the records end exactly at byte 2048, at the last they start there.
        // Record byte k sits at offset 2048 when padding is 2048 - header - k.
        for (int32_t padding = 2048 - header - length; padding <= 2048 - header; ++padding) {
            const auto got = ImportRows(FileWithPadding(image, padding), {});
            ASSERT_EQ(RowsDiff(got, want), "") << "padding " << padding;
        }
    }
}

TEST(RefillSweep, LargerReaderBuffers) {
    for (const auto& image : SweepImages()) {
        SCOPED_TRACE(image.name);
        const auto want = ImportRows(FileWithPadding(image, 0), {});
        // A width of 1000 at 24 bits makes 3000 bytes a line. The records start between offsets
        // 5960 and 6000, so the first 41 record bytes each meet the refill point once.
        const int32_t header = int32_t(image.header.size()) * 2;
        // 2 x 3000: a buffer of 6000 bytes.
        for (int32_t padding = 6000 - header - 40; padding <= 6000 - header; ++padding)
            ASSERT_EQ(RowsDiff(ImportRows(FileWithPadding(image, padding), {0, 1000, 24}), want), "")
                << "padding " << padding;
    }
}

TEST(RefillSweep, ShortReads) {
    for (const auto& image : SweepImages()) {
        SCOPED_TRACE(image.name);
        const auto want = ImportRows(FileWithPadding(image, 0), {});
        // The limits go from single bytes to one short of the 2048-byte buffer, and the paddings
        // move the records to odd and even offsets within those reads.
        for (int32_t limit : {1, 2, 3, 7, 100, 2047}) {
            for (int32_t padding : {0, 2, 3, 4, 5}) {
                ASSERT_EQ(RowsDiff(ImportRows(FileWithPadding(image, padding), {limit}), want), "")
                    << "read limit " << limit << " padding " << padding;
            }
        }
    }
}

}  // namespace
}  // namespace quarl::test
