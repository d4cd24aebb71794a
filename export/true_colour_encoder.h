// The true-colour line encoder: a 24-bit host row (3 bytes per pixel, blue,
// green, red) in the one-plane layout with P = 3, compressed in whole
// pixels. Same greedy order as the plane row encoder, counts in pixels:
//
//   solid run    one byte: 80 for white (FF FF FF), 00 for black, | pixels 1-127
//   pattern run  00, pixels 1-255, then the first P bytes of the pixel
//   bit string   80, pixels 1-255, then 3 bytes per pixel unchanged
//
// A line of W pixels takes at most 2 x 3W bytes: a one-pixel bit string
// costs 5 bytes for 3, a two-pixel pattern run 5 for 6.
#pragma once

#include <cstdint>
#include <span>

#include "abi/error_codes.h"
#include "abi/fltclipdata.h"
#include "format/img_header.h"

// What a line encoder gives: ErrNone and the bytes written, or the code of
// the failure that kept it from writing (Length 0). Returned in registers in
// the 64-bit build.
struct [[nodiscard]] EncodedLine {
    ErrCode Code;
    int32_t Length;
};

// A LineEncoder: W = header word 7 pixels of `row` at `out`; the number of
// bytes written, 0 when W < 1; never fails. The palette is not used.
EncodedLine EncodeTrueColourLine(uint8_t* out, std::span<uint8_t> row, const ImgHeader& header,
                                 std::span<const Colour> palette);

// The emit steps, in pixels: `row` holds the line's 3W bytes and `cursor` is
// a pixel index; `emitted` counts bytes. EmitPixelPatternRun hands the item
// to EmitPixelBitString, cursor unchanged, when fewer than two equal pixels
// start at the cursor.
[[nodiscard]] uint8_t* EmitPixelPatternRun(uint8_t* out, std::span<const uint8_t> row, int32_t& cursor, int32_t width,
                                           int32_t& emitted, int32_t patternLength);
[[nodiscard]] uint8_t* EmitPixelBitString(uint8_t* out, std::span<const uint8_t> row, int32_t& cursor, int32_t width,
                                          int32_t& emitted, int32_t patternLength);
