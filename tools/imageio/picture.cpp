/*
 * Classifies and builds palettes, and converts indexed rows to another depth or to 24 bits,
 * keeping no state between calls. The row functions take bare pointers and check nothing, so
 * width, depth and buffer sizes are the caller's duty. The whole-picture functions loop over them:
 * LargestIndex through LargestIndexInRow, ToTrueColour through TrueColourRow.
 */
#include "tools/imageio/picture.h"

#include <algorithm>
#include <cstring>

namespace quarl::imageio {

// Copies field by field so that the pixels are never duplicated; a field added to Picture must be
// added here too.
Picture DescriptionOf(const Picture& picture) {
    Picture d;
    d.Width = picture.Width;
    d.Height = picture.Height;
    d.BitsPerPixel = picture.BitsPerPixel;
    d.Palette = picture.Palette;
    d.XResolution = picture.XResolution;
    d.YResolution = picture.YResolution;
    d.SourceForm = picture.SourceForm;
    d.Notes = picture.Notes;
    return d;
}

bool SameColour(const Colour& a, const Colour& b) { return a.Blue == b.Blue && a.Green == b.Green && a.Red == b.Red; }

bool IsGrey(const Colour& c) { return c.Blue == c.Green && c.Green == c.Red; }

bool IsBlackWhitePalette(std::span<const Colour> palette) {
    if (palette.size() == 1) return SameColour(palette[0], White) || SameColour(palette[0], Black);
    if (palette.size() != 2) return false;
    return (SameColour(palette[0], White) && SameColour(palette[1], Black)) ||
           (SameColour(palette[0], Black) && SameColour(palette[1], White));
}

namespace {
Colour GreyLevel(int level) { return Colour{uint8_t(level), uint8_t(level), uint8_t(level)}; }
}  // namespace

bool IsGreyRampPalette(std::span<const Colour> palette) {
    // An empty palette would pass the loop unchecked, and past 256 entries GreyLevel would wrap,
    // taking entry 256 for level 0.
    if (palette.empty() || palette.size() > 256) return false;
    for (size_t i = 0; i < palette.size(); ++i)
        if (!SameColour(palette[i], GreyLevel(int(i)))) return false;
    return true;
}

std::vector<Colour> GreyRampPalette() {
    std::vector<Colour> p(256);
    for (int i = 0; i < 256; ++i) p[size_t(i)] = GreyLevel(i);
    return p;
}

std::vector<Colour> BlackWhitePalette() { return {Black, White}; }
std::vector<Colour> WhiteBlackPalette() { return {White, Black}; }

void RepackRow(const uint8_t* from, int32_t fromBits, uint8_t* to, int32_t toBits, int32_t width) {
    // Rounded up to whole bytes: 10 pixels at 1 bit give (10 + 7) / 8 = 2.
    const size_t bytes = (size_t(width) * size_t(toBits) + 7) / 8;
    if (fromBits == toBits) {
        std::memcpy(to, from, bytes);
        return;
    }
    // PutIndex only ORs, so bits left in `to` would mix with the new indices. The two rows must
    // not overlap.
    std::memset(to, 0, bytes);
    for (int32_t x = 0; x < width; ++x) PutIndex(to, x, toBits, IndexAt(from, x, fromBits));
}

uint32_t LargestIndexInRow(const uint8_t* row, int32_t width, int32_t bits) {
    const int32_t fullBytes = width * bits / 8;
    // Pixels in a last, partly used byte are read singly, so that padding bits never count. Five
    // pixels at 4 bits: 20 / 8 = 2 full bytes, 4 / 4 = 1 pixel left, read at index 2 * 8 / 4 = 4.
    const int32_t restPixels = (width * bits % 8) / bits;
    // Byte-wide loops without branches, which the compiler vectorises.
    uint8_t largest = 0;
    if (bits == 8) {
        for (int32_t i = 0; i < fullBytes; ++i) largest = std::max(largest, row[i]);
    } else if (bits == 4) {
        uint8_t high = 0, low = 0;
        for (int32_t i = 0; i < fullBytes; ++i) {
            high = std::max(high, uint8_t(row[i] >> 4));
            low = std::max(low, uint8_t(row[i] & 0x0F));
        }
        largest = std::max(high, low);
    } else {
        uint8_t any = 0;
        for (int32_t i = 0; i < fullBytes; ++i) any |= row[i];
        // At 1 bit the largest index is 1 as soon as one bit is set.
        largest = any != 0;
    }
    uint32_t result = largest;
    for (int32_t k = 0; k < restPixels; ++k) result = std::max(result, IndexAt(row, fullBytes * 8 / bits + k, bits));
    return result;
}

void TrueColourRow(const uint8_t* from, int32_t bits, const Colour* table, uint8_t* to, int32_t width) {
    for (int32_t x = 0; x < width; ++x, to += 3) {
        const Colour& c = table[IndexAt(from, x, bits)];
        to[0] = c.Blue;
        to[1] = c.Green;
        to[2] = c.Red;
    }
}

int32_t LargestIndex(const Picture& picture) {
    if (picture.Width <= 0 || picture.Height <= 0) return -1;
    // The highest index the depth allows, 15 at 4 bits; once a row reaches it, the remaining rows
    // are skipped.
    const uint32_t most = (1u << picture.BitsPerPixel) - 1;
    uint32_t largest = 0;
    for (int32_t y = 0; y < picture.Height && largest < most; ++y)
        largest = std::max(largest, LargestIndexInRow(picture.Row(y), picture.Width, picture.BitsPerPixel));
    return int32_t(largest);
}

Picture ToTrueColour(const Picture& picture) {
    if (picture.BitsPerPixel == 24) return picture;
    Picture out;
    out.Width = picture.Width;
    out.Height = picture.Height;
    out.BitsPerPixel = 24;
    out.XResolution = picture.XResolution;
    out.YResolution = picture.YResolution;
    out.SourceForm = picture.SourceForm;
    out.Notes = picture.Notes;
    out.Allocate();
    // Zero-filled to 256 entries, so an index past a short palette gives black instead of reading
    // beyond its end.
    Colour table[256] = {};
    for (size_t i = 0; i < picture.Palette.size() && i < 256; ++i) table[i] = picture.Palette[i];
    for (int32_t y = 0; y < picture.Height; ++y)
        TrueColourRow(picture.Row(y), picture.BitsPerPixel, table, out.Row(y), picture.Width);
    return out;
}

}  // namespace quarl::imageio
