// The PNG writer's row filters with SSE2 (16 bytes at a time) and AVX2
// (32). The functions carry their own target attribute and are reached only
// when the CPU has the instructions (FastestPngRowFilter), so the rest of
// the converter keeps the build's baseline.
//
// Each row goes twice through the vector loop: once for the five sums of
// the filters' bytes taken as signed, once to write the bytes of the one
// chosen. The first `bpp` bytes of a row (no left neighbour) and the bytes
// past the last whole vector go through the scalar pieces; the loads at
// i - bpp never reach before the row.
//
// A byte's magnitude as signed is min(v, -v) taken unsigned (0x80 gives
// 128 either way), and a sum of absolute differences against zero adds
// eight of them at a time. Average is the rounding-up average less the
// carry it rounded with. Paeth's distances need nine bits: they are taken
// on 16-bit lanes, and the masks they give, packed back to bytes, pick
// among the bytes of a, b and c.
#include "tools/imageio/png_filter.h"

#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#define QUARL_SSE2 __attribute__((target("sse2")))
#define QUARL_SSSE3 __attribute__((target("ssse3")))
#define QUARL_AVX2 __attribute__((target("avx2")))

namespace quarl::imageio {

bool Sse2PngFilterAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
}

bool Avx2PngFilterAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

namespace {

// ---------------------------------------------------------------- SSE2

QUARL_SSE2 inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

QUARL_SSE2 inline __m128i Magnitudes16(__m128i v) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero);
}

QUARL_SSE2 inline __m128i Average16(__m128i a, __m128i b) {
    const __m128i carry = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
    return _mm_sub_epi8(_mm_avg_epu8(a, b), carry);
}

QUARL_SSE2 inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// Per byte: whether Paeth takes b or c over a (notA), and c over b (useC).
QUARL_SSE2 inline void PaethMasks16(__m128i a, __m128i b, __m128i c, __m128i& notA, __m128i& useC) {
    const __m128i zero = _mm_setzero_si128();
    __m128i masks[2][2];
    for (int half = 0; half < 2; ++half) {
        const __m128i a16 = half == 0 ? _mm_unpacklo_epi8(a, zero) : _mm_unpackhi_epi8(a, zero);
        const __m128i b16 = half == 0 ? _mm_unpacklo_epi8(b, zero) : _mm_unpackhi_epi8(b, zero);
        const __m128i c16 = half == 0 ? _mm_unpacklo_epi8(c, zero) : _mm_unpackhi_epi8(c, zero);
        const __m128i bc = _mm_sub_epi16(b16, c16), ac = _mm_sub_epi16(a16, c16);
        const __m128i pa = Abs16(bc), pb = Abs16(ac), pc = Abs16(_mm_add_epi16(bc, ac));
        masks[half][0] = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        masks[half][1] = _mm_cmpgt_epi16(pb, pc);
    }
    notA = _mm_packs_epi16(masks[0][0], masks[1][0]);
    useC = _mm_packs_epi16(masks[0][1], masks[1][1]);
}

QUARL_SSE2 inline __m128i Select16(__m128i mask, __m128i whenSet, __m128i otherwise) {
    return _mm_or_si128(_mm_and_si128(mask, whenSet), _mm_andnot_si128(mask, otherwise));
}

QUARL_SSE2 inline __m128i Paeth16(__m128i a, __m128i b, __m128i c) {
    __m128i notA, useC;
    PaethMasks16(a, b, c, notA, useC);
    return Select16(notA, Select16(useC, c, b), a);
}

QUARL_SSE2 inline uint64_t Total16(__m128i v) {
    uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
    return lanes[0] + lanes[1];
}

// ---------------------------------------------------------------- AVX2

QUARL_AVX2 inline __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

QUARL_AVX2 inline __m256i Magnitudes32(__m256i v) {
    const __m256i zero = _mm256_setzero_si256();
    return _mm256_sad_epu8(_mm256_min_epu8(v, _mm256_sub_epi8(zero, v)), zero);
}

QUARL_AVX2 inline __m256i Average32(__m256i a, __m256i b) {
    const __m256i carry = _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1));
    return _mm256_sub_epi8(_mm256_avg_epu8(a, b), carry);
}

// Unpacking and packing work within each 128-bit lane: the bytes come back
// in their order.
QUARL_AVX2 inline __m256i Paeth32(__m256i a, __m256i b, __m256i c) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i masks[2][2];
    for (int half = 0; half < 2; ++half) {
        const __m256i a16 = half == 0 ? _mm256_unpacklo_epi8(a, zero) : _mm256_unpackhi_epi8(a, zero);
        const __m256i b16 = half == 0 ? _mm256_unpacklo_epi8(b, zero) : _mm256_unpackhi_epi8(b, zero);
        const __m256i c16 = half == 0 ? _mm256_unpacklo_epi8(c, zero) : _mm256_unpackhi_epi8(c, zero);
        const __m256i bc = _mm256_sub_epi16(b16, c16), ac = _mm256_sub_epi16(a16, c16);
        const __m256i pa = _mm256_abs_epi16(bc), pb = _mm256_abs_epi16(ac),
                      pc = _mm256_abs_epi16(_mm256_add_epi16(bc, ac));
        masks[half][0] = _mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc));
        masks[half][1] = _mm256_cmpgt_epi16(pb, pc);
    }
    const __m256i notA = _mm256_packs_epi16(masks[0][0], masks[1][0]);
    const __m256i useC = _mm256_packs_epi16(masks[0][1], masks[1][1]);
    return _mm256_blendv_epi8(a, _mm256_blendv_epi8(b, c, useC), notA);
}

