// The rows are assembled eight pixels at a time, one plane byte at a time:
// a table spreads the eight bits of a plane byte to the eight pixels, and
// the planes' spreads are shifted to their weights and added up. A second
// table maps the plane values to the host's values. Pixels past Width are
// never written, so RowBuffer keeps its zero padding.
#include "import/plane_assembly.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format/img_header.h"
#include "format/scanline_records.h"

namespace {

// Bit 7 - i of a plane byte (pixel i) to bit 0 of byte i.
constexpr std::array<uint64_t, 256> SpreadToBytes = [] {
    std::array<uint64_t, 256> t{};
    for (int b = 0; b < 256; ++b)
        for (int i = 0; i < 8; ++i)
            if (b & (0x80 >> i)) t[b] |= uint64_t(1) << (8 * i);
    return t;
}();

// Bit 7 - i of a plane byte (pixel i) to bit 0 of nibble i of four row
// bytes: pixel 2k in the high nibble of byte k, pixel 2k + 1 in its low one.
constexpr std::array<uint32_t, 256> SpreadToNibbles = [] {
    std::array<uint32_t, 256> t{};
    for (int b = 0; b < 256; ++b)
        for (int i = 0; i < 8; ++i)
            if (b & (0x80 >> i)) t[b] |= uint32_t(1) << (8 * (i / 2) + (i % 2 == 0 ? 4 : 0));
    return t;
}();

// Byte j of eight consecutive plane rows `stride` bytes apart, q at plane 0:
// the eight pixels' 8-bit plane values, plane 0 most significant, pixel i
// in byte i.
inline uint64_t SpreadEightPlanes(const uint8_t* q, size_t stride) {
    return SpreadToBytes[q[0]] << 7 | SpreadToBytes[q[stride]] << 6 | SpreadToBytes[q[2 * stride]] << 5 |
           SpreadToBytes[q[3 * stride]] << 4 | SpreadToBytes[q[4 * stride]] << 3 | SpreadToBytes[q[5 * stride]] << 2 |
           SpreadToBytes[q[6 * stride]] << 1 | SpreadToBytes[q[7 * stride]];
}

void StoreLittleEndian(uint8_t* out, uint64_t value, int32_t bytes) {
    for (int32_t i = 0; i < bytes; ++i) out[i] = uint8_t(value >> (8 * i));
}

void StoreLittleEndian4(uint8_t* out, uint32_t value) {
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    std::memcpy(out, bytes, 4);
}

void StoreLittleEndian8(uint8_t* out, uint64_t value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(value >> (8 * i));
    std::memcpy(out, bytes, 8);
}

int32_t PlaneRowBytes(const ImgReadState& s) { return int32_t(::PlaneRowBytes(s.ImageWidth)); }

// Plane byte j of plane p, with the bits past the last pixel cleared.
struct PlaneBytes {
    const uint8_t* planes;
    int32_t rowBytes;
    int32_t lastByte;
    uint8_t lastMask;

    uint8_t At(int32_t p, int32_t j) const {
        const uint8_t b = planes[size_t(p) * size_t(rowBytes) + size_t(j)];
        return j == lastByte ? uint8_t(b & lastMask) : b;
    }
};

PlaneBytes PlanesOf(const ImgReadState& s) {
    const int32_t rowBytes = PlaneRowBytes(s);
    const int32_t tail = s.ImageWidth % 8;
    return {s.ScanLineBuffer, rowBytes, rowBytes - 1, uint8_t(tail == 0 ? 0xFF : 0xFF << (8 - tail))};
}

// Plane value of pixel x, one bit test per plane.
uint32_t PlaneValue(const ImgReadState& s, int32_t x) {
    const int32_t rowBytes = PlaneRowBytes(s);
    uint32_t v = 0;
    for (int32_t p = 0; p < s.Planes; ++p) {
        const uint8_t b = s.ScanLineBuffer[size_t(p) * size_t(rowBytes) + size_t(x / 8)];
        v = (v << 1) | ((b >> (7 - x % 8)) & 1u);
    }
    return v;
}

bool GreyTwoPlanes(const ImgReadState& s) {
    return s.HeaderLength == LongHeaderWords && s.ColourMode == ColourModeGrey && s.Planes == 2;
}

// The maps from plane values to the host's values, built once, at the first
// row that needs them, not on every row: the index pair of every byte of
// two plane-value nibbles for 1 to 3 planes, ordinary or a grey two-plane
// file (IndexPairMap), and the grey value of every plane value for 1 to 8
// planes.
using ValueMap = std::array<uint8_t, 256>;
size_t IndexPairMap(int32_t planes, bool grey) { return size_t(2 * (planes - 1) + (grey ? 1 : 0)); }
const std::array<ValueMap, 6>& IndexPairMaps();
const std::array<ValueMap, 8>& GreyMaps();

}  // namespace

