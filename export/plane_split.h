// Plane separation: host rows of 4 and 8 bits per pixel into bit planes.
//
// A plane row holds one bit of every pixel, B = (W + 7) / 8 bytes, pixel x
// at bit 7 - (x mod 8) of byte x / 8; plane 0 carries the most significant
// bit of the pixel's plane value. The per-plane splits set bits in a plane
// row that must be zero on entry; the one-pass splits of all planes store
// whole plane bytes, the same ones. None sets a bit at or beyond W, whatever
// the host left in the row's padding.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "abi/fltclipdata.h"

// Plane value (0-15) that an eight-word header gives a colour: white 0,
// black 15, light grey AA AA AA 14, dark grey 55 55 55 1; any other colour
// takes plane 0 for a red of FF or AA, plane 1 for such a green, plane 2 for
// such a blue and plane 3 when any channel is AA. Each of the 16
// EightWordColours gets its own index.
uint8_t EightWordPlaneValue(const Colour& colour);

// 4-bit row, eight-word header: plane k of every pixel's colour class. A
// pixel whose index has no palette entry gets no bits (white).
void SplitPlaneByColour(std::span<uint8_t> plane, std::span<const uint8_t> row, int32_t width, int32_t k,
                        std::span<const Colour> palette);
// 4-bit row, nine-word header: bit 3 - k of every pixel value.
void SplitPlaneByIndex(std::span<uint8_t> plane, std::span<const uint8_t> row, int32_t width, int32_t k);
// 8-bit grey row: the complement of bit 7 - k of every pixel byte, so that
// white (255) sets no bit and black (0) one in every plane.
void SplitGreyPlane(std::span<uint8_t> plane, std::span<const uint8_t> row, int32_t width, int32_t k);

// All four planes of a 4-bit row in one pass, plane k at planes + k x B:
// the same bits as the per-plane splits above, where `planeValue` gives the
// plane value (0-15) of each pixel value.
void SplitFourPlanes(std::span<uint8_t> planes, std::span<const uint8_t> row, int32_t width,
                     const std::array<uint8_t, 16>& planeValue);
// All eight planes of an 8-bit grey row in one pass, plane k at
// planes + k x B: the same bits as SplitGreyPlane for k = 0 to 7. Stores
// every plane byte whole.
void SplitEightPlanes(std::span<uint8_t> planes, std::span<const uint8_t> row, int32_t width);

// The same split by one path each. The scalar path runs everywhere; on x86
// the SSSE3 path splits 16 pixels at a time and the AVX2 path 32, each
// chosen at run time when the CPU has it (plane_split_simd.cpp).
// SplitEightPlanes takes the fastest path this CPU has, unless the
// environment variable QUARL_EXPORT_SIMD, read once, names one: "scalar",
// "ssse3" or "avx2" (for tests and benchmarks; a path this CPU lacks gives
// the fastest one it has below it; any other name, the scalar path).
// Apart from these path choices the filter reads nothing of its
// environment; every path hands the host the same bytes through the same
// calls (the variant tables compare them), so a host cannot tell which ran.
using EightPlaneSplit = void (*)(std::span<uint8_t> planes, std::span<const uint8_t> row, int32_t width);
void SplitEightPlanesScalar(std::span<uint8_t> planes, std::span<const uint8_t> row, int32_t width);
// The scalar split from plane byte `firstColumn` (pixel 8 x firstColumn) to
// the end of the row; the SIMD paths finish their rows with it.
void SplitEightPlaneColumns(std::span<uint8_t> planes, std::span<const uint8_t> row, int32_t width,
                            int32_t firstColumn);
// True on x86 when the CPU has SSSE3 (AVX2): the path is meant only then.
bool Ssse3EightPlaneSplitAvailable();
void SplitEightPlanesSsse3(std::span<uint8_t> planes, std::span<const uint8_t> row, int32_t width);
bool Avx2EightPlaneSplitAvailable();
void SplitEightPlanesAvx2(std::span<uint8_t> planes, std::span<const uint8_t> row, int32_t width);
EightPlaneSplit FastestEightPlaneSplit();

// The plane values SplitPlaneByColour and SplitPlaneByIndex use.
std::array<uint8_t, 16> ColourPlaneValues(std::span<const Colour> palette);
std::array<uint8_t, 16> IndexPlaneValues();
