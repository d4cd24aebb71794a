// What the converter's fuzz targets share: the converter's own command line
// (tools/quarl, its main() built as QuarlCommandLine) run on an input
// written to a private folder, and the checks every run must pass: an exit
// status of 0, 1 or 2, an output file exactly when it succeeded, and no
// temporary file left behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

int QuarlCommandLine(int argc, char** argv);

namespace quarl::fuzz {

// A folder of the process's own, emptied before each run, removed at exit.
// Inputs and outputs are named inside it.
std::string ScratchPath(const std::string& name);

enum class Feed { File, Pipe };

// Writes `data` as the scratch file `input` (a regular file, or a named
// pipe that a second thread fills while the converter reads; none for an
// empty name), runs
// `quarl -q ARGS...` with "@in" and "@out" in `args` standing for the input
// and for `output` in the scratch folder, checks the outcome and returns
// the exit status. An empty `output` expects no file to be written.
int RunConverter(const uint8_t* data, size_t size, const std::string& input, Feed feed, const std::string& output,
                 std::vector<std::string> args);

// A conversion of the input file `input` (its name gives its format),
// picked by the input's last byte: bits 0-2 the output (IMG, PNG, PNM,
// PBM, PGM, PPM), bit 3 --depth 24, bit 4 a pipe instead of a file; bits
// 5-6 ask for --rect (1), --size (2, both sides or one) or both (3), whose
// values come from the bytes before, on any input, except that 3 asks for
// --palette ximg for PNG and netpbm input to IMG output; bit 7 for `info`
// on the file too (any input: info describes every picture). The bytes
// left are the file.
int FuzzConversion(const uint8_t* data, size_t size, const std::string& input);

// `quarl draw` with a picture, an output and a size from the input's
// bytes: small sizes, which it draws, and sizes at and past the edges of
// the range, malformed ones too, which it must refuse at once.
int FuzzDraw(const uint8_t* data, size_t size);

}  // namespace quarl::fuzz
