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
// rows of B bytes) is zero when taken and released before returning. The
// plane row encoder may read past a plane row (it copies short bit strings
// in whole blocks): the plane rows after it in the scratch are its read
// slack, so the scratch keeps its size and only the last plane row's end
// takes the exact moves. Each plane is encoded with the rest of the line's
// bound, N x (2B + 1) bytes, as its output room, which the line buffer
// holds (LineBufferBytes): the vector paths may write there past a plane's
// records, bytes the next plane's records overwrite and the line's length
// never counts.
template <typename Split>
EncodedLine EncodePlanes(uint8_t* out, const ImgHeader& header, Split split) {
    const int32_t planes = header[WordPlanes];
    const int32_t b = int32_t(PlaneRowBytes(header[WordLineWidth]));
    ScopedHeapBlock scratch(size_t(planes) * size_t(b));
    if (scratch.Bytes == nullptr) return {ErrNoMemory, 0};
    if constexpr (std::is_invocable_v<Split, std::span<uint8_t>>) {
        split(std::span<uint8_t>(scratch.Bytes, size_t(planes) * size_t(b)));
    } else {
        for (int32_t k = 0; k < planes; ++k)
            split(std::span<uint8_t>(scratch.Bytes + size_t(k) * size_t(b), size_t(b)), k);
    }
    const size_t bound = size_t(planes) * (2 * size_t(b) + 1);
    int32_t written = 0;
    for (int32_t k = 0; k < planes; ++k)
        written +=
            EncodePlaneRow(out + written, std::span<const uint8_t>(scratch.Bytes + size_t(k) * size_t(b), size_t(b)),
                           header[WordPatternLength], {bound - size_t(written), size_t(planes - 1 - k) * size_t(b)});
    return {ErrNone, written};
}

}  // namespace

EncodedLine EncodeMonoLine(uint8_t* out, std::span<uint8_t> row, const ImgHeader& header, std::span<const Colour>) {
    const auto bytes = row.first(size_t(PlaneRowBytes(header[WordLineWidth])));
    if (bytes.empty()) return {ErrNone, 0};
    return {ErrNone, EncodePlaneRow(out, bytes, header[WordPatternLength])};
}

EncodedLine EncodeMonoLineInverted(uint8_t* out, std::span<uint8_t> row, const ImgHeader& header,
                                   std::span<const Colour>) {
    // Palette entry 0 is black here, so the host's 0 bits are the set pixels
    // of the file.
    const auto bytes = row.first(size_t(PlaneRowBytes(header[WordLineWidth])));
    if (bytes.empty()) return {ErrNone, 0};
    Complement(bytes);
    const int32_t written = EncodePlaneRow(out, bytes, header[WordPatternLength]);
    Complement(bytes);
    return {ErrNone, written};
}

EncodedLine Encode16ColourLine(uint8_t* out, std::span<uint8_t> row, const ImgHeader& header,
                               std::span<const Colour> palette) {
    const int32_t width = header[WordLineWidth];
    const auto pixels = row.first(size_t(width + 1) / 2);
    if (header[WordPlanes] == 4) {
        // The four planes in one pass over the row.
        const auto values =
            header[WordHeaderLength] == LongHeaderWords ? IndexPlaneValues() : ColourPlaneValues(palette);
        return EncodePlanes(out, header,
                            [&](std::span<uint8_t> planes) { SplitFourPlanes(planes, pixels, width, values); });
    }
    if (header[WordHeaderLength] == LongHeaderWords)
        return EncodePlanes(out, header,
                            [&](std::span<uint8_t> plane, int32_t k) { SplitPlaneByIndex(plane, pixels, width, k); });
    return EncodePlanes(out, header, [&](std::span<uint8_t> plane, int32_t k) {
        SplitPlaneByColour(plane, pixels, width, k, palette);
    });
}

EncodedLine EncodeGreyLine(uint8_t* out, std::span<uint8_t> row, const ImgHeader& header, std::span<const Colour>) {
    const int32_t width = header[WordLineWidth];
    const auto pixels = row.first(size_t(width));
    if (header[WordPlanes] == 8)
        return EncodePlanes(out, header, [&](std::span<uint8_t> planes) { SplitEightPlanes(planes, pixels, width); });
    return EncodePlanes(out, header,
                        [&](std::span<uint8_t> plane, int32_t k) { SplitGreyPlane(plane, pixels, width, k); });
}
