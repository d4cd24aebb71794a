// quarl info: what the filter reports for IMG files, with the header words;
// for every other picture, what the converter reads of it.
#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "abi/error_codes.h"
#include "format/img_header.h"
#include "format/palettes.h"
#include "tools/imageio/formats/formats.h"
#include "tools/imageio/netpbm.h"
#include "tools/imageio/png.h"
#include "tools/quarl/alpha_scan.h"
#include "tools/quarl/commands.h"
#include "tools/quarl/img_io.h"
#include "tools/quarl/input_file.h"
#include "tools/quarl/progress.h"
#include "tools/quarl/run_control.h"

namespace quarl::tool {

namespace {

// PrintInfoHelp passes this text to fputs, not printf, so a percent sign in it needs no doubling.
// The raw string keeps its line breaks and indentation exactly as typed here.
const char* const InfoHelp = R"(Usage:
  quarl info [--json] FILE...

Shows, for each IMG file, what the filter's open reports (width, height,
bits per pixel, palette, compression type) together with the header words
it stores (planes, header length, colour mode, pixel size in micrometres
with its dots per inch) and the file size. Any other picture (PNG,
netpbm, JPEG, GIF, BMP, TIFF, WebP, known by its content, as convert
knows it) is described as convert reads it: its format, size, colour type
or form as stored, the bits per pixel and palette it is read at, its
resolution and what reading changes (transparency composited where a
pixel is not opaque, 16-bit samples reduced, CMYK converted, an
orientation applied, only the first of several images read). Of a PNG or
netpbm file only the header is read, and the alpha a row at a time; the
other formats are read whole, as convert reads them. --json prints one
JSON array with an object per file, its "format" "IMG", "PNG", "netpbm",
"JPEG", "GIF", "BMP", "TIFF" or "WebP"; a file that cannot be opened gets
an "error" object instead.

Options:
  --json           machine-readable output
  --filter PATH    load this filter (default: $QUARL_FILTER, else QUARL.flt
                   beside quarl or in ../lib/quarl/)
)";

// N is deduced from the table, so one function serves the default palettes of different lengths.
// The match is by position: the same colours in another order do not count as equal.
template <size_t N>
bool Equals(std::span<const Colour> palette, const std::array<Colour, N>& table) {
    // This must come before the loop, which indexes the palette up to N without a further check.
    if (palette.size() != N) return false;
    for (size_t i = 0; i < N; ++i)
        if (!(palette[i] == table[i])) return false;
    return true;
}

// The 256-level ramp is computed entry by entry through GreyRamp256Entry instead of being held in
// a std::array, which is why Equals cannot test for it.
bool IsGreyRamp256(std::span<const Colour> palette) {
    if (palette.size() != 256) return false;
    for (size_t i = 0; i < 256; ++i)
        if (!(palette[i] == GreyRamp256Entry(int(i)))) return false;
    return true;
}

// The name of the default palette the palette equals, or "".
std::string DefaultPaletteName(std::span<const Colour> palette) {
    // The first match gives the name, so the order of these tests would matter only if two tables
    // held the same colours. An empty result means that no table matched; PaletteName turns it
    // into "own" and PaletteJson into null.
    if (Equals(palette, Monochrome)) return "Monochrome";
    if (Equals(palette, EightWordColours)) return "EightWordColours";
    if (Equals(palette, StandardColours)) return "StandardColours";
    if (Equals(palette, GreyRamp16)) return "GreyRamp16";
    if (IsGreyRamp256(palette)) return "GreyRamp256";
    return "";
}

// Red 255, green 128 and blue 0 give "#ff8000". The buffer fits this exactly, with one "#", six
// hex digits and the terminating zero, so it relies on components of at most 255.
std::string ColourText(const Colour& e) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", e.Red, e.Green, e.Blue);
    return text;
}

// Returns the text in double quotes, escaped for JSON. Bytes from 0x80 up pass through unchanged,
// so the output is valid UTF-8 only when the input is.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    // The loop variable has to be unsigned: where char is signed, a byte above 0x7f would be
    // negative, pass the test for control characters below and be escaped wrongly.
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

// Both conditions are needed. Absent words are held as 0, so the count of stored words is what
// tells a missing colour mode from a stored 0, and the header length must itself say that the
// header includes the word.
bool HasColourMode(const ImgDescription& d) {
    return d.StoredWords >= 9 && d.Words[WordHeaderLength] == LongHeaderWords;
}

