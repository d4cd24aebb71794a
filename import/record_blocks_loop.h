// The record loop every path of record_blocks.h shares. A path includes it
// (inside its target attribute, for the SIMD ones) with a Lane type:
//   Lane::Bytes            bytes of one block, 16 or 32
//   Lane::Block            a block in registers
//   Lane::Load(p)          Bytes bytes from p
//   Lane::Fill(v)          Bytes copies of v
//   Lane::Pick(f, a, b)    a when f, else b, without a branch
//   Lane::Store(p, block)  Bytes bytes to p
//
// Per record: a branch on its kind, one test that it is taken, one block
// store; a second block only for records past a block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/scanline_records.h"
#include "import/record_blocks.h"

// A block of 00 bytes, then one of FF bytes, for solid runs.
alignas(64) inline constexpr uint8_t SolidBlocks[2 * RecordBlockSlack] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

template <class Lane>
inline RecordBlocksTaken TakeRecordBlocksWith(const uint8_t* p, const uint8_t* end, const uint8_t* reach, uint8_t* out,
                                              int32_t room, bool patterns) {
    static_assert(Lane::Bytes <= uint32_t(RecordBlockSlack), "a block store passes the slack");
    static_assert(Lane::Bytes <= uint32_t(RecordBlockReach), "a bit string's block loads pass the reach");
    uint8_t* const first = out;
    uint8_t* const limit = out + (room > 0 ? room : 0);
    // Records are taken while they end before `last`: inside the valid
    // bytes, and RecordBlockReach bytes before the readable ones end.
    if (reach - p < RecordBlockHeader + RecordBlockReach) return {p, 0, -1};
    const uint8_t* const last = end < reach - RecordBlockReach ? end : reach - RecordBlockReach;
    const uint8_t* lastPattern = nullptr;
    // A count n is taken when it is 1 to the room left: an empty bit string
    // is left as well, so that none is taken once the room is full (the
    // records after a line's last byte belong to the next call).
    while (last - p >= RecordBlockHeader) {
        const uint32_t b = p[0], c = p[1];
        const uint32_t solid = b & SolidCountMask;
        if (solid != 0) {
            // Solid run: a block of 00 or of FF.
            if (solid - 1 >= size_t(limit - out)) break;
            const typename Lane::Block filled = Lane::Load(SolidBlocks + (b >> 7) * RecordBlockSlack);
            Lane::Store(out, filled);
            for (uint32_t i = Lane::Bytes; i < solid; i += Lane::Bytes) Lane::Store(out + i, filled);
            p += 1;
            out += solid;
        } else if (b == BitStringTag) {
            // Bit string: blocks of the input.
            if ((c - 1 >= size_t(limit - out)) | (2 + c > size_t(last - p))) break;
            Lane::Store(out, Lane::Load(p + 2));
            for (uint32_t i = Lane::Bytes; i < c; i += Lane::Bytes) Lane::Store(out + i, Lane::Load(p + 2 + i));
            p += 2 + c;
            out += c;
        } else {
            // 00 n: a pattern run of one byte, taken only with `patterns`;
            // 00 00 opens a replication record or no record.
            if (!patterns | (c - 1 >= size_t(limit - out))) break;
            const typename Lane::Block filled = Lane::Fill(p[2]);
            Lane::Store(out, filled);
            for (uint32_t i = Lane::Bytes; i < c; i += Lane::Bytes) Lane::Store(out + i, filled);
            lastPattern = p;
            p += 3;
            out += c;
        }
    }
    return {p, int32_t(out - first), lastPattern != nullptr ? int32_t(lastPattern[2]) : -1};
}