QUARL_AVX2 inline uint64_t Total32(__m256i v) {
    uint64_t lanes[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), v);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

}  // namespace

QUARL_SSE2 int FilterPngRowSse2(const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp, uint8_t* out) {
    const size_t first = bpp < n ? bpp : n;
    uint64_t sums[5] = {};
    AddPngFilterSums(row, prior, 0, first, bpp, sums);
    __m128i none = _mm_setzero_si128(), sub = none, up = none, average = none, paeth = none;
    size_t i = first;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = Load16(row + i), a = Load16(row + i - bpp);
        const __m128i b = Load16(prior + i), c = Load16(prior + i - bpp);
        none = _mm_add_epi64(none, Magnitudes16(x));
        sub = _mm_add_epi64(sub, Magnitudes16(_mm_sub_epi8(x, a)));
        up = _mm_add_epi64(up, Magnitudes16(_mm_sub_epi8(x, b)));
        average = _mm_add_epi64(average, Magnitudes16(_mm_sub_epi8(x, Average16(a, b))));
        paeth = _mm_add_epi64(paeth, Magnitudes16(_mm_sub_epi8(x, Paeth16(a, b, c))));
    }
    const size_t end = i;
    AddPngFilterSums(row, prior, end, n, bpp, sums);
    sums[PngNone] += Total16(none);
    sums[PngSub] += Total16(sub);
    sums[PngUp] += Total16(up);
    sums[PngAverage] += Total16(average);
    sums[PngPaeth] += Total16(paeth);
    const int type = LeastPngFilter(sums);

    if (type == PngNone) {
        std::memcpy(out, row, n);
        return type;
    }
    ApplyPngFilter(type, row, prior, 0, first, bpp, out);
    for (i = first; i < end; i += 16) {
        const __m128i x = Load16(row + i);
        __m128i predicted;
        switch (type) {
        case PngSub: predicted = Load16(row + i - bpp); break;
        case PngUp: predicted = Load16(prior + i); break;
        case PngAverage: predicted = Average16(Load16(row + i - bpp), Load16(prior + i)); break;
        default: predicted = Paeth16(Load16(row + i - bpp), Load16(prior + i), Load16(prior + i - bpp)); break;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(x, predicted));
    }
    ApplyPngFilter(type, row, prior, end, n, bpp, out);
    return type;
}

QUARL_AVX2 int FilterPngRowAvx2(const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp, uint8_t* out) {
    const size_t first = bpp < n ? bpp : n;
    uint64_t sums[5] = {};
    AddPngFilterSums(row, prior, 0, first, bpp, sums);
    __m256i none = _mm256_setzero_si256(), sub = none, up = none, average = none, paeth = none;
    size_t i = first;
    for (; i + 32 <= n; i += 32) {
        const __m256i x = Load32(row + i), a = Load32(row + i - bpp);
        const __m256i b = Load32(prior + i), c = Load32(prior + i - bpp);
        none = _mm256_add_epi64(none, Magnitudes32(x));
        sub = _mm256_add_epi64(sub, Magnitudes32(_mm256_sub_epi8(x, a)));
        up = _mm256_add_epi64(up, Magnitudes32(_mm256_sub_epi8(x, b)));
        average = _mm256_add_epi64(average, Magnitudes32(_mm256_sub_epi8(x, Average32(a, b))));
        paeth = _mm256_add_epi64(paeth, Magnitudes32(_mm256_sub_epi8(x, Paeth32(a, b, c))));
    }
    const size_t end = i;
    AddPngFilterSums(row, prior, end, n, bpp, sums);
    sums[PngNone] += Total32(none);
    sums[PngSub] += Total32(sub);
    sums[PngUp] += Total32(up);
    sums[PngAverage] += Total32(average);
    sums[PngPaeth] += Total32(paeth);
    const int type = LeastPngFilter(sums);

    if (type == PngNone) {
        std::memcpy(out, row, n);
        return type;
    }
    ApplyPngFilter(type, row, prior, 0, first, bpp, out);
    for (i = first; i < end; i += 32) {
        const __m256i x = Load32(row + i);
        __m256i predicted;
        switch (type) {
        case PngSub: predicted = Load32(row + i - bpp); break;
        case PngUp: predicted = Load32(prior + i); break;
        case PngAverage: predicted = Average32(Load32(row + i - bpp), Load32(prior + i)); break;
        default: predicted = Paeth32(Load32(row + i - bpp), Load32(prior + i), Load32(prior + i - bpp)); break;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_sub_epi8(x, predicted));
    }
    ApplyPngFilter(type, row, prior, end, n, bpp, out);
    return type;
}

}  // namespace quarl::imageio

#else

namespace quarl::imageio {

bool Sse2PngFilterAvailable() { return false; }
bool Avx2PngFilterAvailable() { return false; }
int FilterPngRowSse2(const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp, uint8_t* out) {
    return FilterPngRowScalar(row, prior, n, bpp, out);
}
int FilterPngRowAvx2(const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp, uint8_t* out) {
    return FilterPngRowScalar(row, prior, n, bpp, out);
}

}  // namespace quarl::imageio

#endif
