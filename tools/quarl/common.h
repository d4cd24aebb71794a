// What the converter's parts share: the picture in memory, failures, file
// kinds and palette questions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/host.h"

namespace quarl::tool {

// Every imported IMG file reports 72 dots per inch, in pixels per kilometre.
constexpr int32_t DefaultResolution = 2834645;

// A picture in the host's layout (quarl::Image: packed rows padded to 4
// bytes, row 0 the bottom row, 24-bit pixels blue, green, red) with its
// resolution in pixels per kilometre.
struct Picture {
    Image Pixels;
    int32_t XResolution = DefaultResolution;
    int32_t YResolution = DefaultResolution;
    // Where the pixels came from, for messages: "indexed", "grey", "RGB".
    std::string SourceForm;
};

// What went wrong: plain words, and the filter's code when the filter said so.
struct Failure {
    std::string Message;
    int32_t FilterCode = 0;
    bool Cancelled = false;
};
bool Fail(Failure& failure, std::string message, int32_t filterCode = 0);

// One line for people: "FILE: message: description (ErrName 26486)".
std::string DescribeFailure(const std::string& file, const Failure& failure);

enum class FileKind { Unknown, Img, Png, Pnm, Pbm, Pgm, Ppm };
// By extension, ignoring case.
FileKind KindOfPath(const std::string& path);
// "img", "png", "pnm" for --to; Unknown otherwise.
FileKind KindOfName(const std::string& name);
const char* ExtensionOf(FileKind kind);  // ".img", ...
inline bool IsNetpbm(FileKind kind) {
    return kind == FileKind::Pnm || kind == FileKind::Pbm || kind == FileKind::Pgm ||
           kind == FileKind::Ppm;
}

std::string BaseName(const std::string& path);   // "dir/a.png" -> "a.png"
std::string DirName(const std::string& path);    // "dir/a.png" -> "dir", "a.png" -> "."
std::string StemOf(const std::string& path);     // "dir/a.png" -> "a"

// --- palettes
bool SameColour(const PaletteEntry& a, const PaletteEntry& b);
bool IsGrey(const PaletteEntry& e);
constexpr PaletteEntry White{0xFF, 0xFF, 0xFF};
constexpr PaletteEntry Black{0x00, 0x00, 0x00};
// A palette a 1-bit IMG file carries exactly: its entries are white and
// black (either order), or a single one of them.
bool IsBlackWhitePalette(std::span<const PaletteEntry> palette);
// Entry i is (i, i, i) for every entry: the 8-bit grey ramp or its start.
bool IsGreyRampPalette(std::span<const PaletteEntry> palette);
std::vector<PaletteEntry> GreyRampPalette();                 // 256 entries
std::vector<PaletteEntry> BlackWhitePalette();               // black, white
std::vector<PaletteEntry> WhiteBlackPalette();               // white, black (Monochrome)
// The name of one of the default palettes the palette equals, or "".
std::string DefaultPaletteName(std::span<const PaletteEntry> palette);
std::string ColourText(const PaletteEntry& e);  // "#rrggbb"

// --- pixels
// The same indexed picture at another depth (1, 4 or 8 bits per pixel);
// every index must fit the new depth.
Image RepackIndexed(const Image& image, int32_t bits);
// The largest index any pixel uses (indexed depths), -1 for an empty picture.
int32_t LargestIndex(const Image& image);
// The picture as 24-bit true colour.
Image ToTrueColour(const Image& image);

// The same a row at a time, for pictures that pass through as rows.
// `to` gets the row's whole bytes; bits past the last pixel are 0.
void RepackRow(const uint8_t* from, int32_t fromBits, uint8_t* to, int32_t toBits, int32_t width);
// The largest index of one row (indexed depths).
uint32_t LargestIndexInRow(const uint8_t* row, int32_t width, int32_t bits);
// One indexed row as 24-bit pixels (blue, green, red) through `table`,
// which has an entry for every index of the depth.
void TrueColourRow(const uint8_t* from, int32_t bits, const PaletteEntry* table, uint8_t* to, int32_t width);

// The size of the file at `path`, or -1.
int64_t FileSizeOf(const std::string& path);

}  // namespace quarl::tool
