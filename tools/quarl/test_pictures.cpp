/*
 * Draws sample pictures in memory by arithmetic alone, so one kind at one size gives the same
 * pixels on every run. DrawPicture sets size, depth and palette, allocates the rows, then passes a
 * Canvas over the picture to the drawing function picked by the kind's name or, failing that, its
 * depth. The drawing functions write palette indices or packed colours through the Canvas, which
 * clips and packs them; the hairlines alone change row bytes directly. Text takes its glyphs and
 * word lengths from one generator seeded by a name, so the order of the text calls is part of the
 * picture.
 */
#include "tools/quarl/test_pictures.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "format/palettes.h"
#include "libquarl/depth_choice.h"

namespace quarl::tool {

namespace {

// The name does more than label a kind: DrawPicture compares it to choose palette and drawing, and
// seeds the generator with it, so renaming "text" changes its glyphs. A new kind without its own
// branch falls through by depth: 4 bits gets the tiles, 8 bits the rings, and 1 bit ends up in
// DrawRgb.
constexpr PictureKind Kinds[] = {
    {"text", 1, 320, 200, "a page of text-like lines"},
    {"page", 1, 640, 480, "text columns, solid blocks, halftone, rules and blank space"},
    {"ruled", 1, 2400, 1600, "the page with a hairline every 1000 pixels: no run longer than 125 bytes"},
    {"bands", 4, 160, 120, "horizontal bands of identical rows (vertical replication), 16 colours"},
    {"eightword", 4, 128, 96, "tiles and diagonals in the 16 eight-word-header colours"},
    {"standard", 4, 128, 96, "tiles and diagonals in the 16 standard colours"},
    {"grey16", 4, 128, 96, "a 16-level grey wedge with shapes"},
    {"grey", 8, 128, 96, "a 256-level grey gradient with rings"},
    {"rgb", 24, 96, 64, "colour gradients with solid blocks, true colour"},
};

// A small deterministic generator (xorshift64*), the same on every machine.
struct Random {
    uint64_t State;
    explicit Random(const char* seed) : State(0x9E3779B97F4A7C15ull) {
        for (const char* p = seed; *p; ++p) State = (State ^ uint8_t(*p)) * 0x100000001B3ull;
        // Zero is a fixed point of the shifts and exclusive-ors in Next(), which would then return
        // 0 forever.
        if (State == 0) State = 1;
    }
    uint32_t Next() {
        State ^= State >> 12;
        State ^= State << 25;
        State ^= State >> 27;
        return uint32_t((State * 0x2545F4914F6CDD1Dull) >> 32);
    }
    // A range of 0 or less gives 0 without advancing the generator; otherwise the result lies in 0
    // .. n - 1.
    int32_t Below(int32_t n) { return n <= 0 ? 0 : int32_t(Next() % uint32_t(n)); }
};

// Drawing with y counted from the top.
struct Canvas {
    Picture& I;
    // Pixels outside the picture are dropped, so callers may draw over the edge. Only the low bits
    // of v that fit the depth are used: 1, 4, 8 or 24.
    void Set(int32_t x, int32_t y, uint32_t v) {
        if (x < 0 || y < 0 || x >= I.Width || y >= I.Height) return;
        // Rows are stored bottom up: in a picture 200 high, y 0 is Row(199).
        uint8_t* row = I.Row(I.Height - 1 - y);
        switch (I.BitsPerPixel) {
        case 1: {
            // The leftmost pixel is the highest bit: x = 10 is bit 0x20 of byte 1.
            const uint8_t bit = uint8_t(0x80 >> (x & 7));
            row[x >> 3] = uint8_t((v & 1) ? row[x >> 3] | bit : row[x >> 3] & ~bit);
            break;
        }
        case 4:
            // An even x takes the high half of the byte and an odd x the low half; the neighbour's
            // half is kept.
            row[x >> 1] =
                (x & 1) ? uint8_t((row[x >> 1] & 0xF0) | (v & 0x0F)) : uint8_t((row[x >> 1] & 0x0F) | (v & 0x0F) << 4);
            break;
        case 8: row[x] = uint8_t(v); break;
        default: {
            uint8_t* p = row + 3 * size_t(x);
            p[0] = uint8_t(v);        // blue
            p[1] = uint8_t(v >> 8);   // green
            p[2] = uint8_t(v >> 16);  // red
            break;
        }
        }
    }
    // Corners are clamped to the picture first, so a huge rectangle costs no more than the
    // picture, and one that is inverted or wholly outside draws nothing.
    void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t v) {  // inclusive
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, I.Width - 1);
        y1 = std::min(y1, I.Height - 1);
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x) Set(x, y, v);
    }
};

