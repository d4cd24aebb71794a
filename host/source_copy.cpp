// A ReadProc hands the filter a few kilobytes at a time from a source in
// memory that is larger than the caches: the copy streams it. The C
// library's copy of the 32-bit build moves 16 bytes at a time; moving 32
// (AVX2, four loads then four stores) takes about a quarter less on the
// machines measured, in both builds.
#include "host/source_copy.h"

#include <cstdint>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quarl {

namespace {

#if defined(__i386__) || defined(__x86_64__)

__attribute__((target("avx2"))) void CopyAvx2(uint8_t* to, const uint8_t* from, size_t count) {
    size_t i = 0;
    for (; i + 128 <= count; i += 128) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 32));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 64));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 96));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 32), b);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 64), c);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 96), d);
    }
    std::memcpy(to + i, from + i, count - i);
}

bool HasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

#endif

}  // namespace

void CopySourceBytes(void* to, const void* from, size_t count) {
#if defined(__i386__) || defined(__x86_64__)
    if (count >= 256 && HasAvx2()) return CopyAvx2(static_cast<uint8_t*>(to), static_cast<const uint8_t*>(from), count);
#endif
    std::memcpy(to, from, count);
}

}  // namespace quarl
