// Whether a picture's transparency changes any pixel: quarl info says
// "alpha composited" only where a pixel is not opaque, as convert does. Each
// looks at the alpha a row at a time (a row or two in memory).
#pragma once

#include <string>

#include "tools/imageio/failure.h"

namespace quarl::tool {

// A PNG with an alpha channel, or a tRNS colour of a grey or RGB picture:
// `translucent` is whether some pixel is not wholly opaque. False with a
// failure when the file cannot be read to its last row.
bool PngHasTranslucentPixel(const std::string& path, bool& translucent, imageio::Failure& failure);

// A PAM file with alpha (GRAYSCALE_ALPHA, RGB_ALPHA...): the same.
bool PamHasTranslucentPixel(const std::string& path, bool& translucent, imageio::Failure& failure);

}  // namespace quarl::tool