// How the import reads ColourMode for this file.
std::string ColourModeMeaning(const ImgDescription& d) {
    // Meaningful only after HasColourMode has returned true; otherwise the word may be just the 0
    // of an absent field.
    const int mode = d.Words[WordColourMode];
    // The plane count matters here: a 24-bit picture with another number of planes falls through
    // to the "no effect" text.
    if (d.BitsPerPixel == 24 && d.Words[WordPlanes] == 1) return "true colour, one plane of 3-byte pixels";
    // At this depth a mode other than ColourModeGrey is described as standard colours, unknown
    // values included.
    if (d.BitsPerPixel == 4) return mode == ColourModeGrey ? "16-level grey ramp" : "standard colours";
    return "no effect at " + std::to_string(d.BitsPerPixel) + " bits per pixel";
}

// For the text output only. The JSON output calls DefaultPaletteName directly, so that an unnamed
// palette is null there and cannot be mistaken for one called "own".
std::string PaletteName(std::span<const Colour> palette) {
    const std::string name = DefaultPaletteName(palette);
    return name.empty() ? "own" : name;
}

// Each Colour is built by position, blue first, so this depends on the order in which Colour
// declares its members; reordering them would change the colours shown. An empty palette stays
// empty, which the printing functions show as true colour.
std::vector<Colour> EntriesOf(const std::vector<Colour>& palette) {
    std::vector<Colour> out;
    out.reserve(palette.size());
    for (const Colour& c : palette) out.push_back(Colour{c.Blue, c.Green, c.Red});
    return out;
}

// The palette line: "none (true colour)", its entries, or for more than 16
// its first and last.
void PrintPalette(std::span<const Colour> palette) {
    // The empty case goes first because the branch for long palettes reads front() and back(),
    // which need at least one entry.
    if (palette.empty()) {
        std::printf("  palette          none (true colour)\n");
    } else if (palette.size() > 16) {
        // A palette of 16 entries is still listed in full; from 17 on, just the two ends are
        // shown. PaletteJson has no such limit.
        std::printf("  palette          %zu entries, %s (%s to %s)\n", palette.size(), PaletteName(palette).c_str(),
                    ColourText(palette.front()).c_str(), ColourText(palette.back()).c_str());
    } else {
        std::printf("  palette          %zu entries, %s:", palette.size(), PaletteName(palette).c_str());
        for (const Colour& e : palette) std::printf(" %s", ColourText(e).c_str());
        std::printf("\n");
    }
}

// An empty palette gives null. Otherwise the object holds every entry, whatever their number: red
// and blue alone, matching no default table, give {"name": null, "entries": ["#ff0000",
// "#0000ff"]}.
std::string PaletteJson(std::span<const Colour> palette) {
    if (palette.empty()) return "null";
    const std::string name = DefaultPaletteName(palette);
    std::string s = "{\"name\": " + (name.empty() ? std::string("null") : JsonString(name)) + ", \"entries\": [";
    for (size_t i = 0; i < palette.size(); ++i) s += (i ? ", " : "") + JsonString(ColourText(palette[i]));
    return s + "]}";
}

// No notes give an empty array, not null, so a consumer can loop over the value without a test.
std::string NotesJson(const std::vector<std::string>& notes) {
    std::string s = "[";
    for (size_t i = 0; i < notes.size(); ++i) s += (i ? ", " : "") + JsonString(notes[i]);
    return s + "]";
}

// Words 5 and 6: "352 x 352 micrometres (72.16 x 72.16 dpi)".
std::string PixelSizeText(const ImgDescription& d) {
    // An inch has 25400 micrometres, hence the division. If either side is 0 no resolution is
    // given for the other side either, which also keeps the zero out of the division.
    const unsigned w = d.Words[WordPixelWidth], h = d.Words[WordPixelHeight];
    char text[96];
    if (w == 0 || h == 0)
        std::snprintf(text, sizeof text, "%u x %u micrometres (not given)", w, h);
    else
        std::snprintf(text, sizeof text, "%u x %u micrometres (%.4g x %.4g dpi)", w, h, 25400.0 / w, 25400.0 / h);
    return text;
}

