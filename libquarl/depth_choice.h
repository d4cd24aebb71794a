// Which depth and palette an indexed or grey picture goes to an IMG file
// at. The IMG header the filter chooses from the palette decides which
// depth holds a picture, so the depths are tried in order until the
// filter takes one; rows come from a supply, a picture in memory or a file
// read a row at a time, and are repacked on their way.
//
// Nothing here loads the filter or looks at the process: the caller's
// attempt does the export and says whether the palette was refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <span>
#include <vector>

#include "abi/fltclipdata.h"
#include "tools/imageio/colour_map.h"
#include "tools/imageio/failure.h"
#include "tools/imageio/picture.h"

namespace quarl::tool {

using imageio::Failure;

// Fills `row` (a full stride of the picture's layout, the padding 0) with
// row `top`, 0 being the top row. False with a failure ends the export.
using TopRowReader = std::function<bool(int32_t top, uint8_t* row, Failure& failure)>;

// Where the rows of a picture to export come from.
struct RowSupply {
    Picture Description;  // size, depth, palette and resolution; no pixels
    // The filter's own picture (IMG input): written at its own depth.
    bool FromImg = false;
    TopRowReader Read;
    // The largest index any pixel uses, when it is known without a pass
    // over the rows.
    std::function<int32_t()> Largest;
};

// One depth to try. Entries past the largest index any pixel uses carry
// nothing, so each depth is also tried with the palette cut to the entries
// in use (tools often pad palettes to 256 entries).
struct DepthCandidate {
    int32_t Bits;
    size_t Entries;   // the palette's first entries kept
    bool OnGreyRamp;  // pixels replaced by their grey levels, on the ramp
};

// The depths to try for a picture with `palette` whose pixels use indices
// up to `largest`, in order.
std::vector<DepthCandidate> DepthCandidates(std::span<const Colour> palette, int32_t largest);

// The largest index any pixel of an indexed supply uses: supply.Largest,
// else a pass over the rows (which ends at the depth's largest index).
bool LargestIndexOf(const RowSupply& supply, int32_t& largest, Failure& failure);

enum class Attempt { Written, PaletteRefused, Failed };

// Exports `shape` (size, depth, palette, resolution) with its rows from
// `rows`; answers PaletteRefused when the filter refused the palette.
using ExportAttempt = std::function<Attempt(const Picture& shape, const TopRowReader& rows, Failure& failure)>;

// Hands the supply to `attempt` at each depth in turn until one is written
// or fails otherwise: true colour and the filter's own pictures at their
// own depth, once; black and white at 1 bit first, before the pass over
// the rows the other candidates need. PaletteRefused when no depth's
// palette was taken (`failure` then holds the last refusal).
Attempt ExportAtChosenDepth(const RowSupply& supply, const ExportAttempt& attempt, Failure& failure);

// --- pictures whose colours no depth takes as they are

// The filter's palette tables as picture colours.
std::vector<Colour> ColoursOf(std::span<const Colour> table);

// A palette an IMG file carries, with its name for messages.
struct ImgPalette {
    int32_t Bits;
    std::vector<Colour> Colours;
    const char* Name;
};
// Black and white (1 bit); the eight-word-header colours, the standard
// colours and the 16-level grey ramp (4 bits); the grey ramp (8 bits).
const std::vector<ImgPalette>& ImgPalettes();

// The depth and palette a picture is written at, and what that changes.
struct ColourTarget {
    int32_t Bits = 24;
    std::vector<Colour> Palette;  // empty at 24 bits
    const char* Name = "true colour";
    imageio::PaletteFit Fit;
};

// With `depth` 0 the smallest depth that holds every pixel's colour: black
// and white at 1 bit, all in one 16-colour palette at 4, grey at 8, else
// true colour. With 1, 4 or 8, that depth's palette (at 4 bits the one
// that changes the fewest pixels, then the least); 24 is true colour. True
// colour pictures need a pass over their rows, indexed ones too.
bool ChooseColourTarget(const RowSupply& supply, int32_t depth, ColourTarget& target, Failure& failure);

// For a true colour supply: the smallest IMG palette that holds every
// pixel's colour exactly (black and white, one 16-colour palette, the grey
// ramp), as for an indexed picture with those colours; `found` false when
// none does. The pass over the rows ends at the 257th colour, which no
// palette holds, so a photograph costs a few rows.
bool SmallestExactTarget(const RowSupply& supply, ColourTarget& target, bool& found, Failure& failure);

// The supply's rows at the target: true colour, or mapped to the nearest
// colours (`dither`: error diffusion) by `mapper`, which counts the pixels
// changed. Rows are asked top to bottom; asking for the top row again
// starts over.
RowSupply MappedSupply(const RowSupply& source, const ColourTarget& target, bool dither,
                       std::shared_ptr<imageio::ColourMapper>& mapper);

}  // namespace quarl::tool
