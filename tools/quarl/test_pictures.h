// Test pictures drawn by the converter itself: the samples, the interop
// tests and the benchmark start from these.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "tools/quarl/common.h"

namespace quarl::tool {

struct PictureKind {
    const char* Name;
    int32_t Bits;
    int32_t DefaultWidth;
    int32_t DefaultHeight;
    const char* About;
};

// text, page, ruled, bands, eightword, standard, grey16, grey, rgb.
std::span<const PictureKind> PictureKinds();
const PictureKind* FindPictureKind(const std::string& name);

// Draws the picture; width and height 0 take the kind's default size.
void DrawPicture(const PictureKind& kind, int32_t width, int32_t height, Picture& picture);

}  // namespace quarl::tool