// The JSON counterpart of the division in PixelSizeText, taken for each axis alone: 352 gives
// 72.1591 as printed with %.6g. Zero must be caught, since the infinity it would produce prints as
// "inf", which is not a JSON number.
double DotsPerInch(unsigned micrometres) { return micrometres == 0 ? 0.0 : 25400.0 / micrometres; }

// Size, depth and palette are what the filter's open reported, while planes, header length and
// pixel size come from the stored header words. A word that a short file lacks is therefore shown
// as 0.
void PrintText(const std::string& file, const ImgDescription& d) {
    std::printf("%s\n", file.c_str());
    std::printf("  width            %d\n", d.Width);
    std::printf("  height           %d\n", d.Height);
    std::printf("  bits per pixel   %d\n", d.BitsPerPixel);
    std::printf("  planes           %u\n", unsigned(d.Words[WordPlanes]));
    std::printf("  header length    %u words\n", unsigned(d.Words[WordHeaderLength]));
    std::printf("  variant          %s\n", d.Variant.Name.c_str());
    if (d.Variant.Version != 1) std::printf("  header version   %u (read as 1)\n", unsigned(d.Variant.Version));
    // A negative colour model means there is none to show; 0 is a real value and is printed. Json
    // draws the same line and writes null for a negative one.
    if (d.Variant.ColourModel >= 0) std::printf("  colour model     %d (RGB is 0)\n", int(d.Variant.ColourModel));
    if (!d.Variant.ColoursText.empty()) std::printf("  colours          %s\n", d.Variant.ColoursText.c_str());
    // The variant has to be tested before HasColourMode. That function accepts only a length of
    // exactly LongHeaderWords, so a longer header would otherwise be reported as an eight-word
    // one.
    if (d.Variant.Kind != ImgVariantKind::Plain) {
        // A longer header: word 9 is none of the plain header's.
    } else if (HasColourMode(d))
        std::printf("  colour mode      %u (%s)\n", unsigned(d.Words[WordColourMode]), ColourModeMeaning(d).c_str());
    else
        std::printf("  colour mode      none (eight-word header)\n");
    PrintPalette(d.Palette);
    std::printf("  pixel size       %s\n", PixelSizeText(d).c_str());
    std::printf("  compression      \"%s\"\n", d.Compression.c_str());
    std::printf("  file size        %lld bytes\n", static_cast<long long>(d.FileSize));
}

