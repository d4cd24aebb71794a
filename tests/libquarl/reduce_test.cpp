// The area reduction (libquarl/reduce.h) against the reference it was
// before its sums of the rows wholly inside an output row became 16-bit
// ones (reference_reducer.h): the same output rows, bit for bit, over a
// table of sizes and factors (whole and not, one axis reduced or both, an
// output row of more than the 257 rows 16 bits hold), grey and colour
// rows, each output format and channel order, on random rows with runs of
// repeated ones (summed once, from their first row).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "libquarl/reduce.h"
#include "tests/libquarl/reference_reducer.h"

namespace {

struct SizeCase {
    int32_t SourceWidth, SourceHeight, Width, Height;
};

const SizeCase sizeCases[] = {
    {8, 8, 4, 4},         // whole factors
    {7, 7, 3, 3},         // not whole
    {4000, 37, 256, 5},   // a wide row, a third of the rows
    {37, 600, 5, 1},      // 600 rows in one output row: past the 16-bit sums' 257
    {300, 1000, 7, 2},    // 500 rows an output row, not whole columns
    {100, 300, 100, 17},  // rows only
    {300, 100, 17, 100},  // columns only
    {50, 60, 80, 30},     // wider, fewer rows
    {9, 700, 4, 3},       // 233 1/3 rows an output row
    {5, 3, 5, 3},         // neither (nearest pixels)
};

struct FormatCase {
    int Channels, OutBytes;
    bool Reverse;
};

const FormatCase formatCases[] = {{1, 1, false}, {1, 3, false}, {1, 4, false},
                                  {3, 3, false}, {3, 4, false}, {3, 3, true}};

using Rows = std::vector<std::vector<uint8_t>>;

// The output rows of `reducer`, fed `rows` (runs of equal rows marked).
template <typename Reducer>
Rows Reduce(Reducer& reducer, const Rows& rows, size_t outBytes) {
    Rows out;
    const auto emit = [&](int32_t y, const uint8_t* bytes) {
        EXPECT_EQ(y, int32_t(out.size()));
        out.emplace_back(bytes, bytes + outBytes);
        return true;
    };
    for (size_t y = 0; y < rows.size(); ++y) {
        const bool same = y > 0 && rows[y] == rows[y - 1];
        if (!same) reducer.Flush();
        EXPECT_TRUE(reducer.Add(rows[y].data(), same, emit));
    }
    return out;
}

TEST(AreaReducer, MatchesTheReferenceBitForBit) {
    std::mt19937 random(11);
    for (const SizeCase& size : sizeCases) {
        for (const FormatCase& format : formatCases) {
            for (int rowsKind : {0, 1, 2}) {
                const bool repeats = rowsKind == 1, bright = rowsKind == 2;
                SCOPED_TRACE(std::to_string(size.SourceWidth) + " x " + std::to_string(size.SourceHeight) + " to " +
                             std::to_string(size.Width) + " x " + std::to_string(size.Height) + ", " +
                             std::to_string(format.Channels) + " channels to " + std::to_string(format.OutBytes) +
                             " bytes" + (format.Reverse ? ", reversed" : "") + (repeats ? ", repeated rows" : "") +
                             (bright ? ", mostly white" : ""));
                // Random rows, a quarter of them white (the sums' largest
                // value); runs of up to 40 equal ones; or rows white but
                // for one byte, whose sums reach the top of what they hold.
                Rows rows;
                const size_t rowBytes = size_t(size.SourceWidth) * size_t(format.Channels);
                while (rows.size() < size_t(size.SourceHeight)) {
                    std::vector<uint8_t> row(rowBytes);
                    const bool white = bright || random() % 4 == 0;
                    for (uint8_t& b : row) b = white ? 255 : uint8_t(random());
                    // Near-white rows that differ, so that each is summed.
                    if (bright) row[random() % row.size()] = uint8_t(random());
                    const size_t run = repeats ? 1 + random() % 40 : 1;
                    for (size_t k = 0; k < run && rows.size() < size_t(size.SourceHeight); ++k) rows.push_back(row);
                }
                const size_t outBytes = size_t(size.Width) * size_t(format.OutBytes);
                quarl::lib::AreaReducer reducer(size.SourceWidth, size.SourceHeight, size.Width, size.Height,
                                                format.Channels, format.OutBytes, format.Reverse);
                quarl::test::ReferenceReducer reference(size.SourceWidth, size.SourceHeight, size.Width, size.Height,
                                                        format.Channels, format.OutBytes, format.Reverse);
                const Rows got = Reduce(reducer, rows, outBytes);
                const Rows expected = Reduce(reference, rows, outBytes);
                ASSERT_EQ(got.size(), size_t(size.Height));
                ASSERT_EQ(got, expected);
            }
        }
    }
}

// A row of white in every source row: the means stay 255 however many rows
// an output row takes (the 16-bit sums spilled, not wrapped).
TEST(AreaReducer, ManyRowsOfWhiteStayWhite) {
    for (int32_t height : {256, 257, 258, 514, 515, 5000}) {
        SCOPED_TRACE(std::to_string(height) + " rows to 1");
        quarl::lib::AreaReducer reducer(3, height, 1, 1, 1, 1);
        const std::vector<uint8_t> row(3, 255);
        std::vector<uint8_t> out;
        for (int32_t y = 0; y < height; ++y)
            reducer.Add(row.data(), false, [&](int32_t, const uint8_t* bytes) {
                out.push_back(bytes[0]);
                return true;
            });
        EXPECT_EQ(out, std::vector<uint8_t>{255});
    }
}

}  // namespace
