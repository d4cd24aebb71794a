// PNG row filters for the writer: a row filtered over the row above it
// with the filter whose bytes, taken as signed, add up to the least (ties
// to the lower filter type), the choice libpng's writer makes among all
// five. The filtered bytes do not depend on which path ran.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarl::imageio {

// The five filter types of PNG.
enum PngFilterType : int { PngNone = 0, PngSub = 1, PngUp = 2, PngAverage = 3, PngPaeth = 4 };

// Filters `row` (n bytes, `bpp` bytes per pixel: 1 or 3 here, any in
// 1-8 works) over `prior`, the row above (zeros above the first row):
// writes the n filtered bytes to `out` and returns the filter type, which
// the file puts before them. `out` must not overlap either row.
using PngRowFilter = int (*)(const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp, uint8_t* out);

// One path each. The scalar path runs everywhere; on x86 the SSE2 path
// takes 16 bytes at a time and the AVX2 path 32, each meant only when the
// CPU has it (png_filter_simd.cpp). Elsewhere they are the scalar path.
int FilterPngRowScalar(const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp, uint8_t* out);
int FilterPngRowSse2(const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp, uint8_t* out);
int FilterPngRowAvx2(const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp, uint8_t* out);
bool Sse2PngFilterAvailable();
bool Avx2PngFilterAvailable();

// The fastest path this CPU has, chosen once, unless the environment
// variable QUARL_PNG_SIMD names one: "scalar", "sse2" or "avx2" (for tests
// and benchmarks; a path the CPU lacks gives the fastest one it has below
// it; any other name, the scalar path).
PngRowFilter FastestPngRowFilter();

// Pieces the paths share, over the bytes [from, to) of the row: the sum
// of each filter's bytes taken as signed, added to sums[type]; the bytes of
// one filter written to out[from, to). Bytes before `bpp` have no left
// neighbour (taken as zero).
void AddPngFilterSums(const uint8_t* row, const uint8_t* prior, size_t from, size_t to, size_t bpp, uint64_t sums[5]);
void ApplyPngFilter(int type, const uint8_t* row, const uint8_t* prior, size_t from, size_t to, size_t bpp,
                    uint8_t* out);
// The type with the least sum, ties to the lower type.
int LeastPngFilter(const uint64_t sums[5]);

}  // namespace quarl::imageio
