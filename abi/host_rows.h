// The layout of the rows the host and the filter hand each other: pixels
// packed at the record's BitsPerPixel, most significant bit first, each row
// padded to a multiple of 4 bytes.
#pragma once

#include <cstdint>

// Bytes of one host row of `bits` bits (Width x BitsPerPixel): (bits + 7) / 8
// rounded up to a multiple of 4. In 64 bits, so that the product of any two
// 32-bit values fits. For a negative count it is the same formula with the
// division truncating, as in 32 bits, and the rounding an exact round-up:
// a product from -38 to -15 gives 0 like one from -14 to 0, one of -39 or
// less a stride below 0, which callers taking arbitrary values refuse.
constexpr int64_t HostRowStride(int64_t bits) { return ((bits + 7) / 8 + 3) & ~int64_t(3); }
