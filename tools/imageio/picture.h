// The pixel and palette questions the converter's readers and writers ask of
// the picture they share (quarl::Picture, picture/picture.h: packed rows at
// 1, 4, 8 or 24 bits, padded to 4 bytes, row 0 the bottom row, blue, green,
// red), which is the layout graphics hosts hand rows in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "picture/picture.h"

namespace quarl::imageio {

constexpr Colour White{0xFF, 0xFF, 0xFF};
constexpr Colour Black{0x00, 0x00, 0x00};

// What the readers do with what a picture cannot keep.
struct ReadOptions {
    // Transparent and translucent pixels are composited over this colour.
    Colour Background = White;
};

// The picture without its pixels: what a writer needs before the rows.
Picture DescriptionOf(const Picture& picture);

// --- palettes
bool SameColour(const Colour& a, const Colour& b);
bool IsGrey(const Colour& c);
// Black and white (either order), or a single one of them.
bool IsBlackWhitePalette(std::span<const Colour> palette);
// Entry i is (i, i, i) for every entry: the 256-level grey ramp or its start.
bool IsGreyRampPalette(std::span<const Colour> palette);
std::vector<Colour> GreyRampPalette();    // 256 entries, black to white
std::vector<Colour> BlackWhitePalette();  // black, white
std::vector<Colour> WhiteBlackPalette();  // white, black: a set bit is black

// --- pixels, a row at a time
// The index of pixel `x` of an indexed row at `bits` (1, 4 or 8).
inline uint32_t IndexAt(const uint8_t* row, int32_t x, int32_t bits) {
    switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4: return (x & 1) ? row[x >> 1] & 0x0Fu : row[x >> 1] >> 4;
    default: return row[x];
    }
}
// ORs index `v` into pixel `x` of a row that starts out zeroed.
inline void PutIndex(uint8_t* row, int32_t x, int32_t bits, uint32_t v) {
    switch (bits) {
    case 1: row[x >> 3] |= uint8_t((v & 1u) << (7 - (x & 7))); break;
    case 4: row[x >> 1] |= (x & 1) ? uint8_t(v & 0x0F) : uint8_t(v << 4); break;
    default: row[x] = uint8_t(v); break;
    }
}
// `to` gets the row at `toBits` (1, 4 or 8) with its whole bytes; bits past
// the last pixel are 0. Every index must fit the new depth.
void RepackRow(const uint8_t* from, int32_t fromBits, uint8_t* to, int32_t toBits, int32_t width);
// The largest index of one row (indexed depths).
uint32_t LargestIndexInRow(const uint8_t* row, int32_t width, int32_t bits);
// One indexed row as 24-bit pixels through `table`, which has an entry for
// every index of the depth.
void TrueColourRow(const uint8_t* from, int32_t bits, const Colour* table, uint8_t* to, int32_t width);

// --- whole pictures
// The largest index any pixel uses (indexed depths), -1 for an empty picture.
int32_t LargestIndex(const Picture& picture);
// The picture as 24-bit true colour (itself when it is already).
Picture ToTrueColour(const Picture& picture);

}  // namespace quarl::imageio
