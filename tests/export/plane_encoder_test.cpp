// The plane row encoder: the greedy record choice byte for byte, its 127 and
// 255 splits, its output bound, and its word-at-a-time scans against a
// plain byte-by-byte statement of the same rules.
#include <random>

#include "export/plane_encoder.h"
#include "tests/export/export_support.h"

namespace quarl::test {
namespace {

// No byte equals its neighbour and none is 00 or FF, so at pattern length 1 the whole row can only
// become a bit string. Even offsets hold 01, so byte 255 of a 256-byte row is 02, the lone literal
// left after a full 255-byte record.
std::vector<uint8_t> Alternating(size_t n) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i < n; ++i) v.push_back(i % 2 ? 0x02 : 0x01);
    return v;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Encodes into an area guarded by a canary tail; checks the returned count
// against the bytes actually touched.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& row, int32_t patternLength) {
    // The constant 64 leaves a tail to inspect even for an empty row, where the product is 0.
    std::vector<uint8_t> area = OutputArea(2 * row.size() * size_t(patternLength) + 64);
    const int32_t n = EncodePlaneRow(area.data(), row, patternLength);
    EXPECT_GE(n, 0);
    EXPECT_FALSE(TouchedPast(area, size_t(n))) << "bytes written past the count " << n;
    area.resize(size_t(n));
    return area;
}

// The pattern length defaults to 1, so only the P 2 cases spell it out.
struct Case {
    const char* name;
    std::vector<uint8_t> row;
    std::vector<uint8_t> records;
    int32_t patternLength = 1;
};

TEST(EncodePlaneRow, RecordsForEachRow) {
    // Counts follow from the splits: 300 x FF is 127 + 127 + 46, and 0x80 | 46 gives the final AE.
    // The bound case turns 7 bytes into five 3-byte records, 15 bytes, which is exactly 2 * 7 + 1.
    const Case cases[] = {
        {"empty", {}, {}},
        {"lone 00", Hex("00"), Hex("01")},
        {"lone FF", Hex("FF"), Hex("81")},
        {"lone other", Hex("37"), Hex("80 01 37")},
        {"127 x 00", Hex("00x127"), Hex("7F")},
        {"128 x 00", Hex("00x128"), Hex("7F 01")},
        {"254 x 00", Hex("00x254"), Hex("7F 7F")},
        {"255 x 00", Hex("00x255"), Hex("7F 7F 01")},
        {"300 x FF", Hex("FFx300"), Hex("FF FF AE")},
        {"55 55", Hex("55 55"), Hex("00 02 55")},
        {"256 x 55", Hex("55x256"), Hex("00 FF 55 00 01 55")},
        {"510 x 55", Hex("55x510"), Hex("00 FF 55 00 FF 55")},
        {"lone 00 inside a bit string", Hex("12 00 34"), Hex("80 03 12 00 34")},
        {"lone 00 opens a solid run", Hex("00 12"), Hex("01 80 01 12")},
        {"FF then 00", Hex("FF 00"), Hex("81 01")},
        {"00 00 between literals", Hex("12 00 00 34"), Hex("80 01 12 02 80 01 34")},
        {"bit string takes the last byte", Hex("12 34 00"), Hex("80 03 12 34 00")},
        {"bit string ends before FF FF", Hex("12 34 FF FF FF"), Hex("80 02 12 34 83")},
        {"solid, pattern, literal", Hex("00 00 12 12 12 34"), Hex("02 00 03 12 80 01 34")},
        {"255 literals", Alternating(255), Concat({Hex("80 FF"), Alternating(255)})},
        {"256 literals", Alternating(256), Concat({Hex("80 FF"), Alternating(255), Hex("80 01 02")})},
        {"2B + 1 bound", Hex("01 02 02 01 02 02 01"), Hex("80 01 01 00 02 02 80 01 01 00 02 02 80 01 01")},
        {"P 2: lone 00", Hex("00"), Hex("80 01 00"), 2},
        {"P 2: 00 12 twice", Hex("00 12 00 12"), Hex("00 02 00 12"), 2},
        {"P 2: 12 34 three times", Hex("12 34 12 34 12 34"), Hex("00 03 12 34"), 2},
        {"P 2: 00 00 12", Hex("00 00 12"), Hex("02 80 01 12"), 2},
        {"P 2: bit string stops at a pattern", Hex("37 12 34 12 34"), Hex("80 01 37 00 02 12 34"), 2},
        {"P 2: bit string stops at 00 00", Hex("37 00 00"), Hex("80 01 37 02"), 2},
        {"P 2: lone FF joins a pattern", Hex("FF 12 FF 12"), Hex("00 02 FF 12"), 2},
        {"P 2: odd copy left over", Hex("12 34 12 34 12"), Hex("00 02 12 34 80 01 12"), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HexString(Encode(c.row, c.patternLength)), HexString(c.records));
    }
}

