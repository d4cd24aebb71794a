// The GEM IMG header variants around the plain header the filter reads:
// XIMG (a palette of its own, or packed pixels at 16, 24 and 32 planes),
// STTT and HyperPaint (Atari ST hardware colours), TIMG (15-bit colour),
// header versions 0, 2 and 3, and longer headers of unknown words.
//
// Their scan-line records are those of a plain file; only the header
// differs. So the host reads the variant's header here, hands the filter a
// plain header followed by the file from its records on (a view of the
// file: OpenImgVariantView), and applies the variant's colours to the rows
// the filter delivers. Packed pixels go through the filter as a one-plane
// picture whose row bytes are the line's packed pixels.
//
// Facts that the format descriptions leave open, and how they are settled
// here (the readers FFmpeg and Deark were run on the same files):
// - Palette index of a planar pixel: plane 0 is its least significant bit
//   (the Atari screen's order), the reverse of the plain file's values;
//   FFmpeg and Deark agree.
// - XIMG palette words run 0 to 1000 and are unsigned: larger values are
//   clamped to 1000 (Deark's reading; FFmpeg wraps them).
// - ST hardware colour words (0x0RGB): 3 bits a channel, or 4 (STE, the
//   channel's lowest bit in bit 3) when any word of the palette sets bit 3
//   of a channel; 3-bit channels are scaled so that 7 is 255 (Deark; FFmpeg
//   shifts, giving 224 for 7).
// - Packed lines hold planes x ((width + 7) / 8) bytes, the byte count of a
//   planar line of the same header: pixels padded to a multiple of eight.
//   FFmpeg agrees at 16 planes and at widths that are multiples of 16;
//   at 24 planes it pads to 16 pixels, at 32 not at all. Deark does not read
//   them.
// - 16 planes: red 5, green 6, blue 5 bits, big-endian (FFmpeg). TIMG:
//   16 planes of x, red 5, green 5, blue 5 bits; neither peer reads TIMG.
// - 32 planes: a byte that is not used (FFmpeg's reading), then red, green,
//   blue.
// - An XIMG without a palette, and the variants of unknown header words,
//   take the colours of a plain file of the same planes (the grey ramp at
//   8 planes, no plane set white; black on white at 1 plane). Deark and
//   FFmpeg disagree there (black, or colours from elsewhere in the file).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quarl {

enum class ImgVariantKind : int32_t { Plain = 0, Ximg = 1, Sttt = 2, HyperPaint = 3, Timg = 4, LongHeader = 5 };

struct VariantColour {
    uint8_t Red = 0, Green = 0, Blue = 0;
};

struct ImgVariant {
    ImgVariantKind Kind = ImgVariantKind::Plain;
    std::string Name = "IMG";  // "XIMG", "STTT", "HyperPaint", "TIMG", "IMG"
    uint16_t Version = 0;      // word 1
    uint16_t HeaderWords = 0;  // word 2 as stored
    uint16_t Planes = 0;       // word 3
    uint16_t Width = 0;        // word 7
    uint16_t Height = 0;       // word 8
    int32_t ColourModel = -1;  // XIMG word 11 (0 = RGB), -1 where there is none
    // Packed pixels: 16, 24 or 32 bits each; 0 for bit planes.
    int32_t PackedBits = 0;
    bool Packed15 = false;  // 16 bits as x-5-5-5 (TIMG), else 5-6-5
    // The file's palette, indexed by pixel value with plane 0 as the least
    // significant bit; empty when the file carries none.
    std::vector<VariantColour> Palette;
    int32_t Clamped = 0;           // XIMG palette words above 1000, clamped to 1000
    int32_t HardwareBits = 0;      // STTT, HyperPaint: 3 (ST) or 4 (STE) bits a channel
    std::string ColoursText;       // what the colours are, for people
    bool Rewritten = false;        // the filter reads a rewritten header (OpenImgVariantView)
    uint8_t PlainHeader[18] = {};  // the header the filter reads
    int32_t PlainHeaderBytes = 0;
    uint64_t DataOffset = 0;  // where the records start in the file
    // Why the file cannot be read, one line ("" when it can); CutHeader
    // when it ends inside its header.
    std::string Refusal;
    bool CutHeader = false;
};

// The largest header this reads: an XIMG of 8 planes, 11 + 3 x 256 words.
constexpr size_t MaxVariantHeaderBytes = 2 * (11 + 3 * 256);

// The variant from a file's first bytes (`got` of them, up to
// MaxVariantHeaderBytes) and its size (-1 unknown).
ImgVariant ParseImgVariant(const uint8_t* bytes, size_t got, int64_t size);
// The same from a stream at its start, which is left at its start.
ImgVariant ReadImgVariant(std::FILE* file);

// A stream that reads the variant's plain header and then `file` from the
// records on; it owns `file` and closes it with itself. Null (with `file`
// closed) when it cannot be made.
std::FILE* OpenImgVariantView(std::FILE* file, const ImgVariant& variant);

// For a palette variant read at `bitsPerPixel` (1, 4 or 8): the pixel value
// of each index the filter delivers (2^bitsPerPixel entries, -1 for an
// index the file's planes cannot give). Empty when the filter's own
// indices and palette stand.
std::vector<int32_t> FileValuesOfIndices(const ImgVariant& variant, int32_t bitsPerPixel);

// Packed pixels: the width of the one-plane picture the filter reads.
int32_t PackedViewWidth(const ImgVariant& variant);
// Packed pixels: one delivered row (the line's bytes) as `count` red,
// green, blue pixels from pixel `first`.
void PackedRowToRgb(const ImgVariant& variant, const uint8_t* row, int32_t first, int32_t count, uint8_t* rgb);

}  // namespace quarl
