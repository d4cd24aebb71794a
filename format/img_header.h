// The GEM IMG header: eight or nine big-endian 16-bit words, numbered 1 to 9.
//
//   word 1  version                 must be 1
//   word 2  header length in words  8 or 9
//   word 3  bit planes (N)          1, 2-8 or 24
//   word 4  pattern length (P)      bytes in a pattern run's pattern
//   word 5  pixel width, micrometres
//   word 6  pixel height, micrometres
//   word 7  scan-line width (W), pixels
//   word 8  scan lines (H)
//   word 9  ColourMode (nine-word headers only)
//
// ColourMode on import: 1 gives 16-colour images the grey ramp, 0, 2 and 3
// the standard colours; 3 with one plane and P = 3 is the true-colour layout
// (one plane of 3-byte blue, green, red pixels).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct ImgHeader {
    uint16_t Words[10];  // Words[1] .. Words[9]; Words[0] is unused

    uint16_t& operator[](int n) { return Words[n]; }
    uint16_t operator[](int n) const { return Words[n]; }
};

// The largest line width and line count, words 7 and 8.
constexpr int32_t MaxImgSide = 65535;

enum ImgHeaderWord : int {
    WordVersion = 1,
    WordHeaderLength = 2,
    WordPlanes = 3,
    WordPatternLength = 4,
    WordPixelWidth = 5,
    WordPixelHeight = 6,
    WordLineWidth = 7,
    WordLineCount = 8,
    WordColourMode = 9,
};

constexpr uint16_t ImgVersion = 1;
constexpr uint16_t ShortHeaderWords = 8;
constexpr uint16_t LongHeaderWords = 9;
constexpr uint16_t MaxColourMode = 3;

// Word n is stored at bytes 2(n - 1), most significant byte first, and
// 2(n - 1) + 1.
constexpr size_t MaxImgHeaderBytes = 2 * LongHeaderWords;

// Words 1 to n from the first 2n bytes of `bytes`, n being bytes.size() / 2
// and at most 9 (an odd last byte is no word); the other words are 0.
// Returns n.
int32_t LoadImgHeader(std::span<const uint8_t> bytes, ImgHeader& header);
// Words 1 to `words` (at most 9) into the first 2 x words bytes of `bytes`.
// Returns the number of bytes stored.
int32_t StoreImgHeader(const ImgHeader& header, int32_t words, std::span<uint8_t, MaxImgHeaderBytes> bytes);

constexpr uint16_t ColourModeStandard0 = 0;
constexpr uint16_t ColourModeGrey = 1;
constexpr uint16_t ColourModeStandard = 2;
constexpr uint16_t ColourModeTrueColour = 3;

// Every imported image reports 72 dots per inch, in pixels per kilometre.
constexpr int32_t ImportResolution = 2834645;
