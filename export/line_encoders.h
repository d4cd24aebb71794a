// The line encoders: one host row into one IMG scan line, chosen once per
// export by the depth.
//
//   EncodeMonoLine          1 bit, ColourMode not 0   the row's B bytes as they are
//   EncodeMonoLineInverted  1 bit, ColourMode 0       the B bytes complemented
//   Encode16ColourLine      4 bits, 4 planes          split by colour (8 words) or index (9)
//   EncodeGreyLine          8 bits, 8 planes          grey levels, complemented
//   EncodeTrueColourLine    24 bits                   true-colour layout
//
// Each writes from the first byte of `out` and gives ErrNone with the bytes
// written, or ErrNoMemory with nothing written when its plane scratch cannot
// be obtained (the 1-bit and true-colour encoders need none and never fail). The output area is the
// caller's; see LineBufferBytes for its size. The row comes back holding the
// bytes it held on entry.
#pragma once

#include <cstdint>
#include <span>

#include "abi/error_codes.h"
#include "abi/fltclipdata.h"
#include "export/true_colour_encoder.h"
#include "format/img_header.h"

using LineEncoder = EncodedLine (*)(uint8_t* out, std::span<uint8_t> row, const ImgHeader& header,
                                    std::span<const Colour> palette);

EncodedLine EncodeMonoLine(uint8_t* out, std::span<uint8_t> row, const ImgHeader& header,
                           std::span<const Colour> palette);
// Complements the row's B bytes while it encodes them, and back.
EncodedLine EncodeMonoLineInverted(uint8_t* out, std::span<uint8_t> row, const ImgHeader& header,
                                   std::span<const Colour> palette);
// Reads `palette` only under an eight-word header.
EncodedLine Encode16ColourLine(uint8_t* out, std::span<uint8_t> row, const ImgHeader& header,
                               std::span<const Colour> palette);
EncodedLine EncodeGreyLine(uint8_t* out, std::span<uint8_t> row, const ImgHeader& header,
                           std::span<const Colour> palette);
