// The line encoders: one host row into one IMG scan line, chosen once per
// export by the depth.
//
//   EncodeMonoLine          1 bit, ColourMode not 0   the row's B bytes as they are
//   EncodeMonoLineInverted  1 bit, ColourMode 0       the B bytes complemented
//   Encode16ColourLine      4 bits, 4 planes          split by colour (8 words) or index (9)
//   EncodeGreyLine          8 bits, 8 planes          grey levels, complemented
//   EncodeTrueColourLine    24 bits                   true-colour layout
//
// Each writes from the first byte of `out`, sets `length` to the bytes
// written and returns ErrNone; or returns ErrNoMemory, with nothing written
// and `length` 0, when its plane scratch cannot be obtained (the 1-bit and
// true-colour encoders need none and never fail). The output area is the
// caller's; see LineBufferBytes for its size. The row comes back holding the
// bytes it held on entry.
#pragma once

#include <cstdint>
#include <span>

#include "abi/error_codes.h"
#include "abi/fltclipdata.h"
#include "export/true_colour_encoder.h"
#include "format/img_header.h"

using LineEncoder = ErrCode (*)(uint8_t* out, std::span<uint8_t> row, const ImgHeader& header,
                                std::span<const PaletteEntry> palette, int32_t& length);

ErrCode EncodeMonoLine(uint8_t* out, std::span<uint8_t> row, const ImgHeader& header,
                       std::span<const PaletteEntry> palette, int32_t& length);
// Complements the row's B bytes while it encodes them, and back.
ErrCode EncodeMonoLineInverted(uint8_t* out, std::span<uint8_t> row, const ImgHeader& header,
                               std::span<const PaletteEntry> palette, int32_t& length);
// Reads `palette` only under an eight-word header.
ErrCode Encode16ColourLine(uint8_t* out, std::span<uint8_t> row, const ImgHeader& header,
                           std::span<const PaletteEntry> palette, int32_t& length);
ErrCode EncodeGreyLine(uint8_t* out, std::span<uint8_t> row, const ImgHeader& header,
                       std::span<const PaletteEntry> palette, int32_t& length);
