// Unaligned loads and stores of 2, 4 and 8 bytes, the one set the byte
// kernels and the codecs share. Each is a memcpy of a fixed size, which the
// compiler makes one move; the native ones keep the machine's byte order
// (for copies and fills, where it does not matter), the others fix it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace load_store {

inline uint16_t Load2(const uint8_t* from) {
    uint16_t v;
    std::memcpy(&v, from, 2);
    return v;
}
inline uint32_t Load4(const uint8_t* from) {
    uint32_t v;
    std::memcpy(&v, from, 4);
    return v;
}
inline uint64_t Load8(const uint8_t* from) {
    uint64_t v;
    std::memcpy(&v, from, 8);
    return v;
}
inline void Store2(uint8_t* out, uint16_t v) { std::memcpy(out, &v, 2); }
inline void Store4(uint8_t* out, uint32_t v) { std::memcpy(out, &v, 4); }
inline void Store8(uint8_t* out, uint64_t v) { std::memcpy(out, &v, 8); }

// Eight bytes with the byte at `p` in the low-order position, whatever the
// machine's byte order, and back.
inline uint64_t LoadLittle64(const uint8_t* p) {
    uint64_t v = Load8(p);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}
inline void StoreLittle64(uint8_t* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    Store8(p, v);
}

// Eight bytes with the byte at `p` in the high-order position, and back.
inline uint64_t LoadBig64(const uint8_t* p) {
    uint64_t v = Load8(p);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}
inline void StoreBig64(uint8_t* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    Store8(p, v);
}

}  // namespace load_store
