// PNG files through libpng.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "tools/imageio/failure.h"
#include "tools/imageio/picture.h"
#include "tools/imageio/progress.h"
#include "tools/imageio/row_reader.h"
#include "tools/imageio/row_writer.h"

namespace quarl::imageio {

// Reads a PNG. Indexed pictures keep their palette and come back at 1, 4 or
// 8 bits per pixel (2-bit ones at 8); grey ones at 8 bits with the grey
// ramp, or at 1 bit with black and white for 1-bit grey; colour ones at 24
// bits. 16-bit samples are reduced to 8. Transparency is composited over
// the options' background: in the palette entries of an indexed picture,
// else pixel by pixel (grey stays grey over a grey background). Each such
// change adds a line to the picture's Notes. With `trueColour` every
// picture comes back at 24 bits. A pHYs chunk in pixels per metre gives
// the resolution.
bool ReadPng(const std::string& path, bool trueColour, Progress& progress, Picture& picture, Failure& failure,
             const ReadOptions& options = {});

// The same rows as ReadPng reads, as a row reader: a non-interlaced PNG a
// row at a time as libpng decodes it (a few rows in memory whatever its
// size, read again from the file for a second pass), an interlaced one
// read whole by ReadPng (its rows are complete only after the last pass).
// `label`: what reading shows on the progress bar; `progress` serves the
// whole read.
bool OpenPngRows(const std::string& path, bool trueColour, const std::string& label, Progress& progress,
                 std::unique_ptr<RowReader>& reader, Failure& failure, const ReadOptions& options = {});

// A PNG as ReadPng would read it (trueColour off), from its chunks before
// the image data: no row is read, and the file's size is checked against
// the rows its header announces as ReadPng checks it.
struct PngDescription {
    Picture Description;  // size, depth, palette, resolution, Notes; no pixels
    int ColourType = 0;   // as stored: 0 grey, 2 RGB, 3 indexed, 4 grey and alpha, 6 RGBA
    int BitDepth = 0;     // bits per sample as stored
    bool Interlaced = false;
    bool HasResolution = false;  // a pHYs chunk in pixels per metre
    uint32_t XPerMetre = 0;
    uint32_t YPerMetre = 0;
};
bool DescribePng(const std::string& path, PngDescription& description, Failure& failure,
                 const ReadOptions& options = {});

// The threads a PngWriter compresses on: 0 (the default) for one per
// processor the process may run on, 1 for none besides the caller's. The
// converter asks for 1 when it converts several files at once, each in a
// worker process of its own. The file's bytes are the same either way.
// The page's build compresses on the caller's thread only.
void SetPngWriteThreads(int threads);
// As SetPngWriteThreads left it, 0 resolved, at most 32; a picture uses
// no more of them than it has bands of 1 MiB.
int PngWriteThreads();

// Writes 1, 4 and 8 bits per pixel as indexed PNGs of that bit depth with
// the picture's palette, 24 bits as 8-bit RGB, a row at a time. The bits
// past a row's last pixel are written as zeros.
class PngWriter final : public RowWriter {
public:
    PngWriter() = default;
    ~PngWriter() override;
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    bool Begin(std::FILE* file, const std::string& target, const Picture& description, Failure& failure) override;
    bool Row(const uint8_t* row, Failure& failure) override;
    bool End(Failure& failure) override;

private:
    struct State;
    State* state_ = nullptr;
};

}  // namespace quarl::imageio
