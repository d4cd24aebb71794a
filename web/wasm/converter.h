// What the page uses of the converter, named in one place so that it can be
// pointed elsewhere when the converter's files move:
//   - its command line, for `quarl convert` and `quarl info --json`: the
//     depth choice, PNG and netpbm reading and writing, the messages;
//   - ImportImg with a row sink of the page's, to stream an IMG file's
//     rows to a canvas with the converter's checks (a file cut short, a
//     rectangle outside the picture);
//   - the filter as the converter loads it (Context), and its one-line
//     failure text.
#pragma once

#include "tools/quarl/commands.h"  // Context
#include "tools/quarl/common.h"    // Picture, Failure, DescribeFailure
#include "tools/quarl/img_io.h"    // ImportImg, ImportRequest, ImportSink
#include "tools/quarl/progress.h"  // ProgressBar

// tools/quarl/main.cpp's main(), compiled under this name (cmake/wasm.cmake).
int QuarlCommandLine(int argc, char** argv);

namespace web {
using quarl::Picture;
using quarl::tool::Context;
using quarl::tool::DescribeFailure;
using quarl::tool::Fail;
using quarl::tool::Failure;
using quarl::tool::ImportImg;
using quarl::tool::ImportRequest;
using quarl::tool::ImportSink;
using quarl::tool::ProgressBar;
}  // namespace web
