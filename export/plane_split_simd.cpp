// The eight-plane split of 8-bit grey rows with SSSE3 (16 pixels at a time)
// and AVX2 (32). The functions carry their own target attribute and are
// reached only when the CPU has the instructions (FastestEightPlaneSplit),
// so the rest of the filter keeps the build's baseline.
//
// For a block of pixels, complemented: the sign bit of each byte is bit 7
// of its complement, plane 0's bit; a movemask gathers those bits, one a
// byte, and adding the block to itself moves bit 6 up for plane 1, and so
// on down to plane 7. A movemask puts byte i in bit i, while a plane byte
// holds its leftmost pixel in bit 7: the bytes of every group of eight are
// reversed first, so that each group's mask is one plane byte and the
// mask, stored little-endian, the plane bytes in order.
#include "export/plane_split.h"

#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "format/scanline_records.h"

#define QUARL_SSSE3 __attribute__((target("ssse3")))
#define QUARL_AVX2 __attribute__((target("avx2")))

bool Ssse3EightPlaneSplitAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

bool Avx2EightPlaneSplitAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

QUARL_SSSE3 void SplitEightPlanesSsse3(std::span<uint8_t> planes, std::span<const uint8_t> row, int32_t width) {
    const size_t b = size_t(PlaneRowBytes(width));
    uint8_t* p0 = planes.data();
    const __m128i reverse = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m128i ones = _mm_set1_epi8(-1);
    const int32_t blocks = width / 16;
    for (int32_t i = 0; i < blocks; ++i) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.data() + 16 * size_t(i)));
        v = _mm_shuffle_epi8(_mm_xor_si128(v, ones), reverse);
        uint8_t* out = p0 + 2 * size_t(i);
        for (size_t k = 0; k < 8; ++k, v = _mm_add_epi8(v, v)) {
            const uint16_t mask = uint16_t(_mm_movemask_epi8(v));
            std::memcpy(out + k * b, &mask, 2);
        }
    }
    SplitEightPlaneColumns(planes, row, width, 2 * blocks);
}

QUARL_AVX2 void SplitEightPlanesAvx2(std::span<uint8_t> planes, std::span<const uint8_t> row, int32_t width) {
    const size_t b = size_t(PlaneRowBytes(width));
    uint8_t* p0 = planes.data();
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1,
                                             0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m256i ones = _mm256_set1_epi8(-1);
    const int32_t blocks = width / 32;
    for (int32_t i = 0; i < blocks; ++i) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.data() + 32 * size_t(i)));
        v = _mm256_shuffle_epi8(_mm256_xor_si256(v, ones), reverse);
        uint8_t* out = p0 + 4 * size_t(i);
        for (size_t k = 0; k < 8; ++k, v = _mm256_add_epi8(v, v)) {
            const uint32_t mask = uint32_t(_mm256_movemask_epi8(v));
            std::memcpy(out + k * b, &mask, 4);
        }
    }
    SplitEightPlaneColumns(planes, row, width, 4 * blocks);
}

#else

bool Ssse3EightPlaneSplitAvailable() { return false; }
bool Avx2EightPlaneSplitAvailable() { return false; }
void SplitEightPlanesSsse3(std::span<uint8_t> planes, std::span<const uint8_t> row, int32_t width) {
    SplitEightPlanesScalar(planes, row, width);
}
void SplitEightPlanesAvx2(std::span<uint8_t> planes, std::span<const uint8_t> row, int32_t width) {
    SplitEightPlanesScalar(planes, row, width);
}

#endif
