// Writing a picture to an IMG file through the filter's export: the depth
// choice of depth_choice.h, the export itself driven through the reference
// host, the header's pixel size, and XIMG files (the picture's own palette
// in a long header, its indices exported through the filter).
//
// What libquarl's writer and the quarl converter share: nothing here
// prints, exits or looks at the process; notes on what a write changes go
// to the caller's hook as they are made.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"
#include "libquarl/depth_choice.h"
#include "tools/imageio/progress.h"

namespace quarl::tool {

// --- the header's pixel size (words 5 and 6, micrometres) and resolutions
// (pixels per kilometre; 0: unknown)
// The resolution of a pixel size: one the export writes back as exactly
// that size, in whole pixels per metre where there is one (sizes below
// 1000 micrometres), so that it passes through a PNG's pHYs unchanged; 0
// for a size of 0 (unknown).
int32_t ResolutionOfPixelSize(uint32_t micrometres);
// The pixel size the export writes for a resolution: 1000000000 /
// resolution, truncated. May lie outside 1..65535; 0 for 0 or less.
int64_t PixelSizeOf(int32_t resolution);

// Fills `row` (a full stride of the exported picture's layout, padding
// included) with host row `hostRow`. False with a failure ends the export.
using ExportRowReader = std::function<bool(int32_t hostRow, uint8_t* row, Failure& failure)>;

// What an export tells its caller besides its progress.
struct ExportHooks {
    // Called with the host before the filter runs and with null after it,
    // so that an interrupt can cancel through the host's record.
    std::function<void(Host*)> Watch;
    // Asked at every write of the filter: true cancels the export.
    const std::atomic<bool>* Cancel = nullptr;
    // A line on a breach of the host contract the filter made.
    std::function<void(const std::string&)> Warn;
};

// Writes the picture `description` gives (1, 4, 8 or 24 bits per pixel,
// with its palette and resolution; Pixels not used) to `file`, its rows
// taken through `rows` as the filter asks for them. A refused palette comes
// back as a failure with ErrUnsupportedPalette.
bool ExportImg(const FilterLibrary& library, const Picture& description, const ExportRowReader& rows, std::FILE* file,
               const std::string& target, imageio::Progress& progress, const ExportHooks& hooks, Failure& failure);

// --- XIMG
// The XIMG header of a picture of `planes` planes (1, 4 or 8) and its
// palette: words 1 and 3 to 8 of `plain` (the filter's header, 8 or 9
// words, its bytes as written), word 2 the header's length (11 + 3 x
// 2^planes), "XIMG", colour model 0 (RGB), then 2^planes entries of red,
// green and blue in 0..1000 (entries past the palette black). Empty when
// `plain` is no header of that many planes.
std::vector<uint8_t> XimgHeader(const uint8_t* plain, size_t plainBytes, int32_t planes,
                                const std::vector<Colour>& palette);
// The bytes of the filter's header at the depth an XIMG file of `planes`
// planes is exported at: 16 for 1 plane, 18 for 4 and 8.
size_t PlainHeaderBytes(int32_t planes);

// A stream that passes what is written to `to`, but for its first
// `plainBytes`, which it replaces by XimgHeader of them. Closing it
// flushes it and leaves `to` open. Null when out of memory.
std::FILE* XimgHeaderStream(std::FILE* to, int32_t planes, std::vector<Colour> palette);

// --- a whole write

// Where a write goes: a stream, which each attempt at a depth starts over.
class ImgOutput {
public:
    virtual ~ImgOutput() = default;
    virtual std::FILE* File() = 0;
    // Empties the output for another attempt.
    virtual bool Restart(Failure& failure) = 0;
};

struct WriteChoice {
    int32_t Depth = 0;    // 0: the smallest that holds the picture; 1, 4, 8, 24
    bool Dither = false;  // with Depth 1, 4 or 8
    // A palette no plain header holds goes to an XIMG file with its own
    // colours at the fewest planes (1, 4, 8) that hold its indices, rather
    // than to true colour (Depth 0) or to a depth's nearest colours (Depth
    // 1, 4, 8, where its indices fit and the mapping would change pixels).
    bool Ximg = false;
};

// What a write wrote.
struct Written {
    int32_t BitsPerPixel = 0;  // of the rows exported; an XIMG file's planes
    bool Ximg = false;
};

struct WriteHooks {
    ExportHooks Export;
    // Each change the write makes to the picture, one line as it is made
    // ("N of M pixels changed: ...", a resolution the header cannot hold).
    std::function<void(const std::string&)> Note;
};

// The supply's rows written through the filter into `output`. A picture
// whose palette the filter takes at some depth (the asked one, if any) goes
// at that depth unchanged; any other is mapped to the colours of the
// depth ChooseColourTarget picks, with a note when pixels change, or, with
// choice.Ximg, written as XIMG.
bool WriteImg(const FilterLibrary& library, const RowSupply& supply, const WriteChoice& choice, ImgOutput& output,
              const std::string& target, imageio::Progress& progress, const WriteHooks& hooks, Written& written,
              Failure& failure);

}  // namespace quarl::tool
