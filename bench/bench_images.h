// The generated IMG files of the benchmarks: a text page at 1 bit, a
// 16-colour drawing at 4 planes, grey ramps at 8 planes and a colour image
// as 24 planes and in the true-colour layout, 4000 pixels wide, encoded the
// way this system's writers go.
#pragma once

#include <cstdint>
#include <vector>

namespace quarl::bench {

constexpr int32_t Side = 4000;

enum class Kind { Text1, Planes4, Planes8, Planes24, TrueColour };
constexpr Kind AllKinds[] = {Kind::Text1, Kind::Planes4, Kind::Planes8, Kind::Planes24, Kind::TrueColour};
const char* KindName(Kind kind);

// The IMG file of `kind`, Side pixels wide and `height` high.
std::vector<uint8_t> MakeImgFile(Kind kind, int32_t height);

}  // namespace quarl::bench
