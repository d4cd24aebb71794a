// The picture that hosts, the converter's readers and writers and the
// filter's callers share: packed rows at 1, 4, 8 or 24 bits per pixel (1
// and 4 bits from the most significant bit down), each padded to a
// multiple of 4 bytes; row 0 is the bottom row (the last scan line of an
// IMG file); 24-bit pixels and palette entries are blue, green, red. This
// is the layout the filter's record hands rows in, so a picture's rows pass
// to and from it unchanged. Includes nothing of the tree but the colour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/colour.h"

namespace quarl {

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
    // Pixels = zeroed Height x Stride
    void Allocate() { Pixels.assign(size_t(Height > 0 ? Height : 0) * size_t(Stride()), 0); }

    // Pixel value at (x, row): a palette index, or 0xRRGGBB for 24 bits.
    uint32_t PixelAt(int32_t x, int32_t row) const {
        const uint8_t* r = Row(row);
        switch (BitsPerPixel) {
        case 1: return (r[x / 8] >> (7 - x % 8)) & 1;
        case 4: return (x % 2 == 0) ? r[x / 2] >> 4 : r[x / 2] & 0x0F;
        case 8: return r[x];
        case 24: {
            const uint8_t* p = r + 3 * size_t(x);
            return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
        default: return 0;
        }
    }
    void SetPixel(int32_t x, int32_t row, uint32_t value) {
        uint8_t* r = Row(row);
        switch (BitsPerPixel) {
        case 1: {
            const uint8_t bit = uint8_t(0x80 >> (x % 8));
            r[x / 8] = uint8_t(value & 1 ? r[x / 8] | bit : r[x / 8] & ~bit);
            break;
        }
        case 4:
            if (x % 2 == 0)
                r[x / 2] = uint8_t((r[x / 2] & 0x0F) | (value & 0x0F) << 4);
            else
                r[x / 2] = uint8_t((r[x / 2] & 0xF0) | (value & 0x0F));
            break;
        case 8: r[x] = uint8_t(value); break;
        case 24: {
            uint8_t* p = r + 3 * size_t(x);
            p[0] = uint8_t(value);
            p[1] = uint8_t(value >> 8);
            p[2] = uint8_t(value >> 16);
            break;
        }
        default: break;
        }
    }

    // (width x bits + 7) / 8 rounded up to a multiple of 4; 64-bit so that
    // sizes from files and hosts cannot overflow here.
    static int32_t RowStride(int64_t width, int64_t bitsPerPixel) {
        if (width <= 0 || bitsPerPixel <= 0) return 0;
        const int64_t bytes = (width * bitsPerPixel + 7) / 8;
        const int64_t stride = (bytes + 3) / 4 * 4;
        return stride > INT32_MAX ? INT32_MAX : int32_t(stride);
    }
};

}  // namespace quarl
