// Plane assembly with SSSE3, 16 plane bytes (128 pixels) of every plane at
// a time. The functions carry their own target attribute and are reached
// only through SimdAssemblers() after the CPU said it has SSSE3, so that the
// library, built for the plain i386 or x86-64 baseline, still runs on a CPU
// without it.
//
// The core takes four planes A, B, C, D of 16 plane bytes. Byte k (0-3) of
// the 4-bit row of one plane byte holds pixels 2k and 2k + 1, that is bits
// 7 - 2k and 6 - 2k of each plane's byte. Masking and shifting gathers those
// two bits of A and B into one nibble and of C and D into another, and a
// 16-entry table (pshufb) places each nibble's bits at their weights in the
// row byte. Eight planes are two such halves, the high nibble of every
// pixel from planes 0-3 and the low one from planes 4-7.
//
// No pixel past Width is written and no plane byte past the row is read.
#include "import/plane_assembly.h"

#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <cstring>

#include "format/img_header.h"
#include "format/scanline_records.h"

#define QUARL_SSSE3 __attribute__((target("ssse3")))
#define QUARL_AVX2 __attribute__((target("avx2")))

namespace {

constexpr int32_t BlockBytes = 16;

// Nibble [a_even a_odd b_even b_odd] of planes a and b to the row byte with
// a's pixel-2k bit at 7, b's at 6, a's pixel-2k+1 bit at 3, b's at 2. The
// second table is the same for the next two planes, two bits lower.
constexpr std::array<uint8_t, 16> PairToRowByte(int shift) {
    std::array<uint8_t, 16> t{};
    for (int n = 0; n < 16; ++n)
        t[n] = uint8_t(((n >> 3 & 1) << 7 | (n >> 1 & 1) << 6 | (n >> 2 & 1) << 3 | (n & 1) << 2) >> shift);
    return t;
}
constexpr std::array<uint8_t, 16> FirstPair = PairToRowByte(0);
constexpr std::array<uint8_t, 16> SecondPair = PairToRowByte(2);

QUARL_SSSE3 inline __m128i Table(const std::array<uint8_t, 16>& t) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data()));
}

QUARL_SSSE3 inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
QUARL_SSSE3 inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The plane rows one block reads: `stride` bytes apart, Count of them; a
// plane past Count reads as zeros.
struct PlaneRows {
    const uint8_t* First;
    size_t Stride;
    int32_t Count;

    QUARL_SSSE3 __m128i Block(int32_t p, int32_t j) const {
        if (p >= Count) return _mm_setzero_si128();
        return Load(First + size_t(p) * Stride + size_t(j));
    }
};

// Four planes to four vectors: k[i] holds byte i of the 4-bit row of each
// of the 16 plane bytes.
QUARL_SSSE3 inline void FourPlanes(__m128i a, __m128i b, __m128i c, __m128i d, __m128i k[4]) {
    const __m128i m66 = _mm_set1_epi8(char(0xCC)), m33 = _mm_set1_epi8(0x33), low = _mm_set1_epi8(0x0F);
    const __m128i first = Table(FirstPair), second = Table(SecondPair);
    // High nibble: the fields for row bytes 0 and 1, low nibble: 2 and 3.
    const __m128i ab02 = _mm_or_si128(_mm_and_si128(a, m66), _mm_srli_epi16(_mm_and_si128(b, m66), 2));
    const __m128i ab13 = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(a, m33), 2), _mm_and_si128(b, m33));
    const __m128i cd02 = _mm_or_si128(_mm_and_si128(c, m66), _mm_srli_epi16(_mm_and_si128(d, m66), 2));
    const __m128i cd13 = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(c, m33), 2), _mm_and_si128(d, m33));
    auto hi = [&](__m128i v) QUARL_SSSE3 { return _mm_and_si128(_mm_srli_epi16(v, 4), low); };
    auto lo = [&](__m128i v) QUARL_SSSE3 { return _mm_and_si128(v, low); };
    k[0] = _mm_or_si128(_mm_shuffle_epi8(first, hi(ab02)), _mm_shuffle_epi8(second, hi(cd02)));
    k[1] = _mm_or_si128(_mm_shuffle_epi8(first, hi(ab13)), _mm_shuffle_epi8(second, hi(cd13)));
    k[2] = _mm_or_si128(_mm_shuffle_epi8(first, lo(ab02)), _mm_shuffle_epi8(second, lo(cd02)));
    k[3] = _mm_or_si128(_mm_shuffle_epi8(first, lo(ab13)), _mm_shuffle_epi8(second, lo(cd13)));
}

