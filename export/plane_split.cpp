#include "export/plane_split.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "format/scanline_records.h"
#include "kernels/load_store.h"

namespace {

using ByteTable = std::array<uint8_t, 256>;

// For loops whose work is table lookups. GCC's vectorizer turns them into
// SSE2 code that loads each table entry on its own and inserts it into a
// vector register, which runs at about half the speed of the plain loop
// (in the 64-bit build, where SSE2 is always there; the 32-bit build has no
// SSE2 to vectorize with).
#if defined(__GNUC__) && !defined(__clang__)
#define LOOKUP_LOOPS __attribute__((optimize("no-tree-vectorize")))
#else
#define LOOKUP_LOOPS
#endif

// For a 4-bit row byte (two pixels) and a per-value plane bit: the two
// pixels' bits as a 2-bit number, left pixel high.
constexpr ByteTable PairTable(const std::array<uint8_t, 16>& bitOfValue) {
    ByteTable t{};
    for (int b = 0; b < 256; ++b) t[size_t(b)] = uint8_t(bitOfValue[size_t(b >> 4)] << 1 | bitOfValue[size_t(b & 15)]);
    return t;
}

// Plane k of a pixel value is its bit 3 - k.
constexpr auto IndexPairTables = [] {
    std::array<ByteTable, 4> t{};
    for (int k = 0; k < 4; ++k) {
        std::array<uint8_t, 16> bit{};
        for (int v = 0; v < 16; ++v) bit[size_t(v)] = uint8_t(v >> (3 - k) & 1);
        t[size_t(k)] = PairTable(bit);
    }
    return t;
}();

// Bits 7 - (x mod 8) that a row of `width` pixels fills in its last plane
// byte, for `rest` = width mod 8 pixels there.
uint8_t TailMask(int32_t rest) { return uint8_t(0xFF << (8 - rest)); }

// Eight pixels per plane byte, four row bytes each, through `pairs`.
void GatherPairs(std::span<uint8_t> plane, std::span<const uint8_t> row, int32_t width, const ByteTable& pairs) {
    auto gather = [&](const uint8_t* r) {
        return uint8_t(pairs[r[0]] << 6 | pairs[r[1]] << 4 | pairs[r[2]] << 2 | pairs[r[3]]);
    };
    const int32_t full = width / 8;
    for (int32_t x = 0; x < full; ++x) plane[size_t(x)] |= gather(row.data() + 4 * x);
    if (const int32_t rest = width % 8; rest > 0) {
        uint8_t tail[4] = {};
        std::memcpy(tail, row.data() + 4 * full, size_t((rest + 1) / 2));
        plane[size_t(full)] |= gather(tail) & TailMask(rest);
    }
}

// The low bit of each of eight bytes (little-endian word) gathered into one
// byte, byte 0 in bit 7. The partial products land on distinct bits, so
// nothing carries into the top byte.
uint8_t GatherLowBits(uint64_t v) { return uint8_t(((v & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56); }

// Swaps the bits under `mask` with those `shift` places above them.
template <typename Word>
Word SwapBits(Word x, std::type_identity_t<Word> mask, int shift) {
    const Word t = (x ^ x >> shift) & mask;
    return x ^ t ^ t << shift;
}

}  // namespace

uint8_t EightWordPlaneValue(const Colour& c) {
    auto grey = [&](uint8_t v) { return c.Blue == v && c.Green == v && c.Red == v; };
    if (grey(0xFF)) return 0;
    if (grey(0x00)) return 15;
    if (grey(0xAA)) return 14;
    if (grey(0x55)) return 1;
    auto lit = [](uint8_t v) { return v == 0xFF || v == 0xAA; };
    const bool half = c.Blue == 0xAA || c.Green == 0xAA || c.Red == 0xAA;
    return uint8_t(lit(c.Red) << 3 | lit(c.Green) << 2 | lit(c.Blue) << 1 | (half ? 1 : 0));
}

void SplitPlaneByColour(std::span<uint8_t> plane, std::span<const uint8_t> row, int32_t width, int32_t k,
                        std::span<const Colour> palette) {
    std::array<uint8_t, 16> bit{};
    // Indices without an entry keep 0: white.
    for (size_t v = 0; v < bit.size() && v < palette.size(); ++v)
        bit[v] = uint8_t(EightWordPlaneValue(palette[v]) >> (3 - k) & 1);
    GatherPairs(plane, row, width, PairTable(bit));
}

void SplitPlaneByIndex(std::span<uint8_t> plane, std::span<const uint8_t> row, int32_t width, int32_t k) {
    GatherPairs(plane, row, width, IndexPairTables[size_t(k)]);
}

void SplitGreyPlane(std::span<uint8_t> plane, std::span<const uint8_t> row, int32_t width, int32_t k) {
    const int shift = 7 - k;
    auto gather = [&](const uint8_t* r) { return GatherLowBits(~load_store::LoadLittle64(r) >> shift); };
    const int32_t full = width / 8;
    for (int32_t x = 0; x < full; ++x) plane[size_t(x)] |= gather(row.data() + 8 * x);
    if (const int32_t rest = width % 8; rest > 0) {
        uint8_t tail[8] = {};
        std::memcpy(tail, row.data() + 8 * full, size_t(rest));
        plane[size_t(full)] |= gather(tail) & TailMask(rest);
    }
}

std::array<uint8_t, 16> ColourPlaneValues(std::span<const Colour> palette) {
    std::array<uint8_t, 16> value{};
    // Indices without an entry keep 0: white.
    for (size_t v = 0; v < value.size() && v < palette.size(); ++v) value[v] = EightWordPlaneValue(palette[v]);
    return value;
}

std::array<uint8_t, 16> IndexPlaneValues() {
    std::array<uint8_t, 16> value{};
    for (size_t v = 0; v < value.size(); ++v) value[v] = uint8_t(v);
    return value;
}

LOOKUP_LOOPS void SplitFourPlanes(std::span<uint8_t> planes, std::span<const uint8_t> row, int32_t width,
                                  const std::array<uint8_t, 16>& planeValue) {
    // For a pixel value: bit 0 of byte k holds its plane k bit. For a row
    // byte (two pixels): byte k holds the two pixels' bits of plane k, left
    // pixel high. The table is made anew for every row, so it is made from
    // the 16 spread values with one shift and or an entry.
    std::array<uint32_t, 16> spread;
    for (size_t v = 0; v < spread.size(); ++v) {
        const uint32_t value = planeValue[v];
        spread[v] = (value >> 3 & 1) | (value >> 2 & 1) << 8 | (value >> 1 & 1) << 16 | (value & 1) << 24;
    }
    std::array<uint32_t, 256> pairs;
    for (size_t b = 0; b < pairs.size(); ++b) pairs[b] = spread[b >> 4] << 1 | spread[b & 15];
    auto gather = [&](const uint8_t* r) {
        return pairs[r[0]] << 6 | pairs[r[1]] << 4 | pairs[r[2]] << 2 | pairs[r[3]];
    };
    const size_t b = size_t(PlaneRowBytes(width));
    uint8_t* p0 = planes.data();
    const int32_t full = width / 8;
    for (int32_t x = 0; x < full; ++x) {
        const uint32_t v = gather(row.data() + 4 * x);
        p0[x] = uint8_t(v);
        p0[b + size_t(x)] = uint8_t(v >> 8);
        p0[2 * b + size_t(x)] = uint8_t(v >> 16);
        p0[3 * b + size_t(x)] = uint8_t(v >> 24);
    }
    if (const int32_t rest = width % 8; rest > 0) {
        uint8_t tail[4] = {};
        std::memcpy(tail, row.data() + 4 * full, size_t((rest + 1) / 2));
        const uint32_t v = gather(tail);
        const uint8_t mask = TailMask(rest);
        for (size_t k = 0; k < 4; ++k) p0[k * b + size_t(full)] = uint8_t(v >> (8 * k)) & mask;
    }
}

void SplitEightPlanes(std::span<uint8_t> planes, std::span<const uint8_t> row, int32_t width) {
    FastestEightPlaneSplit()(planes, row, width);
}

EightPlaneSplit FastestEightPlaneSplit() {
    // Chosen once: the CPU does not change under a running process.
    static const EightPlaneSplit chosen = [] {
        const char* forced = std::getenv("QUARL_EXPORT_SIMD");
        const std::string name = forced != nullptr ? forced : "";
        const bool avx2 = name.empty() || name == "avx2", ssse3 = avx2 || name == "ssse3";
        if (avx2 && Avx2EightPlaneSplitAvailable()) return SplitEightPlanesAvx2;
        if (ssse3 && Ssse3EightPlaneSplitAvailable()) return SplitEightPlanesSsse3;
        return SplitEightPlanesScalar;
    }();
    return chosen;
}

void SplitEightPlanesScalar(std::span<uint8_t> planes, std::span<const uint8_t> row, int32_t width) {
    SplitEightPlaneColumns(planes, row, width, 0);
}

void SplitEightPlaneColumns(std::span<uint8_t> planes, std::span<const uint8_t> row, int32_t width,
                            int32_t firstColumn) {
    const size_t b = size_t(PlaneRowBytes(width));
    uint8_t* p0 = planes.data();
    // Eight pixels, complemented, as an 8 x 8 bit matrix (pixel x the row
    // of byte x, its bit 7 - k in column k) turned so that each column
    // becomes a plane byte: three rounds of swapping bit blocks, on one
    // 64-bit word, or on two 32-bit halves in the 32-bit build, where 64-bit
    // shifts take several instructions each. Each plane byte is stored
    // whole, not or-ed in.
    auto split = [&](const uint8_t* r, size_t x, uint8_t mask) {
        const uint64_t v = ~load_store::LoadBig64(r);
        if constexpr (sizeof(void*) >= 8) {
            uint64_t m = SwapBits(v, 0x00AA00AA00AA00AAull, 7);
            m = SwapBits(m, 0x0000CCCC0000CCCCull, 14);
            m = SwapBits(m, 0x00000000F0F0F0F0ull, 28);
            for (size_t k = 0; k < 8; ++k) p0[k * b + x] = uint8_t(m >> (56 - 8 * k)) & mask;
        } else {
            uint32_t hi = SwapBits(uint32_t(v >> 32), 0x00AA00AAu, 7), lo = SwapBits(uint32_t(v), 0x00AA00AAu, 7);
            hi = SwapBits(hi, 0x0000CCCCu, 14);
            lo = SwapBits(lo, 0x0000CCCCu, 14);
            const uint32_t first = (hi & 0xF0F0F0F0u) | (lo >> 4 & 0x0F0F0F0Fu);   // planes 0-3
            const uint32_t second = (hi << 4 & 0xF0F0F0F0u) | (lo & 0x0F0F0F0Fu);  // planes 4-7
            for (size_t k = 0; k < 4; ++k) {
                p0[k * b + x] = uint8_t(first >> (24 - 8 * k)) & mask;
                p0[(k + 4) * b + x] = uint8_t(second >> (24 - 8 * k)) & mask;
            }
        }
    };
    const int32_t full = width / 8;
    for (int32_t x = firstColumn; x < full; ++x) split(row.data() + 8 * x, size_t(x), 0xFF);
    if (const int32_t rest = width % 8; rest > 0) {
        uint8_t tail[8] = {};
        std::memcpy(tail, row.data() + 8 * full, size_t(rest));
        split(tail, size_t(full), TailMask(rest));
    }
}
