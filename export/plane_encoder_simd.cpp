// The plane row encoder for P = 1 with SSE2 (16 bytes a step) and AVX2 (32)
// compares: the row's bytes are compared with their successors once, into
// a bit mask, and the records are then read off the mask (where a run of
// equal bytes ends, where a bit string meets a byte equal to its successor)
// with bit scans instead of a scan of the bytes per record: a grey page's
// planes hold 30 to 50 records a plane row. A bit string of up to
// BlockBytes bytes, most of them, is stored as its tag and count and then
// one whole block of BlockBytes row bytes from its first, whatever its
// length, and the output position moves on by its true size; the next
// record overwrites what lay past it. That spares the branches on the
// length of a short copy, which a photo's lower planes, with bit strings
// of every length, mispredict on most strings. It needs BlockBytes
// readable bytes from the string's first and 2 + BlockBytes bytes of
// output room (PlaneRowRoom); a longer string, or one the room does not
// allow, is copied to its length (PutBitStrings). The records are the scalar
// path's (plane_encoder.cpp). The functions carry their own target
// attribute and are reached only when the CPU has the instructions
// (FastestBytePatternRowEncoder).
#include "export/plane_encoder.h"

#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstring>

#include "export/record_writer.h"
#include "kernels/byte_scan.h"

#define QUARL_SSE2 __attribute__((target("sse2")))
#define QUARL_AVX2 __attribute__((target("avx2")))

namespace {

// Bit j of `equal`: byte j of the row equals byte j + 1 (0 from the last
// byte on). A run of equal bytes from i ends after the first j >= i whose
// bit is 0; a bit string from i ends at the first j > i whose bit is 1.
// Rows longer than a plane row can be (8192 bytes: 65535 pixels) take the
// scalar path.
// The mask in machine words: 64 bits, 32 in the 32-bit build, whose
// 64-bit shifts and bit counts take several instructions each.
using MaskWord = size_t;
constexpr size_t WordBits = 8 * sizeof(MaskWord);
constexpr size_t MaxRowBytes = 8192;
constexpr size_t MaskWords = MaxRowBytes / WordBits + 1;
constexpr size_t BlockBytes = 64;
static_assert(BlockBytes <= PlaneRowReadSlack);

size_t FirstClear(const MaskWord* equal, size_t from) {
    size_t k = from / WordBits;
    const MaskWord w = ~equal[k] >> (from % WordBits);
    if (w != 0) return from + size_t(std::countr_zero(w));
    for (++k;; ++k)
        if (~equal[k] != 0) return WordBits * k + size_t(std::countr_zero(MaskWord(~equal[k])));
}

// `words` words hold the row's bits; `none` when no bit is set from `from` on.
size_t FirstSet(const MaskWord* equal, size_t words, size_t from, size_t none) {
    size_t k = from / WordBits;
    if (k >= words) return none;
    const MaskWord w = equal[k] >> (from % WordBits);
    if (w != 0) return from + size_t(std::countr_zero(w));
    for (++k; k < words; ++k)
        if (equal[k] != 0) return WordBits * k + size_t(std::countr_zero(equal[k]));
    return none;
}

// The records of EncodeBytePatternRowScalar from the row's bits. Inlined
// into each target's function, so that the block copy is that target's
// vector moves.
__attribute__((always_inline)) inline int32_t EncodeFromMask(uint8_t* out, const uint8_t* r, size_t n,
                                                             const MaskWord* equal, size_t words, PlaneRowRoom room) {
    uint8_t* const start = out;
    const size_t readable = n + room.ReadSlack;
    size_t i = 0;
    while (i < n) {
        const uint8_t b = r[i];
        const bool repeated = (equal[i / WordBits] >> (i % WordBits) & 1) != 0;
        if (b == 0x00 || b == 0xFF || repeated) {
            const size_t runEnd = FirstClear(equal, i) + 1;
            out = b == 0x00 || b == 0xFF ? PutSolidRuns(out, b == 0xFF, int32_t(runEnd - i))
                                         : PutPatternRuns(out, b, int32_t(runEnd - i));
            i = runEnd;
        } else {
            const size_t stringEnd = FirstSet(equal, words, i + 1, n);
            const size_t length = stringEnd - i;
            if (length <= BlockBytes && i + BlockBytes <= readable &&
                size_t(out - start) + 2 + BlockBytes <= room.Output) {
                out[0] = BitStringTag;
                out[1] = uint8_t(length);
                std::memcpy(out + 2, r + i, BlockBytes);
                out += 2 + length;
            } else {
                out = PutBitStrings(out, r + i, int32_t(length), 1);
            }
            i = stringEnd;
        }
    }
    return int32_t(out - start);
}

// The bits the vector steps leave, one byte at a time.
void FinishMask(MaskWord* equal, const uint8_t* r, size_t n, size_t from) {
    for (size_t j = from; j + 1 < n; ++j)
        if (r[j] == r[j + 1]) equal[j / WordBits] |= MaskWord(1) << (j % WordBits);
}

}  // namespace

bool Sse2PlaneRowEncoderAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
}

QUARL_SSE2 int32_t EncodeBytePatternRowSse2(uint8_t* out, std::span<const uint8_t> row, PlaneRowRoom room) {
    const size_t n = row.size();
    if (n > MaxRowBytes) return EncodeBytePatternRowScalar(out, row, room);
    const uint8_t* r = row.data();
    const size_t words = (n + WordBits - 1) / WordBits;
    MaskWord equal[MaskWords];
    for (size_t k = 0; k < words; ++k) equal[k] = 0;
    size_t j = 0;
    for (; j + 17 <= n; j += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + j + 1));
        equal[j / WordBits] |= MaskWord(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)))) << (j % WordBits);
    }
    FinishMask(equal, r, n, j);
    return EncodeFromMask(out, r, n, equal, words, room);
}

bool Avx2PlaneRowEncoderAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

QUARL_AVX2 int32_t EncodeBytePatternRowAvx2(uint8_t* out, std::span<const uint8_t> row, PlaneRowRoom room) {
    const size_t n = row.size();
    if (n > MaxRowBytes) return EncodeBytePatternRowScalar(out, row, room);
    const uint8_t* r = row.data();
    const size_t words = (n + WordBits - 1) / WordBits;
    MaskWord equal[MaskWords];
    for (size_t k = 0; k < words; ++k) equal[k] = 0;
    size_t j = 0;
    for (; j + 33 <= n; j += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + j));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + j + 1));
        equal[j / WordBits] |= MaskWord(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)))) << (j % WordBits);
    }
    FinishMask(equal, r, n, j);
    return EncodeFromMask(out, r, n, equal, words, room);
}

#else

bool Sse2PlaneRowEncoderAvailable() { return false; }
int32_t EncodeBytePatternRowSse2(uint8_t* out, std::span<const uint8_t> row, PlaneRowRoom room) {
    return EncodeBytePatternRowScalar(out, row, room);
}
bool Avx2PlaneRowEncoderAvailable() { return false; }
int32_t EncodeBytePatternRowAvx2(uint8_t* out, std::span<const uint8_t> row, PlaneRowRoom room) {
    return EncodeBytePatternRowScalar(out, row, room);
}

#endif
