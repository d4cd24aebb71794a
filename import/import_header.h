// What the import accepts in an IMG header, the pixel depth it reads the
// header as, and the default palette it installs.
#pragma once

#include <cstdint>

#include "abi/fltclipdata.h"
#include "format/img_header.h"

// Word 1 is 1, word 2 is 8 or 9, and a ninth word is at most 3. Nine-word
// headers with a ninth word of 32768 or more (which some writers use to
// announce a palette block after the header) are rejected like any other
// value above 3.
bool IsAcceptedImportHeader(const ImgHeader& header);

// Bits per pixel for an accepted header: 1, 4, 8 or 24, or 0 when the plane
// count has no depth (0, 9 to 23, above 24).
//   planes 1          1, or 24 for the true-colour layout (nine words,
//                     ColourMode 3, pattern length 3)
//   planes 2 to 4     4
//   planes 5 to 8     8
//   planes 24         24 (24 bit planes)
int32_t ImportBitsPerPixel(const ImgHeader& header);

// One plane of 3-byte pixels instead of bit planes.
bool IsTrueColourLayout(uint16_t headerLength, uint16_t colourMode, uint16_t planes, uint16_t patternLength);

// The default palette for `entries` (2, 16 or 256) colours and the header
// variant: Monochrome, EightWordColours (eight words), GreyRamp16
// (ColourMode 1), StandardColours (any other ColourMode) or GreyRamp256.
// Writes `entries` entries to `out`.
void FillDefaultPalette(Colour* out, int32_t entries, uint16_t headerLength, uint16_t colourMode);