// Eight planes from plane `first` on to 128 pixel bytes in out[0..7], plane
// `first` in bit 7; planes the file lacks count as 0.
QUARL_SSSE3 inline void EightPlanes(const PlaneRows& in, int32_t first, int32_t j, __m128i out[8]) {
    __m128i h[4], l[4];
    FourPlanes(in.Block(first, j), in.Block(first + 1, j), in.Block(first + 2, j), in.Block(first + 3, j), h);
    FourPlanes(in.Block(first + 4, j), in.Block(first + 5, j), in.Block(first + 6, j), in.Block(first + 7, j), l);
    const __m128i high = _mm_set1_epi8(char(0xF0)), low = _mm_set1_epi8(0x0F);
    __m128i even[4], odd[4];  // pixels 2k and 2k + 1 of each plane byte
    for (int k = 0; k < 4; ++k) {
        even[k] = _mm_or_si128(_mm_and_si128(h[k], high), _mm_and_si128(_mm_srli_epi16(l[k], 4), low));
        odd[k] = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(h[k], 4), high), _mm_and_si128(l[k], low));
    }
    // Eight vectors of one pixel of 16 plane bytes to 16 runs of 8 pixels.
    for (int half = 0; half < 2; ++half) {
        __m128i a[4];
        for (int k = 0; k < 4; ++k)
            a[k] = half == 0 ? _mm_unpacklo_epi8(even[k], odd[k]) : _mm_unpackhi_epi8(even[k], odd[k]);
        const __m128i b0 = _mm_unpacklo_epi16(a[0], a[1]), b1 = _mm_unpacklo_epi16(a[2], a[3]);
        const __m128i b2 = _mm_unpackhi_epi16(a[0], a[1]), b3 = _mm_unpackhi_epi16(a[2], a[3]);
        out[4 * half + 0] = _mm_unpacklo_epi32(b0, b1);
        out[4 * half + 1] = _mm_unpackhi_epi32(b0, b1);
        out[4 * half + 2] = _mm_unpacklo_epi32(b2, b3);
        out[4 * half + 3] = _mm_unpackhi_epi32(b2, b3);
    }
}

// The row's blocks: whole ones straight from ScanLineBuffer, then the rest
// of the row (1 to 16 plane bytes, the last one with its padding bits
// cleared) copied into a zeroed block of its own, assembled there and its
// pixels' bytes copied out. `block(in, j, out)` assembles the block at
// plane byte j of `in` to `out`; a block of 16 plane bytes gives
// 16 x OutPerPlaneByte row bytes, of which `rowBytes` are the row's.
// The blocks start at plane byte `first`, a multiple of 16 before the
// row's last plane byte (a wider path did the row before it).
template <int32_t OutPerPlaneByte, int32_t MaxPlanes, typename Block>
QUARL_SSSE3 inline void AssembleBlocks(ImgReadState& s, int32_t rowBytes, Block block, int32_t first = 0) {
    const int32_t planeBytes = int32_t(PlaneRowBytes(s.ImageWidth));
    const int32_t whole = (planeBytes - 1) / BlockBytes * BlockBytes;  // before the last plane byte
    const PlaneRows in{s.ScanLineBuffer, size_t(planeBytes), s.Planes};
    uint8_t* row = s.RowBuffer;
    for (int32_t j = first; j < whole; j += BlockBytes) block(in, j, row + size_t(OutPerPlaneByte) * size_t(j));

    alignas(16) uint8_t planes[MaxPlanes][BlockBytes] = {};
    alignas(16) uint8_t out[OutPerPlaneByte * BlockBytes];
    const int32_t rest = planeBytes - whole;
    const int32_t tail = s.ImageWidth % 8;
    for (int32_t p = 0; p < s.Planes; ++p) {
        std::memcpy(planes[p], s.ScanLineBuffer + size_t(p) * size_t(planeBytes) + size_t(whole), size_t(rest));
        if (tail != 0) planes[p][rest - 1] &= uint8_t(0xFF << (8 - tail));
    }
    block(PlaneRows{planes[0], BlockBytes, s.Planes}, 0, out);
    const int32_t done = OutPerPlaneByte * whole;
    std::memcpy(row + done, out, size_t(rowBytes - done));
}

