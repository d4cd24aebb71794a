// DecodeScanLine called directly: record streams to the bytes of
// consecutive scan lines.
#include <random>

#include "abi/error_codes.h"
#include "import/record_blocks.h"
#include "import/scanline_decoder.h"
#include "tests/import/import_support.h"

namespace quarl::test {
namespace {

constexpr LineKind Mono(int32_t width) { return {1, 1, 1, width}; }
constexpr LineKind Planar(int32_t bits, uint16_t planes, uint16_t pattern, int32_t width) {
    return {bits, planes, pattern, width};
}
constexpr LineKind TrueColour(int32_t width) { return {24, 1, 3, width}; }

struct StreamCase {
    const char* name;
    LineKind kind;
    const char* records;
    std::vector<const char*> lines;  // one per call
};

std::vector<StreamCase> StreamCases() {
    return {
        // ---- each record kind
        {"clear run", Mono(16), "02", {"00 00"}},
        {"set run", Mono(16), "82", {"FF FF"}},
        {"7F is 127 clear bytes", Mono(127 * 8), "7F", {"00x127"}},
        {"FF is 127 set bytes", Mono(127 * 8), "FF", {"FFx127"}},
        {"pattern run of one byte", Mono(16), "00 02 55", {"55 55"}},
        {"pattern run of two bytes", Planar(1, 1, 2, 48), "00 03 AA 55", {"AA 55 AA 55 AA 55"}},
        {"bit string", Mono(24), "80 03 12 00 34", {"12 00 34"}},
        {"empty bit string", Mono(16), "80 00 81 80 00 81", {"FF FF"}},
        {"00 00 x is no record", Mono(16), "00 00 7E 00 00 00 82", {"FF FF"}},
        {"records in sequence", Mono(56), "01 81 00 02 3C 80 02 12 34 01", {"00 FF 3C 3C 12 34 00"}},
        {"pattern length 0 produces nothing", Planar(1, 1, 0, 16), "00 05 81 01", {"FF 00"}},

        // ---- records that run on past the line
        {"solid run into the next line", Mono(16), "83 01", {"FF FF", "FF 00"}},
        {"solid run over several lines", Mono(16), "87 03", {"FF FF", "FF FF", "FF FF", "FF 00", "00 00"}},
        {"bit string into the next lines", Mono(16), "80 05 01 02 03 04 05 01", {"01 02", "03 04", "05 00"}},
        {"pattern run into the next line", Mono(16), "00 03 AA 01", {"AA AA", "AA 00"}},
        {"pattern cut inside a repetition goes on after the cut",
         Planar(1, 1, 2, 24),
         "00 03 12 34",
         {"12 34 12", "34 12 34"}},
        {"three-byte pattern cut twice",
         Planar(1, 1, 3, 32),
         "00 03 01 02 03 81 02",
         {"01 02 03 01", "02 03 01 02", "03 FF 00 00"}},
        {"a run that ends with the line is not carried", Mono(16), "82 01 81", {"FF FF", "00 FF"}},

        // ---- runs across plane rows
        {"four planes: runs across plane rows", Planar(4, 4, 1, 8), "83 80 01 0F", {"FF FF FF 0F"}},
        {"four planes: a run over plane rows and lines",
         Planar(4, 4, 1, 8),
         "86 80 03 01 02 03 03",
         {"FF FF FF FF", "FF FF 01 02", "03 00 00 00"}},
        {"24 planes: one run covers the line", Planar(24, 24, 1, 8), "98", {"FFx24"}},

        // ---- vertical replication
        {"replication 3", Mono(16), "00 00 FF 03 82 02", {"FF FF", "FF FF", "FF FF", "00 00"}},
        {"replication 0 is one row", Mono(16), "00 00 FF 00 82 02", {"FF FF", "00 00"}},
        {"replication 1 is one row", Mono(16), "00 00 FF 01 82 02", {"FF FF", "00 00"}},
        {"replication inside a line", Mono(16), "81 00 00 FF 03 81 02", {"FF FF", "FF FF", "FF FF", "00 00"}},
        {"second replication replaces the first count",
         Mono(16),
         "00 00 FF 05 00 00 FF 02 82 02",
         {"FF FF", "FF FF", "00 00"}},
        {"replication 1 after 3 keeps the 3",
         Mono(16),
         "00 00 FF 03 00 00 FF 01 82 02",
         {"FF FF", "FF FF", "FF FF", "00 00"}},
        // Compatibility: one record at most is carried; a run cut at the
        // line's end takes the place of the line's repeats.
        {"carried run displaces the replication", Mono(16), "00 00 FF 03 83 01", {"FF FF", "FF 00"}},
        {"replication after the line's last record is the next line's",
         Mono(16),
         "82 00 00 FF 02 02",
         {"FF FF", "00 00", "00 00"}},

        // ---- true-colour layout: counts of solid runs and bit strings are pixels
        {"true colour: white run", TrueColour(2), "82", {"FF FF FF FF FF FF"}},
        {"true colour: run carried by a pixel", TrueColour(2), "83 01", {"FFx6", "FF FF FF 00 00 00"}},
        {"true colour: bit string of pixels", TrueColour(2), "80 02 01 02 03 04 05 06", {"01 02 03 04 05 06"}},
        {"true colour: pixel pattern", TrueColour(4), "00 04 00 00 FF", {"00 00 FF 00 00 FF 00 00 FF 00 00 FF"}},
        {"true colour: bit string carried",
         TrueColour(1),
         "80 02 01 02 03 04 05 06 01",
         {"01 02 03", "04 05 06", "00 00 00"}},
    };
}

TEST(DecodeScanLine, RecordStreams) {
    for (const auto& c : StreamCases()) {
        SCOPED_TRACE(c.name);
        DecoderRig rig(c.kind, Hex(c.records));
        for (size_t i = 0; i < c.lines.size(); ++i) {
            const auto line = rig.Line();
            EXPECT_EQ(rig.LastResult(), 0) << "line " << i;
            EXPECT_EQ(HexString(line), HexString(Hex(c.lines[i]))) << "line " << i;
        }
        EXPECT_EQ(rig.Record.ErrorCode, 0);
        EXPECT_TRUE(rig.GuardsIntact());
    }
}

TEST(DecodeScanLine, Replication255MakesOneLine255Rows) {
    DecoderRig rig(Mono(16), Hex("00 00 FF FF 80 02 12 34 02"));
    for (int i = 0; i < 255; ++i) {
        EXPECT_EQ(HexString(rig.Line()), "12 34") << "row " << i;
        ASSERT_EQ(rig.LastResult(), 0);
    }
    EXPECT_EQ(HexString(rig.Line()), "00 00");
    EXPECT_EQ(rig.File.Reads, 1);
}

TEST(DecodeScanLine, RepeatsLeaveTheTargetAndTheInputAlone) {
    DecoderRig rig(Mono(16), Hex("00 00 FF 03 82 01"));
    rig.Line();
    const int32_t position = rig.State.Reader->Position;
    const int32_t remaining = rig.State.RemainingBytes;
    rig.State.RowBuffer[0] = 0x42;  // a repeat writes nothing
    EXPECT_EQ(HexString(rig.Line()), "42 FF");
    EXPECT_EQ(rig.State.Reader->Position, position);
    EXPECT_EQ(rig.State.RemainingBytes, remaining);
}

// RemainingBytes falls by 1 for a solid run, 2 + n for a bit string, 2 + P
// for a pattern run, 3 for a replication record and 1 for 00 00 x.
TEST(DecodeScanLine, RemainingBytesPerRecord) {
    struct Case {
        const char* records;
        LineKind kind;
        int32_t lines;
        int32_t fall;
    } cases[] = {
        {"82", Mono(16), 1, 1},
        {"80 02 12 34", Mono(16), 1, 4},
        {"00 02 AA", Mono(16), 1, 3},
        {"00 01 AA BB", Planar(1, 1, 2, 16), 1, 4},
        {"00 00 FF 01 82", Mono(16), 1, 4},
        {"00 00 7E 82", Mono(16), 1, 2},
        {"80 00 82", Mono(16), 1, 3},
        // A bit string carried into the next line is counted as it is copied.
        {"80 03 01 02 03", Mono(16), 1, 4},
        {"80 03 01 02 03 01", Mono(16), 2, 6},
        {"80 02 01 02 03 04 05 06", TrueColour(2), 1, 8},
    };
    for (const auto& c : cases) {
        DecoderRig rig(c.kind, Hex(c.records));
        const int32_t before = rig.State.RemainingBytes;
        for (int i = 0; i < c.lines; ++i) rig.Line();
        EXPECT_EQ(before - rig.State.RemainingBytes, c.fall) << c.records;
    }
}

// The estimate is lowered in 32 bits and wraps past INT32_MIN, by the
// record loop and by a carried bit string alike: it is only compared with 0.
TEST(DecodeScanLine, RemainingBytesWrapsBelowInt32Min) {
    struct Case {
        const char* records;
        int32_t lines;
        int32_t start, after;
    } cases[] = {
        {"80 02 12 34", 1, INT32_MIN + 3, INT32_MAX},
        {"80 02 12 34", 1, INT32_MIN + 4, INT32_MIN},
        {"80 03 01 02 03 01", 2, INT32_MIN + 4, INT32_MAX - 1},  // 4, then the carried byte and 1
    };
    for (const auto& c : cases) {
        DecoderRig rig(Mono(16), Hex(c.records));
        rig.State.RemainingBytes = c.start;
        for (int i = 0; i < c.lines; ++i) {
            rig.Line();
            ASSERT_EQ(rig.LastResult(), 0);
        }
        EXPECT_EQ(rig.State.RemainingBytes, c.after) << c.records;
    }
}

TEST(DecodeScanLine, CodeStoredBeforeTheCallFailsTheFirstFetch) {
    DecoderRig rig(Mono(16), Hex("83 01 01"));
    rig.Line();
    rig.Record.ErrorCode = 12345;
    // Served wholly by the carried run: no fetch, no failure.
    rig.State.PendingCount = 2;
    EXPECT_EQ(HexString(rig.Line()), "FF FF");
    EXPECT_EQ(rig.LastResult(), 0);
    EXPECT_EQ(HexString(rig.Line()), "FF FF") << "the bytes written before the failure stay";
    EXPECT_EQ(rig.LastResult(), ErrDecodeRead);
    EXPECT_EQ(rig.Record.ErrorCode, 12345) << "the decoder stores nothing";
}

TEST(DecodeScanLine, InputEndingInsideALine) {
    struct Case {
        const char* records;
        const char* line;
        int32_t counted;
    } cases[] = {
        {"81", "FF 00 00", 1},           // ends at a record boundary
        {"81 80 02 12", "FF 12 00", 2},  // inside a bit string: only its first byte counts
        {"81 00", "FF 00 00", 2},        // inside a pattern run
        {"81 00 03", "FF 00 00", 2},     // before the pattern
        {"81 00 00 FF", "FF 00 00", 2},  // inside a replication record
    };
    for (const auto& c : cases) {
        DecoderRig rig(Mono(24), Hex(c.records));
        const int32_t before = rig.State.RemainingBytes;
        EXPECT_EQ(HexString(rig.Line()), HexString(Hex(c.line))) << c.records;
        EXPECT_EQ(rig.LastResult(), ErrDecodeRead) << c.records;
        EXPECT_EQ(rig.Record.ErrorCode, ErrRead) << c.records;
        EXPECT_EQ(before - rig.State.RemainingBytes, c.counted) << c.records;
    }
}

// A pattern run that passes the line's end but whose pattern cannot be read:
// the line fails, and the next call writes none of the run (no zeros, no
// partial pattern) but fails at its first fetch, so that the row loop can
// repeat the row it has.
TEST(DecodeScanLine, PatternThatCannotBeReadCarriesNothing) {
    struct Case {
        const char* name;
        LineKind kind;
        const char* records;
        const char* line;  // the target after the failing call, and after the next one
    } cases[] = {
        {"planar, no pattern byte", Planar(4, 4, 1, 8), "81 00 09", "FF 00 00 00"},
        {"planar, one of two pattern bytes", Planar(1, 1, 2, 32), "81 00 05 AA", "FF 00 00 00"},
        {"planar, after a replication record", Planar(8, 8, 1, 8), "00 00 FF 03 81 00 FF", "FF 00 00 00 00 00 00 00"},
        {"true colour, no pattern byte", TrueColour(2), "80 01 01 02 03 00 05", "01 02 03 00 00 00"},
        {"true colour, one of three pattern bytes", TrueColour(2), "80 01 01 02 03 00 05 AA", "01 02 03 00 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderRig rig(c.kind, Hex(c.records));
        EXPECT_EQ(HexString(rig.Line()), HexString(Hex(c.line)));
        EXPECT_EQ(rig.LastResult(), ErrDecodeRead);
        EXPECT_EQ(HexString(rig.Line()), HexString(Hex(c.line))) << "the next call wrote into the line";
        EXPECT_EQ(rig.LastResult(), ErrDecodeRead);
        EXPECT_EQ(rig.State.Pending, 0);
        EXPECT_TRUE(rig.GuardsIntact());
    }
}

TEST(DecodeScanLine, FailedPatternBufferIsNoMemoryAndCarriesNothing) {
    DecoderRig rig(Mono(16), Hex("00 05 AA 01"));
    FailAllocationAt(0);
    rig.Line();
    FailAllocationAt(-1);
    EXPECT_EQ(rig.LastResult(), ErrNoMemory);
    EXPECT_EQ(rig.State.Pending, 0);
    EXPECT_EQ(rig.State.PatternBuffer, nullptr);
}

TEST(DecodeScanLine, PatternBufferIsAllocatedOnceAndOverwritten) {
    DecoderRig rig(Planar(1, 1, 2, 16), Hex("00 01 12 34 00 01 56 78"));
    EXPECT_EQ(HexString(rig.Line()), "12 34");
    const uint8_t* buffer = rig.State.PatternBuffer;
    EXPECT_EQ(HexString(rig.Line()), "56 78");
    EXPECT_EQ(rig.State.PatternBuffer, buffer);
}

// Every pattern length up to 10 and a long one, from every phase, for
// counts around the 16-byte stores and their whole repetitions; each into a
// buffer of exactly `count` bytes, so that the sanitizers see a store past
// it.
TEST(WritePattern, EveryLengthPhaseAndCountMatchesTheBytes) {
    std::mt19937 random(5);
    for (int32_t length : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 17}) {
        std::vector<uint8_t> pattern(static_cast<size_t>(length));
        for (auto& b : pattern) b = uint8_t(random());
        for (int32_t phase = 0; phase < length; ++phase) {
            for (int32_t count = 0; count <= 80; ++count) {
                std::vector<uint8_t> want(static_cast<size_t>(count));
                for (int32_t k = 0; k < count; ++k) want[size_t(k)] = pattern[size_t((phase + k) % length)];
                std::vector<uint8_t> got(static_cast<size_t>(count));
                const int32_t next = WritePattern(got.data(), count, pattern.data(), length, phase);
                ASSERT_EQ(HexString(got), HexString(want))
                    << "length " << length << " phase " << phase << " count " << count;
                ASSERT_EQ(next, (phase + count) % length) << "length " << length << " phase " << phase;
            }
        }
    }
}

// A stream of 60 random records of every kind (counts 1-127 for solid runs,
// 1-255 copies for pattern runs, 0-39 units for bit strings), with
// replication records and 00 00 x between them.
RecordWriter RandomRecords(const LineKind& kind, std::mt19937& random) {
    RecordWriter w;
    w.Unit = kind.Unit();
    w.PatternLength = kind.PatternLength;
    for (int r = 0; r < 60; ++r) {
        switch (random() % 6) {
        case 0: w.Solid(random() % 2 == 0, 1 + int32_t(random() % 127)); break;
        case 1: {
            std::vector<uint8_t> pattern(static_cast<size_t>(w.PatternLength));
            for (auto& b : pattern) b = uint8_t(random());
            w.Pattern(pattern, 1 + int32_t(random() % 255));
            break;
        }
        case 2:
        case 3: {
            std::vector<uint8_t> bytes(size_t(w.Unit) * (random() % 40));
            for (auto& b : bytes) b = uint8_t(random());
            w.Bits(bytes);
            break;
        }
        case 4: w.Replication(int32_t(random() % 6)); break;
        default: w.Padding(2 + int32_t(random() % 4)); break;
        }
    }
    return w;
}

// Records that may cut anywhere, against a model that reads the stream as
// one run of bytes cut into lines: carried records of every kind, at every
// offset of the line.
TEST(DecodeScanLine, RandomStreamsMatchTheModel) {
    struct Kind {
        LineKind kind;
    } kinds[] = {
        {Mono(1)},
        {Mono(9)},
        {Mono(40)},
        {Planar(4, 3, 1, 13)},
        {Planar(8, 8, 2, 7)},
        {Planar(1, 1, 3, 24)},
        {Planar(24, 24, 1, 5)},
        {TrueColour(3)},
        {TrueColour(50)},
    };
    std::mt19937 random(7);
    for (const auto& k : kinds) {
        const LineKind& kind = k.kind;
        for (int round = 0; round < 40; ++round) {
            const RecordWriter w = RandomRecords(kind, random);
            const int32_t rows = 200;
            const auto want = ModelRows(w.Items, kind.LineBytes(), rows);
            DecoderRig rig(kind, w.Out);
            std::vector<std::vector<uint8_t>> got;
            for (size_t i = 0; i < want.size(); ++i) {
                got.push_back(rig.Line());
                ASSERT_EQ(rig.LastResult(), 0) << "round " << round << " line " << i;
            }
            ASSERT_EQ(RowsDiff(got, want), "")
                << "width " << kind.Width << " planes " << kind.Planes << " round " << round;
            EXPECT_TRUE(rig.GuardsIntact());
        }
    }
}

// What one call leaves: the line, its result, the count of data left and
// the carried record.
std::string CallOutcome(DecoderRig& rig) {
    const auto line = rig.Line();
    const ImgReadState& s = rig.State;
    std::string pattern = "none";
    if (s.PatternCursor != nullptr) pattern = std::to_string(s.PatternCursor - s.PatternBuffer);
    return HexString(line) + " | result " + std::to_string(rig.LastResult()) + " remaining " +
           std::to_string(s.RemainingBytes) + " pending " + std::to_string(s.Pending) + "/" +
           std::to_string(s.PendingKind) + "/" + std::to_string(s.PendingCount) + " pattern at " + pattern + " error " +
           std::to_string(rig.Record.ErrorCode);
}

// A reader whose ReadProc answers with a few bytes at a time cuts nearly
// every record at the buffer's end, at each of its bytes in turn; with 1 to
// 3 bytes in the buffer no record header is ever whole in it. Every call,
// to the end of the data and past it, must leave the same line, result,
// count of data left and carried record as with whole buffers. Wide lines
// and a pattern longer than a record header, so that most records lie
// inside the line.
TEST(DecodeScanLine, ShortReadsLeaveWhatWholeReadsLeave) {
    const LineKind kinds[] = {
        Mono(40), Mono(800), Planar(1, 1, 5, 800), Planar(8, 8, 3, 60), Planar(24, 24, 1, 40), TrueColour(50),
    };
    std::mt19937 random(11);
    for (const LineKind& kind : kinds) {
        for (int round = 0; round < 6; ++round) {
            const RecordWriter w = RandomRecords(kind, random);
            const int32_t calls = int32_t(w.Out.size()) / 2 + 20;  // the last ones fail
            DecoderRig whole(kind, w.Out);
            std::vector<std::string> want;
            for (int32_t i = 0; i < calls; ++i) want.push_back(CallOutcome(whole));
            for (int32_t limit : {1, 2, 3, 4, 5, 6, 7, 9, 13}) {
                DecoderRig rig(kind, w.Out, limit);
                for (int32_t i = 0; i < calls; ++i)
                    ASSERT_EQ(CallOutcome(rig), want[size_t(i)])
                        << "width " << kind.Width << " planes " << kind.Planes << " round " << round << " read limit "
                        << limit << " call " << i;
                EXPECT_TRUE(rig.GuardsIntact());
            }
        }
    }
}

// Records of every kind at counts around the block decoders' 16- and
// 32-byte blocks and up to the longest, each placed once to end exactly at
// a line's end and once at a random place (before the end, or past it and
// carried), on 1-byte lines, widths that are no multiple of 8, wide lines
// and a pattern of two bytes (whose runs the block decoders leave): every
// block path leaves what the exact moves leave, call by call to past the
// end of the data, with whole reads and with short ones that cut records
// at the buffer's end.
TEST(DecodeScanLine, EveryRecordBlockPathLeavesWhatExactMovesLeave) {
    const LineKind kinds[] = {
        Mono(1),
        Mono(5),
        Mono(8),
        Mono(9),
        Mono(8 * 33 + 3),
        Mono(4000),
        Planar(4, 4, 1, 100),
        Planar(8, 8, 1, 61),
        Planar(8, 8, 1, 4000),
        Planar(24, 24, 1, 13),
        Planar(1, 1, 2, 64),
        TrueColour(50),
    };
    const int32_t counts[] = {1, 2, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 200, 255};
    std::mt19937 random(23);
    for (const LineKind& kind : kinds) {
        const int32_t lineBytes = kind.LineBytes();
        RecordWriter w;
        w.Unit = kind.Unit();
        w.PatternLength = kind.PatternLength;
        int64_t at = 0;  // bytes produced so far
        auto fill = [&](int64_t bytes) {
            for (; bytes > 0; bytes -= std::min<int64_t>(bytes, 127 * w.Unit)) {
                const int32_t units = int32_t(std::min<int64_t>(bytes, 127 * w.Unit) / w.Unit);
                if (units == 0) break;
                w.Solid(random() % 2 == 0, units);
                at += int64_t(units) * w.Unit;
            }
        };
        for (int32_t n : counts) {
            for (int record = 0; record < 3; ++record) {
                for (bool atLineEnd : {true, false}) {
                    // The record's bytes, in the kind's own terms.
                    int32_t bytes;
                    if (record == 0) {
                        bytes = std::min(n, 127) * w.Unit;
                    } else if (record == 1) {
                        bytes = std::min(n, 255) * w.Unit;
                    } else {
                        bytes = std::min(n, 255) * w.PatternLength;
                    }
                    if (atLineEnd) {
                        fill(((lineBytes - (at + bytes) % lineBytes) % lineBytes + lineBytes) % lineBytes);
                    } else {
                        fill(int64_t(random() % uint32_t(lineBytes + 1)));
                    }
                    if (record == 0) {
                        w.Solid(random() % 2 == 0, std::min(n, 127));
                    } else if (record == 1) {
                        std::vector<uint8_t> literal(static_cast<size_t>(bytes));
                        for (auto& b : literal) b = uint8_t(random());
                        w.Bits(literal);
                    } else {
                        std::vector<uint8_t> pattern(static_cast<size_t>(w.PatternLength));
                        for (auto& b : pattern) b = uint8_t(random());
                        w.Pattern(pattern, std::min(n, 255));
                    }
                    at += bytes;
                }
            }
        }
        const int32_t calls = int32_t(at / lineBytes) + 20;  // the last ones fail
        for (int32_t limit : {0, 7, 300}) {
            UseRecordBlockPath(RecordBlockPath::Exact);
            DecoderRig exact(kind, w.Out, limit);
            std::vector<std::string> want;
            for (int32_t i = 0; i < calls; ++i) want.push_back(CallOutcome(exact));
            for (RecordBlockPath path : AllRecordBlockPaths) {
                if (path == RecordBlockPath::Exact || !RecordBlockPathAvailable(path)) continue;
                UseRecordBlockPath(path);
                DecoderRig rig(kind, w.Out, limit);
                for (int32_t i = 0; i < calls; ++i)
                    ASSERT_EQ(CallOutcome(rig), want[size_t(i)])
                        << RecordBlockPathName(path) << ": width " << kind.Width << " planes " << kind.Planes
                        << " read limit " << limit << " call " << i;
                EXPECT_TRUE(rig.GuardsIntact());
            }
        }
    }
}

}  // namespace
}  // namespace quarl::test