// Builds one array element without a trailing comma or line feed, which RunInfo adds. Each key is
// written for each IMG file, with null where a value does not apply, so consumers can rely on a
// fixed set of keys.
std::string Json(const std::string& file, const ImgDescription& d) {
    std::string s = "  {\"file\": " + JsonString(file) + ", \"format\": \"IMG\"";
    s += ", \"width\": " + std::to_string(d.Width);
    s += ", \"height\": " + std::to_string(d.Height);
    s += ", \"bits_per_pixel\": " + std::to_string(d.BitsPerPixel);
    s += ", \"planes\": " + std::to_string(d.Words[WordPlanes]);
    s += ", \"header_length\": " + std::to_string(d.Words[WordHeaderLength]);
    // Null covers both a header too short to hold the word and a longer variant in which word 9
    // means something else. PrintText tells these two cases apart.
    s += ", \"colour_mode\": " + (HasColourMode(d) && d.Variant.Kind == ImgVariantKind::Plain
                                      ? std::to_string(d.Words[WordColourMode])
                                      : std::string("null"));
    s += ", \"variant\": " + JsonString(d.Variant.Name);
    s += ", \"header_version\": " + std::to_string(d.Variant.Version);
    s += ", \"colour_model\": " + (d.Variant.ColourModel >= 0 ? std::to_string(d.Variant.ColourModel) : "null");
    // Zero stands for "not applicable" here and becomes null.
    s += ", \"packed_bits\": " + (d.Variant.PackedBits ? std::to_string(d.Variant.PackedBits) : "null");
    // Says whether the file brings its own palette. The "palette" key below is filled from
    // d.Palette in either case, so its presence alone does not answer that.
    s += ", \"file_palette\": " + std::string(d.Variant.Palette.empty() ? "false" : "true");
    s += ", \"palette_clamped\": " + std::to_string(d.Variant.Clamped);
    s += ", \"colours\": " + (d.Variant.ColoursText.empty() ? std::string("null") : JsonString(d.Variant.ColoursText));
    s += ", \"palette\": " + PaletteJson(d.Palette);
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

// ---- PNG and netpbm, as the converter reads them

const char* PngColourType(int type) {
    // PNG builds these numbers from flags: 1 for a palette, 2 for colour, 4 for alpha. So 3 is an
    // indexed picture and 6 is colour with alpha, while 1 and 5 are not defined and end in the
    // default.
    switch (type) {
    case 0: return "grey";
    case 2: return "RGB";
    case 3: return "indexed";
    case 4: return "grey with alpha";
    case 6: return "RGB with alpha";
    default: return "unknown";
    }
}

// What a PNG or netpbm file holds, in the words info shows.
struct PictureFileDescription {
    // Decides which of the fields below are filled and shown. ReadWhole recognises the formats
    // that are read whole by excluding the two names given here, so another format read by its
    // header alone would have to be added there.
    std::string Format;      // "PNG" or "netpbm"
    // The type is written with its namespace because the member takes the same name and would
    // otherwise change what Picture means inside the struct.
    quarl::Picture Picture;  // as read: size, depth, palette, Notes
    std::vector<Colour> Palette;
    int64_t FileSize = 0;
    // PNG
    int ColourType = 0;
    // Bits of one sample as stored, which differs from Picture.BitsPerPixel: an RGB file with
    // 8-bit samples is read at 24 bits per pixel.
    int BitDepth = 0;
    bool Interlaced = false;
    // While this is false the two values below are not shown: the text output says "not given" and
    // the JSON writes null.
    bool HasResolution = false;
    uint32_t XPerMetre = 0, YPerMetre = 0;
    // netpbm
    std::string Form;   // "PBM", "PGM", "PPM", "PAM"
    // Stays empty if the file cannot be opened a second time to fetch the two bytes; that does not
    // fail the description.
    std::string Magic;  // "P1" to "P7"
};

// The note that alpha (or a tRNS colour) is composited, dropped when no
// pixel is other than opaque: convert says it only where a pixel changed.
// `scan` looks at the alpha a row at a time.
bool DropUnchangedAlphaNote(std::vector<std::string>& notes, const std::string& path,
                            bool (*scan)(const std::string&, bool&, Failure&), Failure& failure) {
    // A search with rfind from position 0 can match only at the start, so this is a prefix test.
    // The prefixes must agree with the wording the readers use for their notes: if that wording
    // changes, the note is no longer found, no scan takes place and the note stays.
    const auto alphaNote = [](const std::string& note) {
        return note.rfind("alpha composited", 0) == 0 || note.rfind("transparency (tRNS) composited", 0) == 0;
    };
    const auto at = std::find_if(notes.begin(), notes.end(), alphaNote);
    // Without such a note the scan is skipped, which saves reading the rows of a file that has no
    // transparency to report.
    if (at == notes.end()) return true;
    // Starts as true so that the note is kept unless the scan positively reports that there is no
    // translucent pixel.
    bool translucent = true;
    if (!scan(path, translucent, failure)) return false;
    if (!translucent) notes.erase(at);
    return true;
}

// Fills `d` for a file that is not IMG; RunInfo sends IMG files to DescribeImg. The kinds are
// tried in turn and whatever is neither a whole-read format nor PNG goes to the netpbm reader,
// whose Open then has to accept it.
bool DescribePictureFile(const InputFile& in, PictureFileDescription& d, Failure& failure) {
    // Clears what an earlier use may have left, since each format sets only its own fields and the
    // rest must hold their defaults.
    d = PictureFileDescription{};
    d.FileSize = FileSizeOf(in.Path());
    // JPEG, GIF, BMP, TIFF and WebP files: read as convert reads them
    // (whole, after each reader's check of its header's claims), so that
    // what reading changes (an orientation applied, the first of several
    // images, CMYK converted, transparency composited) is what convert says.
    if (IsPictureInput(in.Kind())) {
        using ReadWhole =
            bool (*)(const std::string&, imageio::Progress&, Picture&, Failure&, const imageio::ReadOptions&);
        // The five readers share one signature, so a single pointer can select among them. WebP is
        // the last arm of both chains and takes whatever the others do not name: a kind added to
        // IsPictureInput needs an arm in the reader chain and in the name chain below.
        const FileKind k = in.Kind();
        const ReadWhole read = k == FileKind::Jpeg   ? imageio::ReadJpeg
                               : k == FileKind::Gif  ? imageio::ReadGif
                               : k == FileKind::Bmp  ? imageio::ReadBmp
                               : k == FileKind::Tiff ? imageio::ReadTiff
                                                     : imageio::ReadWebp;
        d.Format = k == FileKind::Jpeg   ? "JPEG"
                   : k == FileKind::Gif  ? "GIF"
                   : k == FileKind::Bmp  ? "BMP"
                   : k == FileKind::Tiff ? "TIFF"
                                         : "WebP";
        ProgressBar quiet(false);
        Picture picture;
        if (!read(in.Path(), quiet, picture, failure, imageio::ReadOptions{})) return false;
        // The notes have to be assigned after this line, which replaces d.Picture as a whole. They
        // are taken as the reader wrote them, without the alpha scan used for PNG and PAM.
        d.Picture = imageio::DescriptionOf(picture);
        d.Picture.Notes = picture.Notes;
        d.Palette = EntriesOf(d.Picture.Palette);
        return true;
    }
    if (in.Kind() == FileKind::Png) {
        imageio::PngDescription png;
        if (!imageio::DescribePng(in.Path(), png, failure)) return false;
        d.Format = "PNG";
        d.Picture = png.Description;
        d.ColourType = png.ColourType;
        d.BitDepth = png.BitDepth;
        d.Interlaced = png.Interlaced;
        d.HasResolution = png.HasResolution;
        d.XPerMetre = png.XPerMetre;
        d.YPerMetre = png.YPerMetre;
        // Must follow the assignment of d.Picture, because it edits the notes that came with it. A
        // scan that fails makes the whole description fail.
        if (!DropUnchangedAlphaNote(d.Picture.Notes, in.Path(), PngHasTranslucentPixel, failure)) return false;
    } else {
        // The reader opens the header and checks that the file holds the
        // rows it announces; no row is read.
        imageio::PnmReader reader;
        if (!reader.Open(in.Path(), failure)) return false;
        d.Format = "netpbm";
        d.Picture = reader.Description();
        d.Form = reader.Form();
        // PBM, PGM and PPM have no alpha channel, so the && leaves out the scan for them.
        if (d.Form == "PAM" && !DropUnchangedAlphaNote(d.Picture.Notes, in.Path(), PamHasTranslucentPixel, failure))
            return false;
        // The file is opened again just for its first two bytes, the netpbm magic number. The
        // array has no terminating zero, so assign is given the length.
        if (std::FILE* f = std::fopen(in.Path().c_str(), "rb")) {
            char magic[2] = {};
            if (std::fread(magic, 1, 2, f) == 2) d.Magic.assign(magic, 2);
            std::fclose(f);
        }
    }
    // Reached by PNG and netpbm; the formats read whole have set their palette and returned
    // earlier.
    d.Palette = EntriesOf(d.Picture.Palette);
    return true;
}

// "2835 x 2835 pixels per metre (72.01 x 72.01 dpi)".
std::string PerMetreText(uint32_t x, uint32_t y) {
    // An inch is 0.0254 metres, so 2835 pixels per metre are 72.009 dpi, shown as 72.01. As this
    // multiplies, a resolution of 0 needs no special case.
    char text[96];
    std::snprintf(text, sizeof text, "%u x %u pixels per metre (%.4g x %.4g dpi)", x, y, x * 0.0254, y * 0.0254);
    return text;
}

// The formats read whole (JPEG, GIF, BMP, TIFF, WebP): their resolution as
// read, which is 72 dpi where the file gives none.
bool ReadWhole(const PictureFileDescription& d) { return d.Format != "PNG" && d.Format != "netpbm"; }

// Rounds pixels per kilometre to the nearest pixel per metre: 72 dpi is 2834646 per kilometre, and
// (2834646 + 500) / 1000 gives 2835. The 64-bit sum cannot overflow near the top of int32_t. The
// argument must not be negative, as the result is unsigned.
uint32_t PerMetre(int32_t perKilometre) { return uint32_t((int64_t(perKilometre) + 500) / 1000); }

// Prints the lines common to the three groups (PNG, netpbm, formats read whole) and between them
// those of one group. A netpbm file gets neither a colour type nor a resolution line.
void PrintPictureFile(const std::string& file, const PictureFileDescription& d) {
    std::printf("%s\n", file.c_str());
    if (d.Format == "PNG" || ReadWhole(d)) {
        std::printf("  format           %s\n", d.Format.c_str());
    } else {
        // Strings compare character by character, so this range holds for "P1", "P2" and "P3", the
        // netpbm forms that store samples as text. An empty Magic sorts before "P1" and counts as
        // not plain.
        const bool plain = d.Magic >= "P1" && d.Magic <= "P3";
        std::printf("  format           netpbm %s (%s%s)\n", d.Form.c_str(), d.Magic.c_str(),
                    plain ? ", plain text" : "");
    }
    std::printf("  width            %d\n", d.Picture.Width);
    std::printf("  height           %d\n", d.Picture.Height);
    if (d.Format == "PNG") {
        std::printf("  colour type      %s, %d bit%s per sample\n", PngColourType(d.ColourType), d.BitDepth,
                    d.BitDepth == 1 ? "" : "s");
        std::printf("  interlace        %s\n", d.Interlaced ? "Adam7" : "none");
    }
    if (ReadWhole(d)) std::printf("  colour type      %s\n", d.Picture.SourceForm.c_str());
    std::printf("  bits per pixel   %d\n", d.Picture.BitsPerPixel);
    PrintPalette(d.Palette);
    // The string returned by PerMetreText is a temporary that lives until the end of the full
    // expression, so c_str() stays valid during the call. Splitting the pointer off into a
    // variable of its own would leave it dangling.
    if (d.Format == "PNG")
        std::printf("  resolution       %s\n",
                    d.HasResolution ? PerMetreText(d.XPerMetre, d.YPerMetre).c_str() : "not given");
    if (ReadWhole(d))
        std::printf("  resolution       %s\n",
                    PerMetreText(PerMetre(d.Picture.XResolution), PerMetre(d.Picture.YResolution)).c_str());
    for (const std::string& note : d.Picture.Notes) std::printf("  on reading       %s\n", note.c_str());
    std::printf("  file size        %lld bytes\n", static_cast<long long>(d.FileSize));
}

// Unlike Json for IMG files, the keys depend on the format: "form" and "magic" appear for netpbm
// only, and netpbm has no "colour_type" or resolution keys. Like Json, it leaves the separator to
// RunInfo.
std::string PictureFileJson(const std::string& file, const PictureFileDescription& d) {
    std::string s = "  {\"file\": " + JsonString(file) + ", \"format\": " + JsonString(d.Format);
    if (d.Format == "netpbm") s += ", \"form\": " + JsonString(d.Form) + ", \"magic\": " + JsonString(d.Magic);
    s += ", \"width\": " + std::to_string(d.Picture.Width);
    s += ", \"height\": " + std::to_string(d.Picture.Height);
    if (d.Format == "PNG") {
        s += ", \"colour_type\": " + JsonString(PngColourType(d.ColourType));
        s += ", \"bit_depth\": " + std::to_string(d.BitDepth);
        s += std::string(", \"interlaced\": ") + (d.Interlaced ? "true" : "false");
    }
    // Uses the same key as the PNG branch above; the two conditions exclude each other, so it is
    // written at most once.
    if (ReadWhole(d)) s += ", \"colour_type\": " + JsonString(d.Picture.SourceForm);
    s += ", \"bits_per_pixel\": " + std::to_string(d.Picture.BitsPerPixel);
    s += ", \"palette\": " + PaletteJson(d.Palette);
    if (d.Format == "PNG") {
        if (d.HasResolution) {
            // The fixed text takes 70 characters, two 32-bit numbers at most 20 and the two dpi
            // values at most 22, so 160 bytes are enough. A longer format string would have to be
            // counted again, as snprintf cuts off silently and would leave broken JSON.
            char res[160];
            std::snprintf(res, sizeof res,
                          ", \"pixels_per_metre_x\": %u, \"pixels_per_metre_y\": %u, \"dpi_x\": %.6g, \"dpi_y\": %.6g",
                          d.XPerMetre, d.YPerMetre, d.XPerMetre * 0.0254, d.YPerMetre * 0.0254);
            s += res;
        } else {
            // The keys are kept with null values, so a PNG object has the same set of keys with or
            // without a resolution.
            s += ", \"pixels_per_metre_x\": null, \"pixels_per_metre_y\": null, \"dpi_x\": null, \"dpi_y\": null";
        }
    }
    if (ReadWhole(d)) {
        // The dpi values are worked out from the rounded per-metre figures, so a picture of 72 dpi
        // is reported as 2835 and 72.009.
        const uint32_t x = PerMetre(d.Picture.XResolution), y = PerMetre(d.Picture.YResolution);
        char res[160];
        std::snprintf(res, sizeof res,
                      ", \"pixels_per_metre_x\": %u, \"pixels_per_metre_y\": %u, \"dpi_x\": %.6g, \"dpi_y\": %.6g", x,
                      y, x * 0.0254, y * 0.0254);
        s += res;
    }
    s += ", \"notes\": " + NotesJson(d.Picture.Notes);
    s += ", \"file_size\": " + std::to_string(d.FileSize) + "}";
    return s;
}

// Takes the place of a file's description in the array. The message is always there; the code with
// its name and description is added only when it is not 0. The final "}}" closes the error object
// and then the file's own.
std::string JsonError(const std::string& file, const Failure& failure) {
    std::string s = "  {\"file\": " + JsonString(file) + ", \"error\": {\"message\": " + JsonString(failure.Message);
    if (failure.Code != 0) {
        s += ", \"code\": " + std::to_string(failure.Code) + ", \"name\": " + JsonString(ErrName(failure.Code)) +
             ", \"description\": " + JsonString(ErrDescription(failure.Code));
    }
    return s + "}}";
}

}  // namespace

