#include "export/true_colour_encoder.h"

#include "export/record_writer.h"
#include "kernels/byte_scan.h"
#include "kernels/load_store.h"

namespace {

constexpr int32_t PixelBytes = 3;

bool SamePixel(const uint8_t* a, const uint8_t* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

bool BlackOrWhite(const uint8_t* pixel) {
    return (pixel[0] == 0x00 || pixel[0] == 0xFF) && pixel[1] == pixel[0] && pixel[2] == pixel[0];
}

// Number of pixels, from pixel i on, equal to pixel i (at least 1, i < width).
// Pixels i .. i + n - 1 are equal exactly when every byte of them after the
// first pixel equals the byte three places before it.
int32_t PixelRun(const uint8_t* r, int32_t i, int32_t width) {
    const uint8_t* from = r + PixelBytes * (i + 1);
    const uint8_t* end = r + PixelBytes * width;
    // The pixel of the first differing byte is the first one outside the run.
    auto pixelsBefore = [&](const uint8_t* p) { return int32_t((p - r) / PixelBytes) - i; };
    const uint8_t* p = from;
    while (end - p >= 8) {
        const uint64_t diff = load_store::LoadLittle64(p) ^ load_store::LoadLittle64(p - PixelBytes);
        if (diff != 0) return pixelsBefore(p + byte_scan::FirstNonzeroByte(diff));
        p += 8;
    }
    while (p < end && *p == *(p - PixelBytes)) ++p;
    return pixelsBefore(p);
}

// End of the bit string that starts at pixel i: the first j > i with j + 1
// < width whose pixel equals the next one, else `width`. Two pixels at a
// time: byte m of the word at pixel j, xored with the word a pixel on, is 0
// where byte m of pixel j + m / 3 equals the same byte of the pixel after
// it, so bytes 0-2 test pixel j and bytes 3-5 pixel j + 1. The loads stay
// inside the line while 3j + 11 <= 3 x width.
int32_t PixelBitStringEnd(const uint8_t* r, int32_t i, int32_t width) {
    constexpr uint64_t Low7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr uint64_t FirstPixel = 0x0000000000808080ull, SecondPixel = 0x0000808080000000ull;
    int32_t j = i + 1;
    for (; PixelBytes * j + 11 <= PixelBytes * width; j += 2) {
        const uint8_t* p = r + PixelBytes * j;
        const uint64_t diff = load_store::LoadLittle64(p) ^ load_store::LoadLittle64(p + PixelBytes);
        // High bit of each byte: set where the byte is not 0 (exact for every
        // byte, unlike the borrow test).
        const uint64_t nonzero = (((diff & Low7) + Low7) | diff) & ~Low7;
        if ((nonzero & FirstPixel) == 0) return j;
        if ((nonzero & SecondPixel) == 0) return j + 1;
    }
    for (; j + 1 < width; ++j)
        if (SamePixel(r + PixelBytes * j, r + PixelBytes * (j + 1))) return j;
    return width;
}

// Pattern runs of `copies` copies of the pixel's first P bytes. P is 3 in
// every export, and given as a constant the writer's copy of the pattern
// needs no length switch.
uint8_t* PutPixelPatternRuns(uint8_t* out, const uint8_t* pixel, int32_t patternLength, int32_t copies) {
    if (patternLength == PixelBytes) return PutPatternRuns(out, pixel, PixelBytes, copies);
    return PutPatternRuns(out, pixel, patternLength, copies);
}

}  // namespace

uint8_t* EmitPixelPatternRun(uint8_t* out, std::span<const uint8_t> row, int32_t& cursor, int32_t width,
                             int32_t& emitted, int32_t patternLength) {
    const uint8_t* r = row.data();
    const int32_t i = cursor;
    const int32_t copies = PixelRun(r, i, width);
    if (copies == 1) return EmitPixelBitString(out, row, cursor, width, emitted, patternLength);

    uint8_t* start = out;
    out = PutPixelPatternRuns(out, r + PixelBytes * i, patternLength, copies);
    cursor = i + copies;
    emitted += int32_t(out - start);
    return out;
}

uint8_t* EmitPixelBitString(uint8_t* out, std::span<const uint8_t> row, int32_t& cursor, int32_t width,
                            int32_t& emitted, int32_t) {
    const uint8_t* r = row.data();
    const int32_t i = cursor;
    // The string ends where two equal pixels begin (a solid or pattern run),
    // or at the end of the line; its first pixel is taken whatever it is.
    const int32_t end = PixelBitStringEnd(r, i, width);
    uint8_t* start = out;
    out = PutBitStrings(out, r + PixelBytes * i, end - i, PixelBytes);
    cursor = end;
    emitted += int32_t(out - start);
    return out;
}

EncodedLine EncodeTrueColourLine(uint8_t* out, std::span<uint8_t> row, const ImgHeader& header,
                                 std::span<const Colour>) {
    const int32_t width = header[WordLineWidth];
    const int32_t patternLength = header[WordPatternLength];
    const std::span<const uint8_t> line = row.first(size_t(PixelBytes) * size_t(width));
    const uint8_t* r = line.data();
    int32_t cursor = 0;
    int32_t emitted = 0;
    while (cursor < width) {
        const uint8_t* pixel = r + PixelBytes * cursor;
        if (!BlackOrWhite(pixel)) {
            out = EmitPixelPatternRun(out, line, cursor, width, emitted, patternLength);
            continue;
        }
        const int32_t run = PixelRun(r, cursor, width);
        uint8_t* start = out;
        out = PutSolidRuns(out, pixel[0] == 0xFF, run);
        emitted += int32_t(out - start);
        cursor += run;
    }
    return {ErrNone, emitted};
}
