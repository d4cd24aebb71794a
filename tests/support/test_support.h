// Helpers shared by the tests: hex fixtures, IMG file builders and a
// fixture that loads the built filter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace quarl::test {

// "80 03 12 00 34" -> bytes. Spaces, commas and line breaks are ignored;
// "x3" after a byte repeats it ("00x127" is 127 zero bytes).
std::vector<uint8_t> Hex(std::string_view text);
// bytes -> "80 03 12 00 34".
std::string HexString(std::span<const uint8_t> bytes);

// An IMG file: the header words (the first `words.size()` words, big-endian)
// followed by `data`.
std::vector<uint8_t> ImgFile(std::initializer_list<uint16_t> words, std::span<const uint8_t> data);
std::vector<uint8_t> ImgFile(std::initializer_list<uint16_t> words, std::string_view dataHex);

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
inline Image BlankImage(int32_t width, int32_t height, int32_t bits, std::vector<PaletteEntry> palette = {}) {
    Image image;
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
Image MakeImage(int32_t width, int32_t height, int32_t bits, std::vector<PaletteEntry> palette, PixelFn pixel) {
    Image image = BlankImage(width, height, bits, std::move(palette));
    for (int32_t row = 0; row < height; ++row)
        for (int32_t x = 0; x < width; ++x) image.SetPixel(x, row, pixel(x, row));
    return image;
}

}  // namespace quarl::test
