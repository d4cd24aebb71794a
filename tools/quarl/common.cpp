#include "tools/quarl/common.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "filter/abi/error_codes.h"
#include "format/palettes.h"

namespace quarl::tool {

bool Fail(Failure& failure, std::string message, int32_t filterCode) {
    failure.Message = std::move(message);
    failure.FilterCode = filterCode;
    failure.Cancelled = filterCode == ErrAborted;
    return false;
}

std::string DescribeFailure(const std::string& file, const Failure& failure) {
    std::string line = file + ": " + failure.Message;
    if (failure.FilterCode != 0) {
        char code[160];
        std::snprintf(code, sizeof code, ": %s (%s %d)", ErrDescription(failure.FilterCode),
                      ErrName(failure.FilterCode), int(failure.FilterCode));
        line.append(code);
    }
    return line;
}

namespace {
std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

FileKind KindOfName(const std::string& name) {
    const std::string n = Lower(name);
    if (n == "img") return FileKind::Img;
    if (n == "png") return FileKind::Png;
    if (n == "pnm") return FileKind::Pnm;
    if (n == "pbm") return FileKind::Pbm;
    if (n == "pgm") return FileKind::Pgm;
    if (n == "ppm") return FileKind::Ppm;
    return FileKind::Unknown;
}

FileKind KindOfPath(const std::string& path) {
    const std::string base = BaseName(path);
    const auto dot = base.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return FileKind::Unknown;
    return KindOfName(base.substr(dot + 1));
}

const char* ExtensionOf(FileKind kind) {
    switch (kind) {
    case FileKind::Img: return ".img";
    case FileKind::Png: return ".png";
    case FileKind::Pnm: return ".pnm";
    case FileKind::Pbm: return ".pbm";
    case FileKind::Pgm: return ".pgm";
    case FileKind::Ppm: return ".ppm";
    case FileKind::Unknown: break;
    }
    return "";
}

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string StemOf(const std::string& path) {
    const std::string base = BaseName(path);
    const auto dot = base.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

bool SameColour(const PaletteEntry& a, const PaletteEntry& b) {
    return a.Blue == b.Blue && a.Green == b.Green && a.Red == b.Red;
}

bool IsGrey(const PaletteEntry& e) { return e.Blue == e.Green && e.Green == e.Red; }

bool IsBlackWhitePalette(std::span<const PaletteEntry> palette) {
    if (palette.size() == 1) return SameColour(palette[0], White) || SameColour(palette[0], Black);
    if (palette.size() != 2) return false;
    return (SameColour(palette[0], White) && SameColour(palette[1], Black)) ||
           (SameColour(palette[0], Black) && SameColour(palette[1], White));
}

bool IsGreyRampPalette(std::span<const PaletteEntry> palette) {
    if (palette.empty() || palette.size() > 256) return false;
    for (size_t i = 0; i < palette.size(); ++i)
        if (!SameColour(palette[i], GreyRamp256Entry(int(i)))) return false;
    return true;
}

std::vector<PaletteEntry> GreyRampPalette() {
    std::vector<PaletteEntry> p(256);
    for (int i = 0; i < 256; ++i) p[size_t(i)] = GreyRamp256Entry(i);
    return p;
}

std::vector<PaletteEntry> BlackWhitePalette() { return {Black, White}; }
std::vector<PaletteEntry> WhiteBlackPalette() { return {Monochrome.begin(), Monochrome.end()}; }

namespace {
template <size_t N>
bool Equals(std::span<const PaletteEntry> palette, const std::array<PaletteEntry, N>& table) {
    if (palette.size() != N) return false;
    for (size_t i = 0; i < N; ++i)
        if (!SameColour(palette[i], table[i])) return false;
    return true;
}
}  // namespace

std::string DefaultPaletteName(std::span<const PaletteEntry> palette) {
    if (Equals(palette, Monochrome)) return "Monochrome";
    if (Equals(palette, EightWordColours)) return "EightWordColours";
    if (Equals(palette, StandardColours)) return "StandardColours";
    if (Equals(palette, GreyRamp16)) return "GreyRamp16";
    if (palette.size() == 256 && IsGreyRampPalette(palette)) return "GreyRamp256";
    return "";
}

std::string ColourText(const PaletteEntry& e) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", e.Red, e.Green, e.Blue);
    return text;
}

namespace {
inline uint32_t IndexAt(const uint8_t* row, int32_t x, int32_t bits) {
    switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4: return (x & 1) ? row[x >> 1] & 0x0Fu : row[x >> 1] >> 4;
    default: return row[x];
    }
}
inline void PutIndex(uint8_t* row, int32_t x, int32_t bits, uint32_t v) {
    switch (bits) {
    case 1: row[x >> 3] |= uint8_t((v & 1u) << (7 - (x & 7))); break;
    case 4: row[x >> 1] |= (x & 1) ? uint8_t(v & 0x0F) : uint8_t(v << 4); break;
    default: row[x] = uint8_t(v); break;
    }
}
}  // namespace

void RepackRow(const uint8_t* from, int32_t fromBits, uint8_t* to, int32_t toBits, int32_t width) {
    const size_t bytes = (size_t(width) * size_t(toBits) + 7) / 8;
    if (fromBits == toBits) {
        std::memcpy(to, from, bytes);
        return;
    }
    std::memset(to, 0, bytes);
    for (int32_t x = 0; x < width; ++x) PutIndex(to, x, toBits, IndexAt(from, x, fromBits));
}

Image RepackIndexed(const Image& image, int32_t bits) {
    Image out;
    out.Width = image.Width;
    out.Height = image.Height;
    out.BitsPerPixel = bits;
    out.Palette = image.Palette;
    if (bits == image.BitsPerPixel) {
        out.Pixels = image.Pixels;
        return out;
    }
    out.Allocate();
    for (int32_t y = 0; y < image.Height; ++y) RepackRow(image.Row(y), image.BitsPerPixel, out.Row(y), bits, image.Width);
    return out;
}

uint32_t LargestIndexInRow(const uint8_t* row, int32_t width, int32_t bits) {
    const int32_t fullBytes = width * bits / 8;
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
        largest = any != 0;
    }
    uint32_t result = largest;
    for (int32_t k = 0; k < restPixels; ++k)
        result = std::max(result, IndexAt(row, fullBytes * 8 / bits + k, bits));
    return result;
}

