// The default palettes. An accepted IMG file carries no palette; the import
// installs one of these, and the export writes only palettes a reader can
// rebuild from the header words. Entries are in memory order blue, green,
// red, as FLTCLIPDATA::Palette holds them.
#pragma once

#include <array>
#include <cstdint>

#include "abi/fltclipdata.h"

using Palette16 = std::array<Colour, 16>;

extern const std::array<Colour, 2> Monochrome;  // white, black
extern const Palette16 EightWordColours;        // 4 bits, eight-word header
extern const Palette16 StandardColours;         // 4 bits, ColourMode 0, 2, 3
extern const Palette16 GreyRamp16;              // 4 bits, ColourMode 1: white to black
// 8 bits: entry i is (i, i, i), black to white.
Colour GreyRamp256Entry(int index);

bool operator==(const Colour& a, const Colour& b);
