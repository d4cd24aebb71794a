// Row delivery called directly: the clipped rows' bit copy, and rows that
// are not assembled again.
//
// Rows repeated by vertical replication records are not assembled again,
// nor the scan lines above a clipping rectangle or dropped by resampling:
// the host's calls, with every argument and every row byte (ScaleRowProc's
// source and what its destination held), and the reader's calls are the
// same as when every row is assembled, in each row loop, resampled up and
// down, with input that ends early and with rows the host refuses.
#include <random>

#include "abi/error_codes.h"
#include "import/prepare_import.h"
#include "import/row_delivery.h"
#include "import/scanline_decoder.h"
#include "platform/heap.h"
#include "tests/import/import_support.h"

namespace quarl::test {
namespace {

// Everything the row loops showed the host, in order.
struct CallLog {
    std::vector<std::string> Calls;
    int32_t RefuseAt = -1;  // the PutRowProc call (from 0) that answers 0
    int32_t PutRows = 0;
    int32_t ScaledBytes = 0;  // RowStride: what ScaleRowProc's destination shows the host
};

CallLog* LogOf(uintptr_t context) { return reinterpret_cast<CallLog*>(context); }

int32_t LogPutRow(void* data, int32_t hostRow, int32_t zero, int32_t one, int32_t width, int32_t stride,
                  int32_t percent, uintptr_t context) {
    CallLog* log = LogOf(context);
    log->Calls.push_back("put " + std::to_string(hostRow) + " " + std::to_string(zero) + " " + std::to_string(one) +
                         " " + std::to_string(width) + " " + std::to_string(stride) + " " + std::to_string(percent) +
                         ": " + HexString({static_cast<const uint8_t*>(data), size_t(stride)}));
    return log->PutRows++ == log->RefuseAt ? 0 : 1;
}

CallLog* scaleLog = nullptr;  // ScaleRowProc has no context

// Logs the whole source row and what the destination held before, then
// copies the first bytes of the source, enough to see which row it was.
int32_t LogScaleRow(const void* source, void* destination, int32_t sourceWidth, int32_t width, int16_t bits) {
    const size_t in = size_t(sourceWidth) * size_t(bits) / 8, out = size_t(width) * size_t(bits) / 8;
    scaleLog->Calls.push_back("scale " + std::to_string(sourceWidth) + " " + std::to_string(width) + " " +
                              std::to_string(bits) + ": " + HexString({static_cast<const uint8_t*>(source), in}) +
                              " into " +
                              HexString({static_cast<const uint8_t*>(destination), size_t(scaleLog->ScaledBytes)}));
    std::memcpy(destination, source, std::min(in, out));
    return 1;
}

struct Geometry {
    uint16_t Planes;
    int32_t Bits;
    int32_t Width;
};

// The rectangle and flags of one import of a `width` x `height` image.
struct LoopCase {
    const char* Name;
    uint32_t Flags;
    int32_t Rect[4];
};

std::vector<LoopCase> LoopCases(int32_t width, int32_t height) {
    auto resampled = [](const char* name, int32_t w, int32_t h) {
        return LoopCase{name, FlagResample40, {0, 0, w - 1, h - 1}};
    };
    return {
        {"whole", 0, {0, 0, -1, -1}},
        {"clipped, columns 3 on, rows 5 to height - 3", 0, {3, 5, width - 1, height - 3}},
        resampled("resampled to 2/3", width / 2, height * 2 / 3),
        resampled("resampled to 1/4: three lines of four dropped", width / 2, height / 4),
        resampled("resampled to 3 rows", width - 1, 3),
        resampled("resampled to 1 row", width / 3 + 1, 1),
        resampled("resampled up by 3/2", width + 5, height * 3 / 2),
        {"resampled, no pixel: every line dropped", FlagResample800, {0, 0, width - 1, -1}},
    };
}

// Runs the row loop the import start chooses for `loop` over `records`, in
// a buffer block laid out as an import lays it out, and logs it.
CallLog RunLoop(const Geometry& g, const std::vector<uint8_t>& records, const LoopCase& loop, int32_t height,
                int32_t refuseAt, bool truncated, RowReuse reuse) {
    DecoderRig rig({g.Bits, g.Planes, 1, g.Width}, records);
    ImgReadState& s = rig.State;
    FLTCLIPDATA& r = rig.Record;
    CallLog log;
    log.RefuseAt = refuseAt;
    scaleLog = &log;
    r.PutRowProc = &LogPutRow;
    r.ScaleRowProc = &LogScaleRow;
    r.CallbackContext = reinterpret_cast<uintptr_t>(&log);
    r.Height = height;
    r.Flags = loop.Flags;
    std::copy(loop.Rect, loop.Rect + 4, r.SourceRect);
    ImportPlan plan{};
    if (PrepareImport(&r, plan) != 0) {
        ADD_FAILURE() << "no buffer block";
        return log;
    }
    // Truncated input while data is still expected: failures pass over.
    if (truncated) s.RemainingBytes = 1 << 30;
    log.ScaledBytes = s.RowStride;
    int32_t code = 0;
    switch (plan.Loop) {
    case DeliveryLoop::WholeImage: code = DeliverWholeImage(&r, plan.Assemble, reuse); break;
    case DeliveryLoop::ClippedRows: code = DeliverClippedRows(&r, plan.Assemble, reuse); break;
    case DeliveryLoop::ResampledRows: code = DeliverResampledRows(&r, plan.Assemble, reuse); break;
    }
    log.Calls.push_back("code " + std::to_string(code) + ", reads " + std::to_string(rig.File.Reads) + ", seeks " +
                        std::to_string(rig.File.Seeks));
    for (int32_t size : rig.File.ReadSizes) log.Calls.push_back("read " + std::to_string(size));
    HeapRelease(s.BufferBlock);
    scaleLog = nullptr;
    return log;
}

TEST(RowReuse, ReusedRowsGiveTheCallsOfReassembledOnes) {
    const Geometry geometries[] = {{2, 4, 150}, {3, 4, 37},    {4, 4, 300}, {5, 8, 140},
                                   {8, 8, 300}, {24, 24, 133}, {4, 4, 2},   {8, 8, 1}};
    std::mt19937 random(41);
    for (const Geometry& g : geometries) {
        // Later rounds repeat lines by long replication records, so that
        // repeats run across lines resampling drops.
        for (int round = 0; round < 18; ++round) {
            const int32_t height = 40;
            const int32_t lineBytes = (g.Width + 7) / 8 * g.Planes;
            const uint32_t longestRepeat = round < 12 ? 5 : 30;
            RecordWriter w;
            for (int32_t line = 0; line < height; ++line) {
                for (int32_t left = lineBytes; left > 0;) {
                    const int32_t n = std::min<int32_t>(left, 1 + int32_t(random() % 60));
                    if (random() % 3 == 0) {
                        w.Solid(random() % 2 == 0, n);
                    } else {
                        std::vector<uint8_t> bytes(static_cast<size_t>(n), 0);
                        for (auto& b : bytes) b = uint8_t(random());
                        w.Bits(bytes);
                    }
                    left -= n;
                    if (random() % 8 == 0) w.Replication(int32_t(random() % longestRepeat));
                }
            }
            std::vector<uint8_t> records = w.Out;
            const bool truncated = round % 3 == 2;
            if (truncated) records.resize(records.size() * size_t(1 + random() % 9) / 10);
            const int32_t refuseAt = round % 4 == 3 ? int32_t(random() % 20) : -1;
            for (const LoopCase& loop : LoopCases(g.Width, height)) {
                const CallLog reused = RunLoop(g, records, loop, height, refuseAt, truncated, RowReuse::SkipUnchanged);
                const CallLog again =
                    RunLoop(g, records, loop, height, refuseAt, truncated, RowReuse::AssembleEveryLine);
                ASSERT_EQ(reused.Calls, again.Calls)
                    << g.Planes << " planes, width " << g.Width << ", round " << round << ", " << loop.Name;
            }
        }
    }
}

// Every offset and every count up to a few words, against the bit-by-bit
// definition; the source holds exactly the bytes up to the last bit, so
// that the sanitizers see any read past it.
TEST(CopyBitSpan, EveryOffsetAndCountMatchesTheBits) {
    std::mt19937 random(5);
    for (int32_t offset = 0; offset < 8; ++offset) {
        for (int32_t count = 1; count <= 200; ++count) {
            std::vector<uint8_t> source(size_t((offset + count - 1) / 8 + 1));
            for (auto& b : source) b = uint8_t(random());
            const size_t bytes = size_t(count + 7) / 8;
            std::vector<uint8_t> got(bytes + 8, 0xA5), want(bytes + 8, 0xA5);
            std::fill(want.begin(), want.begin() + std::ptrdiff_t(bytes), 0);
            for (int32_t i = 0; i < count; ++i) {
                const int32_t bit = offset + i;
                if (source[size_t(bit / 8)] >> (7 - bit % 8) & 1) want[size_t(i / 8)] |= uint8_t(0x80 >> (i % 8));
            }
            CopyBitSpan(got.data(), source.data(), offset, count);
            ASSERT_EQ(HexString(got), HexString(want)) << "offset " << offset << " count " << count;
        }
    }
}

}  // namespace
}  // namespace quarl::test
