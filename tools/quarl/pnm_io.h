// Binary netpbm files: PBM (P4), PGM (P5) and PPM (P6).
#pragma once

#include <cstdio>
#include <string>

#include "tools/quarl/common.h"
#include "tools/quarl/progress.h"

namespace quarl::tool {

// PBM comes back at 1 bit with the palette white, black (a set bit is
// black); PGM at 8 bits with the grey ramp; PPM at 24 bits. Samples with a
// maxval other than 255 are scaled to 0..255. With `trueColour` every
// picture comes back at 24 bits.
bool ReadPnm(const std::string& path, bool trueColour, ProgressBar& progress, Picture& picture,
             Failure& failure);

// `kind` Pnm chooses by content: PBM for 1 bit in black and white, PGM for
// 8 bits with the grey ramp, PPM for everything else. Pbm and Pgm refuse
// pictures they cannot hold; Ppm takes everything.
bool WritePnm(std::FILE* file, const std::string& target, const Picture& picture, FileKind kind,
              ProgressBar& progress, Failure& failure);

// The form WritePnm would choose for `kind` (Pbm, Pgm or Ppm), or Unknown
// when that form cannot hold the picture.
FileKind PnmFormFor(const Picture& picture, FileKind kind);

}  // namespace quarl::tool