// Text: glyphs of 5 x 7 dots, each dot d x d pixels, in words on lines.
void DrawText(Canvas& c, Random& random, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t d,
              uint32_t ink) {
    // 64 glyph shapes, drawn once.
    uint64_t glyphs[64];
    // Each call makes its own 64 shapes, taking 448 numbers from the generator before the first
    // word. Two text blocks on one page therefore use different glyphs.
    for (uint64_t& g : glyphs) {
        g = 0;
        for (int row = 0; row < 7; ++row) {
            uint32_t bits = random.Next() & 0x1F;
            if (row == 0 || row == 6) bits &= 0x0E;  // rounder tops and bottoms
            // An empty dot row gets its middle dot, so no glyph is blank or broken across.
            if (bits == 0) bits = 0x04;
            // Dot (row, col) is bit 5 * row + col, 35 bits in all, hence the 64-bit type.
            g |= uint64_t(bits) << (5 * row);
        }
    }
    // Five dots and a one-dot gap across; seven dots and a three-dot gap down.
    const int32_t cell = 6 * d;
    const int32_t line = 10 * d;
    int32_t lineNumber = 0;
    // A line is drawn only if all seven dot rows fit above `bottom`, which is inclusive.
    for (int32_t y = top; y + 7 * d - 1 <= bottom; y += line, ++lineNumber) {
        if (lineNumber % 9 == 8) continue;  // a blank line between paragraphs
        // The last line of a paragraph is shorter.
        const int32_t end = lineNumber % 9 == 7 ? left + (right - left) * (2 + random.Below(6)) / 8 : right;
        int32_t x = left + (lineNumber % 9 == 0 ? 3 * cell : 0);
        while (x + cell <= end) {
            const int32_t letters = 1 + random.Below(8);
            // The first word that does not fit ends the line, which leaves a ragged right edge.
            // Its length has already been drawn from the generator.
            if (x + letters * cell > end) break;
            for (int32_t k = 0; k < letters; ++k, x += cell) {
                const uint64_t g = glyphs[random.Below(64)];
                for (int row = 0; row < 7; ++row)
                    for (int col = 0; col < 5; ++col)
                        if ((g >> (5 * row + col)) & 1)
                            c.Fill(x + col * d, y + row * d, x + col * d + d - 1, y + row * d + d - 1, ink);
            }
            x += cell;  // the space between words
        }
    }
}

void DrawTextPicture(Canvas& c, Random& random) {
    const Picture& i = c.I;
    const int32_t d = std::max(1, i.Width / 1000);
    const int32_t margin = std::max(4, i.Width / 20);
    DrawText(c, random, margin, margin, i.Width - 1 - margin, i.Height - 1 - margin, d, 1);
}

