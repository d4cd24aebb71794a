#include "export/true_colour_encoder.h"

#include "export/record_writer.h"
#include "format/byte_scan.h"

namespace {

constexpr int32_t PixelBytes = 3;

bool SamePixel(const uint8_t* a, const uint8_t* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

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
        const uint64_t diff = byte_scan::LoadLittle64(p) ^ byte_scan::LoadLittle64(p - PixelBytes);
        if (diff != 0) return pixelsBefore(p + byte_scan::FirstNonzeroByte(diff));
        p += 8;
    }
    while (p < end && *p == *(p - PixelBytes)) ++p;
    return pixelsBefore(p);
}

}  // namespace

uint8_t* EmitPixelPatternRun(uint8_t* out, std::span<const uint8_t> row, int32_t& cursor, int32_t width,
                             int32_t& emitted, int32_t patternLength) {
    const uint8_t* r = row.data();
    const int32_t i = cursor;
    const int32_t copies = PixelRun(r, i, width);
    if (copies == 1) return EmitPixelBitString(out, row, cursor, width, emitted, patternLength);

    uint8_t* start = out;
    out = PutPatternRuns(out, r + PixelBytes * i, patternLength, copies);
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
    int32_t end = i + 1;
    while (end < width && !(end + 1 < width && SamePixel(r + PixelBytes * end, r + PixelBytes * (end + 1))))
        ++end;

    uint8_t* start = out;
    out = PutBitStrings(out, r + PixelBytes * i, end - i, PixelBytes);
    cursor = end;
    emitted += int32_t(out - start);
    return out;
}

int32_t EncodeTrueColourLine(uint8_t* out, std::span<uint8_t> row, const ImgHeader& header,
                             std::span<const PaletteEntry>) {
    const int32_t width = header[WordLineWidth];
    const int32_t patternLength = header[WordPatternLength];
    const std::span<const uint8_t> line = row.first(size_t(PixelBytes) * size_t(width));
    const uint8_t* r = line.data();
    int32_t cursor = 0;
    int32_t emitted = 0;
    while (cursor < width) {
        const uint8_t* pixel = r + PixelBytes * cursor;
        const bool black = pixel[0] == 0x00 && pixel[1] == 0x00 && pixel[2] == 0x00;
        const bool white = pixel[0] == 0xFF && pixel[1] == 0xFF && pixel[2] == 0xFF;
        if (!black && !white) {
            out = EmitPixelPatternRun(out, line, cursor, width, emitted, patternLength);
            continue;
        }
        const int32_t run = PixelRun(r, cursor, width);
        uint8_t* start = out;
        out = PutSolidRuns(out, white, run);
        emitted += int32_t(out - start);
        cursor += run;
    }
    return emitted;
}
