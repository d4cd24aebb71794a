#include "host/image.h"

#include <cstring>

#include "abi/host_rows.h"

namespace quarl {

int32_t Image::RowStride(int64_t width, int64_t bitsPerPixel) {
    if (width <= 0 || bitsPerPixel <= 0) return 0;
    const int64_t stride = HostRowStride(width * bitsPerPixel);
    return stride > INT32_MAX ? INT32_MAX : int32_t(stride);
}

void Image::Allocate() { Pixels.assign(size_t(Height > 0 ? Height : 0) * size_t(Stride()), 0); }

uint32_t Image::PixelAt(int32_t x, int32_t hostRow) const {
    const uint8_t* row = Row(hostRow);
    switch (BitsPerPixel) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4: return (x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
    case 8: return row[x];
    case 24: {
        const uint8_t* p = row + 3 * size_t(x);
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    default: return 0;
    }
}

void Image::SetPixel(int32_t x, int32_t hostRow, uint32_t value) {
    uint8_t* row = Row(hostRow);
    switch (BitsPerPixel) {
    case 1: {
        const uint8_t bit = uint8_t(0x80 >> (x % 8));
        row[x / 8] = uint8_t(value & 1 ? row[x / 8] | bit : row[x / 8] & ~bit);
        break;
    }
    case 4:
        if (x % 2 == 0)
            row[x / 2] = uint8_t((row[x / 2] & 0x0F) | (value & 0x0F) << 4);
        else
            row[x / 2] = uint8_t((row[x / 2] & 0xF0) | (value & 0x0F));
        break;
    case 8: row[x] = uint8_t(value); break;
    case 24: {
        uint8_t* p = row + 3 * size_t(x);
        p[0] = uint8_t(value);
        p[1] = uint8_t(value >> 8);
        p[2] = uint8_t(value >> 16);
        break;
    }
    default: break;
    }
}

namespace {

// Source column of each destination column: x x sourceWidth / destinationWidth
// stepped by quotient and remainder, with no division per pixel. `take(x, sx)`
// is called for x = 0 .. destinationWidth - 1.
template <typename Take>
void ForEachSourceColumn(int32_t sourceWidth, int32_t destinationWidth, Take take) {
    const int64_t step = sourceWidth / destinationWidth;
    const int64_t extra = sourceWidth % destinationWidth;
    int64_t sx = 0;
    int64_t carried = 0;  // (x x sourceWidth) mod destinationWidth
    for (int32_t x = 0; x < destinationWidth; ++x) {
        take(x, sx);
        sx += step;
        carried += extra;
        if (carried >= destinationWidth) {
            carried -= destinationWidth;
            ++sx;
        }
    }
}

}  // namespace

void ScaleRowNearest(const uint8_t* source, uint8_t* destination, int32_t sourceWidth, int32_t destinationWidth,
                     int32_t bits) {
    if (destinationWidth <= 0 || sourceWidth <= 0) return;
    const size_t bytes = (size_t(destinationWidth) * size_t(bits) + 7) / 8;
    std::memset(destination, 0, bytes);
    switch (bits) {
    case 1:
        ForEachSourceColumn(sourceWidth, destinationWidth, [&](int32_t x, int64_t sx) {
            if ((source[sx / 8] >> (7 - sx % 8)) & 1) destination[x / 8] |= uint8_t(0x80 >> (x % 8));
        });
        break;
    case 4:
        ForEachSourceColumn(sourceWidth, destinationWidth, [&](int32_t x, int64_t sx) {
            const uint8_t v = (sx % 2 == 0) ? source[sx / 2] >> 4 : source[sx / 2] & 0x0F;
            destination[x / 2] |= (x % 2 == 0) ? uint8_t(v << 4) : v;
        });
        break;
    case 8:
        ForEachSourceColumn(sourceWidth, destinationWidth, [&](int32_t x, int64_t sx) { destination[x] = source[sx]; });
        break;
    case 24:
        ForEachSourceColumn(sourceWidth, destinationWidth, [&](int32_t x, int64_t sx) {
            uint8_t* d = destination + 3 * size_t(x);
            const uint8_t* p = source + 3 * sx;
            d[0] = p[0];
            d[1] = p[1];
            d[2] = p[2];
        });
        break;
    default: break;
    }
}

}  // namespace quarl
