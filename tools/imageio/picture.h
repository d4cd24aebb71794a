// The picture the converter's readers and writers share, and the pixel and
// palette questions they ask of it.
//
// Rows are packed at 1, 4, 8 or 24 bits per pixel (1 and 4 bits from the
// most significant bit down), each padded to a multiple of 4 bytes; row 0 is
// the bottom row, 24-bit pixels and palette entries are blue, green, red.
// This is the layout graphics hosts hand rows in, so a picture's rows pass
// to and from them unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "picture/colour.h"

namespace quarl::imageio {

constexpr Colour White{0xFF, 0xFF, 0xFF};
constexpr Colour Black{0x00, 0x00, 0x00};

// 72 dots per inch, in pixels per kilometre: what a picture reports when its
// file does not say.
constexpr int32_t DefaultResolution = 2834645;

struct Picture {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BitsPerPixel = 0;
    std::vector<Colour> Palette;              // indexed depths; empty at 24 bits
    std::vector<uint8_t> Pixels;              // Height x Stride(); empty in a description
    int32_t XResolution = DefaultResolution;  // pixels per kilometre
    int32_t YResolution = DefaultResolution;
    // Where the pixels came from, for messages and choices: "indexed",
    // "grey", "RGB" (PNG), "PBM", "PGM", "PPM", or what a caller sets.
    std::string SourceForm;
    // What reading changed in the picture, a line each for the user
    // (compositing, samples reduced); empty when the pixels are the file's.
    std::vector<std::string> Notes;

    int32_t Stride() const { return RowStride(Width, BitsPerPixel); }
    // Row `row` counted from the bottom.
    uint8_t* Row(int32_t row) { return Pixels.data() + size_t(row) * size_t(Stride()); }
    const uint8_t* Row(int32_t row) const { return Pixels.data() + size_t(row) * size_t(Stride()); }
    void Allocate();  // Pixels = zeroed Height x Stride

    // (width x bits + 7) / 8 rounded up to a multiple of 4; 64-bit so that
    // sizes from files cannot overflow here.
    static int32_t RowStride(int64_t width, int64_t bitsPerPixel);
};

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
