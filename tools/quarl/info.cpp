// quarl info: what the filter reports for IMG files, with the header words.
#include <array>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "filter/abi/error_codes.h"
#include "format/img_header.h"
#include "format/palettes.h"
#include "tools/quarl/commands.h"
#include "tools/quarl/img_io.h"
#include "tools/quarl/input_file.h"
#include "tools/quarl/run_control.h"

namespace quarl::tool {

namespace {

const char* const InfoHelp = R"(Usage:
  quarl info [--json] FILE.img...

Shows, for each IMG file, what the filter's open reports (width, height,
bits per pixel, palette, compression type) together with the header words
it stores (planes, header length, colour mode, pixel size in micrometres
with its dots per inch) and the file size. --json
prints one JSON array with an object per file; a file that cannot be
opened gets an "error" object instead.

Options:
  --json           machine-readable output
  --filter PATH    load this filter (default: $QUARL_FILTER, else QUARL.flt
                   beside quarl or in ../lib/quarl/)
)";

template <size_t N>
bool Equals(std::span<const PaletteEntry> palette, const std::array<PaletteEntry, N>& table) {
    if (palette.size() != N) return false;
    for (size_t i = 0; i < N; ++i)
        if (!(palette[i] == table[i])) return false;
    return true;
}

bool IsGreyRamp256(std::span<const PaletteEntry> palette) {
    if (palette.size() != 256) return false;
    for (size_t i = 0; i < 256; ++i)
        if (!(palette[i] == GreyRamp256Entry(int(i)))) return false;
    return true;
}

// The name of the default palette the palette equals, or "".
std::string DefaultPaletteName(std::span<const PaletteEntry> palette) {
    if (Equals(palette, Monochrome)) return "Monochrome";
    if (Equals(palette, EightWordColours)) return "EightWordColours";
    if (Equals(palette, StandardColours)) return "StandardColours";
    if (Equals(palette, GreyRamp16)) return "GreyRamp16";
    if (IsGreyRamp256(palette)) return "GreyRamp256";
    return "";
}

std::string ColourText(const PaletteEntry& e) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", e.Red, e.Green, e.Blue);
    return text;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

bool HasColourMode(const ImgDescription& d) {
    return d.StoredWords >= 9 && d.Words[WordHeaderLength] == LongHeaderWords;
}

// How the import reads ColourMode for this file.
std::string ColourModeMeaning(const ImgDescription& d) {
    const int mode = d.Words[WordColourMode];
    if (d.BitsPerPixel == 24 && d.Words[WordPlanes] == 1) return "true colour, one plane of 3-byte pixels";
    if (d.BitsPerPixel == 4) return mode == ColourModeGrey ? "16-level grey ramp" : "standard colours";
    return "no effect at " + std::to_string(d.BitsPerPixel) + " bits per pixel";
}

std::string PaletteName(const ImgDescription& d) {
    const std::string name = DefaultPaletteName(d.Palette);
    return name.empty() ? "own" : name;
}

// Words 5 and 6: "352 x 352 micrometres (72.16 x 72.16 dpi)".
std::string PixelSizeText(const ImgDescription& d) {
    const unsigned w = d.Words[WordPixelWidth], h = d.Words[WordPixelHeight];
    char text[96];
    if (w == 0 || h == 0) std::snprintf(text, sizeof text, "%u x %u micrometres (not given)", w, h);
    else std::snprintf(text, sizeof text, "%u x %u micrometres (%.4g x %.4g dpi)", w, h, 25400.0 / w, 25400.0 / h);
    return text;
}

double DotsPerInch(unsigned micrometres) { return micrometres == 0 ? 0.0 : 25400.0 / micrometres; }

void PrintText(const std::string& file, const ImgDescription& d) {
    std::printf("%s\n", file.c_str());
    std::printf("  width            %d\n", d.Width);
    std::printf("  height           %d\n", d.Height);
    std::printf("  bits per pixel   %d\n", d.BitsPerPixel);
    std::printf("  planes           %u\n", unsigned(d.Words[WordPlanes]));
    std::printf("  header length    %u words\n", unsigned(d.Words[WordHeaderLength]));
    if (HasColourMode(d))
        std::printf("  colour mode      %u (%s)\n", unsigned(d.Words[WordColourMode]), ColourModeMeaning(d).c_str());
    else
        std::printf("  colour mode      none (eight-word header)\n");
    if (d.Palette.empty()) {
        std::printf("  palette          none (true colour)\n");
    } else if (d.Palette.size() > 16) {
        std::printf("  palette          %zu entries, %s (%s to %s)\n", d.Palette.size(), PaletteName(d).c_str(),
                    ColourText(d.Palette.front()).c_str(), ColourText(d.Palette.back()).c_str());
    } else {
        std::printf("  palette          %zu entries, %s:", d.Palette.size(), PaletteName(d).c_str());
        for (const PaletteEntry& e : d.Palette) std::printf(" %s", ColourText(e).c_str());
        std::printf("\n");
    }
    std::printf("  pixel size       %s\n", PixelSizeText(d).c_str());
    std::printf("  compression      \"%s\"\n", d.Compression.c_str());
    std::printf("  file size        %lld bytes\n", static_cast<long long>(d.FileSize));
}