TEST(EncodePlaneRow, EmitStepsHandOnWithTheCursorUnchanged) {
    // Each emit step, called directly where it does not apply, writes what
    // the next one in line writes and leaves cursor and count consistent.
    const auto row = Hex("AA 12 34 34");
    uint8_t area[16] = {};
    int32_t cursor = 0, emitted = 0;
    // AA is neither 00 nor FF and differs from 12, so control falls through to the bit string,
    // which takes AA 12 and stops at the pair 34 34. That is 2 bytes read and 4 written.
    uint8_t* end = EmitSolidRun(area, row, cursor, emitted, 1);  // AA: no solid run
    EXPECT_EQ(HexString({area, size_t(end - area)}), "80 02 AA 12");
    EXPECT_EQ(cursor, 2);
    EXPECT_EQ(emitted, 4);
    // Cursor and count carry over from the first call: reading resumes at offset 2, writing at the
    // returned end, and the 3 new bytes raise the count from 4 to 7.
    end = EmitPatternRun(end, row, cursor, emitted, 1);
    EXPECT_EQ(HexString({area, size_t(end - area)}), "80 02 AA 12 00 02 34");
    EXPECT_EQ(cursor, 4);
    EXPECT_EQ(emitted, 7);
}

// The rules as they read, one byte at a time: the oracle for the encoder's
// word-at-a-time scans.
std::vector<uint8_t> GreedyByTheRules(const std::vector<uint8_t>& r, int32_t p) {
    std::vector<uint8_t> out;
    const size_t b = r.size();
    // Compares P bytes at two offsets without any bounds check, so callers must first make sure
    // both stretches end within the row.
    auto same = [&](size_t x, size_t y) {
        return std::equal(r.begin() + long(x), r.begin() + long(x + size_t(p)), r.begin() + long(y));
    };
    size_t i = 0;
    while (i < b) {
        size_t run = 1;
        while (i + run < b && r[i + run] == r[i]) ++run;
        // A single 00 or FF is a solid run only at pattern length 1. At longer lengths it falls
        // through, which lets FF 12 FF 12 become one pattern record at P 2.
        if ((r[i] == 0x00 || r[i] == 0xFF) && !(run == 1 && p > 1)) {
            for (size_t left = run; left > 0;) {
                // The count has seven bits because the top bit tells FF from 00.
                const size_t todo = std::min<size_t>(left, 127);
                out.push_back(uint8_t((r[i] == 0xFF ? 0x80 : 0) | todo));
                left -= todo;
            }
            i += run;
            continue;
        }
        // The count includes the first copy, so 1 means no repeat. Only whole copies count: at P
        // 2, 12 34 12 34 12 gives 2 and leaves the last 12 for the next turn.
        size_t c = 1;
        while (i + (c + 1) * size_t(p) <= b && same(i + c * size_t(p), i)) ++c;
        if (c > 1) {
            for (size_t left = c; left > 0;) {
                const size_t todo = std::min<size_t>(left, 255);
                out.push_back(0x00);
                out.push_back(uint8_t(todo));
                // Each split record carries the pattern again, and a remainder of one copy stays a
                // pattern record: 256 x 55 ends in 00 01 55.
                out.insert(out.end(), r.begin() + long(i), r.begin() + long(i + size_t(p)));
                left -= todo;
            }
            i += c * size_t(p);
            continue;
        }
        out.push_back(0x80);
        // Kept as an index rather than a pointer, since later appends may reallocate the vector.
        size_t countAt = out.size();
        out.push_back(0);
        // The first byte needs no stop test because the solid and pattern checks have already
        // failed here. Taking it also guarantees that the outer loop advances.
        out.push_back(r[i]);
        int k = 1;
        size_t j = i + 1;
        while (j < b) {
            // Only a pair of equal solid bytes ends the string; a lone one is cheaper as a
            // literal, so 12 00 34 stays in one record.
            if ((r[j] == 0x00 || r[j] == 0xFF) && j + 1 < b && r[j + 1] == r[j]) break;
            if (j + 2 * size_t(p) <= b && same(j, j + size_t(p))) break;
            // The split waits until another byte is known to follow, so exactly 255 literals never
            // leave an empty record behind.
            if (k == 255) {
                out[countAt] = 255;
                out.push_back(0x80);
                countAt = out.size();
                out.push_back(0);
                k = 0;
            }
            out.push_back(r[j]);
            ++k;
            ++j;
        }
        out[countAt] = uint8_t(k);
        i = j;
    }
    return out;
}

TEST(EncodePlaneRow, RandomRowsFollowTheRulesAndReadBack) {
    std::mt19937 rng(1234);
    const uint8_t alphabets[][4] = {{0x00, 0xFF, 0x55, 0x12}, {0x01, 0x02, 0x00, 0x02}, {0x00, 0x00, 0xFF, 0x7E}};
    std::uniform_int_distribution<size_t> size(0, 1200);
    for (int trial = 0; trial < 600; ++trial) {
        const int32_t p = trial % 5 == 4 ? 1 + trial % 3 : 1;
        // The first 40 trials use the trial number as the length, which guarantees every size from
        // 0 to 39, the empty row included.
        const auto row = RandomRunsRow(rng, trial < 40 ? size_t(trial) : size(rng), alphabets[trial % 3]);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", P " + std::to_string(p) + ", row " + HexString(row));
        const auto records = Encode(row, p);
        ASSERT_EQ(HexString(records), HexString(GreedyByTheRules(row, p)));
        if (p == 1) {
            ASSERT_LE(records.size(), 2 * row.size() + 1) << "over the 2B + 1 bound";
        }
        std::vector<uint8_t> back;
        std::string error;
        size_t pos = 0;
        ASSERT_TRUE(ReadPlaneRow(records, &pos, int32_t(row.size()), p, &back, &error)) << error;
        // The reader must end exactly at the last record; equal pixels alone would not reveal
        // surplus bytes after the row.
        EXPECT_EQ(pos, records.size());
        EXPECT_EQ(back, row);
    }
}

}  // namespace
}  // namespace quarl::test
