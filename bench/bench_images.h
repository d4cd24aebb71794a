// The generated IMG files of the benchmarks: a text page at 1 bit, a
// 16-colour drawing at 4 planes, grey ramps at 8 planes and a colour image
// as 24 planes and in the true-colour layout, 4000 pixels wide, encoded the
// way this system's writers go.
#pragma once

#include <cstdint>
#include <vector>

#include "abi/fltclipdata.h"

namespace quarl::bench {

constexpr int32_t Side = 4000;

enum class Kind { Text1, Planes4, Planes8, Planes24, TrueColour };
constexpr Kind AllKinds[] = {Kind::Text1, Kind::Planes4, Kind::Planes8, Kind::Planes24, Kind::TrueColour};
const char* KindName(Kind kind);

// The IMG file of `kind`, Side pixels wide and `height` high.
std::vector<uint8_t> MakeImgFile(Kind kind, int32_t height);

// The import paths the benchmarks time, on an image Side pixels wide and
// `height` high:
//   Whole      the whole picture
//   Clipped    columns 3 to Side - 7 (a left edge inside a byte at 1 and 4
//              bits), rows 100 to height - 101
//   Resampled  to 2/3 each way (4000 -> 2666) through ScaleRowProc
//   Reduced    to 1/4 each way (4000 -> 1000): three scan lines of four
//              are dropped
enum class Path { Whole, Clipped, Resampled, Reduced };
constexpr Path AllPaths[] = {Path::Whole, Path::Clipped, Path::Resampled, Path::Reduced};
const char* PathName(Path path);
// SourceRect and Flags of an import along `path`.
void SetPath(FLTCLIPDATA& record, Path path, int32_t height = Side);

}  // namespace quarl::bench
