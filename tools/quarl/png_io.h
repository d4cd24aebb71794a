// PNG files through libpng.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/quarl/common.h"
#include "tools/quarl/progress.h"

namespace quarl::tool {

// Reads a PNG. Indexed pictures keep their palette and come back at 1, 4 or
// 8 bits per pixel (2-bit ones at 8); grey ones at 8 bits with the grey
// ramp, or at 1 bit with black and white for 1-bit grey; colour ones at 24
// bits. 16-bit samples are reduced to 8 and alpha is dropped. With
// `trueColour` every picture comes back at 24 bits.
bool ReadPng(const std::string& path, bool trueColour, ProgressBar& progress, Picture& picture,
             Failure& failure);

// Writes 1, 4 and 8 bits per pixel as indexed PNGs of that bit depth with
// the picture's palette, 24 bits as 8-bit RGB, a row at a time.
class PngWriter {
public:
    PngWriter() = default;
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // `description` gives size, depth, palette and resolution; no pixels needed.
    bool Begin(std::FILE* file, const std::string& target, const Picture& description, Failure& failure);
    // Rows top to bottom, in the host layout.
    bool Row(const uint8_t* hostRow, Failure& failure);
    bool End(Failure& failure);

private:
    struct State;
    State* state_ = nullptr;
};

// A whole picture, rows top to bottom, with progress and interrupts.
bool WritePng(std::FILE* file, const std::string& target, const Picture& picture,
              ProgressBar& progress, Failure& failure);

}  // namespace quarl::tool
