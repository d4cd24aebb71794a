// The block decoders of short records (import/record_blocks.h), every path
// against a byte loop that follows their contract: the records taken, the
// bytes produced, the last pattern byte. Counts at and around the 16- and
// 32-byte blocks and the longest records; rooms that end at, before and
// after a record's end; records that end at, before and after the last
// byte they may be taken up to. The input is a heap block that ends where
// `reach` does, and the output has its slack and then guard bytes, so that
// the sanitizers see a read past the reach and the guards a write past the
// slack.
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "format/scanline_records.h"
#include "import/record_blocks.h"
#include "tests/support/test_support.h"

namespace quarl::test {
namespace {

// What a path must take, a record at a time.
RecordBlocksTaken ReferenceTake(const uint8_t* p, const uint8_t* end, const uint8_t* reach, uint8_t* out, int32_t room,
                                bool patterns) {
    if (reach - p < RecordBlockHeader + RecordBlockReach) return {p, 0, -1};
    const uint8_t* last = end < reach - RecordBlockReach ? end : reach - RecordBlockReach;
    int32_t produced = 0;
    int32_t lastPattern = -1;
    while (last - p >= RecordBlockHeader) {
        const uint8_t b = p[0], c = p[1];
        int32_t n, length;
        if ((b & SolidCountMask) != 0) {
            n = b & SolidCountMask;
            length = 1;
        } else if (b == BitStringTag) {
            n = c;
            length = 2 + c;
        } else {
            if (!patterns || c == 0) break;
            n = c;
            length = 3;
        }
        if (n < 1 || n > room - produced || length > last - p) break;
        for (int32_t i = 0; i < n; ++i) {
            uint8_t v;
            if ((b & SolidCountMask) != 0) {
                v = (b & SolidSetBit) != 0 ? 0xFF : 0x00;
            } else if (b == BitStringTag) {
                v = p[2 + i];
            } else {
                v = p[2];
            }
            out[produced + i] = v;
        }
        if (b == PatternRunTag) lastPattern = p[2];
        produced += n;
        p += length;
    }
    return {p, produced, lastPattern};
}

struct Path {
    RecordBlockPath Which;
    RecordBlockDecoder Decoder;
};

// The paths this CPU has, with a line for each one it lacks.
std::vector<Path> BlockPaths() {
    std::vector<Path> paths;
    for (RecordBlockPath path : AllRecordBlockPaths) {
        if (path == RecordBlockPath::Exact) continue;
        if (!RecordBlockPathAvailable(path)) {
            std::printf("%s: not on this CPU, not compared\n", RecordBlockPathName(path));
            continue;
        }
        paths.push_back({path, RecordBlockDecoderOf(path)});
    }
    return paths;
}

// Counts around the blocks and up to the longest records.
const int32_t Counts[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 127, 128, 200, 254, 255};

// One record of `kind` (0 solid clear, 1 solid set, 2 bit string, 3
// pattern run) producing `n` bytes, or fewer where the kind holds fewer.
void AppendRecord(std::vector<uint8_t>& in, int kind, int32_t n, std::mt19937& random) {
    switch (kind) {
    case 0:
    case 1:
        if (n < 1) n = 1;
        if (n > MaxSolidRun) n = MaxSolidRun;
        in.push_back(uint8_t((kind == 1 ? SolidSetBit : 0) | n));
        break;
    case 2:
        in.push_back(BitStringTag);
        in.push_back(uint8_t(n));
        for (int32_t i = 0; i < n; ++i) in.push_back(uint8_t(random()));
        break;
    default:
        if (n < 1) n = 1;
        in.push_back(PatternRunTag);
        in.push_back(uint8_t(n));
        in.push_back(uint8_t(random()));
        break;
    }
}

// Runs every path and the reference on `in` (a heap block of exactly its
// size, `reach` its end) from `from`, with `validBytes` of it valid.
void CompareOn(const std::vector<uint8_t>& bytes, size_t validBytes, int32_t room, bool patterns,
               const std::vector<Path>& paths, const std::string& what) {
    auto block = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), block.get());
    const uint8_t* const next = block.get();
    const uint8_t* const end = block.get() + validBytes;
    const uint8_t* const reach = block.get() + bytes.size();
    constexpr size_t Guard = 32;
    std::vector<uint8_t> want(size_t(room) + RecordBlockSlack + Guard, 0xA5);
    const RecordBlocksTaken expected = ReferenceTake(next, end, reach, want.data(), room, patterns);
    for (const Path& path : paths) {
        std::vector<uint8_t> got(want.size(), 0xA5);
        const RecordBlocksTaken taken = path.Decoder(next, end, reach, got.data(), room, patterns);
        ASSERT_EQ(taken.Next - next, expected.Next - next) << RecordBlockPathName(path.Which) << ": " << what;
        ASSERT_EQ(taken.Produced, expected.Produced) << RecordBlockPathName(path.Which) << ": " << what;
        ASSERT_EQ(taken.LastPattern, expected.LastPattern) << RecordBlockPathName(path.Which) << ": " << what;
        ASSERT_EQ(HexString(std::span(got.data(), size_t(taken.Produced))),
                  HexString(std::span(want.data(), size_t(expected.Produced))))
            << RecordBlockPathName(path.Which) << ": " << what;
        for (size_t i = size_t(room) + RecordBlockSlack; i < got.size(); ++i)
            ASSERT_EQ(got[i], 0xA5) << RecordBlockPathName(path.Which) << ": written past the slack, " << what;
    }
}

