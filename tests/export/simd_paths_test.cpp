// Every SIMD path of the export against its scalar path: the eight-plane
// split of grey rows and the P = 1 plane row encoder, on random rows, rows
// of long equal stretches and rows of short runs and repeats, at widths
// around the 16- and 32-pixel (byte) steps and the row's last plane byte.
// The plane row encoders are compared with an output area and a row of
// exactly their size and with the room and slack the plane exports give.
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

// The output room and read slack a caller vouches for: none (the 1-bit
// exports': nothing but the records may be written), the bound alone, and
// the plane scratch's slack with the room of a line's later planes (the 4-
// and 8-plane exports').
struct Room {
    const char* Name;
    bool None;
    size_t ExtraOutput;
    size_t ReadSlack;
};
const Room Rooms[] = {{"none", true, 0, 0}, {"bound", false, 0, 0}, {"slack", false, 80, PlaneRowReadSlack}};

// Encodes `row` by `encode` into an area of 2B + 1 bytes plus the room's
// extra and a guard, with the row followed by the room's slack of other
// bytes; the records written, and whether anything past the room (past the
// records, with no room) changed.
std::vector<uint8_t> EncodeInRoom(BytePatternRowEncoder encode, const std::vector<uint8_t>& row, const Room& room,
                                  bool& wrotePastRoom) {
    std::vector<uint8_t> padded(row);
    padded.resize(row.size() + room.ReadSlack, 0x37);  // a lone byte: read, never encoded
    const size_t output = 2 * row.size() + 1 + room.ExtraOutput;
    std::vector<uint8_t> area(output + 16, 0xA5);
    const int32_t n = encode(area.data(), std::span<const uint8_t>(padded.data(), row.size()),
                             {room.None ? 0 : output, room.ReadSlack});
    // With no room, nothing past the records may change.
    wrotePastRoom = false;
    for (size_t i = room.None ? size_t(n) : output; i < area.size(); ++i) wrotePastRoom |= area[i] != 0xA5;
    area.resize(n > 0 ? size_t(n) : 0);
    return area;
}

TEST(ExportSimdPaths, PlaneRowEncoderMatchesScalarPath) {
    for (const EncoderPath& path : EncoderPaths) {
        SCOPED_TRACE(path.Name);
        if (!path.Available()) {
            std::printf("%s: not on this CPU, not compared\n", path.Name);
            continue;
        }
        for (const Room& room : Rooms) {
            SCOPED_TRACE(room.Name);
            std::mt19937 random(37);
            for (int32_t width : Widths) {
                for (int kind = 0; kind < 3; ++kind) {
                    for (int round = 0; round < 4; ++round) {
                        // The row exactly as long as its bytes in the exact
                        // room: a read past them shows under the sanitizers.
                        const std::vector<uint8_t> row = Bytes(random, size_t(width), kind);
                        bool past = false;
                        std::vector<uint8_t> want(2 * row.size() + 1);
                        want.resize(size_t(EncodeBytePatternRowScalar(want.data(), row, {want.size(), 0})));
                        const std::vector<uint8_t> got = EncodeInRoom(path.Encode, row, room, past);
                        ASSERT_EQ(HexString(got), HexString(want)) << "width " << width << " kind " << kind;
                        ASSERT_FALSE(past) << "width " << width << " kind " << kind;
                    }
                }
            }
        }
    }
}

// Bit strings of every length from 1 to past two blocks, at the row's start,
// in its middle and at its end, each followed by each kind of record (a
// solid run, a pattern run, a lone solid byte, the row's end): where the
// block copy of a short string gives way to the copy to its length, and
// where the room or the readable bytes stop it.
TEST(ExportSimdPaths, BitStringsOfEveryLengthMatchScalarPath) {
    const std::vector<std::vector<uint8_t>> followers = {{0x00, 0x00, 0x00}, {0x55, 0x55}, {0xFF, 0x12, 0x12}, {}};
    for (const EncoderPath& path : EncoderPaths) {
        SCOPED_TRACE(path.Name);
        if (!path.Available()) continue;
        for (const Room& room : Rooms) {
            SCOPED_TRACE(room.Name);
            for (size_t length = 1; length <= 140; ++length) {
                for (size_t f = 0; f < followers.size(); ++f) {
                    for (size_t lead : {size_t(0), size_t(3), size_t(200)}) {
                        std::vector<uint8_t> row(lead, 0xFF);
                        for (size_t i = 0; i < length; ++i) row.push_back(uint8_t(0x20 + i % 2));  // no repeats
                        row.insert(row.end(), followers[f].begin(), followers[f].end());
                        bool past = false;
                        std::vector<uint8_t> want(2 * row.size() + 1);
                        want.resize(size_t(EncodeBytePatternRowScalar(want.data(), row, {want.size(), 0})));
                        const std::vector<uint8_t> got = EncodeInRoom(path.Encode, row, room, past);
                        ASSERT_EQ(HexString(got), HexString(want))
                            << "string " << length << " follower " << f << " lead " << lead;
                        ASSERT_FALSE(past) << "string " << length << " follower " << f << " lead " << lead;
                    }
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
    const int32_t n = EncodeBytePatternRowScalar(a.data(), row, {a.size(), 0});
    EXPECT_EQ(EncodePlaneRow(b.data(), row, 1), n);
    EXPECT_EQ(HexString(b), HexString(a));
}

}  // namespace
}  // namespace quarl::test
