// A host image in the record's row layout, and the host's nearest-neighbour
// row resampler.
//
// Host rows are numbered from the bottom: row 0 of an Image is the last
// scan line of the file.
#pragma once

#include <cstdint>
#include <vector>

#include "abi/fltclipdata.h"

namespace quarl {

// A host image: packed rows of the depth's layout, each Stride bytes (a
// multiple of 4), row 0 the bottom row.
struct Image {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BitsPerPixel = 0;
    std::vector<Colour> Palette;
    std::vector<uint8_t> Pixels;  // Height x Stride()

    int32_t Stride() const { return RowStride(Width, BitsPerPixel); }
    uint8_t* Row(int32_t hostRow) { return Pixels.data() + size_t(hostRow) * size_t(Stride()); }
    const uint8_t* Row(int32_t hostRow) const { return Pixels.data() + size_t(hostRow) * size_t(Stride()); }
    // Pixel value at (x, hostRow): a palette index, or 0xRRGGBB for 24 bits.
    uint32_t PixelAt(int32_t x, int32_t hostRow) const;
    void SetPixel(int32_t x, int32_t hostRow, uint32_t value);
    void Allocate();  // Pixels = zeroed Height x Stride

    // (width x bits + 7) / 8 rounded up to a multiple of 4; 64-bit so that
    // host-sized inputs cannot overflow here.
    static int32_t RowStride(int64_t width, int64_t bitsPerPixel);
};

// Nearest-neighbour resampling of one row in the host layout of `bits`:
// destination pixel x takes source pixel x x sourceWidth / destinationWidth.
void ScaleRowNearest(const uint8_t* source, uint8_t* destination, int32_t sourceWidth, int32_t destinationWidth,
                     int32_t bits);

}  // namespace quarl