// The index of each nibble, in the low and in the high half of a byte, for
// 2 to 4 planes with plane 0 at nibble bit 3 (v x 2^(4 - N)), ordinary or
// a grey two-plane file: built once, at the first row that needs them,
// not on every row.
struct NibbleMaps {
    alignas(16) uint8_t Low[16];
    alignas(16) uint8_t High[16];
};

const NibbleMaps& NibbleMapsFor(int32_t planes, bool grey) {
    static const std::array<NibbleMaps, 6> maps = [] {
        std::array<NibbleMaps, 6> m{};
        for (int32_t n = 2; n <= 4; ++n)
            for (int g = 0; g < 2; ++g) {
                NibbleMaps& t = m[size_t(2 * (n - 2) + g)];
                for (int v = 0; v < 16; ++v) {
                    t.Low[v] = SixteenColourIndex(uint32_t(v >> (4 - n)), n, g != 0 && n == 2);
                    t.High[v] = uint8_t(t.Low[v] << 4);
                }
            }
        return m;
    }();
    return maps[size_t(2 * (planes - 2) + (grey ? 1 : 0))];
}

QUARL_SSSE3 void Assemble16ColourFrom(ImgReadState& s, int32_t first) {
    const int32_t planes = s.Planes;
    // Plane values with plane 0 at nibble bit 3 are v x 2^(4 - N); the
    // index of each such nibble, high and low, by table.
    const bool grey = s.HeaderLength == LongHeaderWords && s.ColourMode == ColourModeGrey && planes == 2;
    const NibbleMaps& maps = NibbleMapsFor(planes, grey);
    const bool identity = planes == 4;
    const __m128i lowTable = Load(maps.Low), highTable = Load(maps.High), low = _mm_set1_epi8(0x0F);
    AssembleBlocks<4, 4>(
        s, (s.ImageWidth + 1) / 2,
        [&](const PlaneRows& in, int32_t j, uint8_t* out) QUARL_SSSE3 {
            __m128i k[4];
            FourPlanes(in.Block(0, j), in.Block(1, j), in.Block(2, j), in.Block(3, j), k);
            if (!identity) {
                for (auto& v : k)
                    v = _mm_or_si128(_mm_shuffle_epi8(highTable, _mm_and_si128(_mm_srli_epi16(v, 4), low)),
                                     _mm_shuffle_epi8(lowTable, _mm_and_si128(v, low)));
            }
            // Four row bytes per plane byte, in plane-byte order.
            const __m128i t0 = _mm_unpacklo_epi8(k[0], k[1]), t1 = _mm_unpacklo_epi8(k[2], k[3]);
            const __m128i t2 = _mm_unpackhi_epi8(k[0], k[1]), t3 = _mm_unpackhi_epi8(k[2], k[3]);
            Store(out, _mm_unpacklo_epi16(t0, t1));
            Store(out + 16, _mm_unpackhi_epi16(t0, t1));
            Store(out + 32, _mm_unpacklo_epi16(t2, t3));
            Store(out + 48, _mm_unpackhi_epi16(t2, t3));
        },
        first);
}