namespace {

const std::array<ValueMap, 6>& IndexPairMaps() {
    static const std::array<ValueMap, 6> maps = [] {
        std::array<ValueMap, 6> m{};
        for (int32_t planes = 1; planes <= 3; ++planes)
            for (bool grey : {false, true}) {
                const bool greyTwo = grey && planes == 2;
                ValueMap& map = m[IndexPairMap(planes, grey)];
                for (int hi = 0; hi < 16; ++hi)
                    for (int lo = 0; lo < 16; ++lo)
                        map[size_t(hi * 16 + lo)] = uint8_t(SixteenColourIndex(uint32_t(hi), planes, greyTwo) << 4 |
                                                            SixteenColourIndex(uint32_t(lo), planes, greyTwo));
            }
        return m;
    }();
    return maps;
}

const std::array<ValueMap, 8>& GreyMaps() {
    static const std::array<ValueMap, 8> maps = [] {
        std::array<ValueMap, 8> m{};
        for (int32_t planes = 1; planes <= 8; ++planes)
            for (int v = 0; v < 256; ++v) m[size_t(planes - 1)][size_t(v)] = GreyValue(uint32_t(v), planes);
        return m;
    }();
    return maps;
}

}  // namespace

uint8_t SixteenColourIndex(uint32_t v, int32_t planes, bool greyTwoPlanes) {
    if (greyTwoPlanes) return uint8_t(5 * v);
    const uint64_t all = planes >= 32 ? ~uint64_t(0) >> 32 : (uint64_t(1) << planes) - 1;
    if (v == all) return 15;
    if (planes <= 4) return uint8_t((v << (4 - planes)) & 0x0F);
    return uint8_t((v >> (planes - 4)) & 0x0F);
}

uint8_t GreyValue(uint32_t v, int32_t planes) {
    if (v == 0) return 255;
    const uint64_t all = planes >= 32 ? ~uint64_t(0) >> 32 : (uint64_t(1) << planes) - 1;
    const uint64_t c = all - v;
    if (planes <= 8) return uint8_t(c << (8 - planes));
    return uint8_t(c >> (planes - 8));
}

void Assemble16ColourColumns(ImgReadState& s, int32_t firstColumn) {
    const int32_t width = s.ImageWidth;
    uint8_t* row = s.RowBuffer;
    const int32_t planes = s.Planes;
    if (width <= 0) return;
    if (planes < 1 || planes > 4) {
        // No depth the header chooses: one pixel at a time.
        std::memset(row, 0, size_t(width + 1) / 2);
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t c = SixteenColourIndex(PlaneValue(s, x), planes, GreyTwoPlanes(s));
            row[x / 2] |= x % 2 == 0 ? uint8_t(c << 4) : c;
        }
        return;
    }
    // Two nibbles at a time: the index of every plane-value byte (four
    // planes give the plane value itself).
    const bool identity = planes == 4;
    const ValueMap& map = IndexPairMaps()[identity ? 0 : IndexPairMap(planes, GreyTwoPlanes(s))];
    const PlaneBytes in = PlanesOf(s);
    const int32_t rowBytes = (width + 1) / 2;
    int32_t j = firstColumn;
    if (identity) {
        // The common case: four planes, whole plane bytes, four row bytes
        // per plane byte.
        const uint8_t* p0 = in.planes;
        const uint8_t* p1 = p0 + in.rowBytes;
        const uint8_t* p2 = p1 + in.rowBytes;
        const uint8_t* p3 = p2 + in.rowBytes;
        for (; j < in.lastByte; ++j) {
            const uint32_t v = SpreadToNibbles[p0[j]] << 3 | SpreadToNibbles[p1[j]] << 2 | SpreadToNibbles[p2[j]] << 1 |
                               SpreadToNibbles[p3[j]];
            StoreLittleEndian4(row + 4 * size_t(j), v);
        }
    }
    for (; j < in.rowBytes; ++j) {
        uint32_t v = 0;
        for (int32_t p = 0; p < planes; ++p) v |= SpreadToNibbles[in.At(p, j)] << (planes - 1 - p);
        if (!identity) {
            v = uint32_t(map[v & 0xFF]) | uint32_t(map[(v >> 8) & 0xFF]) << 8 | uint32_t(map[(v >> 16) & 0xFF]) << 16 |
                uint32_t(map[v >> 24]) << 24;
        }
        const int32_t bytes = rowBytes - 4 * j < 4 ? rowBytes - 4 * j : 4;
        StoreLittleEndian(row + 4 * size_t(j), v, bytes);
    }
}

