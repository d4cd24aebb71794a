// One colour as pictures, hosts and the filter's record hold it: a palette
// entry or a 24-bit pixel, three bytes in memory order blue, green, red.
// The bottom layer: it includes nothing of the tree, so that the filter's
// record and the converter's picture library share it.
#pragma once

#include <cstdint>

struct Colour {
    uint8_t Blue;
    uint8_t Green;
    uint8_t Red;
};
static_assert(sizeof(Colour) == 3);