QUARL_SSSE3 void Assemble16ColourRowSimd(ImgReadState& s) {
    if (s.ImageWidth <= 0) return;
    if (s.Planes < 2 || s.Planes > 4) return Assemble16ColourColumns(s, 0);
    Assemble16ColourFrom(s, 0);
}

// The grey row of 5 to 8 planes from plane byte `first` on (a multiple of
// 16 before the row's last plane byte).
QUARL_SSSE3 void AssembleGreyFrom(ImgReadState& s, int32_t first) {
    // With plane 0 at bit 7 a pixel byte V is v x 2^(8 - N): its grey value
    // is the complement with the unused low bits cleared, 255 for V = 0.
    const __m128i used = _mm_set1_epi8(char(0xFF << (8 - s.Planes)));
    const __m128i zero = _mm_setzero_si128();
    AssembleBlocks<8, 8>(
        s, s.ImageWidth,
        [&](const PlaneRows& in, int32_t j, uint8_t* out) QUARL_SSSE3 {
            __m128i v[8];
            EightPlanes(in, 0, j, v);
            for (int i = 0; i < 8; ++i)
                Store(out + 16 * i, _mm_or_si128(_mm_andnot_si128(v[i], used), _mm_cmpeq_epi8(v[i], zero)));
        },
        first);
}

QUARL_SSSE3 void AssembleGreyRowSimd(ImgReadState& s) {
    const int32_t planes = s.Planes;
    if (s.ImageWidth <= 0) return;
    if (planes < 5 || planes > 8) return AssembleGreyColumns(s, 0);
    AssembleGreyFrom(s, 0);
}

// Byte i of part `part` (bytes 16 x part on) of 16 pixels' blue, green,
// red output: component c (0 blue, 1 green, 2 red) of pixel
// (16 x part + i) / 3 where that byte is component c, else nothing (0x80).
constexpr std::array<uint8_t, 16> InterleaveMask(int part, int c) {
    std::array<uint8_t, 16> m{};
    for (int i = 0; i < 16; ++i) {
        const int byte = 16 * part + i;
        m[i] = byte % 3 == c ? uint8_t(byte / 3) : uint8_t(0x80);
    }
    return m;
}

// By part and component.
constexpr std::array<uint8_t, 16> InterleaveMasks[3][3] = {
    {InterleaveMask(0, 0), InterleaveMask(0, 1), InterleaveMask(0, 2)},
    {InterleaveMask(1, 0), InterleaveMask(1, 1), InterleaveMask(1, 2)},
    {InterleaveMask(2, 0), InterleaveMask(2, 1), InterleaveMask(2, 2)},
};

// 16 pixels from their component vectors to 48 bytes.
QUARL_SSSE3 inline void StoreBlueGreenRed(uint8_t* out, __m128i blue, __m128i green, __m128i red) {
    const auto& masks = InterleaveMasks;
    for (int part = 0; part < 3; ++part) {
        const __m128i v = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(blue, Table(masks[part][0])), _mm_shuffle_epi8(green, Table(masks[part][1]))),
            _mm_shuffle_epi8(red, Table(masks[part][2])));
        Store(out + 16 * part, v);
    }
}

// The 24-plane row from plane byte `first` on (a multiple of 16 before the
// row's last plane byte).
QUARL_SSSE3 void AssembleTrueColourFrom(ImgReadState& s, int32_t first) {
    AssembleBlocks<24, 24>(
        s, 3 * s.ImageWidth,
        [](const PlaneRows& in, int32_t j, uint8_t* out) QUARL_SSSE3 {
            __m128i red[8], green[8], blue[8];
            EightPlanes(in, 0, j, red);
            EightPlanes(in, 8, j, green);
            EightPlanes(in, 16, j, blue);
            for (int i = 0; i < 8; ++i) StoreBlueGreenRed(out + 48 * i, blue[i], green[i], red[i]);
        },
        first);
}