// Every measure derives from the size, with minimums for small pictures. At 640 x 480: margin 40,
// title down to 80, rule at 88, columns from 104, figure 229 to 323, right-hand block down to 179,
// box 360 to 439.
void DrawPagePicture(Canvas& c, Random& random) {
    const int32_t w = c.I.Width;
    const int32_t h = c.I.Height;
    const int32_t d = std::max(1, w / 1000);
    const int32_t margin = std::max(4, w / 16);
    const int32_t gutter = std::max(4, w / 25);
    // Title block: solid black with a white text line inside.
    const int32_t titleBottom = margin + std::max(8, h / 12);
    c.Fill(margin, margin, w - 1 - margin, titleBottom, 1);
    // Ink 0 shows only because the solid block is already there.
    DrawText(c, random, margin + 4 * d, margin + std::max(2, h / 40), w / 2, titleBottom - 2 * d, d, 0);
    // A rule under the title, then two columns of text.
    const int32_t ruleTop = titleBottom + std::max(3, h / 60);
    c.Fill(margin, ruleTop, w - 1 - margin, ruleTop + std::max(1, d), 1);
    const int32_t columnTop = ruleTop + std::max(6, h / 30);
    const int32_t middle = w / 2;
    const int32_t figureTop = columnTop + (h - columnTop) / 3;
    const int32_t figureBottom = figureTop + (h - columnTop) / 4;
    // Left column: text, a halftone figure with a frame, more text.
    DrawText(c, random, margin, columnTop, middle - gutter / 2, figureTop - 2 * d, d, 1);
    // The upper two thirds are a one-pixel checkerboard, the rest solid. At height 480 the solid
    // part starts 63 rows down, since 63 * 3 = 189 exceeds 94 * 2 = 188.
    for (int32_t y = figureTop; y <= figureBottom; ++y)
        for (int32_t x = margin; x < middle - gutter / 2; ++x)
            if (((x + y) & 1) == 0 || (y - figureTop) * 3 > (figureBottom - figureTop) * 2) c.Set(x, y, 1);
    DrawText(c, random, margin, figureBottom + 4 * d, middle - gutter / 2, h - 1 - margin, d, 1);
    // Right column: text, a solid block, blank space, a framed box.
    const int32_t blockBottom = columnTop + (h - columnTop) / 5;
    c.Fill(middle + gutter / 2, columnTop, w - 1 - margin, blockBottom, 1);
    DrawText(c, random, middle + gutter / 2, blockBottom + 6 * d, w - 1 - margin, (h * 2) / 3, d, 1);
    const int32_t boxTop = (h * 3) / 4;
    const int32_t boxBottom = h - 1 - margin;
    // Fill includes both ends, so each side of the box is t + 1 pixels thick.
    const int32_t t = std::max(1, d);
    c.Fill(middle + gutter / 2, boxTop, w - 1 - margin, boxTop + t, 1);
    c.Fill(middle + gutter / 2, boxBottom - t, w - 1 - margin, boxBottom, 1);
    c.Fill(middle + gutter / 2, boxTop, middle + gutter / 2 + t, boxBottom, 1);
    c.Fill(w - 1 - margin - t, boxTop, w - 1 - margin, boxBottom, 1);
}

// A hairline that inverts one column every 1000 pixels, so that no run of
// identical bytes (nor a repeated pattern) is longer than 125 bytes.
void DrawHairlines(Canvas& c) {
    // At width 2400 the columns are 500 and 1500, in bytes 62 and 187, with 124 untouched bytes
    // between them. A width of 500 or less gets no hairline.
    for (int32_t x = 500; x < c.I.Width; x += 1000) {
        for (int32_t y = 0; y < c.I.Height; ++y) {
            uint8_t* row = c.I.Row(y);
            // Flips the bit in place, so the line shows on both black and white; this works on
            // 1-bit rows only.
            row[x >> 3] ^= uint8_t(0x80 >> (x & 7));
        }
    }
}

void DrawBands(Canvas& c) {
    const int32_t w = c.I.Width;
    const int32_t h = c.I.Height;
    // Heights not divisible by ten leave a shorter extra band, and heights 11 to 19 give bands one
    // row high, with b up to 18; hence the % 16 below.
    const int32_t band = std::max(1, h / 10);
    for (int32_t y = 0; y < h; ++y) {
        const int32_t b = y / band;
        for (int32_t x = 0; x < w; ++x) {
            // Every row of a band is the same: a background colour with
            // dashes whose spacing changes from band to band.
            const bool dash = (x / (2 + b % 5)) % 3 == 0;
            // The two colours never coincide: 15 - b = 3b modulo 16 would need 4b = 15, which has
            // no solution. Band 1 has dashes of index 14 on index 3.
            c.Set(x, y, uint32_t(dash ? 15 - b % 16 : (b * 3) % 16));
        }
    }
}

// Tiles of all 16 indices, a diagonal stripe field and a frame.
void DrawTiles(Canvas& c) {
    const int32_t w = c.I.Width;
    const int32_t h = c.I.Height;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The upper half is two rows of eight tiles, indices 0 to 7 above 8 to 15; the lower
            // half has diagonal stripes three pixels wide.
            uint32_t v;
            if (y < h / 2)
                v = uint32_t((x * 8 / std::max(1, w)) + 8 * (y * 4 / std::max(1, h)));
            else
                v = uint32_t(((x + y) / 3) % 16);
            c.Set(x, y, v);
        }
    // Drawn last, because the loop above sets every pixel.
    c.Fill(0, 0, w - 1, 0, 1);
    c.Fill(0, h - 1, w - 1, h - 1, 1);
}

