/*
 * Turns pixel rows into other colour forms: alpha is flattened onto a background, colour text is
 * parsed and printed, and rows are mapped to palette indices. NearestColour does the palette
 * search for both PaletteCensus and ColourMapper. The census is fed a picture's rows first and
 * then reports, per candidate palette, how many pixels would change and by how much. The mapper
 * writes the packed index rows and counts changed pixels as it goes. When dithering it carries
 * error from row to row, so rows must arrive in order, with Restart before another pass.
 */
#include "tools/imageio/colour_map.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace quarl::imageio {

void CompositeRow(const uint8_t* from, uint8_t* to, int32_t width, Colour background) {
    for (int32_t x = 0; x < width; ++x, from += 4, to += 3) {
        const uint8_t b = from[0], g = from[1], r = from[2], a = from[3];
        to[0] = Over(b, a, background.Blue);
        to[1] = Over(g, a, background.Green);
        to[2] = Over(r, a, background.Red);
    }
}

// Input is grey and alpha byte pairs. Without toColour the output has one byte per pixel and the
// background's red level stands for its grey, so a background with unequal channels matches only
// in red.
void CompositeGreyRow(const uint8_t* from, uint8_t* to, int32_t width, Colour background, bool toColour) {
    if (!toColour) {
        for (int32_t x = 0; x < width; ++x, from += 2) to[x] = Over(from[0], from[1], background.Red);
        return;
    }
    for (int32_t x = 0; x < width; ++x, from += 2, to += 3) {
        const uint8_t v = from[0], a = from[1];
        to[0] = Over(v, a, background.Blue);
        to[1] = Over(v, a, background.Green);
        to[2] = Over(v, a, background.Red);
    }
}

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

// Names are tried before the length test, so they need no '#'. On failure colour is left
// untouched.
bool ParseColour(const std::string& text, Colour& colour) {
    struct Named {
        const char* Name;
        Colour Value;  // blue, green, red
    };
    static const Named names[] = {
        {"white", {0xFF, 0xFF, 0xFF}}, {"black", {0, 0, 0}},        {"grey", {0x80, 0x80, 0x80}},
        {"gray", {0x80, 0x80, 0x80}},  {"red", {0, 0, 0xFF}},       {"green", {0, 0x80, 0}},
        {"blue", {0xFF, 0, 0}},        {"yellow", {0, 0xFF, 0xFF}}, {"cyan", {0xFF, 0xFF, 0}},
        {"magenta", {0xFF, 0, 0xFF}},
    };
    std::string lower = text;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const Named& n : names)
        if (lower == n.Name) {
            colour = n.Value;
            return true;
        }
    // This also rejects empty text before lower[0] is read, and keeps the digits within the six
    // slots of v.
    if (lower.size() != 4 && lower.size() != 7) return false;
    if (lower[0] != '#') return false;
    int v[6];
    for (size_t i = 1; i < lower.size(); ++i)
        if ((v[i - 1] = HexDigit(lower[i])) < 0) return false;
    // One digit per channel is doubled by the factor 17: 'a' is 10, giving 170, or 0xaa. Digits
    // come in red, green, blue order but Colour is filled blue first, hence the reversed indices.
    if (lower.size() == 4)
        colour = Colour{uint8_t(v[2] * 17), uint8_t(v[1] * 17), uint8_t(v[0] * 17)};
    else
        colour = Colour{uint8_t(v[4] * 16 + v[5]), uint8_t(v[2] * 16 + v[3]), uint8_t(v[0] * 16 + v[1])};
    return true;
}

std::string ColourText(const Colour& c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.Red, c.Green, c.Blue);
    return text;
}

NearestColour::NearestColour(std::span<const Colour> palette)
    : palette_(palette.begin(), palette.end()), greyRamp_(palette.size() == 256 && IsGreyRampPalette(palette)) {}