QUARL_SSSE3 void AssembleTrueColourRowSimd(ImgReadState& s) {
    if (s.ImageWidth <= 0) return;
    if (s.Planes != 24) return AssembleTrueColourColumns(s, 0);
    AssembleTrueColourFrom(s, 0);
}

// The 16-colour row with AVX2, 32 plane bytes (256 pixels) at a time: the
// same steps as FourPlanes on both 128-bit lanes, lane 0 the block's plane
// bytes 0-15 and lane 1 its 16-31; the interleaving stays inside each lane,
// so the halves are put in row order as they are stored. The rest of the
// row (under 32 plane bytes before the last one, and the last one) goes
// through the SSSE3 blocks.
constexpr int32_t WideBlockBytes = 32;

QUARL_AVX2 inline __m256i Load256(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
QUARL_AVX2 inline void Store256(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
QUARL_AVX2 inline __m256i Table256(const uint8_t* t) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

QUARL_AVX2 void Assemble16ColourRowAvx2(ImgReadState& s) {
    const int32_t planes = s.Planes;
    if (s.ImageWidth <= 0) return;
    if (planes < 2 || planes > 4) return Assemble16ColourColumns(s, 0);
    const int32_t planeBytes = int32_t(PlaneRowBytes(s.ImageWidth));
    const int32_t wide = (planeBytes - 1) / WideBlockBytes * WideBlockBytes;  // before the last plane byte
    const bool grey = s.HeaderLength == LongHeaderWords && s.ColourMode == ColourModeGrey && planes == 2;
    const NibbleMaps& maps = NibbleMapsFor(planes, grey);
    const bool identity = planes == 4;
    const __m256i lowTable = Table256(maps.Low), highTable = Table256(maps.High);
    const __m256i low = _mm256_set1_epi8(0x0F), m66 = _mm256_set1_epi8(char(0xCC)), m33 = _mm256_set1_epi8(0x33);
    const __m256i first = Table256(FirstPair.data()), second = Table256(SecondPair.data());
    const uint8_t* p0 = s.ScanLineBuffer;
    const size_t stride = size_t(planeBytes);
    uint8_t* row = s.RowBuffer;
    for (int32_t j = 0; j < wide; j += WideBlockBytes) {
        const uint8_t* q = p0 + size_t(j);
        const __m256i a = Load256(q), b = Load256(q + stride);
        const __m256i c = planes > 2 ? Load256(q + 2 * stride) : _mm256_setzero_si256();
        const __m256i d = planes > 3 ? Load256(q + 3 * stride) : _mm256_setzero_si256();
        const __m256i ab02 = _mm256_or_si256(_mm256_and_si256(a, m66), _mm256_srli_epi16(_mm256_and_si256(b, m66), 2));
        const __m256i ab13 = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(a, m33), 2), _mm256_and_si256(b, m33));
        const __m256i cd02 = _mm256_or_si256(_mm256_and_si256(c, m66), _mm256_srli_epi16(_mm256_and_si256(d, m66), 2));
        const __m256i cd13 = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(c, m33), 2), _mm256_and_si256(d, m33));
        auto hi = [&](__m256i v) QUARL_AVX2 { return _mm256_and_si256(_mm256_srli_epi16(v, 4), low); };
        auto lo = [&](__m256i v) QUARL_AVX2 { return _mm256_and_si256(v, low); };
        __m256i k[4] = {
            _mm256_or_si256(_mm256_shuffle_epi8(first, hi(ab02)), _mm256_shuffle_epi8(second, hi(cd02))),
            _mm256_or_si256(_mm256_shuffle_epi8(first, hi(ab13)), _mm256_shuffle_epi8(second, hi(cd13))),
            _mm256_or_si256(_mm256_shuffle_epi8(first, lo(ab02)), _mm256_shuffle_epi8(second, lo(cd02))),
            _mm256_or_si256(_mm256_shuffle_epi8(first, lo(ab13)), _mm256_shuffle_epi8(second, lo(cd13))),
        };
        if (!identity) {
            for (auto& v : k)
                v = _mm256_or_si256(_mm256_shuffle_epi8(highTable, hi(v)), _mm256_shuffle_epi8(lowTable, lo(v)));
        }
        // Per lane: plane bytes 0-3, 4-7, 8-11, 12-15 of that lane's 16.
        const __m256i t0 = _mm256_unpacklo_epi8(k[0], k[1]), t1 = _mm256_unpacklo_epi8(k[2], k[3]);
        const __m256i t2 = _mm256_unpackhi_epi8(k[0], k[1]), t3 = _mm256_unpackhi_epi8(k[2], k[3]);
        const __m256i o0 = _mm256_unpacklo_epi16(t0, t1), o1 = _mm256_unpackhi_epi16(t0, t1);
        const __m256i o2 = _mm256_unpacklo_epi16(t2, t3), o3 = _mm256_unpackhi_epi16(t2, t3);
        uint8_t* out = row + 4 * size_t(j);
        Store256(out, _mm256_permute2x128_si256(o0, o1, 0x20));
        Store256(out + 32, _mm256_permute2x128_si256(o2, o3, 0x20));
        Store256(out + 64, _mm256_permute2x128_si256(o0, o1, 0x31));
        Store256(out + 96, _mm256_permute2x128_si256(o2, o3, 0x31));
    }
    Assemble16ColourFrom(s, wide);
}

