// A rectangle and a size for any input: a row reader that crops the rows of
// another and brings them to a size as they stream past, with the
// arithmetic of an IMG file's imports through libquarl, so that a PNG,
// netpbm, JPEG... picture comes out pixel for pixel as the same picture
// saved as IMG and imported with --rect and --size.
//
//   - The rectangle: inclusive pixel coordinates, origin top left; the part
//     inside the picture is taken, one that misses it is refused with
//     libquarl's words ("the rectangle L,T,R,B lies outside the W x H
//     picture").
//   - Area (the default): an axis that gets smaller is averaged by
//     libquarl's AreaReducer (libquarl/reduce.h, the same code): a picture
//     whose colours are all grey comes out as 8-bit grey, any other as true
//     colour. An axis that keeps its size or grows takes the nearest pixels.
//   - Nearest: the rows the filter's resampled import hands over (its
//     accumulator, starting at S / 2) and the columns of the host's row
//     resampler (host/image.h); depth and palette stay the picture's.
//
// What it keeps: a row of the source, a row of sums, a row out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/imageio/row_reader.h"

namespace quarl::tool {

struct RowOps {
    bool Crop = false;
    int32_t Rect[4] = {};  // left, top, right, bottom, inclusive
    // The size to bring the (cropped) picture to; 0 for a side that
    // follows the other at the picture's proportions (FollowProportions);
    // both 0: no resampling.
    int32_t Width = 0;
    int32_t Height = 0;
    bool Nearest = false;
    // The source's pixel size (an IMG header's words 5 and 6, micrometres)
    // for the proportions; 0 takes them from the description's resolution.
    uint32_t PixelWidth = 0;
    uint32_t PixelHeight = 0;
};

// --size W, or ,H: the missing side (0) of `width` x `height` from a picture
// of `sourceWidth` x `sourceHeight` pixels whose pixels are `pixelWidth` x
// `pixelHeight` (any unit; either 0: square), so that the picture keeps its
// real proportions at square pixels: --size 160, makes 320 x 200 pixels of
// 169 x 372 micrometres 160 x 220. Rounded, halves up, at least 1.
// False with a failure where the side would pass 65535.
bool FollowProportions(int32_t& width, int32_t& height, int64_t sourceWidth, int64_t sourceHeight, uint64_t pixelWidth,
                       uint64_t pixelHeight, imageio::Failure& failure);

// Parses --size's value: "W,H", "W," or ",H", each side 1 to 65535 (the
// missing one 0). False for anything else.
bool ParseSize(const std::string& value, int32_t& width, int32_t& height);

class RowOpsReader final : public imageio::RowReader {
public:
    explicit RowOpsReader(std::unique_ptr<imageio::RowReader> source) : source_(std::move(source)) {}
    // Describes the rows `ops` makes of the source's; a rectangle that
    // misses the picture, or a size past 65535, is refused here.
    bool Open(const RowOps& ops, imageio::Failure& failure);
    const Picture& Description() const override { return description_; }
    bool ReadRows(imageio::RowSink& sink, imageio::Progress& progress, imageio::Failure& failure) override;
    std::string AfterNote() override { return source_->AfterNote(); }
    // Notes that wait for the rows are the source's (what reading changed
    // in the rows this reader was handed).
    bool NotesFollowRows() const override { return source_->NotesFollowRows(); }
    std::vector<std::string> NotesAfterRows() override { return source_->NotesAfterRows(); }

private:
    std::unique_ptr<imageio::RowReader> source_;
    RowOps ops_;
    Picture description_;
    int32_t left_ = 0, top_ = 0, cropWidth_ = 0, cropHeight_ = 0;
    bool resample_ = false;
    bool average_ = false;  // area, at least one axis smaller
    bool grey_ = false;     // averaged as grey (palette all grey)
};

}  // namespace quarl::tool
