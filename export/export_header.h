// The export's header step: which header variant can describe the host's
// image, and the palette tests behind that choice.
#pragma once

#include <cstdint>
#include <span>

#include "abi/fltclipdata.h"
#include "format/img_header.h"

// The host's palette as the export reads it: PaletteCount entries, none when
// the count is 0 or less or no block is set.
std::span<const Colour> HostPalette(const FLTCLIPDATA* record);

// 16-colour palettes an eight-word header can carry: every entry one of the
// EightWordColours (each channel 00 or FF, each channel 00 or AA, or the
// grey 55 55 55), in any order and number. An empty palette passes.
bool UsesEightWordColours(const FLTCLIPDATA* record);
// Entries 0 to 15 are StandardColours in order (ColourMode 2).
bool IsStandardColours(const FLTCLIPDATA* record);
// Entries 0 to 15 are GreyRamp16, white down to black (ColourMode 1).
bool IsGreyRamp16(const FLTCLIPDATA* record);
// At most 256 entries, entry i being (i, i, i): a prefix of GreyRamp256.
bool IsGreyRamp(const FLTCLIPDATA* record);

// Header word 5 or 6 from a resolution in pixels per kilometre: micrometres
// per pixel, truncated, low 16 bits; 85 for a resolution of 0.
uint16_t MicrometresPerPixel(int32_t pixelsPerKilometre);
