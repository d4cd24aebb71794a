// The plane row encoder for P = 1 with SSE2 (16 bytes a step) and AVX2 (32)
// scans: where a run of equal bytes ends, and where the next byte equal to
// its successor starts a run (the end of a bit string). The records are the
// scalar path's (plane_encoder.cpp): each scan gives the same position,
// finished by the word-at-a-time scan where fewer bytes than a step are
// left. The functions carry their own target attribute and are reached
// only when the CPU has the instructions (FastestBytePatternRowEncoder).
#include "export/plane_encoder.h"

#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include "export/record_writer.h"
#include "kernels/byte_scan.h"

#define QUARL_SSE2 __attribute__((target("sse2")))
#define QUARL_AVX2 __attribute__((target("avx2")))

namespace {

QUARL_SSE2 inline const uint8_t* RunEndSse2(const uint8_t* from, const uint8_t* end) {
    const __m128i fill = _mm_set1_epi8(char(*from));
    const uint8_t* p = from + 1;
    while (end - p >= 16) {
        const unsigned same =
            unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), fill)));
        if (same != 0xFFFF) return p + __builtin_ctz(~same);
        p += 16;
    }
    return p < end ? byte_scan::RunEnd(p - 1, end) : p;
}

QUARL_SSE2 inline const uint8_t* FirstRepeatSse2(const uint8_t* from, const uint8_t* end) {
    const uint8_t* p = from;
    while (end - p >= 17) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        const unsigned repeats = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
        if (repeats != 0) return p + __builtin_ctz(repeats);
        p += 16;
    }
    return byte_scan::FirstRepeat(p, end);
}

QUARL_AVX2 inline const uint8_t* RunEndAvx2(const uint8_t* from, const uint8_t* end) {
    const __m256i fill = _mm256_set1_epi8(char(*from));
    const uint8_t* p = from + 1;
    while (end - p >= 32) {
        const uint32_t same = uint32_t(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), fill)));
        if (same != 0xFFFFFFFFu) return p + __builtin_ctz(~same);
        p += 32;
    }
    return p < end ? byte_scan::RunEnd(p - 1, end) : p;
}

QUARL_AVX2 inline const uint8_t* FirstRepeatAvx2(const uint8_t* from, const uint8_t* end) {
    const uint8_t* p = from;
    while (end - p >= 33) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
        const uint32_t repeats = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
        if (repeats != 0) return p + __builtin_ctz(repeats);
        p += 32;
    }
    return byte_scan::FirstRepeat(p, end);
}

}  // namespace

// The loop of EncodeBytePatternRowScalar with the wider scans.
#define QUARL_BYTE_PATTERN_ROW(RunEnd, FirstRepeat)                               \
    const uint8_t* i = row.data();                                                \
    const uint8_t* const end = i + row.size();                                    \
    uint8_t* const start = out;                                                   \
    while (i < end) {                                                             \
        const uint8_t b = *i;                                                     \
        if (b == 0x00 || b == 0xFF) {                                             \
            const uint8_t* runEnd = RunEnd(i, end);                               \
            out = PutSolidRuns(out, b == 0xFF, int32_t(runEnd - i));              \
            i = runEnd;                                                           \
        } else if (end - i >= 2 && i[1] == b) {                                   \
            const uint8_t* runEnd = RunEnd(i, end);                               \
            out = PutPatternRuns(out, b, int32_t(runEnd - i));                    \
            i = runEnd;                                                           \
        } else {                                                                  \
            const uint8_t* stringEnd = FirstRepeat(i + 1, end);                   \
            out = PutBitStrings(out, i, int32_t(stringEnd - i), 1);               \
            i = stringEnd;                                                        \
        }                                                                         \
    }                                                                             \
    return int32_t(out - start)

bool Sse2PlaneRowEncoderAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
}

QUARL_SSE2 int32_t EncodeBytePatternRowSse2(uint8_t* out, std::span<const uint8_t> row) {
    QUARL_BYTE_PATTERN_ROW(RunEndSse2, FirstRepeatSse2);
}

bool Avx2PlaneRowEncoderAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

QUARL_AVX2 int32_t EncodeBytePatternRowAvx2(uint8_t* out, std::span<const uint8_t> row) {
    QUARL_BYTE_PATTERN_ROW(RunEndAvx2, FirstRepeatAvx2);
}

#else

bool Sse2PlaneRowEncoderAvailable() { return false; }
int32_t EncodeBytePatternRowSse2(uint8_t* out, std::span<const uint8_t> row) {
    return EncodeBytePatternRowScalar(out, row);
}
bool Avx2PlaneRowEncoderAvailable() { return false; }
int32_t EncodeBytePatternRowAvx2(uint8_t* out, std::span<const uint8_t> row) {
    return EncodeBytePatternRowScalar(out, row);
}

#endif
