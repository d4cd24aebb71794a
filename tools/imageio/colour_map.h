// Changing a picture's colours: compositing transparent pixels over a
// background, measuring how well a fixed palette holds a picture, and
// mapping rows to the nearest colours of a palette, plainly or with
// Floyd-Steinberg error diffusion. Rows go through one at a time, so the
// memory stays a few rows whatever the picture's size.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/imageio/picture.h"

namespace quarl::imageio {

// --- compositing
// `value` with opacity `alpha` (0 transparent, 255 opaque) over `background`,
// rounded to the nearest level.
constexpr uint8_t Over(uint32_t value, uint32_t alpha, uint32_t background) {
    return uint8_t((value * alpha + background * (255 - alpha) + 127) / 255);
}
// Blue, green, red, alpha pixels to blue, green, red over `background`;
// `to` may be `from`.
void CompositeRow(const uint8_t* from, uint8_t* to, int32_t width, Colour background);
// Grey, alpha pixels to grey over a grey `background` (its red level), or,
// with `toColour`, to blue, green, red over any background (then `to` is
// not `from`); otherwise `to` may be `from`.
void CompositeGreyRow(const uint8_t* from, uint8_t* to, int32_t width, Colour background, bool toColour);
// "#rrggbb", "#rgb" or one of a few names (white, black, grey or gray,
// red, green, blue, yellow, cyan, magenta), ignoring case.
bool ParseColour(const std::string& text, Colour& colour);
std::string ColourText(const Colour& colour);  // "#rrggbb"

// --- nearest colours
// Squared distance of two colours in red, green, blue.
inline int32_t Distance(int32_t r, int32_t g, int32_t b, const Colour& c) {
    const int32_t dr = r - c.Red, dg = g - c.Green, db = b - c.Blue;
    return dr * dr + dg * dg + db * db;
}

// The entry of `palette` nearest a colour; the first of equals. The
// 256-level grey ramp is answered directly (the mean of the channels).
class NearestColour {
public:
    explicit NearestColour(std::span<const Colour> palette);
    uint32_t Index(int32_t red, int32_t green, int32_t blue) const;
    const Colour& At(uint32_t index) const { return palette_[index]; }

private:
    std::vector<Colour> palette_;
    bool greyRamp_ = false;
};

// What mapping a picture to a palette changes: pixels whose colour is not
// in it, and the summed squared distance to the colours they get.
struct PaletteFit {
    int64_t Changed = 0;
    int64_t Error = 0;
};

// The fit of each of `candidates` for the rows handed in. Indexed rows are
// counted by index and weighed at the end; true colour rows pixel by pixel.
class PaletteCensus {
public:
    PaletteCensus(const Picture& description, std::vector<std::vector<Colour>> candidates);
    void AddRow(const uint8_t* row);
    PaletteFit Fit(size_t candidate) const;

private:
    Picture description_;
    std::vector<NearestColour> nearest_;
    std::vector<PaletteFit> fits_;      // true colour
    std::vector<int64_t> indexCounts_;  // indexed
};

// Rows of `source`'s layout (top to bottom, in order) mapped to `palette`
// at `bits` (1, 4 or 8) by nearest colour, or with `dither` by
// Floyd-Steinberg error diffusion, which keeps two rows of error.
class ColourMapper {
public:
    ColourMapper(const Picture& source, std::vector<Colour> palette, int32_t bits, bool dither);
    // From the top row again, errors cleared.
    void Restart();
    // `to` gets the row's whole bytes at `bits`; bits past the last pixel 0.
    void MapRow(const uint8_t* from, uint8_t* to);
    // Pixels that got another colour than they had, since the last Restart.
    int64_t Changed() const { return changed_; }

private:
    void SourceColour(const uint8_t* from, int32_t x, int32_t& r, int32_t& g, int32_t& b) const;

    Picture source_;
    NearestColour nearest_;
    int32_t bits_;
    bool dither_;
    int64_t changed_ = 0;
    // Indexed sources without dithering: the entry for each index.
    std::vector<uint32_t> byIndex_;
    // Error carried to this row and the next, in 16ths, three per pixel
    // with one pixel spare at each end.
    std::vector<int32_t> here_, next_;
};

}  // namespace quarl::imageio
