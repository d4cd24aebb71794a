// Word-at-a-time scans that the encoders' inner loops share. Each reads
// only inside [from, end).
#pragma once

#include <bit>
#include <cstdint>

#include "kernels/load_store.h"

namespace byte_scan {

using load_store::LoadLittle64;

// Trailing zero bits of a nonzero word. A 32-bit machine has no 64-bit
// count instruction, and the compiler's stand-in is a library call, so
// there the word is counted as its two halves.
inline int TrailingZeros64(uint64_t v) {
    if constexpr (sizeof(void*) >= 8) {
        return std::countr_zero(v);
    } else {
        const uint32_t low = uint32_t(v);
        return low != 0 ? std::countr_zero(low) : 32 + std::countr_zero(uint32_t(v >> 32));
    }
}

// Index (0-7) of the first nonzero byte of a nonzero little-endian word.
inline int FirstNonzeroByte(uint64_t v) { return TrailingZeros64(v) / 8; }

// Index of the first zero byte of a little-endian word, 8 when none. Only
// the lowest flag of the classic test is exact, and that is the one taken.
inline int FirstZeroByte(uint64_t v) {
    const uint64_t flags = (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull;
    return flags == 0 ? 8 : TrailingZeros64(flags) / 8;
}

// The end of the run of bytes equal to *from that starts at `from` (at least
// one byte long; from < end).
inline const uint8_t* RunEnd(const uint8_t* from, const uint8_t* end) {
    const uint8_t b = *from;
    const uint64_t fill = 0x0101010101010101ull * b;
    const uint8_t* p = from + 1;
    while (end - p >= 8) {
        const uint64_t diff = LoadLittle64(p) ^ fill;
        if (diff != 0) return p + FirstNonzeroByte(diff);
        p += 8;
    }
    while (p < end && *p == b) ++p;
    return p;
}

// The first p in [from, end - 1) whose byte equals the byte after it, or
// `end` when there is none.
inline const uint8_t* FirstRepeat(const uint8_t* from, const uint8_t* end) {
    const uint8_t* p = from;
    while (end - p >= 9) {
        const int i = FirstZeroByte(LoadLittle64(p) ^ LoadLittle64(p + 1));
        if (i < 8) return p + i;
        p += 8;
    }
    for (; end - p >= 2; ++p)
        if (p[0] == p[1]) return p;
    return end;
}

}  // namespace byte_scan
