// Byte fills and copies for the scan-line codecs. Most records of a
// text-like page cover a few bytes, where a call to memset or memcpy costs
// more than the bytes themselves (above all in the 32-bit build, where it
// goes through the PLT): up to 16 bytes go as two overlapping stores that
// stay inside [out, out + count), up to 128 as eight-byte stores and one
// overlapping last one, longer ones to the library.
#pragma once

#include <cstdint>
#include <cstring>

namespace short_moves {

inline void Store8(uint8_t* out, uint64_t v) { std::memcpy(out, &v, 8); }
inline void Store4(uint8_t* out, uint32_t v) { std::memcpy(out, &v, 4); }
inline uint64_t Load8(const uint8_t* from) {
    uint64_t v;
    std::memcpy(&v, from, 8);
    return v;
}
inline uint32_t Load4(const uint8_t* from) {
    uint32_t v;
    std::memcpy(&v, from, 4);
    return v;
}

inline void Fill(uint8_t* out, uint8_t value, int32_t count) {
    const uint64_t v = uint64_t(value) * 0x0101010101010101u;
    if (count >= 8 && count <= 16) {
        Store8(out, v);
        Store8(out + count - 8, v);
    } else if (count >= 4 && count < 8) {
        Store4(out, uint32_t(v));
        Store4(out + count - 4, uint32_t(v));
    } else if (count > 16 && count <= 128) {
        for (int32_t i = 0; i + 8 <= count; i += 8) Store8(out + i, v);
        Store8(out + count - 8, v);
    } else if (count > 16) {
        std::memset(out, value, size_t(count));
    } else {
        for (int32_t i = 0; i < count; ++i) out[i] = value;
    }
}

// `out` and `from` do not overlap.
inline void Copy(uint8_t* out, const uint8_t* from, int32_t count) {
    if (count >= 8 && count <= 16) {
        const uint64_t a = Load8(from), b = Load8(from + count - 8);
        Store8(out, a);
        Store8(out + count - 8, b);
    } else if (count >= 4 && count < 8) {
        const uint32_t a = Load4(from), b = Load4(from + count - 4);
        Store4(out, a);
        Store4(out + count - 4, b);
    } else if (count > 16 && count <= 128) {
        for (int32_t i = 0; i + 8 <= count; i += 8) Store8(out + i, Load8(from + i));
        Store8(out + count - 8, Load8(from + count - 8));
    } else if (count > 16) {
        std::memcpy(out, from, size_t(count));
    } else {
        for (int32_t i = 0; i < count; ++i) out[i] = from[i];
    }
}

}  // namespace short_moves