// FourPlanes on both 128-bit lanes.
QUARL_AVX2 inline void FourPlanes256(__m256i a, __m256i b, __m256i c, __m256i d, __m256i k[4]) {
    const __m256i m66 = _mm256_set1_epi8(char(0xCC)), m33 = _mm256_set1_epi8(0x33), low = _mm256_set1_epi8(0x0F);
    const __m256i first = Table256(FirstPair.data()), second = Table256(SecondPair.data());
    const __m256i ab02 = _mm256_or_si256(_mm256_and_si256(a, m66), _mm256_srli_epi16(_mm256_and_si256(b, m66), 2));
    const __m256i ab13 = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(a, m33), 2), _mm256_and_si256(b, m33));
    const __m256i cd02 = _mm256_or_si256(_mm256_and_si256(c, m66), _mm256_srli_epi16(_mm256_and_si256(d, m66), 2));
    const __m256i cd13 = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(c, m33), 2), _mm256_and_si256(d, m33));
    auto hi = [&](__m256i v) QUARL_AVX2 { return _mm256_and_si256(_mm256_srli_epi16(v, 4), low); };
    auto lo = [&](__m256i v) QUARL_AVX2 { return _mm256_and_si256(v, low); };
    k[0] = _mm256_or_si256(_mm256_shuffle_epi8(first, hi(ab02)), _mm256_shuffle_epi8(second, hi(cd02)));
    k[1] = _mm256_or_si256(_mm256_shuffle_epi8(first, hi(ab13)), _mm256_shuffle_epi8(second, hi(cd13)));
    k[2] = _mm256_or_si256(_mm256_shuffle_epi8(first, lo(ab02)), _mm256_shuffle_epi8(second, lo(cd02)));
    k[3] = _mm256_or_si256(_mm256_shuffle_epi8(first, lo(ab13)), _mm256_shuffle_epi8(second, lo(cd13)));
}

// Swaps the bits of `a` under mask m with those of `b` under m << s: one
// step of an 8 x 8 bit transpose in every byte.
QUARL_AVX2 inline void SwapBits(__m256i& a, __m256i& b, int s, __m256i m) {
    const __m256i t = _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi16(b, s), a), m);
    a = _mm256_xor_si256(a, t);
    b = _mm256_xor_si256(b, _mm256_slli_epi16(t, s));
}