// Inputs may lie outside 0..255, since dithering adds error to them. In the search the strict
// comparison lets the lowest index win a tie, and an empty palette yields 0.
uint32_t NearestColour::Index(int32_t red, int32_t green, int32_t blue) const {
    if (greyRamp_) {
        // The grey nearest in red, green and blue is their mean.
        const int32_t sum = std::clamp(red, 0, 255) + std::clamp(green, 0, 255) + std::clamp(blue, 0, 255);
        // Adding 1 rounds the third to nearest: a sum of 4 gives 1, a sum of 5 gives 2.
        return uint32_t((sum + 1) / 3);
    }
    uint32_t best = 0;
    int32_t bestDistance = INT32_MAX;
    for (size_t i = 0; i < palette_.size(); ++i) {
        const int32_t d = Distance(red, green, blue, palette_[i]);
        if (d < bestDistance) {
            bestDistance = d;
            best = uint32_t(i);
        }
    }
    return best;
}

PaletteCensus::PaletteCensus(const Picture& description, std::vector<std::vector<Colour>> candidates)
    : description_(DescriptionOf(description)), fits_(candidates.size()) {
    for (const std::vector<Colour>& c : candidates) nearest_.emplace_back(c);
    // Indexed sources need just a tally per index; the palette search is put off until Fit, which
    // runs it once per used index instead of once per pixel.
    if (description_.BitsPerPixel != 24) indexCounts_.assign(size_t(1) << description_.BitsPerPixel, 0);
}

void PaletteCensus::AddRow(const uint8_t* row) {
    const int32_t width = description_.Width;
    const int32_t bits = description_.BitsPerPixel;
    if (bits != 24) {
        for (int32_t x = 0; x < width; ++x) ++indexCounts_[IndexAt(row, x, bits)];
        return;
    }
    for (int32_t x = 0; x < width; ++x, row += 3) {
        const int32_t b = row[0], g = row[1], r = row[2];
        for (size_t k = 0; k < nearest_.size(); ++k) {
            const int32_t d = Distance(r, g, b, nearest_[k].At(nearest_[k].Index(r, g, b)));
            fits_[k].Changed += d != 0;
            fits_[k].Error += d;
        }
    }
}

// For indexed sources the cost of each used index is weighted by its count: 1000 pixels at
// distance 4 add 1000 to Changed and 4000 to Error. Indices past the palette's end count as black,
// as they do in ColourMapper.
PaletteFit PaletteCensus::Fit(size_t candidate) const {
    if (description_.BitsPerPixel == 24) return fits_[candidate];
    PaletteFit fit;
    const NearestColour& nearest = nearest_[candidate];
    const std::vector<Colour>& palette = description_.Palette;
    for (size_t i = 0; i < indexCounts_.size(); ++i) {
        if (indexCounts_[i] == 0) continue;
        const Colour c = i < palette.size() ? palette[i] : Black;
        const int32_t d = Distance(c.Red, c.Green, c.Blue, nearest.At(nearest.Index(c.Red, c.Green, c.Blue)));
        fit.Changed += d != 0 ? indexCounts_[i] : 0;
        fit.Error += int64_t(d) * indexCounts_[i];
    }
    return fit;
}

// The palette should have no more than 2^bits entries, or an index may not fit its packed field.
ColourMapper::ColourMapper(const Picture& source, std::vector<Colour> palette, int32_t bits, bool dither)
    : source_(DescriptionOf(source)), nearest_(palette), bits_(bits), dither_(dither) {
    // Without dithering an index maps to the same result wherever it occurs, so the answers are
    // computed once here. Dithering makes the result depend on neighbours and rules the table out.
    if (!dither_ && source_.BitsPerPixel != 24) {
        byIndex_.resize(size_t(1) << source_.BitsPerPixel);
        for (size_t i = 0; i < byIndex_.size(); ++i) {
            const Colour c = i < source_.Palette.size() ? source_.Palette[i] : Black;
            byIndex_[i] = nearest_.Index(c.Red, c.Green, c.Blue);
        }
    }
    if (dither_) {
        // One spare pixel at each end lets MapRow spread error to x - 1 and x + 1 without edge
        // tests; what lands there is never read.
        here_.assign(size_t(source_.Width + 2) * 3, 0);
        next_.assign(here_.size(), 0);
    }
}

