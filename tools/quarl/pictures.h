// Pictures to files of every kind the converter writes: PNG and netpbm
// through tools/imageio, IMG through the filter at the depth it takes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/imageio/row_writer.h"
#include "tools/quarl/commands.h"
#include "tools/quarl/common.h"
#include "libquarl/depth_choice.h"
#include "tools/quarl/output_file.h"
#include "tools/quarl/progress.h"

namespace quarl::tool {

// The row writer for a PNG or netpbm kind.
std::unique_ptr<imageio::RowWriter> WriterFor(FileKind kind);

// What --depth and --dither ask of an IMG file, and the input's name for
// the notes on what they changed.
struct ColourChoice {
    int32_t Depth = 0;  // 0: the smallest that holds the picture; 1, 4, 8, 24
    bool Dither = false;
    bool Ximg = false;  // --palette ximg
    std::string Source;
    // Where the write's notes go instead of stderr, when set (the
    // caller says them after notes of its own).
    std::vector<std::string>* Held = nullptr;
};

// The supply's rows written through the filter into `output`. A picture
// whose palette the filter takes at some depth (the asked one, if any) goes
// at that depth unchanged; any other is mapped to the colours of the
// depth ChooseColourTarget picks, with a note on stderr when pixels change
// (or, with Ximg, kept in an XIMG file): libquarl's WriteImg.
bool WriteImg(Context& context, const RowSupply& supply, const ColourChoice& choice, OutputFile& output,
              const std::string& target, ProgressBar& progress, Failure& failure);

// Writes `picture` to `target` in the form `kind`, through a temporary file.
bool WritePicture(Context& context, const Picture& picture, const ColourChoice& choice, const std::string& target,
                  FileKind kind, ProgressBar& progress, Failure& failure);

// "quarl: FILE: message" on stderr: a change made to the picture.
void Note(const std::string& file, const std::string& message);

}  // namespace quarl::tool