// Eight plane rows `stride` bytes apart from q on (Count of them; planes
// past Count read as zeros) to the pixel bytes of 32 plane bytes (256
// pixels), the first plane in bit 7. Byte j of the eight planes is an
// 8 x 8 bit matrix, plane p's row holding pixel i at bit 7 - i; three
// rounds of swaps (single bits between planes 1 apart, pairs 2 apart,
// nibbles 4 apart) transpose it, so that x[i] holds pixel 8 j + i of
// every byte j, plane 0 at bit 7. Byte-interleaving the eight vectors
// then puts the pixels in row order, inside each 128-bit lane: lane 0 of
// v[i] holds pixel bytes 16 i to 16 i + 15 of the block's first half
// (plane bytes 0-15), lane 1 the same of its second half (plane bytes
// 16-31), 128 pixels on. A transpose works on two vectors at a time,
// which the eight registers of the 32-bit build hold.
QUARL_AVX2 inline void EightPlanes256(const uint8_t* q, size_t stride, int32_t count, __m256i v[8]) {
    __m256i x[8];
    for (int p = 0; p < 8; ++p) x[p] = p < count ? Load256(q + size_t(p) * stride) : _mm256_setzero_si256();
    const __m256i m1 = _mm256_set1_epi8(0x55), m2 = _mm256_set1_epi8(0x33), m4 = _mm256_set1_epi8(0x0F);
    for (int p = 0; p < 8; p += 2) SwapBits(x[p], x[p + 1], 1, m1);
    for (int p : {0, 1, 4, 5}) SwapBits(x[p], x[p + 2], 2, m2);
    for (int p = 0; p < 4; ++p) SwapBits(x[p], x[p + 4], 4, m4);
    for (int half = 0; half < 2; ++half) {
        __m256i a[4];
        for (int k = 0; k < 4; ++k)
            a[k] =
                half == 0 ? _mm256_unpacklo_epi8(x[2 * k], x[2 * k + 1]) : _mm256_unpackhi_epi8(x[2 * k], x[2 * k + 1]);
        const __m256i b0 = _mm256_unpacklo_epi16(a[0], a[1]), b1 = _mm256_unpacklo_epi16(a[2], a[3]);
        const __m256i b2 = _mm256_unpackhi_epi16(a[0], a[1]), b3 = _mm256_unpackhi_epi16(a[2], a[3]);
        v[4 * half + 0] = _mm256_unpacklo_epi32(b0, b1);
        v[4 * half + 1] = _mm256_unpackhi_epi32(b0, b1);
        v[4 * half + 2] = _mm256_unpacklo_epi32(b2, b3);
        v[4 * half + 3] = _mm256_unpackhi_epi32(b2, b3);
    }
}

// The grey row with AVX2, 32 plane bytes (256 pixels) at a time, put in
// row order as they are stored. The rest of the row (under 32 plane bytes
// before the last one, and the last one) goes through the SSSE3 blocks.
QUARL_AVX2 void AssembleGreyRowAvx2(ImgReadState& s) {
    const int32_t planes = s.Planes;
    if (s.ImageWidth <= 0) return;
    if (planes < 5 || planes > 8) return AssembleGreyColumns(s, 0);
    const int32_t planeBytes = int32_t(PlaneRowBytes(s.ImageWidth));
    const int32_t wide = (planeBytes - 1) / WideBlockBytes * WideBlockBytes;  // before the last plane byte
    const __m256i used = _mm256_set1_epi8(char(0xFF << (8 - planes)));
    const __m256i zero = _mm256_setzero_si256();
    const size_t stride = size_t(planeBytes);
    uint8_t* row = s.RowBuffer;
    for (int32_t j = 0; j < wide; j += WideBlockBytes) {
        __m256i v[8];
        EightPlanes256(s.ScanLineBuffer + size_t(j), stride, planes, v);
        for (auto& x : v) x = _mm256_or_si256(_mm256_andnot_si256(x, used), _mm256_cmpeq_epi8(x, zero));
        // Lane 0 of v[i] is row bytes 16 i of the block's first half, lane 1
        // those of its second half, 128 bytes on.
        uint8_t* out = row + 8 * size_t(j);
        for (int m = 0; m < 4; ++m) {
            Store256(out + 32 * m, _mm256_permute2x128_si256(v[2 * m], v[2 * m + 1], 0x20));
            Store256(out + 128 + 32 * m, _mm256_permute2x128_si256(v[2 * m], v[2 * m + 1], 0x31));
        }
    }
    AssembleGreyFrom(s, wide);
}