void AssembleGreyColumns(ImgReadState& s, int32_t firstColumn) {
    const int32_t width = s.ImageWidth;
    uint8_t* row = s.RowBuffer;
    const int32_t planes = s.Planes;
    if (width <= 0) return;
    if (planes < 1 || planes > 8) {
        for (int32_t x = 0; x < width; ++x) row[x] = GreyValue(PlaneValue(s, x), planes);
        return;
    }
    const ValueMap& map = GreyMaps()[size_t(planes - 1)];
    const PlaneBytes in = PlanesOf(s);
    int32_t j = firstColumn;
    if (planes == 8) {
        // The common case: eight planes, whole plane bytes, eight row bytes
        // per plane byte.
        const uint8_t* p = in.planes;
        const size_t n = size_t(in.rowBytes);
        for (; j < in.lastByte; ++j) {
            const uint8_t* q = p + j;
            const uint64_t v = SpreadEightPlanes(q, n);
            StoreLittleEndian8(row + 8 * size_t(j), ~v);
        }
    }
    for (; j < in.rowBytes; ++j) {
        uint64_t v = 0;
        for (int32_t p = 0; p < planes; ++p) v |= SpreadToBytes[in.At(p, j)] << (planes - 1 - p);
        uint64_t c;
        if (planes == 8) {
            c = ~v;  // 255 - v, and 255 for v = 0
        } else {
            c = 0;
            for (int i = 0; i < 8; ++i) c |= uint64_t(map[(v >> (8 * i)) & 0xFF]) << (8 * i);
        }
        const int32_t bytes = width - 8 * j < 8 ? width - 8 * j : 8;
        StoreLittleEndian(row + 8 * size_t(j), c, bytes);
    }
}

void AssembleTrueColourColumns(ImgReadState& s, int32_t firstColumn) {
    const int32_t width = s.ImageWidth;
    uint8_t* row = s.RowBuffer;
    if (width <= 0) return;
    const PlaneBytes in = PlanesOf(s);
    for (int32_t j = firstColumn; j < in.rowBytes; ++j) {
        // One component byte per pixel for each group of eight planes.
        uint64_t component[3] = {0, 0, 0};  // red, green, blue
        if (j < in.lastByte) {
            const uint8_t* q = in.planes + j;
            const size_t n = size_t(in.rowBytes);
            for (int g = 0; g < 3; ++g, q += 8 * n) component[g] = SpreadEightPlanes(q, n);
        } else {
            for (int g = 0; g < 3; ++g)
                for (int k = 0; k < 8; ++k) component[g] |= SpreadToBytes[in.At(8 * g + k, j)] << (7 - k);
        }
        const int32_t pixels = width - 8 * j < 8 ? width - 8 * j : 8;
        uint8_t* out = row + 24 * size_t(j);
        for (int32_t i = 0; i < pixels; ++i) {
            out[3 * i + 0] = uint8_t(component[2] >> (8 * i));
            out[3 * i + 1] = uint8_t(component[1] >> (8 * i));
            out[3 * i + 2] = uint8_t(component[0] >> (8 * i));
        }
    }
}

void Assemble16ColourRowScalar(ImgReadState& s) { Assemble16ColourColumns(s, 0); }
void AssembleGreyRowScalar(ImgReadState& s) { AssembleGreyColumns(s, 0); }
void AssembleTrueColourRowScalar(ImgReadState& s) { AssembleTrueColourColumns(s, 0); }

RowAssemblers ScalarAssemblers() {
    return {Assemble16ColourRowScalar, AssembleGreyRowScalar, AssembleTrueColourRowScalar};
}

RowAssemblers FastestAssemblers() {
    // Chosen once: the CPU does not change under a running process.
    static const RowAssemblers chosen = [] {
        const char* forced = std::getenv("QUARL_ASSEMBLY");
        const std::string name = forced != nullptr ? forced : "";
        const bool avx2 = name.empty() || name == "avx2", ssse3 = avx2 || name == "ssse3";
        if (avx2 && Avx2AssemblersAvailable()) return Avx2Assemblers();
        if (ssse3 && SimdAssemblersAvailable()) return SimdAssemblers();
        return ScalarAssemblers();
    }();
    return chosen;
}

void Assemble16ColourRow(ImgReadState& s) { FastestAssemblers().SixteenColour(s); }
void AssembleGreyRow(ImgReadState& s) { FastestAssemblers().Grey(s); }
void AssembleTrueColourRow(ImgReadState& s) { FastestAssemblers().TrueColour(s); }

RowAssembler ChooseRowAssembler(int32_t bitsPerPixel, uint16_t planes) {
    const RowAssemblers fastest = FastestAssemblers();
    switch (bitsPerPixel) {
    case 4: return fastest.SixteenColour;
    case 8: return fastest.Grey;
    case 24: return planes == 24 ? fastest.TrueColour : nullptr;
    default: return nullptr;
    }
}
