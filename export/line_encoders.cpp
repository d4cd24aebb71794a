#include "export/line_encoders.h"

#include <type_traits>

#include "export/plane_encoder.h"
#include "export/plane_split.h"
#include "format/scanline_records.h"
#include "platform/heap.h"

namespace {

void Complement(std::span<uint8_t> bytes) {
    for (uint8_t& b : bytes) b = uint8_t(~b);
}

// Splits the row into N planes with `split(plane row, k)`, or with
// `split(all planes)` in one go, then encodes the planes one after the
// other, plane 0 first; each plane starts afresh. The plane scratch (N plane
// rows of B bytes) is zero when taken and released before returning.
template <typename Split>
ErrCode EncodePlanes(uint8_t* out, const ImgHeader& header, int32_t& length, Split split) {
    length = 0;
    const int32_t planes = header[WordPlanes];
    const int32_t b = int32_t(PlaneRowBytes(header[WordLineWidth]));
    ScopedHeapBlock scratch(size_t(planes) * size_t(b));
    if (scratch.Bytes == nullptr) return ErrNoMemory;
    if constexpr (std::is_invocable_v<Split, std::span<uint8_t>>) {
        split(std::span<uint8_t>(scratch.Bytes, size_t(planes) * size_t(b)));
    } else {
        for (int32_t k = 0; k < planes; ++k)
            split(std::span<uint8_t>(scratch.Bytes + size_t(k) * size_t(b), size_t(b)), k);
    }
    int32_t written = 0;
    for (int32_t k = 0; k < planes; ++k)
        written +=
            EncodePlaneRow(out + written, std::span<const uint8_t>(scratch.Bytes + size_t(k) * size_t(b), size_t(b)),
                           header[WordPatternLength]);
    length = written;
    return ErrNone;
}

}  // namespace

ErrCode EncodeMonoLine(uint8_t* out, std::span<uint8_t> row, const ImgHeader& header, std::span<const PaletteEntry>,
                       int32_t& length) {
    const auto bytes = row.first(size_t(PlaneRowBytes(header[WordLineWidth])));
    length = bytes.empty() ? 0 : EncodePlaneRow(out, bytes, header[WordPatternLength]);
    return ErrNone;
}

ErrCode EncodeMonoLineInverted(uint8_t* out, std::span<uint8_t> row, const ImgHeader& header,
                               std::span<const PaletteEntry>, int32_t& length) {
    // Palette entry 0 is black here, so the host's 0 bits are the set pixels
    // of the file.
    const auto bytes = row.first(size_t(PlaneRowBytes(header[WordLineWidth])));
    length = 0;
    if (bytes.empty()) return ErrNone;
    Complement(bytes);
    length = EncodePlaneRow(out, bytes, header[WordPatternLength]);
    Complement(bytes);
    return ErrNone;
}

ErrCode Encode16ColourLine(uint8_t* out, std::span<uint8_t> row, const ImgHeader& header,
                           std::span<const PaletteEntry> palette, int32_t& length) {
    const int32_t width = header[WordLineWidth];
    const auto pixels = row.first(size_t(width + 1) / 2);
    if (header[WordPlanes] == 4) {
        // The four planes in one pass over the row.
        const auto values =
            header[WordHeaderLength] == LongHeaderWords ? IndexPlaneValues() : ColourPlaneValues(palette);
        return EncodePlanes(out, header, length,
                            [&](std::span<uint8_t> planes) { SplitFourPlanes(planes, pixels, width, values); });
    }
    if (header[WordHeaderLength] == LongHeaderWords)
        return EncodePlanes(out, header, length,
                            [&](std::span<uint8_t> plane, int32_t k) { SplitPlaneByIndex(plane, pixels, width, k); });
    return EncodePlanes(out, header, length, [&](std::span<uint8_t> plane, int32_t k) {
        SplitPlaneByColour(plane, pixels, width, k, palette);
    });
}

ErrCode EncodeGreyLine(uint8_t* out, std::span<uint8_t> row, const ImgHeader& header, std::span<const PaletteEntry>,
                       int32_t& length) {
    const int32_t width = header[WordLineWidth];
    const auto pixels = row.first(size_t(width));
    if (header[WordPlanes] == 8)
        return EncodePlanes(out, header, length,
                            [&](std::span<uint8_t> planes) { SplitEightPlanes(planes, pixels, width); });
    return EncodePlanes(out, header, length,
                        [&](std::span<uint8_t> plane, int32_t k) { SplitGreyPlane(plane, pixels, width, k); });
}
