// The reference host's nearest-neighbour row scaler: destination pixel x
// takes source pixel x x sourceWidth / destinationWidth, in every layout, for
// widths that shrink, grow, divide evenly or not at all, and whose remainders
// come back to a whole column part way along (6 -> 4, 4000 -> 2400).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "host/image.h"

namespace {

struct ScaleCase {
    int32_t SourceWidth;
    int32_t DestinationWidth;
};

const ScaleCase kScaleCases[] = {
    {1, 1},   {1, 9},       {9, 1},       {7, 3},       {3, 7},      {8, 8},       {16, 15},
    {15, 16}, {4000, 2667}, {4000, 1000}, {2667, 4000}, {333, 1000}, {1001, 1000}, {65535, 3},
    {6, 4},   {4, 6},       {4000, 2400}, {2400, 4000}, {10, 4},
};

TEST(ScaleRowNearest, EveryLayoutTakesTheSourcePixelOfItsColumn) {
    std::mt19937 random(7);
    for (const int32_t bits : {1, 4, 8, 24}) {
        for (const ScaleCase& c : kScaleCases) {
            quarl::Picture source;
            source.Width = c.SourceWidth;
            source.Height = 1;
            source.BitsPerPixel = bits;
            source.Allocate();
            for (uint8_t& b : source.Pixels) b = uint8_t(random());
            quarl::Picture destination = source;
            destination.Width = c.DestinationWidth;
            destination.Allocate();
            for (uint8_t& b : destination.Pixels) b = 0xA5;  // the scaler clears what it writes
            quarl::ScaleRowNearest(source.Row(0), destination.Row(0), c.SourceWidth, c.DestinationWidth, bits);
            for (int32_t x = 0; x < c.DestinationWidth; ++x) {
                const int32_t sx = int32_t(int64_t(x) * c.SourceWidth / c.DestinationWidth);
                ASSERT_EQ(destination.PixelAt(x, 0), source.PixelAt(sx, 0))
                    << bits << " bits, " << c.SourceWidth << " -> " << c.DestinationWidth << ", x " << x;
            }
            // Bits past the last pixel in its byte are zero.
            const int64_t usedBits = int64_t(c.DestinationWidth) * bits;
            if (usedBits % 8 != 0) {
                const uint8_t last = destination.Row(0)[usedBits / 8];
                EXPECT_EQ(last & (0xFF >> (usedBits % 8)), 0) << bits << " bits, width " << c.DestinationWidth;
            }
        }
    }
}

}  // namespace
