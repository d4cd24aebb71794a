// Helpers shared by the tests: the IMG builders (tests/support/img_builder.h,
// shared with the benchmarks) and a fixture that loads the built filter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "tests/support/img_builder.h"

namespace quarl::test {

// The filter in the build's output folder, loaded once per process.
const FilterLibrary& BuiltFilter();

// A test with a fresh reference host on the built filter.
class HostTest : public ::testing::Test {
protected:
    HostTest() : host(BuiltFilter()) {}
    Host host;
};

// Appends a readable description of every contract violation the host saw.
::testing::AssertionResult NoViolations(const Host& host);

// A host image of the given geometry, every pixel 0.
inline Picture BlankImage(int32_t width, int32_t height, int32_t bits, std::vector<Colour> palette = {}) {
    Picture image;
    image.Width = width;
    image.Height = height;
    image.BitsPerPixel = bits;
    image.Palette = std::move(palette);
    image.Allocate();
    return image;
}

// A host image of the given geometry whose pixels come from `pixel(x, row)`
// (a palette index or 0xRRGGBB), row numbers as the host counts them.
template <typename PixelFn>
Picture MakeImage(int32_t width, int32_t height, int32_t bits, std::vector<Colour> palette, PixelFn pixel) {
    Picture image = BlankImage(width, height, bits, std::move(palette));
    for (int32_t row = 0; row < height; ++row)
        for (int32_t x = 0; x < width; ++x) image.SetPixel(x, row, pixel(x, row));
    return image;
}

}  // namespace quarl::test
