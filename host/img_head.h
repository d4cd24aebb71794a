// The first bytes of a file, as a program judges it around the filter's
// open: the header checks the open does not make (a file cut inside its
// header), and what a header the open refused is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace quarl {

struct ImgFileHead {
    // Enough for the header checks and to tell other formats by their
    // signatures.
    static constexpr size_t Capacity = 64;
    uint8_t Bytes[Capacity] = {};
    size_t Got = 0;     // bytes of Bytes read
    int64_t Size = -1;  // the file's size, -1 when unknown
    // Header word n (1-based), 0 when not read.
    uint16_t Word(int n) const { return Got >= size_t(2 * n) ? uint16_t(Bytes[2 * n - 2] << 8 | Bytes[2 * n - 1]) : 0; }
};

// The first bytes from the position of `file` (its start, just opened) and
// its size; the file is left at its start.
ImgFileHead ReadImgFileHead(std::FILE* file);

// Whether the bytes the file holds could start an IMG file: version word 1.
bool StartsLikeImg(const ImgFileHead& head);

// "the file is empty", "the file ends inside the header (10 of 18 bytes)"
// for a file that starts like an IMG file and ends before its header does
// (the filter's open reads the missing words as zero and reports a picture
// of no size), else "".
std::string CutImgHeaderText(const ImgFileHead& head);

// What a header longer than nine words is, which the filter's open
// refuses: an XIMG file (the marker "XIMG" in the four bytes after the
// eight standard words) or another version-1 IMG header; else "".
std::string LongImgHeaderText(const ImgFileHead& head);

}  // namespace quarl