// Each kind at each count after a few short records, in rooms that end
// before, at and after its end; the input ending right behind it, so that
// the last-byte margin decides too.
TEST(RecordBlocks, EveryPathTakesWhatTheByteLoopTakes) {
    const std::vector<Path> paths = BlockPaths();
    std::mt19937 random(3);
    for (int kind = 0; kind < 4; ++kind) {
        for (int32_t n : Counts) {
            std::vector<uint8_t> in;
            AppendRecord(in, 1, 2, random);
            AppendRecord(in, 2, 1, random);
            AppendRecord(in, 3, 2, random);
            const int32_t before = 2 + 1 + 2;
            AppendRecord(in, kind, n, random);
            const size_t recordEnd = in.size();
            AppendRecord(in, 0, 3, random);
            for (int32_t tail : {0, 1, 2, 3, RecordBlockReach - 1, RecordBlockReach, RecordBlockReach + 5}) {
                std::vector<uint8_t> bytes(in.begin(), in.begin() + std::min(in.size(), recordEnd + size_t(tail)));
                bytes.resize(recordEnd + size_t(tail), 0x81);
                for (int32_t roomDelta : {-1, 0, 1, 40}) {
                    for (bool patterns : {true, false}) {
                        const int32_t room = std::max(0, before + n + roomDelta);
                        CompareOn(bytes, bytes.size(), room, patterns, paths,
                                  "kind " + std::to_string(kind) + " count " + std::to_string(n) + " tail " +
                                      std::to_string(tail) + " room " + std::to_string(room) +
                                      (patterns ? "" : " without patterns"));
                        // Valid bytes ending inside the record.
                        CompareOn(bytes, recordEnd - 1, room, patterns, paths,
                                  "cut, kind " + std::to_string(kind) + " count " + std::to_string(n));
                    }
                }
            }
        }
    }
}

// Long random streams of every kind, 00 00 records and empty bit strings
// among them, in rooms of many sizes.
TEST(RecordBlocks, EveryPathTakesWhatTheByteLoopTakesOnRandomStreams) {
    const std::vector<Path> paths = BlockPaths();
    std::mt19937 random(17);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> in;
        const int records = 1 + int(random() % 120);
        for (int r = 0; r < records; ++r) {
            const uint32_t pick = random() % 20;
            if (pick == 0) {
                in.insert(in.end(), {0x00, 0x00, 0xFF, uint8_t(random() % 4)});
            } else if (pick == 1) {
                in.insert(in.end(), {0x80, 0x00});
            } else if (pick == 2) {
                in.insert(in.end(), {0x00, 0x00, 0x7E});
            } else {
                const int32_t n = random() % 3 == 0 ? Counts[random() % std::size(Counts)] : 1 + int32_t(random() % 6);
                AppendRecord(in, int(random() % 4), n, random);
            }
        }
        const int32_t room = int32_t(random() % 2048);
        CompareOn(in, in.size(), room, random() % 4 != 0, paths, "round " + std::to_string(round));
    }
}

}  // namespace
}  // namespace quarl::test
