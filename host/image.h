// The host's picture (quarl::Picture, picture/picture.h: the record's row
// layout, row 0 the bottom row, the last scan line of the file) and the
// host's nearest-neighbour row resampler.
#pragma once

#include <cstdint>

#include "picture/picture.h"

namespace quarl {

// Nearest-neighbour resampling of one row in the host layout of `bits`:
// destination pixel x takes source pixel x x sourceWidth / destinationWidth.
void ScaleRowNearest(const uint8_t* source, uint8_t* destination, int32_t sourceWidth, int32_t destinationWidth,
                     int32_t bits);

}  // namespace quarl
