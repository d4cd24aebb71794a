// Writers of the scan-line records (format/scanline_records.h) that every
// encoder and the export driver use. A run longer than one record can hold
// is split into full records followed by one of the rest, so that no count
// is ever 0; each writer returns the output position after what it wrote.
#pragma once

#include <cstdint>

#include "format/scanline_records.h"
#include "kernels/short_moves.h"

// Solid runs of `units` (at least 1) bytes or pixels, of FF when `set`,
// else of 00: one byte each, up to 127 units.
inline uint8_t* PutSolidRuns(uint8_t* out, bool set, int32_t units) {
    const uint8_t fill = set ? SolidSetBit : 0;
    for (;;) {
        const int32_t todo = units > MaxSolidRun ? MaxSolidRun : units;
        *out++ = uint8_t(fill | todo);
        units -= todo;
        if (units == 0) return out;
    }
}

// Pattern runs of `copies` (at least 1) copies of the `length` bytes at
// `pattern`: 00, count up to 255, the pattern.
inline uint8_t* PutPatternRuns(uint8_t* out, const uint8_t* pattern, int32_t length, int32_t copies) {
    for (;;) {
        const int32_t todo = copies > MaxPatternRun ? MaxPatternRun : copies;
        out[0] = PatternRunTag;
        out[1] = uint8_t(todo);
        short_moves::Copy(out + 2, pattern, length);
        out += 2 + length;
        copies -= todo;
        if (copies == 0) return out;
    }
}

// The same for a one-byte pattern.
inline uint8_t* PutPatternRuns(uint8_t* out, uint8_t pattern, int32_t copies) {
    return PutPatternRuns(out, &pattern, 1, copies);
}

// Bit strings of `units` (0 or more) units of `unitBytes` bytes at `bytes`:
// 80, count up to 255, the bytes unchanged. Nothing for 0 units.
inline uint8_t* PutBitStrings(uint8_t* out, const uint8_t* bytes, int32_t units, int32_t unitBytes) {
    while (units > 0) {
        const int32_t todo = units > MaxBitString ? MaxBitString : units;
        const int32_t length = todo * unitBytes;
        out[0] = BitStringTag;
        out[1] = uint8_t(todo);
        short_moves::Copy(out + 2, bytes, length);
        out += 2 + length;
        bytes += length;
        units -= todo;
    }
    return out;
}

constexpr int32_t ReplicationRecordBytes = 4;

// The vertical replication record (00 00 FF n) in front of the next copy of
// a line that stands for `lines` (at least 1) more identical scan lines: n
// is up to 255, and a rest of 1 still gets its record. Returns n, the lines
// the record covers.
inline int32_t PutReplication(uint8_t* out, int32_t lines) {
    const int32_t todo = lines > MaxReplication ? MaxReplication : lines;
    out[0] = PatternRunTag;
    out[1] = PatternRunTag;
    out[2] = ReplicationMarker;
    out[3] = uint8_t(todo);
    return todo;
}
