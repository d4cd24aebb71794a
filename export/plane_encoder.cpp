#include "export/plane_encoder.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "export/record_writer.h"
#include "kernels/byte_scan.h"

namespace {

// Whether the `p` bytes at `a` equal those at `b`.
bool SameBytes(const uint8_t* a, const uint8_t* b, int32_t p) { return std::memcmp(a, b, size_t(p)) == 0; }

// End of the bit string that starts at `i`: the first j > i where a solid
// run of two or more bytes, or a pattern run of two or more copies, begins;
// the end of the row when none does.
int32_t BitStringEnd(std::span<const uint8_t> row, int32_t i, int32_t p) {
    const int32_t b = int32_t(row.size());
    const uint8_t* r = row.data();
    if (p == 1) {
        // Any byte equal to its successor opens a run of some kind.
        return int32_t(byte_scan::FirstRepeat(r + i + 1, r + b) - r);
    }
    int32_t j = i + 1;
    for (; j < b; ++j) {
        if ((r[j] == 0x00 || r[j] == 0xFF) && j + 1 < b && r[j + 1] == r[j]) break;
        if (j + 2 * p <= b && SameBytes(r + j, r + j + p, p)) break;
    }
    return j;
}

}  // namespace

uint8_t* EmitSolidRun(uint8_t* out, std::span<const uint8_t> row, int32_t& cursor, int32_t& emitted,
                      int32_t patternLength) {
    const uint8_t* r = row.data();
    const uint8_t b = r[cursor];
    if (b != 0x00 && b != 0xFF) return EmitPatternRun(out, row, cursor, emitted, patternLength);
    const int32_t run = int32_t(byte_scan::RunEnd(r + cursor, r + row.size()) - (r + cursor));
    // A lone 00 or FF may still open a pattern when patterns are longer.
    if (run == 1 && patternLength > 1) return EmitPatternRun(out, row, cursor, emitted, patternLength);

    uint8_t* start = out;
    out = PutSolidRuns(out, b == 0xFF, run);
    cursor += run;
    emitted += int32_t(out - start);
    return out;
}

uint8_t* EmitPatternRun(uint8_t* out, std::span<const uint8_t> row, int32_t& cursor, int32_t& emitted,
                        int32_t patternLength) {
    const int32_t b = int32_t(row.size());
    const int32_t p = patternLength;
    const uint8_t* r = row.data();
    const int32_t i = cursor;
    int32_t copies = 1;
    if (p == 1) {
        copies = int32_t(byte_scan::RunEnd(r + i, r + b) - (r + i));
    } else {
        while (i + (copies + 1) * p <= b && SameBytes(r + i + copies * p, r + i, p)) ++copies;
    }
    if (copies == 1) return EmitBitString(out, row, cursor, emitted, patternLength);

    uint8_t* start = out;
    out = PutPatternRuns(out, r + i, p, copies);
    cursor = i + copies * p;
    emitted += int32_t(out - start);
    return out;
}

uint8_t* EmitBitString(uint8_t* out, std::span<const uint8_t> row, int32_t& cursor, int32_t& emitted,
                       int32_t patternLength) {
    const int32_t i = cursor;
    const int32_t end = BitStringEnd(row, i, patternLength);
    uint8_t* start = out;
    out = PutBitStrings(out, row.data() + i, end - i, 1);
    cursor = end;
    emitted += int32_t(out - start);
    return out;
}

// The three steps in one loop for P = 1, the pattern length every export
// writes: the same records as EmitSolidRun and the steps it hands on to.
int32_t EncodeBytePatternRowScalar(uint8_t* out, std::span<const uint8_t> row, PlaneRowRoom) {
    const uint8_t* i = row.data();
    const uint8_t* const end = i + row.size();
    uint8_t* const start = out;
    while (i < end) {
        const uint8_t b = *i;
        if (b == 0x00 || b == 0xFF) {
            const uint8_t* runEnd = byte_scan::RunEnd(i, end);
            out = PutSolidRuns(out, b == 0xFF, int32_t(runEnd - i));
            i = runEnd;
        } else if (end - i >= 2 && i[1] == b) {
            const uint8_t* runEnd = byte_scan::RunEnd(i, end);
            out = PutPatternRuns(out, b, int32_t(runEnd - i));
            i = runEnd;
        } else {
            // Up to the first byte that equals its successor.
            const uint8_t* stringEnd = byte_scan::FirstRepeat(i + 1, end);
            out = PutBitStrings(out, i, int32_t(stringEnd - i), 1);
            i = stringEnd;
        }
    }
    return int32_t(out - start);
}

BytePatternRowEncoder FastestBytePatternRowEncoder() {
    // Chosen once: the CPU does not change under a running process.
    static const BytePatternRowEncoder chosen = [] {
        const char* forced = std::getenv("QUARL_EXPORT_SIMD");
        const std::string name = forced != nullptr ? forced : "";
        const bool avx2 = name.empty() || name == "avx2", sse2 = avx2 || name == "ssse3";
        if (avx2 && Avx2PlaneRowEncoderAvailable()) return EncodeBytePatternRowAvx2;
        if (sse2 && Sse2PlaneRowEncoderAvailable()) return EncodeBytePatternRowSse2;
        return EncodeBytePatternRowScalar;
    }();
    return chosen;
}

int32_t EncodePlaneRow(uint8_t* out, std::span<const uint8_t> row, int32_t patternLength) {
    return EncodePlaneRow(out, row, patternLength, {0, 0});
}

int32_t EncodePlaneRow(uint8_t* out, std::span<const uint8_t> row, int32_t patternLength, PlaneRowRoom room) {
    if (patternLength == 1) return FastestBytePatternRowEncoder()(out, row, room);
    int32_t cursor = 0;
    int32_t emitted = 0;
    const int32_t b = int32_t(row.size());
    while (cursor < b) out = EmitSolidRun(out, row, cursor, emitted, patternLength);
    return emitted;
}
