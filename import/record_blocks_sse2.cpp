// The SSE2 path of record_blocks.h: blocks of 16 bytes. Compiled for SSE2
// alone and reached only through RecordBlockDecoderOf() after the CPU said
// it has it, so that the library, built for the plain i386 baseline, still
// runs on a CPU without it. Elsewhere the name stands for the word path.
#include "import/record_blocks.h"

#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse2")
#endif

#include "import/record_blocks_loop.h"

namespace {

struct Sse2Lane {
    static constexpr uint32_t Bytes = 16;
    using Block = __m128i;
    static Block Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static Block Fill(uint8_t v) { return _mm_set1_epi8(char(v)); }
    static Block Pick(bool first, Block a, Block b) {
        const __m128i m = _mm_set1_epi32(-int32_t(first));
        return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
    }
    static void Store(uint8_t* p, Block v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
};

}  // namespace

RecordBlocksTaken TakeRecordBlocksSse2(const uint8_t* next, const uint8_t* end, const uint8_t* reach, uint8_t* out,
                                       int32_t room, bool patterns) {
    return TakeRecordBlocksWith<Sse2Lane>(next, end, reach, out, room, patterns);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

RecordBlocksTaken TakeRecordBlocksSse2(const uint8_t* next, const uint8_t* end, const uint8_t* reach, uint8_t* out,
                                       int32_t room, bool patterns) {
    return TakeRecordBlocksWords(next, end, reach, out, room, patterns);
}

#endif
