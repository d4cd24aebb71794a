/*
 * Builds the benchmarks' IMG files in memory and sets up the import paths timed on them.
 * MakeImgFile first lets MakeImage draw pixel data with TextPage or Drawing into a PlanarImage,
 * then EncodeImg writes the header and turns the lines into records through PlaneRow or PixelLine.
 * The random generators have fixed seeds, so the same kind and height give the same file on each
 * run. SetPath works apart from this and touches only the SourceRect and Flags of a record.
 */
#include "bench/bench_images.h"

#include <cmath>
#include <cstring>
#include <random>

#include "tests/support/img_builder.h"

namespace quarl::bench {

namespace {

// ---------------------------------------------------------------- the IMG files

// One plane row, greedy as this system's writers go: 00 and FF open solid
// runs, a byte equal to the next opens a pattern run, anything else a bit
// string up to the first byte that equals its successor (lone 00 and FF
// bytes stay inside); no record crosses the row.
void PlaneRow(quarl::test::RecordWriter& w, const uint8_t* row, int32_t n) {
    int32_t i = 0;
    while (i < n) {
        const uint8_t b = row[i];
        int32_t run = 1;
        while (i + run < n && row[i + run] == b) ++run;
        if (b == 0x00 || b == 0xFF) {
            // A solid run record counts in seven bits, so longer runs are split: 300 bytes of FF
            // become records of 127, 127 and 46.
            for (int32_t left = run; left > 0;) {
                const int32_t take = left > 127 ? 127 : left;
                w.Solid(b == 0xFF, take);
                left -= take;
            }
            i += run;
        } else if (run >= 2) {
            // A pattern run counts in one byte, so 300 equal bytes become 255 and 45. The one-byte
            // pattern has to agree with the patternLength of 1 in the header.
            for (int32_t left = run; left > 0;) {
                const int32_t take = left > 255 ? 255 : left;
                w.Pattern({row + i, 1}, take);
                left -= take;
            }
            i += run;
        } else {
            // Byte i differs from its successor or ends the row, so the string takes it at once
            // and i moves on. For 12 34 34 the scan stops at j = 1: a string of one byte, then a
            // pattern run of the two 34s.
            int32_t j = i + 1;
            while (j < n && j - i < 255 && !(j + 1 < n && row[j + 1] == row[j])) ++j;
            w.Bits({row + i, size_t(j - i)});
            i = j;
        }
    }
}

// One scan line of 3-byte pixels: black and white runs, pixel pattern runs,
// pixel bit strings; counts in pixels (the writer's unit is 3).
void PixelLine(quarl::test::RecordWriter& w, const uint8_t* line, int32_t width) {
    auto same = [&](int32_t a, int32_t b) { return std::memcmp(line + 3 * a, line + 3 * b, 3) == 0; };
    // A solid pixel has three equal bytes of 00 or FF, so its first byte is enough to pick the
    // colour below. A grey such as 80 80 80 goes to a pattern run or a bit string.
    auto solid = [&](int32_t a) {
        const uint8_t* p = line + 3 * a;
        return (p[0] == p[1] && p[1] == p[2]) && (p[0] == 0 || p[0] == 0xFF);
    };
    int32_t i = 0;
    while (i < width) {
        int32_t run = 1;
        while (i + run < width && same(i, i + run)) ++run;
        if (solid(i)) {
            for (int32_t left = run; left > 0;) {
                const int32_t take = left > 127 ? 127 : left;
                w.Solid(line[3 * i] != 0, take);
                left -= take;
            }
            i += run;
        } else if (run >= 2) {
            for (int32_t left = run; left > 0;) {
                const int32_t take = left > 255 ? 255 : left;
                w.Pattern({line + 3 * i, 3}, take);
                left -= take;
            }
            i += run;
        } else {
            // Stops in front of a pixel that equals the next one, so that the run gets its own
            // record. The limit of 255 counts pixels, up to 765 bytes.
            int32_t j = i;
            while (j < width && j - i < 255 && !(j + 1 < width && same(j, j + 1))) ++j;
            if (j == i) j = i + 1;
            w.Bits({line + 3 * i, 3 * size_t(j - i)});
            i = j;
        }
    }
}

// An image as the file stores it: scan lines of N plane rows (or 3-byte
// pixels), top line first.
struct PlanarImage {
    int32_t width = 0, height = 0;
    uint16_t planes = 1, patternLength = 1, headerWords = 8, colourMode = 0;
    bool trueColour = false;
    std::vector<uint8_t> lines;  // height x lineBytes
    // Width, planes and trueColour must be set before lines is sized with this. At 4000 pixels, 4
    // planes take 500 x 4 = 2000 bytes and true colour takes 12000.
    int32_t LineBytes() const { return trueColour ? 3 * width : (width + 7) / 8 * planes; }
};

// The IMG file: identical consecutive lines fold into replication records.
std::vector<uint8_t> EncodeImg(const PlanarImage& image) {
    // The GEM IMG header words in order: version, header length in words, planes, pattern length,
    // pixel width and height in microns, image width and height. Width and height must fit 16
    // bits.
    std::vector<uint16_t> words = {1,  image.headerWords,     image.planes,          image.patternLength, 85,
                                   85, uint16_t(image.width), uint16_t(image.height)};
    if (image.headerWords == 9) words.push_back(image.colourMode);
    quarl::test::RecordWriter w;
    w.KeepModel = false;
    w.Unit = image.trueColour ? 3 : 1;
    w.PatternLength = image.patternLength;
    w.Out = quarl::test::ImgFile(words, {});
    const size_t lineBytes = size_t(image.LineBytes());
    const int32_t b = (image.width + 7) / 8;
    for (int32_t y = 0; y < image.height;) {
        const uint8_t* line = image.lines.data() + size_t(y) * lineBytes;
        int32_t same = 1;
        // A replication record counts in one byte, so 600 equal lines become groups of 255, 255
        // and 90. The comparison spans all planes of a line, and only the first line of a group is
        // encoded.
        while (y + same < image.height && same < 255 &&
               std::memcmp(line, line + size_t(same) * lineBytes, lineBytes) == 0)
            ++same;
        if (same > 1) w.Replication(same);
        if (image.trueColour) {
            PixelLine(w, line, image.width);
        } else {
            for (int32_t p = 0; p < image.planes; ++p) PlaneRow(w, line + size_t(p) * size_t(b), b);
        }
        y += same;
    }
    // Out is a member of a local object, so without std::move the return would copy the whole
    // file.
    return std::move(w.Out);
}

// ---------------------------------------------------------------- generated content

// A page of text at about 300 dots per inch: 40 glyphs 24 x 34 pixels
// drawn with strokes 3 pixels wide (bars, bowls, diagonals), in words of 1
// to 10 letters, lines 60 pixels apart, paragraphs of 6 to 14 lines with a
// short last line and a blank line after them.
std::vector<uint8_t> TextPage(int32_t width, int32_t height) {
    const int32_t gw = 24, gh = 34;
    std::mt19937 random(42);
    std::vector<std::vector<uint8_t>> glyphs(40, std::vector<uint8_t>(size_t(gw * gh)));
    for (auto& g : glyphs) {
        // Sets a 3 x 3 block with (x, y) as its top left corner. The clipping matters: a column
        // past gw would land in the next glyph row.
        auto dot = [&](int x, int y) {
            for (int dy = 0; dy < 3; ++dy)
                for (int dx = 0; dx < 3; ++dx)
                    if (x + dx >= 0 && x + dx < gw && y + dy >= 0 && y + dy < gh) g[size_t((y + dy) * gw + x + dx)] = 1;
        };
        const int top = random() % 3 == 0 ? 0 : 10;  // ascender or x-height
        const int strokes = 1 + int(random() % 3);
        for (int s = 0; s < strokes; ++s) {
            switch (random() % 4) {
            case 0: {  // vertical bar
                const int x = 2 + int(random() % 17);
                for (int y = top; y < gh - 3; ++y) dot(x, y);
                break;
            }
            case 1: {  // horizontal bar
                const int y = top + int(random() % uint32_t(gh - 3 - top));
                for (int x = 2; x < gw - 5; ++x) dot(x, y);
                break;
            }
            case 2: {  // bowl
                // An ellipse of 90 dots, 4 degrees apart. For top 10 its centre is (11, 20.5) with
                // half-axes 8 and 9.5.
                const double cx = 11, cy = (top + gh - 3) / 2.0, r = (gh - 3 - top) / 2.0 - 1;
                for (int a = 0; a < 90; ++a) {
                    const double t = a * 6.2831853 / 90;
                    dot(int(cx + 8 * std::cos(t)), int(cy + r * std::sin(t)));
                }
                break;
            }
            default: {  // diagonal
                // Scales the row offset to 16 columns, so the stroke runs from x = 2 to 17 for
                // either value of top.
                for (int y = top; y < gh - 3; ++y) dot(2 + (y - top) * 16 / (gh - 3 - top), y);
                break;
            }
            }
        }
    }
    const int32_t stride = (width + 7) / 8;
    std::vector<uint8_t> bits(size_t(stride) * size_t(height), 0);
    const int32_t margin = 320, pitch = 60, advance = gw + 4;
    int32_t linesLeft = 6 + int32_t(random() % 9);
    // A height of 674 or less leaves no room for a line between the margins and gives a blank
    // page.
    for (int32_t top = margin; top + gh < height - margin; top += pitch) {
        if (linesLeft-- == 0) {  // a blank line between paragraphs
            linesLeft = 6 + int32_t(random() % 9);
            continue;
        }
        // linesLeft is already counted down here, so 0 marks the last line of a paragraph, which
        // ends at a random column; the next pass finds 0 again and leaves the blank line. The
        // width must exceed 640, or the modulus would be 0.
        const int32_t end = linesLeft == 0 ? margin + int32_t(random() % uint32_t(width - 2 * margin)) : width - margin;
        int32_t x = margin;
        while (true) {
            const int letters = 1 + int(random() % 10);
            // The first word that does not fit ends the line. This also keeps the glyphs inside
            // the margin, so the bit writes below need no bounds check.
            if (x + letters * advance > end) break;
            for (int l = 0; l < letters; ++l, x += advance) {
                const auto& g = glyphs[random() % glyphs.size()];
                for (int32_t y = 0; y < gh; ++y)
                    for (int32_t gx = 0; gx < gw; ++gx)
                        if (g[size_t(y * gw + gx)]) {
                            const int32_t px = x + gx;
                            // The leftmost pixel is the highest bit: px 325 sets 0x80 >> 5 = 0x04
                            // in byte 40 of the row.
                            bits[size_t(top + y) * size_t(stride) + size_t(px / 8)] |= uint8_t(0x80 >> (px % 8));
                        }
            }
            x += 28;  // word gap
        }
    }
    return bits;
}

// Pixel values of a drawing: `levels` values, filled rectangles and discs
// over a ramp, and a dithered band.
std::vector<uint32_t> Drawing(int32_t width, int32_t height, uint32_t levels, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint32_t> v(size_t(width) * size_t(height));
    // The ramp repeats on each line and stays below levels: with 16 levels, x = 2000 of 4000 gives
    // 8. Later shapes overwrite it and each other.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            v[size_t(y) * size_t(width) + size_t(x)] = uint32_t(x) * levels / uint32_t(width);
    for (int shape = 0; shape < 60; ++shape) {
        const int32_t cx = int32_t(random() % uint32_t(width)), cy = int32_t(random() % uint32_t(height));
        const int32_t r = 50 + int32_t(random() % 400);
        const uint32_t value = random() % levels;
        const bool disc = random() % 2 == 0;
        for (int32_t y = std::max(0, cy - r); y < std::min(height, cy + r); ++y)
            for (int32_t x = std::max(0, cx - r); x < std::min(width, cx + r); ++x)
                if (!disc || int64_t(x - cx) * (x - cx) + int64_t(y - cy) * (y - cy) < int64_t(r) * r)
                    v[size_t(y) * size_t(width) + size_t(x)] = value;
    }
    // Drawn last, so that no shape covers the band: rows 2000 to 2399 at height 4000. Independent
    // random values leave little for runs and line replication.
    for (int32_t y = height / 2; y < height / 2 + height / 10; ++y)
        for (int32_t x = 0; x < width; ++x) v[size_t(y) * size_t(width) + size_t(x)] = random() % levels;
    return v;
}

// Plane p of value v carries bit N - 1 - p.
PlanarImage PlanesOf(const std::vector<uint32_t>& values, int32_t width, int32_t height, uint16_t planes) {
    PlanarImage image;
    image.width = width;
    image.height = height;
    image.planes = planes;
    const int32_t b = (width + 7) / 8;
    image.lines.assign(size_t(image.LineBytes()) * size_t(height), 0);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* line = image.lines.data() + size_t(y) * size_t(image.LineBytes());
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t v = values[size_t(y) * size_t(width) + size_t(x)];
            // Plane 0 takes the highest bit: value 5 in 4 planes is 0101 and sets planes 1 and 3.
            // Bits are only ever set, so the lines must start zeroed.
            for (int32_t p = 0; p < planes; ++p)
                if ((v >> (planes - 1 - p)) & 1) line[size_t(p * b + x / 8)] |= uint8_t(0x80 >> (x % 8));
        }
    }
    return image;
}

}  // namespace