void ColourMapper::Restart() {
    changed_ = 0;
    std::fill(here_.begin(), here_.end(), 0);
    std::fill(next_.begin(), next_.end(), 0);
}

void ColourMapper::SourceColour(const uint8_t* from, int32_t x, int32_t& r, int32_t& g, int32_t& b) const {
    if (source_.BitsPerPixel == 24) {
        b = from[3 * x];
        g = from[3 * x + 1];
        r = from[3 * x + 2];
        return;
    }
    const uint32_t i = IndexAt(from, x, source_.BitsPerPixel);
    const Colour c = i < source_.Palette.size() ? source_.Palette[i] : Black;
    r = c.Red;
    g = c.Green;
    b = c.Blue;
}

namespace {
// An error in 16ths back to levels, rounded half away from zero.
inline int32_t Sixteenths(int32_t e) { return e >= 0 ? (e + 8) / 16 : -((8 - e) / 16); }
}  // namespace

void ColourMapper::MapRow(const uint8_t* from, uint8_t* to) {
    const int32_t width = source_.Width;
    // The byte count rounds up, so 10 pixels at 1 bit clear 2 bytes, including the unused bits
    // after the last pixel.
    std::memset(to, 0, (size_t(width) * size_t(bits_) + 7) / 8);
    for (int32_t x = 0; x < width; ++x) {
        int32_t r, g, b;
        if (!byIndex_.empty()) {
            const uint32_t i = IndexAt(from, x, source_.BitsPerPixel);
            const uint32_t v = byIndex_[i];
            PutIndex(to, x, bits_, v);
            const Colour c = i < source_.Palette.size() ? source_.Palette[i] : Black;
            changed_ += !SameColour(c, nearest_.At(v));
            continue;
        }
        SourceColour(from, x, r, g, b);
        if (!dither_) {
            const uint32_t v = nearest_.Index(r, g, b);
            PutIndex(to, x, bits_, v);
            changed_ += Distance(r, g, b, nearest_.At(v)) != 0;
            continue;
        }
        int32_t* e = &here_[size_t(x + 1) * 3];
        // Errors are stored multiplied by 16 and divided once, here, so the small shares are not
        // rounded away one by one.
        const int32_t want[3] = {r + Sixteenths(e[0]), g + Sixteenths(e[1]), b + Sixteenths(e[2])};
        const uint32_t v = nearest_.Index(want[0], want[1], want[2]);
        const Colour& got = nearest_.At(v);
        PutIndex(to, x, bits_, v);
        // Compared with the source colour, not with the error-adjusted one that was searched for.
        changed_ += Distance(r, g, b, got) != 0;
        const int32_t have[3] = {got.Red, got.Green, got.Blue};
        int32_t* below = &next_[size_t(x + 1) * 3];
        for (int k = 0; k < 3; ++k) {
            // Levels outside 0..255 cannot be shown: their excess is not spread.
            const int32_t err = std::clamp(want[k], 0, 255) - have[k];
            // Floyd-Steinberg weights, 7 + 3 + 5 + 1 = 16, pass on the whole error. Wanting 100
            // and getting 128 gives -28, so the right neighbour receives -196, which lowers it by
            // 12 levels if nothing else was stored there.
            e[3 + k] += err * 7;
            below[k - 3] += err * 3;
            below[k] += err * 5;
            below[k + 3] += err;
        }
    }
    if (dither_) {
        // The errors gathered for the row below become current, and the used buffer is cleared
        // because the next row adds to it.
        here_.swap(next_);
        std::fill(next_.begin(), next_.end(), 0);
    }
}

}  // namespace quarl::imageio
