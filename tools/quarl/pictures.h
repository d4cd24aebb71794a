// Pictures to files of every kind the converter writes: PNG and netpbm
// through tools/imageio, IMG through the filter at the depth it takes.
#pragma once

#include <memory>
#include <string>

#include "tools/imageio/row_writer.h"
#include "tools/quarl/commands.h"
#include "tools/quarl/common.h"
#include "tools/quarl/depth_choice.h"
#include "tools/quarl/output_file.h"
#include "tools/quarl/progress.h"

namespace quarl::tool {

// The row writer for a PNG or netpbm kind.
std::unique_ptr<imageio::RowWriter> WriterFor(FileKind kind);

// The supply's rows written through the filter into `output`, at the first
// depth whose palette the filter takes; a palette no depth takes is refused
// with a message that names --depth 24.
bool WriteImg(Context& context, const RowSupply& supply, OutputFile& output, const std::string& target,
              ProgressBar& progress, Failure& failure);

// Writes `picture` to `target` in the form `kind`, through a temporary file.
bool WritePicture(Context& context, const Picture& picture, const std::string& target, FileKind kind,
                  ProgressBar& progress, Failure& failure);

}  // namespace quarl::tool