// The 24-plane row with AVX2, 32 plane bytes (256 pixels, 768 row bytes)
// at a time: each group of eight planes by EightPlanes256, its component
// bytes then put into blue, green, red order by the SSSE3 path's masks on
// both lanes. Lane 0 makes the block's first 384 row bytes, lane 1 the
// 384 after them; two runs of 16 pixels (96 row bytes) go out as three
// 32-byte stores per lane. The rest of the row (under 32 plane bytes
// before the last one, and the last one) goes through the SSSE3 blocks.
QUARL_AVX2 void AssembleTrueColourRowAvx2(ImgReadState& s) {
    if (s.ImageWidth <= 0) return;
    if (s.Planes != 24) return AssembleTrueColourColumns(s, 0);
    const int32_t planeBytes = int32_t(PlaneRowBytes(s.ImageWidth));
    const int32_t wide = (planeBytes - 1) / WideBlockBytes * WideBlockBytes;  // before the last plane byte
    const size_t stride = size_t(planeBytes);
    uint8_t* row = s.RowBuffer;
    __m256i masks[3][3];
    for (int part = 0; part < 3; ++part)
        for (int c = 0; c < 3; ++c) masks[part][c] = Table256(InterleaveMasks[part][c].data());
    for (int32_t j = 0; j < wide; j += WideBlockBytes) {
        const uint8_t* q = s.ScanLineBuffer + size_t(j);
        __m256i red[8], green[8], blue[8];
        EightPlanes256(q, stride, 8, red);
        EightPlanes256(q + 8 * stride, stride, 8, green);
        EightPlanes256(q + 16 * stride, stride, 8, blue);
        uint8_t* out = row + 24 * size_t(j);
        for (int i = 0; i < 8; i += 2) {
            __m256i part[6];  // 16-byte parts 0-2 of run i, then of run i + 1, in each lane
            for (int r = 0; r < 2; ++r)
                for (int k = 0; k < 3; ++k)
                    part[3 * r + k] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(blue[i + r], masks[k][0]),
                                                                      _mm256_shuffle_epi8(green[i + r], masks[k][1])),
                                                      _mm256_shuffle_epi8(red[i + r], masks[k][2]));
            for (int m = 0; m < 3; ++m) {
                Store256(out + 48 * i + 32 * m, _mm256_permute2x128_si256(part[2 * m], part[2 * m + 1], 0x20));
                Store256(out + 384 + 48 * i + 32 * m, _mm256_permute2x128_si256(part[2 * m], part[2 * m + 1], 0x31));
            }
        }
    }
    AssembleTrueColourFrom(s, wide);
}

}  // namespace

bool SimdAssemblersAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

RowAssemblers SimdAssemblers() { return {Assemble16ColourRowSimd, AssembleGreyRowSimd, AssembleTrueColourRowSimd}; }

bool Avx2AssemblersAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("avx2");
}

RowAssemblers Avx2Assemblers() { return {Assemble16ColourRowAvx2, AssembleGreyRowAvx2, AssembleTrueColourRowAvx2}; }

#else

bool SimdAssemblersAvailable() { return false; }
RowAssemblers SimdAssemblers() { return ScalarAssemblers(); }
bool Avx2AssemblersAvailable() { return false; }
RowAssemblers Avx2Assemblers() { return ScalarAssemblers(); }

#endif