const char* PathName(Path path) {
    switch (path) {
    case Path::Whole: return "whole";
    case Path::Clipped: return "clipped";
    case Path::Resampled: return "resampled";
    case Path::Reduced: return "reduced";
    }
    return "";
}

void SetPath(FLTCLIPDATA& record, Path path, int32_t height) {
    int32_t* rect = record.SourceRect;
    // Cleared first, so that a record used for a resampled path before does not keep its flag.
    record.Flags = 0;
    switch (path) {
    // Right and bottom are inclusive, so 0 to -1 is an empty rectangle; on this path it stands for
    // the whole picture.
    case Path::Whole: rect[0] = rect[1] = 0, rect[2] = rect[3] = -1; break;
    // Needs a height of at least 201 to leave one row between the two cuts.
    case Path::Clipped: rect[0] = 3, rect[1] = 100, rect[2] = Side - 7, rect[3] = height - 101; break;
    case Path::Resampled:
        record.Flags = FlagResample40;
        // The rectangle gives the size of the result, and the - 1 makes its edges inclusive: 4000
        // pixels become columns 0 to 2665. Reduced differs from this path in the rectangle alone.
        rect[0] = rect[1] = 0, rect[2] = Side * 2 / 3 - 1, rect[3] = height * 2 / 3 - 1;
        break;
    case Path::Reduced:
        record.Flags = FlagResample40;
        rect[0] = rect[1] = 0, rect[2] = Side / 4 - 1, rect[3] = height / 4 - 1;
        break;
    }
}

