// Byte fills and copies for the scan-line codecs. Most records of a
// text-like page cover a few bytes, where a call to memset or memcpy costs
// more than the bytes themselves (above all in the 32-bit build, where it
// goes through the PLT): up to 16 bytes go as two overlapping stores that
// stay inside [out, out + count), up to 128 as eight-byte stores and one
// overlapping last one, longer ones to the library.
#pragma once

#include <cstdint>
#include <cstring>

#include "kernels/load_store.h"

namespace short_moves {

using load_store::Load2;
using load_store::Load4;
using load_store::Load8;
using load_store::Store2;
using load_store::Store4;
using load_store::Store8;

inline void Fill(uint8_t* out, uint8_t value, int32_t count) {
    const uint64_t v = uint64_t(value) * 0x0101010101010101u;
    if (count <= 16) {
        if (count >= 8) {
            Store8(out, v);
            Store8(out + count - 8, v);
        } else if (count >= 4) {
            Store4(out, uint32_t(v));
            Store4(out + count - 4, uint32_t(v));
        } else if (count >= 2) {
            Store2(out, uint16_t(v));
            Store2(out + count - 2, uint16_t(v));
        } else if (count == 1) {
            out[0] = value;
        }
    } else if (count <= 128) {
        for (int32_t i = 0; i + 8 <= count; i += 8) Store8(out + i, v);
        Store8(out + count - 8, v);
    } else {
        std::memset(out, value, size_t(count));
    }
}

// `out` and `from` do not overlap.
inline void Copy(uint8_t* out, const uint8_t* from, int32_t count) {
    if (count <= 16) {
        if (count >= 8) {
            const uint64_t a = Load8(from), b = Load8(from + count - 8);
            Store8(out, a);
            Store8(out + count - 8, b);
        } else if (count >= 4) {
            const uint32_t a = Load4(from), b = Load4(from + count - 4);
            Store4(out, a);
            Store4(out + count - 4, b);
        } else if (count >= 2) {
            const uint16_t a = Load2(from), b = Load2(from + count - 2);
            Store2(out, a);
            Store2(out + count - 2, b);
        } else if (count == 1) {
            out[0] = from[0];
        }
    } else if (count <= 128) {
        for (int32_t i = 0; i + 8 <= count; i += 8) Store8(out + i, Load8(from + i));
        Store8(out + count - 8, Load8(from + count - 8));
    } else {
        std::memcpy(out, from, size_t(count));
    }
}

}  // namespace short_moves
