// Row kernels: the conversions of a whole row that need no table, for
// libquarl's RowConverter and the PNG writer's byte order. A row of a grey
// picture whose palette is the plain ramp (index i is grey i) spread into
// red, green, blue (and alpha), and the host's blue, green, red rows turned
// into red, green, blue (and alpha): per pixel byte moves that a CPU with
// byte shuffles does sixteen bytes at a time.
//
// Each kernel reads exactly the row's bytes (`width` pixels of the input)
// and writes exactly the output row's: nothing before or past either.
// Header only: every program that compiles them in has them, with no
// library to link.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define QUARL_ROW_KERNELS_SSSE3 1
#include <immintrin.h>
#endif

namespace quarl {

using RowKernel = void (*)(const uint8_t* from, uint8_t* to, int32_t width);

struct RowKernels {
    RowKernel GreyToRgb;   // v -> v, v, v
    RowKernel GreyToRgba;  // v -> v, v, v, 255
    RowKernel BgrToRgb;    // b, g, r -> r, g, b
    RowKernel BgrToRgba;   // b, g, r -> r, g, b, 255
};

namespace row_kernels_detail {

inline void GreyToRgbScalar(const uint8_t* from, uint8_t* to, int32_t width) {
    for (int32_t x = 0; x < width; ++x, to += 3) to[0] = to[1] = to[2] = from[x];
}

inline void GreyToRgbaScalar(const uint8_t* from, uint8_t* to, int32_t width) {
    for (int32_t x = 0; x < width; ++x, to += 4) {
        to[0] = to[1] = to[2] = from[x];
        to[3] = 255;
    }
}

inline void BgrToRgbScalar(const uint8_t* from, uint8_t* to, int32_t width) {
    for (int32_t x = 0; x < width; ++x, to += 3, from += 3) {
        const uint8_t b = from[0], g = from[1], r = from[2];
        to[0] = r, to[1] = g, to[2] = b;
    }
}

inline void BgrToRgbaScalar(const uint8_t* from, uint8_t* to, int32_t width) {
    for (int32_t x = 0; x < width; ++x, to += 4, from += 3) {
        to[0] = from[2], to[1] = from[1], to[2] = from[0];
        to[3] = 255;
    }
}

#ifdef QUARL_ROW_KERNELS_SSSE3

#define QUARL_SSSE3 __attribute__((target("ssse3")))

QUARL_SSSE3 inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
QUARL_SSSE3 inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Sixteen grey bytes to 48 bytes of red, green, blue.
QUARL_SSSE3 inline void GreyToRgbSsse3(const uint8_t* from, uint8_t* to, int32_t width) {
    const __m128i m0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i m1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i m2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    int32_t x = 0;
    for (; x + 16 <= width; x += 16, to += 48) {
        const __m128i v = Load(from + x);
        Store(to, _mm_shuffle_epi8(v, m0));
        Store(to + 16, _mm_shuffle_epi8(v, m1));
        Store(to + 32, _mm_shuffle_epi8(v, m2));
    }
    GreyToRgbScalar(from + x, to, width - x);
}

// Sixteen grey bytes to 64 bytes of red, green, blue, 255.
QUARL_SSSE3 inline void GreyToRgbaSsse3(const uint8_t* from, uint8_t* to, int32_t width) {
    const char z = char(0x80);  // a zero byte, then alpha
    const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    const __m128i m0 = _mm_setr_epi8(0, 0, 0, z, 1, 1, 1, z, 2, 2, 2, z, 3, 3, 3, z);
    const __m128i m1 = _mm_setr_epi8(4, 4, 4, z, 5, 5, 5, z, 6, 6, 6, z, 7, 7, 7, z);
    const __m128i m2 = _mm_setr_epi8(8, 8, 8, z, 9, 9, 9, z, 10, 10, 10, z, 11, 11, 11, z);
    const __m128i m3 = _mm_setr_epi8(12, 12, 12, z, 13, 13, 13, z, 14, 14, 14, z, 15, 15, 15, z);
    int32_t x = 0;
    for (; x + 16 <= width; x += 16, to += 64) {
        const __m128i v = Load(from + x);
        Store(to, _mm_or_si128(_mm_shuffle_epi8(v, m0), alpha));
        Store(to + 16, _mm_or_si128(_mm_shuffle_epi8(v, m1), alpha));
        Store(to + 32, _mm_or_si128(_mm_shuffle_epi8(v, m2), alpha));
        Store(to + 48, _mm_or_si128(_mm_shuffle_epi8(v, m3), alpha));
    }
    GreyToRgbaScalar(from + x, to, width - x);
}

// Five pixels a step: sixteen bytes in (five pixels and the next one's
// first byte), sixteen out, whose last byte the next step (or the scalar
// tail) overwrites. A step needs sixteen bytes of input and output left:
// six pixels.
QUARL_SSSE3 inline void BgrToRgbSsse3(const uint8_t* from, uint8_t* to, int32_t width) {
    const __m128i m = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    int32_t x = 0;
    for (; x + 6 <= width; x += 5, from += 15, to += 15) Store(to, _mm_shuffle_epi8(Load(from), m));
    BgrToRgbScalar(from, to, width - x);
}

// Four pixels a step: sixteen bytes in (the load needs six pixels left),
// four pixels of four bytes out.
QUARL_SSSE3 inline void BgrToRgbaSsse3(const uint8_t* from, uint8_t* to, int32_t width) {
    const char z = char(0x80);
    const __m128i m = _mm_setr_epi8(2, 1, 0, z, 5, 4, 3, z, 8, 7, 6, z, 11, 10, 9, z);
    const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    int32_t x = 0;
    for (; x + 6 <= width; x += 4, from += 12, to += 16)
        Store(to, _mm_or_si128(_mm_shuffle_epi8(Load(from), m), alpha));
    BgrToRgbaScalar(from, to, width - x);
}

#endif

}  // namespace row_kernels_detail

// One byte at a time: the reference the others are compared with.
inline RowKernels ScalarRowKernels() {
    return {row_kernels_detail::GreyToRgbScalar, row_kernels_detail::GreyToRgbaScalar,
            row_kernels_detail::BgrToRgbScalar, row_kernels_detail::BgrToRgbaScalar};
}

// SSSE3's byte shuffles, where the CPU has them (else the scalar ones).
#ifdef QUARL_ROW_KERNELS_SSSE3
inline bool Ssse3RowKernelsAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}
inline RowKernels Ssse3RowKernels() {
    if (!Ssse3RowKernelsAvailable()) return ScalarRowKernels();
    using namespace row_kernels_detail;
    return {GreyToRgbSsse3, GreyToRgbaSsse3, BgrToRgbSsse3, BgrToRgbaSsse3};
}
#else
inline bool Ssse3RowKernelsAvailable() { return false; }
inline RowKernels Ssse3RowKernels() { return ScalarRowKernels(); }
#endif

// The fastest the CPU runs, chosen once. QUARL_ROW_KERNELS=scalar forces
// the scalar ones (to compare, in tests and benchmarks).
inline const RowKernels& FastestRowKernels() {
    // Chosen once: the CPU does not change under a running process.
    static const RowKernels chosen = [] {
        const char* forced = std::getenv("QUARL_ROW_KERNELS");
        if (forced != nullptr && std::strcmp(forced, "scalar") == 0) return ScalarRowKernels();
        return Ssse3RowKernels();
    }();
    return chosen;
}

}  // namespace quarl
