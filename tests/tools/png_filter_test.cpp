// The PNG writer's row filters: the scalar path against a plain reading of
// the filter rule (each filter written out whole, its bytes summed as
// signed, the least taken, ties to the lower type), its bytes undone by
// the decoder's reconstruction, and every SIMD path against the scalar
// path, at 1 and 3 bytes a pixel, on rows around the 16- and 32-byte steps
// whose contents make each of the five filters win. A path the CPU lacks
// is reported and skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "picture/row_kernels.h"
#include "tools/imageio/png_filter.h"

namespace quarl::imageio {
namespace {

struct FilterPath {
    const char* Name;
    bool (*Available)();
    PngRowFilter Filter;
};
const FilterPath Paths[] = {
    {"sse2", Sse2PngFilterAvailable, FilterPngRowSse2},
    {"avx2", Avx2PngFilterAvailable, FilterPngRowAvx2},
};

const size_t Widths[] = {1,  2,  3,  4,  15, 16, 17, 18,  19,  20,  31,  32,  33,  34,  35,  36,  47,   48,   63,   64,
                         65, 66, 67, 95, 96, 97, 99, 100, 127, 128, 129, 130, 131, 255, 256, 257, 1000, 3001, 24000};

int Predict(int type, int a, int b, int c) {
    switch (type) {
    case PngSub: return a;
    case PngUp: return b;
    case PngAverage: return (a + b) / 2;
    case PngPaeth: {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
    }
    default: return 0;
    }
}

// The rule as written: every filter's bytes, then their signed sums.
int ReferenceFilter(const std::vector<uint8_t>& row, const std::vector<uint8_t>& prior, size_t bpp,
                    std::vector<uint8_t>& out) {
    const size_t n = row.size();
    int bestType = 0;
    uint64_t least = 0;
    for (int type = 0; type <= 4; ++type) {
        std::vector<uint8_t> trial(n);
        uint64_t sum = 0;
        for (size_t i = 0; i < n; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, c = i >= bpp ? prior[i - bpp] : 0;
            trial[i] = uint8_t(row[i] - Predict(type, a, prior[i], c));
            sum += uint64_t(std::abs(int(int8_t(trial[i]))));
        }
        if (type == 0 || sum < least) {
            least = sum;
            bestType = type;
            out = trial;
        }
    }
    return bestType;
}

// What a decoder does with the filtered bytes: the row back.
std::vector<uint8_t> Unfilter(int type, const std::vector<uint8_t>& filtered, const std::vector<uint8_t>& prior,
                              size_t bpp) {
    std::vector<uint8_t> row(filtered.size());
    for (size_t i = 0; i < row.size(); ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, c = i >= bpp ? prior[i - bpp] : 0;
        row[i] = uint8_t(filtered[i] + Predict(type, a, prior[i], c));
    }
    return row;
}

// A row and the row above it. Kinds: 0 random bytes (None or Paeth win),
// 1 a horizontal ramp (Sub), 2 the row above plus a little (Up), 3 a
// diagonal gradient (Average or Paeth), 4 bytes near 0x80 and 0x7F, whose
// magnitudes as signed are the largest, and ties, 5 flat areas with steps.
void MakeRows(std::mt19937& random, size_t n, int kind, std::vector<uint8_t>& row, std::vector<uint8_t>& prior) {
    row.resize(n);
    prior.resize(n);
    const int base = int(random() % 256);
    for (size_t i = 0; i < n; ++i) {
        switch (kind) {
        case 0:
            prior[i] = uint8_t(random());
            row[i] = uint8_t(random());
            break;
        case 1:
            prior[i] = uint8_t(random());
            row[i] = uint8_t(base + 3 * int(i));
            break;
        case 2:
            prior[i] = uint8_t(random());
            row[i] = uint8_t(prior[i] + random() % 3);
            break;
        case 3:
            prior[i] = uint8_t(base + int(i));
            row[i] = uint8_t(base + int(i) + 2 + int(random() % 2));
            break;
        case 4: {
            const uint8_t edge[] = {0x80, 0x7F, 0x81, 0x00, 0xFF};
            prior[i] = edge[random() % 5];
            row[i] = edge[random() % 5];
            break;
        }
        default:
            prior[i] = uint8_t((i / 37) * 50 + base);
            row[i] = uint8_t((i / 41) * 50 + base + (random() % 16 == 0 ? 1 : 0));
            break;
        }
    }
}

TEST(PngFilter, ScalarPathFollowsTheRuleAndUndoes) {
    std::mt19937 random(5);
    int chosen[5] = {};
    for (size_t bpp : {size_t(1), size_t(3)}) {
        for (size_t n : Widths) {
            for (int kind = 0; kind < 6; ++kind) {
                std::vector<uint8_t> row, prior, want;
                MakeRows(random, n, kind, row, prior);
                const int wantType = ReferenceFilter(row, prior, bpp, want);
                // Exactly n bytes: a write past them shows under the sanitizers.
                std::vector<uint8_t> got(n, 0xA5);
                const int gotType = FilterPngRowScalar(row.data(), prior.data(), n, bpp, got.data());
                ASSERT_EQ(gotType, wantType) << "bpp " << bpp << " width " << n << " kind " << kind;
                ASSERT_EQ(got, want) << "bpp " << bpp << " width " << n << " kind " << kind;
                ASSERT_EQ(Unfilter(gotType, got, prior, bpp), row) << "bpp " << bpp << " width " << n;
                ++chosen[gotType];
            }
        }
    }
    // The rows make every filter win somewhere, so that every filter's
    // bytes are compared here and below.
    for (int type = 0; type < 5; ++type) EXPECT_GT(chosen[type], 0) << "filter type " << type;
}

TEST(PngFilter, SimdPathsMatchScalarPath) {
    for (const FilterPath& path : Paths) {
        SCOPED_TRACE(path.Name);
        if (!path.Available()) {
            std::printf("%s: not on this CPU, not compared\n", path.Name);
            continue;
        }
        std::mt19937 random(11);
        int chosen[5] = {};
        for (size_t bpp : {size_t(1), size_t(3)}) {
            for (size_t n : Widths) {
                for (int kind = 0; kind < 6; ++kind) {
                    for (int round = 0; round < 3; ++round) {
                        std::vector<uint8_t> row, prior;
                        MakeRows(random, n, kind, row, prior);
                        std::vector<uint8_t> want(n, 0xA5), got(n, 0x5A);
                        const int wantType = FilterPngRowScalar(row.data(), prior.data(), n, bpp, want.data());
                        const int gotType = path.Filter(row.data(), prior.data(), n, bpp, got.data());
                        ASSERT_EQ(gotType, wantType) << "bpp " << bpp << " width " << n << " kind " << kind;
                        ASSERT_EQ(got, want) << "bpp " << bpp << " width " << n << " kind " << kind;
                        ++chosen[gotType];
                    }
                }
            }
        }
        // Every filter type's vector code ran on some row.
        for (int type = 0; type < 5; ++type) EXPECT_GT(chosen[type], 0) << "filter type " << type;
    }
}

// The shared pieces type by type, whatever the sums would choose: each
// filter's bytes undo to the row, and its sum is that of its bytes.
TEST(PngFilter, EachTypeUndoesAndSumsItsBytes) {
    std::mt19937 random(17);
    for (size_t bpp : {size_t(1), size_t(3)}) {
        for (size_t n : Widths) {
            std::vector<uint8_t> row, prior;
            MakeRows(random, n, 0, row, prior);
            uint64_t sums[5] = {};
            AddPngFilterSums(row.data(), prior.data(), 0, n, bpp, sums);
            for (int type = 0; type < 5; ++type) {
                std::vector<uint8_t> want(n);
                ApplyPngFilter(type, row.data(), prior.data(), 0, n, bpp, want.data());
                EXPECT_EQ(Unfilter(type, want, prior, bpp), row) << "type " << type << " width " << n;
                // The same bytes and sum as the reference gives this type.
                uint64_t sum = 0;
                for (uint8_t v : want) sum += uint64_t(std::abs(int(int8_t(v))));
                EXPECT_EQ(sums[type], sum) << "type " << type << " width " << n;
            }
        }
    }
}

// The swap of red and blue, at pixel counts around the five-pixel step
// and the 16-byte load: the SSSE3 path against the scalar one, and both
// against the pixels written out, with nothing stored past the last pixel.
TEST(PngFilter, RedBlueSwapPathsMatch) {
    std::mt19937 random(29);
    for (size_t pixels : {0, 1, 2, 4, 5, 6, 9, 10, 11, 15, 16, 17, 21, 32, 33, 100, 1001}) {
        std::vector<uint8_t> in(3 * pixels);
        for (uint8_t& v : in) v = uint8_t(random());
        std::vector<uint8_t> want(3 * pixels + 16, 0xA5);
        for (size_t p = 0; p < pixels; ++p) {
            want[3 * p] = in[3 * p + 2];
            want[3 * p + 1] = in[3 * p + 1];
            want[3 * p + 2] = in[3 * p];
        }
        struct {
            const char* Name;
            bool Available;
            RowKernel Swap;
        } const paths[] = {{"scalar", true, ScalarRowKernels().BgrToRgb},
                           {"ssse3", Ssse3RowKernelsAvailable(), Ssse3RowKernels().BgrToRgb},
                           {"chosen", true, FastestRowKernels().BgrToRgb}};
        for (const auto& path : paths) {
            if (!path.Available) continue;
            std::vector<uint8_t> got(3 * pixels + 16, 0xA5);
            path.Swap(in.data(), got.data(), int32_t(pixels));
            EXPECT_EQ(got, want) << path.Name << ", " << pixels << " pixels";
        }
    }
}

// The path FastestPngRowFilter takes, whatever QUARL_PNG_SIMD names, gives
// the scalar path's bytes.
TEST(PngFilter, ChosenPathGivesTheScalarResult) {
    std::mt19937 random(23);
    for (int kind = 0; kind < 6; ++kind) {
        std::vector<uint8_t> row, prior;
        MakeRows(random, 3001, kind, row, prior);
        std::vector<uint8_t> want(3001), got(3001);
        const int wantType = FilterPngRowScalar(row.data(), prior.data(), 3001, 3, want.data());
        EXPECT_EQ(FastestPngRowFilter()(row.data(), prior.data(), 3001, 3, got.data()), wantType);
        EXPECT_EQ(got, want);
    }
}

}  // namespace
}  // namespace quarl::imageio