int32_t LargestIndex(const Image& image) {
    if (image.Width <= 0 || image.Height <= 0) return -1;
    const uint32_t most = (1u << image.BitsPerPixel) - 1;
    uint32_t largest = 0;
    for (int32_t y = 0; y < image.Height && largest < most; ++y)
        largest = std::max(largest, LargestIndexInRow(image.Row(y), image.Width, image.BitsPerPixel));
    return int32_t(largest);
}

void TrueColourRow(const uint8_t* from, int32_t bits, const PaletteEntry* table, uint8_t* to, int32_t width) {
    for (int32_t x = 0; x < width; ++x, to += 3) {
        const PaletteEntry& e = table[IndexAt(from, x, bits)];
        to[0] = e.Blue;
        to[1] = e.Green;
        to[2] = e.Red;
    }
}

Image ToTrueColour(const Image& image) {
    if (image.BitsPerPixel == 24) return image;
    Image out;
    out.Width = image.Width;
    out.Height = image.Height;
    out.BitsPerPixel = 24;
    out.Allocate();
    PaletteEntry table[256] = {};
    for (size_t i = 0; i < image.Palette.size() && i < 256; ++i) table[i] = image.Palette[i];
    for (int32_t y = 0; y < image.Height; ++y)
        TrueColourRow(image.Row(y), image.BitsPerPixel, table, out.Row(y), image.Width);
    return out;
}

int64_t FileSizeOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return int64_t(st.st_size);
}

}  // namespace quarl::tool
