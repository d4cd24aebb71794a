// Plane assembly: the decoded bit planes of one scan line (ScanLineBuffer,
// N plane rows of B = (Width + 7) / 8 bytes, plane 0 first) become one pixel
// row of the host's layout in RowBuffer. Plane 0 carries the most
// significant bit of a pixel's plane value v. Only the row's
// (Width x bits + 7) / 8 bytes are written: where the format clears the
// first Width bytes (4 bits) or 24 x B bytes (24 planes) of RowBuffer
// before it assembles, the row loops set every byte past the row to 0 up to
// the stride before each hand-over instead, at every depth (bytes a host
// wrote into its row's padding never come back).
#pragma once

#include <cstdint>

#include "import/read_state.h"

// One pixel row from the scan line's planes.
using RowAssembler = void (*)(ImgReadState& state);

// 4 bits per pixel from 2 to 4 planes. v becomes the index
//   5 x v                  two planes, nine-word header, ColourMode 1
//   15                     every plane bit set
//   v x 2^(4 - N)          otherwise
void Assemble16ColourRow(ImgReadState& state);
// 8 bits per pixel from 5 to 8 planes, complemented: no plane bit gives 255,
// otherwise (2^N - 1 - v) x 2^(8 - N), modulo 256.
void AssembleGreyRow(ImgReadState& state);
// 24 bits per pixel from 24 planes: planes 0-7 are red, 8-15 green, 16-23
// blue, the first plane of each group the component's most significant bit;
// pixels are written blue, green, red.
void AssembleTrueColourRow(ImgReadState& state);

// The same rows by one path each. The scalar path runs everywhere; the SIMD
// path (x86 with SSSE3, chosen at run time) assembles 128 pixels at a time;
// the AVX2 path (x86 with AVX2, chosen at run time) assembles 256 pixels
// at a time. The functions above take the fastest path this CPU
// has, unless the environment variable QUARL_ASSEMBLY, read once, names
// one: "scalar", "ssse3" or "avx2" (for tests and benchmarks; a path this
// CPU lacks gives the fastest one it has below it; any other name, the
// scalar path).
// Apart from these path choices the filter reads nothing of its
// environment; every path hands the host the same bytes through the same
// calls (the variant tables compare them), so a host cannot tell which ran.
struct RowAssemblers {
    RowAssembler SixteenColour;
    RowAssembler Grey;
    RowAssembler TrueColour;
};
RowAssemblers ScalarAssemblers();
// True on x86 when the CPU has SSSE3; SimdAssemblers() is meant only then.
bool SimdAssemblersAvailable();
RowAssemblers SimdAssemblers();
// True on x86 when the CPU has AVX2; Avx2Assemblers() is meant only then.
bool Avx2AssemblersAvailable();
RowAssemblers Avx2Assemblers();
RowAssemblers FastestAssemblers();
// The scalar path from plane byte `firstColumn` (pixel 8 x firstColumn) to
// the end of the row.
void Assemble16ColourColumns(ImgReadState& state, int32_t firstColumn);
void AssembleGreyColumns(ImgReadState& state, int32_t firstColumn);
void AssembleTrueColourColumns(ImgReadState& state, int32_t firstColumn);

// The conversion of one import, chosen once at its start:
//   4 bits                       Assemble16ColourRow
//   8 bits                       AssembleGreyRow
//   24 bits, 24 planes           AssembleTrueColourRow
//   1 bit, true-colour layout    none (null): the decoder wrote the row
RowAssembler ChooseRowAssembler(int32_t bitsPerPixel, uint16_t planes);

// The 4-bit index and the grey value for plane value v of an N-plane pixel,
// one pixel at a time: the definition the table-driven rows follow.
uint8_t SixteenColourIndex(uint32_t v, int32_t planes, bool greyTwoPlanes);
uint8_t GreyValue(uint32_t v, int32_t planes);
