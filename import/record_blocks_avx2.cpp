// The AVX2 path of record_blocks.h: blocks of 32 bytes. Compiled for AVX2
// alone and reached only through RecordBlockDecoderOf() after the CPU said
// it has it, so that the library, built for the plain i386 or x86-64
// baseline, still runs on a CPU without it. Elsewhere the name stands for
// the word path.
#include "import/record_blocks.h"

#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "import/record_blocks_loop.h"

namespace {

struct Avx2Lane {
    static constexpr uint32_t Bytes = 32;
    using Block = __m256i;
    static Block Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static Block Fill(uint8_t v) { return _mm256_set1_epi8(char(v)); }
    static Block Pick(bool first, Block a, Block b) {
        return _mm256_blendv_epi8(b, a, _mm256_set1_epi32(-int32_t(first)));
    }
    static void Store(uint8_t* p, Block v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
};

}  // namespace

RecordBlocksTaken TakeRecordBlocksAvx2(const uint8_t* next, const uint8_t* end, const uint8_t* reach, uint8_t* out,
                                       int32_t room, bool patterns) {
    return TakeRecordBlocksWith<Avx2Lane>(next, end, reach, out, room, patterns);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

RecordBlocksTaken TakeRecordBlocksAvx2(const uint8_t* next, const uint8_t* end, const uint8_t* reach, uint8_t* out,
                                       int32_t room, bool patterns) {
    return TakeRecordBlocksWords(next, end, reach, out, room, patterns);
}

#endif
