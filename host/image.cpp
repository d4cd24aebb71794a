/*
 * Resamples one row of pixels to another width by nearest neighbour. ScaleRowNearest clears the
 * destination, then picks a pixel copier by bit depth, and ForEachSourceColumn drives that copier
 * through the columns from left to right. The walk keeps its position in whole numbers, so no
 * rounding error builds up along the row.
 */
#include "host/image.h"

#include <cstring>

namespace quarl {

namespace {

// Source column of each destination column: x x sourceWidth / destinationWidth
// stepped by quotient and remainder, with no division per pixel. `take(x, sx)`
// is called for x = 0 .. destinationWidth - 1.
template <typename Take>
void ForEachSourceColumn(int32_t sourceWidth, int32_t destinationWidth, Take take) {
    // Scaling 5 columns to 3 gives step 1 and extra 2, so x = 0, 1, 2 take source columns 0, 1, 3.
    const int64_t step = sourceWidth / destinationWidth;
    const int64_t extra = sourceWidth % destinationWidth;
    int64_t sx = 0;
    int64_t carried = 0;  // (x x sourceWidth) mod destinationWidth
    for (int32_t x = 0; x < destinationWidth; ++x) {
        take(x, sx);
        sx += step;
        carried += extra;
        // Both terms are below destinationWidth before the addition, so one subtraction is enough.
        if (carried >= destinationWidth) {
            carried -= destinationWidth;
            ++sx;
        }
    }
}

}  // namespace

void ScaleRowNearest(const uint8_t* source, uint8_t* destination, int32_t sourceWidth, int32_t destinationWidth,
                     int32_t bits) {
    // Keeps a zero width out of the divisions; the destination stays untouched.
    if (destinationWidth <= 0 || sourceWidth <= 0) return;
    const size_t bytes = (size_t(destinationWidth) * size_t(bits) + 7) / 8;
    // The 1- and 4-bit cases only OR pixels in, so old bits would show through without this.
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