const char* KindName(Kind kind) {
    switch (kind) {
    case Kind::Text1: return "1 bit (text page)";
    case Kind::Planes4: return "4 planes";
    case Kind::Planes8: return "8 planes";
    case Kind::Planes24: return "24 planes";
    case Kind::TrueColour: return "true-colour layout";
    }
    return "";
}

namespace {

PlanarImage MakeImage(Kind kind, int32_t height) {
    const int32_t width = Side;
    switch (kind) {
    case Kind::Text1: {
        PlanarImage image;
        image.width = width;
        image.height = height;
        image.lines = TextPage(width, height);
        return image;
    }
    case Kind::Planes4: {
        PlanarImage image = PlanesOf(Drawing(width, height, 16, 4), width, height, 4);
        // headerWords and colourMode go together, since EncodeImg writes the mode only into a
        // nine-word header.
        image.headerWords = 9;
        image.colourMode = 2;
        return image;
    }
    case Kind::Planes8: {
        PlanarImage image = PlanesOf(Drawing(width, height, 256, 8), width, height, 8);
        image.headerWords = 9;
        image.colourMode = 1;
        return image;
    }
    case Kind::Planes24: {
        // Red, green and blue components of three drawings.
        const auto r = Drawing(width, height, 256, 1), g = Drawing(width, height, 256, 2),
                   b = Drawing(width, height, 256, 3);
        std::vector<uint32_t> v(r.size());
        // Red lies in bits 23 to 16, so PlanesOf puts it into planes 0 to 7, green into 8 to 15
        // and blue into 16 to 23.
        for (size_t i = 0; i < v.size(); ++i) v[i] = r[i] << 16 | g[i] << 8 | b[i];
        return PlanesOf(v, width, height, 24);
    }
    case Kind::TrueColour: {
        // The same seeds as for Planes24 give the same picture, so the two layouts can be compared
        // on equal content.
        const auto r = Drawing(width, height, 256, 1), g = Drawing(width, height, 256, 2),
                   b = Drawing(width, height, 256, 3);
        PlanarImage image;
        image.width = width;
        image.height = height;
        image.planes = 1;
        // Makes a pattern one pixel long, as PixelLine hands over patterns of 3 bytes.
        image.patternLength = 3;
        image.headerWords = 9;
        image.colourMode = 3;
        image.trueColour = true;
        image.lines.resize(size_t(width) * size_t(height) * 3);
        for (size_t i = 0; i < r.size(); ++i) {
            image.lines[3 * i] = uint8_t(b[i]);
            image.lines[3 * i + 1] = uint8_t(g[i]);
            image.lines[3 * i + 2] = uint8_t(r[i]);
        }
        return image;
    }
    }
    // A kind outside the enum gives a 0 x 0 image, which EncodeImg turns into a header without
    // records.
    return {};
}

}  // namespace

std::vector<uint8_t> MakeImgFile(Kind kind, int32_t height) { return EncodeImg(MakeImage(kind, height)); }

}  // namespace quarl::bench