void PrintInfoHelp(std::FILE* out) { std::fputs(InfoHelp, out); }

// Describes the files one after another. Text is printed as each file is done, whereas JSON
// objects are collected and printed at the end. A file that fails does not stop the others, but
// sets the exit status, which a later success does not reset.
int RunInfo(Context& context, const std::vector<std::string>& args) {
    bool json = false;
    // The assignment inside the return both sets the flag and yields true as the handler's result.
    const Option own[] = {
        {"json", 0, nullptr, [&json](const std::string&, std::string&) { return json = true; }},
    };
    std::vector<std::string> files;
    // A status of 0 or more ends the command with that exit code; a negative one means that the
    // work goes on with `files` filled.
    if (const int status = ParseCommand(context, "info", args, own, files); status >= 0) return status;
    if (files.empty()) return UsageError("info", "no files given");
    // The filter is required before the first file is looked at, even if none of the files turns
    // out to be IMG. Without it the command ends with no output from here, not even an empty JSON
    // array.
    const FilterLibrary* filter = context.Filter();
    if (filter == nullptr) return ExitFailed;
    int status = ExitOk;
    std::vector<std::string> objects;
    for (size_t i = 0; i < files.size(); ++i) {
        ImgDescription description;
        PictureFileDescription picture;
        Failure failure;
        InputFile in;
        // By content, whatever the name says, as convert reads it.
        bool ok = in.Open(files[i], FileKind::Unknown, failure, true);
        // False also when the file could not be opened, so `img` says something about the file
        // only while `ok` is true, which is how the code below uses it.
        const bool img = ok && in.Kind() == FileKind::Img;
        if (ok)
            ok =
                img ? DescribeImg(*filter, in.Path(), description, failure) : DescribePictureFile(in, picture, failure);
        // Has to come before the general failure handling: a cancelled run ends at once instead of
        // going on to the next file. With --json the objects collected so far are then not
        // printed.
        if (!ok && failure.Cancelled) return CancelledExit();
        // The failure is reported in both output modes; with --json the file gets an error object
        // as well.
        if (!ok) {
            status = ExitFailed;
            ReportFailure(InputName(files[i]), failure);
        }
        // Adds exactly one object per file, failed or not, so the array follows the order of the
        // arguments.
        if (json) {
            objects.push_back(!ok   ? JsonError(files[i], failure)
                              : img ? Json(files[i], description)
                                    : PictureFileJson(files[i], picture));
        } else if (ok) {
            if (i > 0) std::printf("\n");
            if (img)
                PrintText(files[i], description);
            else
                PrintPictureFile(files[i], picture);
        }
    }
    if (json) {
        std::printf("[\n");
        // The comma goes after each object but the last, as JSON allows no trailing one. There is
        // at least one object, because an empty file list was turned away at the start.
        for (size_t i = 0; i < objects.size(); ++i)
            std::printf("%s%s\n", objects[i].c_str(), i + 1 < objects.size() ? "," : "");
        std::printf("]\n");
    }
    return status;
}

}  // namespace quarl::tool