void DrawGrey16(Canvas& c) {
    const int32_t w = c.I.Width;
    const int32_t h = c.I.Height;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // At width 128 each grey level is 8 pixels wide; inside the central disc of radius h /
            // 4 the wedge runs backwards.
            uint32_t v = uint32_t(x * 16 / std::max(1, w));
            // Squares of sides up to 65535 need 64 bits.
            const int64_t dx = x - w / 2, dy = y - h / 2;
            if (dx * dx + dy * dy < int64_t(h / 4) * (h / 4)) v = 15 - v;
            c.Set(x, y, v);
        }
}

void DrawGrey(Canvas& c) {
    const int32_t w = c.I.Width;
    const int32_t h = c.I.Height;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int64_t dx = x - w / 3, dy = y - h / 2;
            // Dividing the squared distance makes rings that get thinner outwards. At width 128, r
            // / 8 steps at every 128 of squared distance, so the edges lie near radius 11.3, 16
            // and 19.6.
            const int64_t r = (dx * dx + dy * dy) / std::max(1, w / 8);
            uint32_t v = uint32_t((x * 255) / std::max(1, w - 1));
            if ((r / 8) % 2 == 1) v = 255 - v;
            c.Set(x, y, v);
        }
}

void DrawRgb(Canvas& c) {
    const int32_t w = c.I.Width;
    const int32_t h = c.I.Height;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t red = uint32_t(x * 255 / std::max(1, w - 1));
            const uint32_t green = uint32_t(y * 255 / std::max(1, h - 1));
            // Wraps every 64 pixels, giving a fine pattern over the two smooth gradients.
            const uint32_t blue = uint32_t(((x ^ y) * 4) & 0xFF);
            c.Set(x, y, red << 16 | green << 8 | blue);
        }
    // Solid blocks: runs of identical pixels and identical rows.
    c.Fill(w / 8, h / 8, w / 3, h / 3, 0xFF8000);
    c.Fill(w / 2, h / 2, w - 1 - w / 8, h - 1 - h / 8, 0x2040C0);
}

}  // namespace

std::span<const PictureKind> PictureKinds() { return Kinds; }

// The match is exact and case-sensitive; an unknown name gives null. The pointer is into the
// static table and stays valid.
const PictureKind* FindPictureKind(const std::string& name) {
    for (const PictureKind& k : Kinds)
        if (name == k.Name) return &k;
    return nullptr;
}

namespace {}  // namespace

void DrawPicture(const PictureKind& kind, int32_t width, int32_t height, Picture& picture) {
    Picture& image = picture;
    // Whatever the picture held before is discarded.
    image = Picture{};
    // Each side falls back on its own: width 500 with height 0 keeps the default height. Negative
    // values count as 0.
    image.Width = width > 0 ? width : kind.DefaultWidth;
    image.Height = height > 0 ? height : kind.DefaultHeight;
    image.BitsPerPixel = kind.Bits;
    const std::string name = kind.Name;
    if (kind.Bits == 1)
        image.Palette = imageio::WhiteBlackPalette();
    else if (name == "standard")
        image.Palette = ColoursOf(StandardColours);
    else if (name == "grey16")
        image.Palette = ColoursOf(GreyRamp16);
    else if (kind.Bits == 4)
        image.Palette = ColoursOf(EightWordColours);
    else if (kind.Bits == 8)
        image.Palette = imageio::GreyRampPalette();
    // Size and depth must be set before this, and it must come before any drawing. The text and
    // page drawings set little beyond ink, so their background is what this leaves in the rows.
    image.Allocate();
    picture.XResolution = DefaultResolution;
    picture.YResolution = DefaultResolution;
    picture.SourceForm = "drawn";

    Canvas canvas{image};
    Random random(kind.Name);
    if (name == "text")
        DrawTextPicture(canvas, random);
    else if (name == "page")
        DrawPagePicture(canvas, random);
    else if (name == "ruled") {
        // Seeded with "page" rather than "ruled", so the drawing under the hairlines is the one
        // the page kind gives at the same size.
        Random pageRandom("page");
        DrawPagePicture(canvas, pageRandom);
        DrawHairlines(canvas);
    } else if (name == "bands")
        DrawBands(canvas);
    else if (name == "grey16")
        DrawGrey16(canvas);
    else if (kind.Bits == 4)
        DrawTiles(canvas);
    else if (kind.Bits == 8)
        DrawGrey(canvas);
    else
        DrawRgb(canvas);
}

}  // namespace quarl::tool