std::string Json(const std::string& file, const ImgDescription& d) {
    std::string s = "  {\"file\": " + JsonString(file);
    s += ", \"width\": " + std::to_string(d.Width);
    s += ", \"height\": " + std::to_string(d.Height);
    s += ", \"bits_per_pixel\": " + std::to_string(d.BitsPerPixel);
    s += ", \"planes\": " + std::to_string(d.Words[WordPlanes]);
    s += ", \"header_length\": " + std::to_string(d.Words[WordHeaderLength]);
    s += ", \"colour_mode\": " + (HasColourMode(d) ? std::to_string(d.Words[WordColourMode]) : std::string("null"));
    s += ", \"palette\": ";
    if (d.Palette.empty()) {
        s += "null";
    } else {
        const std::string name = DefaultPaletteName(d.Palette);
        s += "{\"name\": " + (name.empty() ? std::string("null") : JsonString(name)) + ", \"entries\": [";
        for (size_t i = 0; i < d.Palette.size(); ++i) s += (i ? ", " : "") + JsonString(ColourText(d.Palette[i]));
        s += "]}";
    }
    char size[160];
    std::snprintf(size, sizeof size,
                  ", \"pixel_width_um\": %u, \"pixel_height_um\": %u, \"dpi_x\": %.6g, \"dpi_y\": %.6g",
                  unsigned(d.Words[WordPixelWidth]), unsigned(d.Words[WordPixelHeight]),
                  DotsPerInch(d.Words[WordPixelWidth]), DotsPerInch(d.Words[WordPixelHeight]));
    s += size;
    s += ", \"compression\": " + JsonString(d.Compression);
    s += ", \"file_size\": " + std::to_string(d.FileSize) + "}";
    return s;
}

std::string JsonError(const std::string& file, const Failure& failure) {
    std::string s = "  {\"file\": " + JsonString(file) + ", \"error\": {\"message\": " +
                    JsonString(failure.Message);
    if (failure.Code != 0) {
        s += ", \"code\": " + std::to_string(failure.Code) + ", \"name\": " +
             JsonString(ErrName(failure.Code)) + ", \"description\": " +
             JsonString(ErrDescription(failure.Code));
    }
    return s + "}}";
}

}  // namespace

void PrintInfoHelp(std::FILE* out) { std::fputs(InfoHelp, out); }

int RunInfo(Context& context, const std::vector<std::string>& args) {
    bool json = false;
    const Option own[] = {
        {"json", 0, nullptr, [&json](const std::string&, std::string&) { return json = true; }},
    };
    std::vector<std::string> files;
    if (const int status = ParseCommand(context, "info", args, own, files); status >= 0) return status;
    if (files.empty()) return UsageError("info", "no files given");
    const FilterLibrary* filter = context.Filter();
    if (filter == nullptr) return ExitFailed;
    int status = ExitOk;
    std::vector<std::string> objects;
    for (size_t i = 0; i < files.size(); ++i) {
        ImgDescription description;
        Failure failure;
        InputFile in;
        const bool ok = in.Open(files[i], FileKind::Img, failure) && DescribeImg(*filter, in.Path(), description, failure);
        if (!ok && failure.Cancelled) return CancelledExit();
        if (!ok) {
            status = ExitFailed;
            ReportFailure(InputName(files[i]), failure);
        }
        if (json) {
            objects.push_back(ok ? Json(files[i], description) : JsonError(files[i], failure));
        } else if (ok) {
            if (i > 0) std::printf("\n");
            PrintText(files[i], description);
        }
    }
    if (json) {
        std::printf("[\n");
        for (size_t i = 0; i < objects.size(); ++i) std::printf("%s%s\n", objects[i].c_str(), i + 1 < objects.size() ? "," : "");
        std::printf("]\n");
    }
    return status;
}

}  // namespace quarl::tool
