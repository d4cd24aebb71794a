// The true-colour line encoder: records in whole pixels, its splits, its
// bound of 2 x 3W bytes, and its pixel scans against the rules as they read.
#include <random>

#include "export/true_colour_encoder.h"
#include "tests/export/export_support.h"

namespace quarl::test {
namespace {

// Checks EncodeTrueColourLine against expected bytes: hand-written records for chosen rows, and
// for generated rows the output of GreedyByTheRules, a plain encoder that looks at one pixel at a
// time. The encoder is called only through Encode, which derives the header from the row's size
// and checks the status, the size bound, the input row and the bytes past the end before it
// returns the records. The random rows are also read back with ReadTrueColourLine, so a mistake
// shared by both encoders would still show as pixels that differ.
ImgHeader TrueColourHeader(int32_t width) {
    ImgHeader h{};
    h[WordVersion] = 1;
    h[WordHeaderLength] = 9;
    h[WordPlanes] = 1;
    h[WordPatternLength] = 3;
    h[WordLineWidth] = uint16_t(width);
    h[WordColourMode] = 3;
    return h;
}

// Pixels by letter: X = 10 20 30, Y = 40 50 60, b = black, w = white.
std::vector<uint8_t> Pixels(std::string_view letters) {
    std::vector<uint8_t> row;
    for (char c : letters) {
        // Any letter other than X, Y and b gives white, so a mistyped letter goes unnoticed here.
        const auto px = c == 'X'   ? Hex("10 20 30")
                        : c == 'Y' ? Hex("40 50 60")
                        : c == 'b' ? Hex("00 00 00")
                                   : Hex("FF FF FF");
        row.insert(row.end(), px.begin(), px.end());
    }
    return row;
}

std::vector<uint8_t> Repeat(std::string_view letters, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; ++i) s += letters;
    return Pixels(s);
}

// The row is taken by value, so the encoder works on this function's own copy and `before` can
// show whether it was altered.
std::vector<uint8_t> Encode(std::vector<uint8_t> row) {
    const int32_t width = int32_t(row.size() / 3);
    const auto before = row;
    // Twice the row's bytes, which is the bound itself, plus 32 bytes in which a write past the
    // end can be seen. Two pixels give 6 * 6 / 3 + 32 = 44 bytes, and an empty row still has 32.
    std::vector<uint8_t> area = OutputArea(6 * row.size() / 3 + 32);
    const EncodedLine line = EncodeTrueColourLine(area.data(), row, TrueColourHeader(width), {});
    EXPECT_EQ(line.Code, ErrNone);
    const int32_t n = line.Length;
    EXPECT_EQ(row, before) << "the row must come back unchanged";
    EXPECT_LE(n, 6 * width) << "over the 2 x 3W bound";
    EXPECT_FALSE(TouchedPast(area, size_t(n))) << "bytes written past the count " << n;
    area.resize(size_t(n));
    return area;
}

TEST(EncodeTrueColourLine, RecordsForEachLine) {
    // 260 alternating pixels have no equal neighbours and form one bit string of 780 bytes. A
    // count byte holds at most 255, so the first record takes 255 pixels (765 bytes) and the
    // second the other 5 (15 bytes).
    const auto tail = [] {
        std::vector<uint8_t> v = Hex("80 FF");
        const auto first = Repeat("XY", 130);
        v.insert(v.end(), first.begin(), first.begin() + 765);
        const auto more = Hex("80 05");
        v.insert(v.end(), more.begin(), more.end());
        v.insert(v.end(), first.begin() + 765, first.begin() + 780);
        return v;
    }();
    // The expected bytes use four record forms: 01 to 7F is a run of that many black pixels, 81 to
    // FF a run of white ones with the count in the low seven bits, 00 n and a pixel repeats that
    // pixel n times, and 80 n is followed by n pixels as they are. Thus 300 black split into 127 +
    // 127 + 46, or 7F 7F 2E.
    struct Case {
        const char* name;
        std::vector<uint8_t> row;
        std::vector<uint8_t> records;
    } cases[] = {
        {"no pixels", {}, {}},
        {"black", Pixels("b"), Hex("01")},
        {"white", Pixels("w"), Hex("81")},
        {"one colour", Pixels("X"), Hex("80 01 10 20 30")},
        {"two equal", Pixels("XX"), Hex("00 02 10 20 30")},
        {"lone black stays in the bit string", Pixels("XbY"), Hex("80 03 10 20 30 00 00 00 40 50 60")},
        {"black run then literal", Pixels("bbX"), Hex("02 80 01 10 20 30")},
        {"literal then pattern", Pixels("XYY"), Hex("80 01 10 20 30 00 02 40 50 60")},
        {"128 white", Repeat("w", 128), Hex("FF 81")},
        {"256 x X", Repeat("X", 256), Hex("00 FF 10 20 30 00 01 10 20 30")},
        {"260 alternating", Repeat("XY", 130), tail},
        {"last pixel joins the bit string", Pixels("XYb"), Hex("80 03 10 20 30 40 50 60 00 00 00")},
        {"300 black", Repeat("b", 300), Hex("7F 7F 2E")},
        {"black and white runs", Pixels("bbwww"), Hex("02 83")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto records = Encode(c.row);
        EXPECT_EQ(records.size(), c.records.size());
        EXPECT_EQ(HexString(records), HexString(c.records));
    }
}

// The rules as they read, pixel by pixel.
std::vector<uint8_t> GreedyByTheRules(const std::vector<uint8_t>& r) {
    const size_t w = r.size() / 3;
    // Compares three bytes without a range check, so callers test both pixel indexes against w
    // first.
    auto same = [&](size_t a, size_t b) {
        return std::equal(r.begin() + long(3 * a), r.begin() + long(3 * a + 3), r.begin() + long(3 * b));
    };
    auto all = [&](size_t a, uint8_t v) { return r[3 * a] == v && r[3 * a + 1] == v && r[3 * a + 2] == v; };
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < w) {
        size_t run = 1;
        while (i + run < w && same(i + run, i)) ++run;
        // Black and white are tested before the run's length, so even a single such pixel gets a
        // one-byte record when a record starts at it. Inside a bit string it is not tested again,
        // which is why XbY stays one record.
        if (all(i, 0) || all(i, 0xFF)) {
            for (size_t left = run; left > 0;) {
                // The count shares its byte with the colour bit, which leaves seven bits. A count
                // of 0 can't occur, and must not, since 00 and 80 begin the other two forms.
                const size_t todo = std::min<size_t>(left, 127);
                out.push_back(uint8_t((all(i, 0xFF) ? 0x80 : 0) | todo));
                left -= todo;
            }
        } else if (run > 1) {
            for (size_t left = run; left > 0;) {
                const size_t todo = std::min<size_t>(left, 255);
                out.push_back(0);
                out.push_back(uint8_t(todo));
                out.insert(out.end(), r.begin() + long(3 * i), r.begin() + long(3 * i + 3));
                left -= todo;
            }
        } else {
            // Pixel i is known to differ from i + 1, so the search starts there and stops at the
            // first pixel equal to its successor. For XYY it stops at j = 1, leaving X alone and
            // YY for the next round. The last pixel has no successor and joins the bit string.
            size_t j = i + 1;
            while (j < w && !(j + 1 < w && same(j, j + 1))) ++j;
            for (size_t at = i; at < j;) {
                const size_t todo = std::min<size_t>(j - at, 255);
                out.push_back(0x80);
                out.push_back(uint8_t(todo));
                out.insert(out.end(), r.begin() + long(3 * at), r.begin() + long(3 * (at + todo)));
                at += todo;
            }
            // The run becomes the length of the bit string, so the shared step below passes all
            // its pixels.
            run = j - i;
        }
        i += run;
    }
    return out;
}

TEST(EncodeTrueColourLine, RunsAndBitStringsEndAtEveryPixelOfAWord) {
    // Lines of distinct pixels (one bit string) with one run of equal pixels
    // at every place and of every length, whose next pixel differs from the
    // run in one channel only: the run's end, and the end of the bit string
    // before it, fall on every byte of the eight-byte words the scans load
    // and in the tail after the last whole word.
    const uint8_t runColours[][3] = {{0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}, {0x10, 0x20, 0x30}};
    // Pixels start every three bytes, so their positions pass through all eight offsets in a word.
    // Width 22 gives 66 bytes: eight whole words and two bytes over.
    for (int32_t width = 1; width <= 22; ++width)
        for (int32_t start = 0; start < width; ++start)
            for (int32_t length = 1; start + length <= width; ++length)
                for (const auto& colour : runColours)
                    for (int channel = 0; channel < 3; ++channel) {
                        std::vector<uint8_t> row;
                        // The first channel runs from 41 to 56 hex, which no run colour has even
                        // with its lowest bit flipped, so equal neighbours occur only inside the
                        // run.
                        for (int32_t x = 0; x < width; ++x)
                            row.insert(row.end(), {uint8_t(0x41 + x), uint8_t(0x61 + x), uint8_t(0x81 + x)});
                        for (int32_t x = start; x < start + length; ++x)
                            std::copy(colour, colour + 3, row.begin() + 3 * x);
                        // A run that reaches the end of the row has no next pixel, and the three
                        // channel passes then encode the same row.
                        if (start + length < width) {
                            const auto next = row.begin() + 3 * (start + length);
                            std::copy(colour, colour + 3, next);
                            next[channel] ^= 0x01;
                        }
                        SCOPED_TRACE("width " + std::to_string(width) + ", run " + std::to_string(start) + " + " +
                                     std::to_string(length) + ", channel " + std::to_string(channel));
                        // The loops make 18,216 rows, so the test stops at the first mismatch.
                        ASSERT_EQ(HexString(Encode(row)), HexString(GreedyByTheRules(row)));
                    }
}

TEST(EncodeTrueColourLine, RandomLinesFollowTheRulesAndReadBack) {
    std::mt19937 rng(99);
    // Pixels from a few colours, with runs: pixels that differ in one
    // channel only test the 3-byte comparisons.
    const uint32_t colours[] = {0x000000, 0xFFFFFF, 0x102030, 0x102031, 0x112030, 0x00FF00, 0xFFFFFE};
    std::uniform_int_distribution<size_t> pick(0, std::size(colours) - 1);
    std::uniform_int_distribution<int> length(1, 5);
    std::uniform_int_distribution<int> longRun(0, 20);
    for (int trial = 0; trial < 400; ++trial) {
        // The first 30 trials take widths 0 to 29 in order, so the empty row and the short ones
        // are certain to be tried.
        const size_t width = trial < 30 ? size_t(trial) : size_t(rng() % 900);
        std::vector<uint8_t> row;
        while (row.size() < 3 * width) {
            const uint32_t c = colours[pick(rng)];
            // About one draw in 21 asks for 300 pixels, enough to pass both the 127 and the 255
            // limit. The row's end cuts a draw short.
            int n = longRun(rng) == 0 ? 300 : length(rng);
            for (; n > 0 && row.size() < 3 * width; --n) {
                row.push_back(uint8_t(c));
                row.push_back(uint8_t(c >> 8));
                row.push_back(uint8_t(c >> 16));
            }
        }
        SCOPED_TRACE("trial " + std::to_string(trial) + ", width " + std::to_string(width));
        const auto records = Encode(row);
        ASSERT_EQ(HexString(records), HexString(GreedyByTheRules(row)));
        std::vector<uint8_t> back;
        std::string error;
        size_t pos = 0;
        ASSERT_TRUE(ReadTrueColourLine(records, &pos, int32_t(width), 3, &back, &error)) << error;
        // The reader must have used up the records exactly, with no bytes left after the last
        // pixel.
        EXPECT_EQ(pos, records.size());
        EXPECT_EQ(back, row);
    }
}

}  // namespace
}  // namespace quarl::test
