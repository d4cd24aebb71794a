// Every SIMD path of the export against its scalar path: the eight-plane
// split of grey rows and the P = 1 plane row encoder, on random rows, rows
// of long equal stretches and rows of short runs and repeats, at widths
// around the 16- and 32-pixel (byte) steps and the row's last plane byte.
// A path the CPU lacks is reported and skipped.
#include <cstdio>
#include <random>

#include "export/plane_encoder.h"
#include "export/plane_split.h"
#include "tests/export/export_support.h"

namespace quarl::test {
namespace {

struct SplitPath {
    const char* Name;
    bool (*Available)();
    EightPlaneSplit Split;
};
const SplitPath SplitPaths[] = {
    {"ssse3", Ssse3EightPlaneSplitAvailable, SplitEightPlanesSsse3},
    {"avx2", Avx2EightPlaneSplitAvailable, SplitEightPlanesAvx2},
};

struct EncoderPath {
    const char* Name;
    bool (*Available)();
    BytePatternRowEncoder Encode;
};
const EncoderPath EncoderPaths[] = {
    {"sse2", Sse2PlaneRowEncoderAvailable, EncodeBytePatternRowSse2},
    {"avx2", Avx2PlaneRowEncoderAvailable, EncodeBytePatternRowAvx2},
};

const int32_t Widths[] = {1,  7,  8,  9,  15, 16, 17,  23,  24,  31,  32,  33,  39,  40,  41,   47,   48,  63,
                          64, 65, 71, 72, 95, 96, 127, 128, 129, 255, 256, 257, 263, 511, 1000, 1031, 4000};

// Row contents: 0 random bytes, 1 long stretches of one value (0, 255 or
// another), 2 short runs and repeats among random bytes, as noisy planes
// and grey ramps give.
std::vector<uint8_t> Bytes(std::mt19937& random, size_t count, int kind) {
    std::vector<uint8_t> bytes(count);
    const uint8_t values[] = {0x00, 0xFF, 0x55, 0x00, 0xFF, 0x3C};
    for (size_t i = 0; i < count; ++i) {
        switch (kind) {
        case 0: bytes[i] = uint8_t(random()); break;
        case 1: bytes[i] = values[(i / 37 + i / 300) % 6]; break;
        default:
            bytes[i] = random() % 3 == 0 && i > 0 ? bytes[i - 1] : uint8_t(random() % 4 == 0 ? 0 : random());
            break;
        }
    }
    return bytes;
}

TEST(ExportSimdPaths, EightPlaneSplitMatchesScalarPath) {
    for (const SplitPath& path : SplitPaths) {
        SCOPED_TRACE(path.Name);
        if (!path.Available()) {
            std::printf("%s: not on this CPU, not compared\n", path.Name);
            continue;
        }
        std::mt19937 random(31);
        for (int32_t width : Widths) {
            for (int kind = 0; kind < 3; ++kind) {
                // The row exactly as wide as its pixels: a read past them
                // shows under the sanitizers.
                const std::vector<uint8_t> row = Bytes(random, size_t(width), kind);
                const size_t b = size_t(width + 7) / 8;
                std::vector<uint8_t> want(8 * b, 0xA5), got(8 * b, 0x5A);
                SplitEightPlanesScalar(want, row, width);
                path.Split(got, row, width);
                ASSERT_EQ(HexString(got), HexString(want)) << "width " << width << " kind " << kind;
            }
        }
    }
}

TEST(ExportSimdPaths, PlaneRowEncoderMatchesScalarPath) {
    for (const EncoderPath& path : EncoderPaths) {
        SCOPED_TRACE(path.Name);
        if (!path.Available()) {
            std::printf("%s: not on this CPU, not compared\n", path.Name);
            continue;
        }
        std::mt19937 random(37);
        for (int32_t width : Widths) {
            for (int kind = 0; kind < 3; ++kind) {
                for (int round = 0; round < 4; ++round) {
                    const std::vector<uint8_t> row = Bytes(random, size_t(width), kind);
                    // The output area of the bound, 2B + 1, and a guard past it.
                    std::vector<uint8_t> want(2 * row.size() + 2, 0xA5), got(2 * row.size() + 2, 0xA5);
                    const int32_t wantBytes = EncodeBytePatternRowScalar(want.data(), row);
                    const int32_t gotBytes = path.Encode(got.data(), row);
                    ASSERT_EQ(gotBytes, wantBytes) << "width " << width << " kind " << kind;
                    ASSERT_EQ(HexString(got), HexString(want)) << "width " << width << " kind " << kind;
                }
            }
        }
    }
}

// The chosen paths are among those compared: whatever QUARL_EXPORT_SIMD
// names, the export's entry points give the scalar paths' results.
TEST(ExportSimdPaths, ChosenPathsGiveTheScalarResults) {
    std::mt19937 random(41);
    const std::vector<uint8_t> row = Bytes(random, 1000, 2);
    std::vector<uint8_t> want(8 * 125), got(8 * 125);
    SplitEightPlanesScalar(want, row, 1000);
    SplitEightPlanes(got, row, 1000);
    EXPECT_EQ(HexString(got), HexString(want));
    std::vector<uint8_t> a(2001), b(2001);
    const int32_t n = EncodeBytePatternRowScalar(a.data(), row);
    EXPECT_EQ(EncodePlaneRow(b.data(), row, 1), n);
    EXPECT_EQ(HexString(b), HexString(a));
}

}  // namespace
}  // namespace quarl::test
