// The layout of the rows the host and the filter hand each other: pixels
// packed at the record's BitsPerPixel, most significant bit first, each row
// padded to a multiple of 4 bytes.
#pragma once

#include <cstdint>

// Bytes of one host row of `bits` bits (Width x BitsPerPixel): (bits + 7) / 8
// rounded up to a multiple of 4. In 64 bits, so that the product of any two
// 32-bit values fits; for a negative count it is that formula with C++'s
// division, which callers taking arbitrary values guard against themselves.
constexpr int64_t HostRowStride(int64_t bits) { return ((bits + 7) / 8 + 3) / 4 * 4; }
