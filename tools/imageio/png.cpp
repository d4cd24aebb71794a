// libpng reports errors by longjmp: each step that can fail runs in a
// function of its own that holds only plain data, so that no C++ object is
// skipped by the jump; the callers own every buffer.
#include "tools/imageio/png.h"

#include "tools/imageio/colour_map.h"
#include "tools/imageio/lazy/lazy.h"

#include <png.h>
#ifdef QUARL_PNG_LIBDEFLATE
#include <libdeflate.h>
#include <zlib.h>

#include <atomic>
#include <memory>

#include "tools/imageio/png_deflate.h"
#include "picture/row_kernels.h"
#include "tools/imageio/png_filter.h"
#endif
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "tools/imageio/row_stream.h"

namespace quarl::imageio {

namespace {

struct PngMessages {
    char Error[256];
};

extern "C" void OnPngError(png_structp png, png_const_charp message) {
    auto* messages = static_cast<PngMessages*>(png_get_error_ptr(png));
    std::snprintf(messages->Error, sizeof messages->Error, "%s", message);
    png_longjmp(png, 1);
}

extern "C" void OnPngWarning(png_structp, png_const_charp) {}

enum class Step { Done, Failed, Cancelled };

// ---------------------------------------------------------------- reading

struct PngLayout {
    png_uint_32 Width;
    png_uint_32 Height;
    int ColourType;  // as stored
    int BitDepth;    // as stored
    int Passes;
    int OutBits;  // bits per pixel of the rows libpng hands over
    int OutChannels;
    size_t RowBytes;
    int PaletteCount;
    png_color Palette[256];
    bool HasResolution;
    png_uint_32 XPerMetre;
    png_uint_32 YPerMetre;
    // Transparency: palette entries' opacities (tRNS), or rows that come
    // with an alpha sample per pixel to composite.
    int TransparentEntries;
    png_byte EntryAlpha[256];
    bool AlphaRows;
    bool GreyOut;  // alpha rows composited to grey rather than colour
};

Step ReadLayout(png_structp png, png_infop info, std::FILE* file, bool trueColour, const Colour* background,
                PngLayout* layout) {
    if (setjmp(png_jmpbuf(png))) return Step::Failed;
    png_init_io(png, file);
    // A chunk libpng keeps whole (text, profiles, palettes suggested for
    // the picture) is read into memory of the size its length field claims:
    // a few bytes can ask for 2 GB. None of them matters to the converter:
    // skipped unread, like unknown chunks.
    static const png_byte unread[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, unread, 6);
    png_read_info(png, info);
    int interlace = 0;
    png_get_IHDR(png, info, &layout->Width, &layout->Height, &layout->BitDepth, &layout->ColourType, &interlace,
                 nullptr, nullptr);
    const int type = layout->ColourType;
    const int depth = layout->BitDepth;
    layout->PaletteCount = 0;
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &palette, &count) && count > 0) {
            if (count > 256) count = 256;
            std::memcpy(layout->Palette, palette, sizeof(png_color) * size_t(count));
            layout->PaletteCount = count;
        }
    }
    png_uint_32 xRes = 0, yRes = 0;
    int unit = 0;
    layout->HasResolution =
        png_get_pHYs(png, info, &xRes, &yRes, &unit) && unit == PNG_RESOLUTION_METER && xRes > 0 && yRes > 0;
    layout->XPerMetre = xRes;
    layout->YPerMetre = yRes;

    layout->TransparentEntries = 0;
    layout->AlphaRows = false;
    layout->GreyOut = false;
    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (type == PNG_COLOR_TYPE_PALETTE && hasTrns) {
        png_bytep alpha = nullptr;
        int count = 0;
        if (png_get_tRNS(png, info, &alpha, &count, nullptr) && alpha != nullptr && count > 0) {
            layout->TransparentEntries = std::min(count, 256);
            std::memcpy(layout->EntryAlpha, alpha, size_t(layout->TransparentEntries));
        }
    } else if ((type & PNG_COLOR_MASK_ALPHA) || hasTrns) {
        layout->AlphaRows = true;
    }

    if (depth == 16) png_set_scale_16(png);
    if (layout->AlphaRows) {
        // Grey or colour with an alpha sample per pixel, 8 bits each; the
        // rows are composited on their way into the picture.
        if (hasTrns) png_set_tRNS_to_alpha(png);
        if (!(type & PNG_COLOR_MASK_COLOR)) {
            if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
            layout->GreyOut = !trueColour && IsGrey(*background);
            if (!layout->GreyOut) png_set_gray_to_rgb(png);
        }
        if (!layout->GreyOut) png_set_bgr(png);
    } else if (type == PNG_COLOR_TYPE_PALETTE) {
        // Kept indexed, true colour or not: the palette is the picture's.
        if (depth == 2) png_set_packing(png);
    } else if (trueColour) {
        if (!(type & PNG_COLOR_MASK_COLOR)) {
            if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
            png_set_gray_to_rgb(png);
        }
        png_set_bgr(png);
    } else if (!(type & PNG_COLOR_MASK_COLOR)) {
        if (depth == 2 || depth == 4) png_set_expand_gray_1_2_4_to_8(png);
    } else {
        png_set_bgr(png);
    }
    layout->Passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    layout->OutChannels = png_get_channels(png, info);
    layout->OutBits = png_get_bit_depth(png, info) * layout->OutChannels;
    layout->RowBytes = png_get_rowbytes(png, info);
    return Step::Done;
}

// Rows as libpng hands them; with alpha, `finish` composites each row
// into the picture after its last pass.
struct RowFinish {
    virtual void Row(png_uint_32 y) = 0;
};

Step ReadRows(png_structp png, const PngLayout* layout, png_bytep* rows, RowFinish* finish, Progress* progress) {
    if (setjmp(png_jmpbuf(png))) return Step::Failed;
    const int64_t total = int64_t(layout->Passes) * layout->Height;
    int64_t done = 0;
    for (int pass = 0; pass < layout->Passes; ++pass) {
        const bool last = pass + 1 == layout->Passes;
        for (png_uint_32 y = 0; y < layout->Height; ++y, ++done) {
            if (progress->Stopped()) return Step::Cancelled;
            png_read_row(png, rows[y], nullptr);
            if (last && finish != nullptr) finish->Row(y);
            if ((y & 63) == 0) progress->Update(int32_t(done * 100 / total));
        }
    }
    png_read_end(png, nullptr);
    return Step::Done;
}

// ---------------------------------------------------------------- writing

#ifndef QUARL_PNG_LIBDEFLATE
struct PngWriteSetup {
    png_uint_32 Width;
    png_uint_32 Height;
    int ColourType;
    int BitDepth;
    int PaletteCount;
    png_color Palette[256];
    png_uint_32 XPerMetre;
    png_uint_32 YPerMetre;
    bool Bgr;
};

Step WriteHead(png_structp png, png_infop info, std::FILE* file, const PngWriteSetup* setup) {
    if (setjmp(png_jmpbuf(png))) return Step::Failed;
    png_init_io(png, file);
    png_set_IHDR(png, info, setup->Width, setup->Height, setup->BitDepth, setup->ColourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (setup->ColourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, setup->Palette, setup->PaletteCount);
    if (setup->XPerMetre > 0 && setup->YPerMetre > 0)
        png_set_pHYs(png, info, setup->XPerMetre, setup->YPerMetre, PNG_RESOLUTION_METER);
    // Large scans: zlib level 6 with no row filter for palette rows and the
    // adaptive choice among all five for RGB. Measured on 8000 x 8000 pages
    // (1 bit, 16 colours) and a 4000 x 4000 true-colour picture, against
    // the file each gives: level 1 or 3 writes 1.5-2.8 times larger files
    // for a third to a half of the time; level 9 saves 20-35 % more at up to
    // three times the time; filtering palette rows saves 15-55 % at 1.5
    // times the time; leaving RGB rows unfiltered makes them 100 times
    // larger.
    png_set_compression_level(png, 6);
    png_set_filter(png, PNG_FILTER_TYPE_BASE,
                   setup->ColourType == PNG_COLOR_TYPE_PALETTE ? PNG_FILTER_NONE : PNG_ALL_FILTERS);
    png_write_info(png, info);
    if (setup->Bgr) png_set_bgr(png);
    return Step::Done;
}

Step WriteOneRow(png_structp png, const uint8_t* row) {
    if (setjmp(png_jmpbuf(png))) return Step::Failed;
    png_write_row(png, const_cast<png_bytep>(row));
    return Step::Done;
}

Step WriteTail(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return Step::Failed;
    png_write_end(png, info);
    return Step::Done;
}

#endif

png_uint_32 PerMetre(int32_t perKilometre) {
    return perKilometre <= 0 ? 0 : png_uint_32((int64_t(perKilometre) + 500) / 1000);
}

int32_t PerKilometre(png_uint_32 perMetre) {
    const int64_t v = int64_t(perMetre) * 1000;
    return v > INT32_MAX ? INT32_MAX : int32_t(v);
}

// libpng's own words for a failed read of the file ("Read Error") say
// nothing: the end of the file, or the system's reason.
std::string ReadFailure(const PngMessages& messages, std::FILE* file) {
    if (std::strcmp(messages.Error, "Read Error") != 0) return std::string("cannot read the PNG: ") + messages.Error;
    if (std::ferror(file)) return std::string("cannot read: ") + std::strerror(errno);
    return "the file ends early";
}

#ifndef QUARL_PNG_LIBDEFLATE
// libpng's "Write Error" likewise: the system's reason.
std::string WriteFailure(const PngMessages& messages, std::FILE* file, const std::string& target) {
    const bool own = messages.Error[0] != '\0' && std::strcmp(messages.Error, "Write Error") != 0;
    return "cannot write " + target + ": " + (own && !std::ferror(file) ? messages.Error : std::strerror(errno));
}

#endif

// No deflate stream is more than 1032 times smaller than the data it
// holds: a regular file too short for the rows its header announces ends
// early, and gets no memory for them.
bool CanHold(std::FILE* file, const PngLayout& layout) {
    struct stat st;
    if (::fstat(::fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    int channels = 1;
    if (layout.ColourType == PNG_COLOR_TYPE_RGB)
        channels = 3;
    else if (layout.ColourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        channels = 2;
    else if (layout.ColourType == PNG_COLOR_TYPE_RGB_ALPHA)
        channels = 4;
    const uint64_t rowBytes = (uint64_t(layout.Width) * uint64_t(channels) * uint64_t(layout.BitDepth) + 7) / 8 + 1;
    const uint64_t data = rowBytes * uint64_t(layout.Height);
    return uint64_t(st.st_size) * 1032 >= data;
}

// The picture a layout gives, without its pixels, or the reason it is
// refused: what ReadPng and DescribePng both check before any row.
bool DescribeLayout(std::FILE* file, const PngLayout& layout, bool trueColour, Picture& picture, Failure& failure) {
    if (layout.Width > 0x7FFFFFF || layout.Height > 0x7FFFFFF) return Fail(failure, "the picture is too large");
    if (!CanHold(file, layout))
        return Fail(failure, "the file ends early: it is too short to hold " + std::to_string(layout.Width) + " x " +
                                 std::to_string(layout.Height) + " pixels");

    picture = Picture{};
    picture.Width = int32_t(layout.Width);
    picture.Height = int32_t(layout.Height);
    const bool indexed = layout.ColourType == PNG_COLOR_TYPE_PALETTE;
    const bool grey = layout.AlphaRows ? layout.GreyOut : !trueColour && !(layout.ColourType & PNG_COLOR_MASK_COLOR);
    if (indexed) {
        picture.BitsPerPixel = layout.OutBits;
        for (int i = 0; i < layout.PaletteCount; ++i)
            picture.Palette.push_back(Colour{layout.Palette[i].blue, layout.Palette[i].green, layout.Palette[i].red});
        picture.SourceForm = "indexed";
    } else if (grey) {
        picture.BitsPerPixel = layout.AlphaRows ? 8 : layout.OutBits;
        picture.Palette = picture.BitsPerPixel == 1 ? BlackWhitePalette() : GreyRampPalette();
        picture.SourceForm = "grey";
    } else {
        picture.BitsPerPixel = 24;
        picture.SourceForm = "RGB";
    }
    const int expectBits = layout.AlphaRows ? (layout.GreyOut ? 16 : 32) : picture.BitsPerPixel;
    const bool layoutOk = (layout.OutBits == 1 || layout.OutBits == 4 || layout.OutBits == 8 || layout.OutBits == 16 ||
                           layout.OutBits == 24 || layout.OutBits == 32) &&
                          layout.OutBits == expectBits;
    const size_t rowLimit = size_t(Picture::RowStride(picture.Width, layout.OutBits));
    if (!layoutOk || layout.RowBytes > rowLimit)
        return Fail(failure, "unexpected PNG layout (" + std::to_string(layout.OutBits) + " bits per pixel)");
    if (indexed && picture.Palette.empty()) return Fail(failure, "the PNG has no palette");
    return true;
}

// What reading changes in the picture, done to its palette and said once
// each in its Notes: transparent palette entries composited, alpha or tRNS
// composited pixel by pixel, 16-bit samples reduced.
// `alphaChanged`: whether a pixel of the alpha rows was not opaque (true
// where the rows are not read); an opaque picture with an alpha channel
// is not said to be composited.
void ApplyReadChanges(const PngLayout& layout, const Colour& background, Picture& picture, bool alphaChanged = true) {
    int composited = 0;
    for (int i = 0; i < layout.TransparentEntries && i < int(picture.Palette.size()); ++i) {
        const uint8_t a = layout.EntryAlpha[i];
        if (a == 255) continue;
        Colour& c = picture.Palette[size_t(i)];
        c = Colour{Over(c.Blue, a, background.Blue), Over(c.Green, a, background.Green),
                   Over(c.Red, a, background.Red)};
        ++composited;
    }
    if (composited > 0)
        picture.Notes.push_back(std::to_string(composited) + " transparent palette entr" +
                                (composited == 1 ? "y" : "ies") + " composited over " + ColourText(background));
    if (layout.AlphaRows && alphaChanged)
        picture.Notes.push_back(
            std::string(layout.ColourType & PNG_COLOR_MASK_ALPHA ? "alpha" : "transparency (tRNS)") +
            " composited over " + ColourText(background));
    if (layout.BitDepth == 16) picture.Notes.push_back("16-bit samples reduced to 8 bits");
}

// A PNG file opened for reading, with libpng's read structures; closed and
// released on every way out.
struct PngSource {
    std::FILE* File = nullptr;
    PngMessages Messages{};
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    PngSource() = default;
    PngSource(const PngSource&) = delete;
    PngSource& operator=(const PngSource&) = delete;
    ~PngSource() {
        if (Png != nullptr) png_destroy_read_struct(&Png, &Info, nullptr);
        if (File != nullptr) std::fclose(File);
    }
};

// Opens `path`, checks the signature and makes the read structures.
bool OpenPngSource(const std::string& path, PngSource& source, Failure& failure) {
    if (!lazy::Load(lazy::Library::Png, "read the PNG", failure)) return false;
    source.File = std::fopen(path.c_str(), "rb");
    if (source.File == nullptr) return Fail(failure, std::string("cannot read: ") + std::strerror(errno));
    uint8_t signature[8] = {};
    if (std::fread(signature, 1, 8, source.File) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        return Fail(failure, "not a PNG file");
    std::rewind(source.File);
    source.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source.Messages, OnPngError, OnPngWarning);
    source.Info = source.Png != nullptr ? png_create_info_struct(source.Png) : nullptr;
    if (source.Png == nullptr || source.Info == nullptr) return Fail(failure, "out of memory");
    return true;
}

// Opens `path` and reads the chunks before the image data: the layout
// of its rows and the picture they make, whose pixels are not yet there.
bool OpenPngLayout(const std::string& path, bool trueColour, const Colour& background, PngSource& source,
                   PngLayout& layout, Picture& picture, Failure& failure) {
    if (!OpenPngSource(path, source, failure)) return false;
    if (ReadLayout(source.Png, source.Info, source.File, trueColour, &background, &layout) != Step::Done)
        return Fail(failure, ReadFailure(source.Messages, source.File));
    return DescribeLayout(source.File, layout, trueColour, picture, failure);
}

}  // namespace

bool ReadPng(const std::string& path, bool trueColour, Progress& progress, Picture& picture, Failure& failure,
             const ReadOptions& options) {
    PngSource source;
    const Colour background = options.Background;
    PngLayout layout{};
    if (!OpenPngLayout(path, trueColour, background, source, layout, picture, failure)) return false;
    std::FILE* const file = source.File;
    const png_structp png = source.Png;
    PngMessages& messages = source.Messages;
    const bool indexed = layout.ColourType == PNG_COLOR_TYPE_PALETTE;
    picture.Allocate();

    // Rows with alpha go through a buffer of their own: one row, or the
    // whole picture when interlacing fills each row over several passes.
    std::vector<uint8_t> alphaRows;
    if (layout.AlphaRows) alphaRows.resize(layout.RowBytes * (layout.Passes > 1 ? size_t(layout.Height) : 1));
    std::vector<png_bytep> rows(layout.Height);
    for (png_uint_32 y = 0; y < layout.Height; ++y)
        rows[y] = layout.AlphaRows ? alphaRows.data() + (layout.Passes > 1 ? size_t(y) * layout.RowBytes : 0)
                                   : picture.Row(picture.Height - 1 - int32_t(y));
    struct Compositor final : RowFinish {
        Picture* Into;
        png_bytep* Rows;
        Colour Background;
        bool Grey;
        bool Changed = false;  // a pixel was not opaque
        void Row(png_uint_32 y) override {
            uint8_t* to = Into->Row(Into->Height - 1 - int32_t(y));
            if (!Changed) {
                const size_t step = Grey ? 2 : 4;
                const uint8_t* alpha = Rows[y] + step - 1;
                for (int32_t x = 0; x < Into->Width && !Changed; ++x, alpha += step) Changed = *alpha != 255;
            }
            if (Grey)
                CompositeGreyRow(Rows[y], to, Into->Width, Background, false);
            else
                CompositeRow(Rows[y], to, Into->Width, Background);
        }
    } compositor;
    compositor.Into = &picture;
    compositor.Rows = rows.data();
    compositor.Background = background;
    compositor.Grey = layout.GreyOut;
    progress.Start("reading " + path);
    const Step step = ReadRows(png, &layout, rows.data(), layout.AlphaRows ? &compositor : nullptr, &progress);
    progress.Finish();
    if (step == Step::Cancelled) return Cancelled(failure);
    if (step != Step::Done) return Fail(failure, ReadFailure(messages, file));

    if (layout.HasResolution) {
        picture.XResolution = PerKilometre(layout.XPerMetre);
        picture.YResolution = PerKilometre(layout.YPerMetre);
    }
    if (indexed) {
        const int32_t largest = LargestIndex(picture);
        if (largest >= int32_t(picture.Palette.size()))
            return Fail(failure, "a pixel uses palette entry " + std::to_string(largest) + ", but the palette has " +
                                     std::to_string(picture.Palette.size()) + " entries");
    }
    ApplyReadChanges(layout, background, picture, compositor.Changed);
    if (trueColour && picture.BitsPerPixel != 24) picture = ToTrueColour(picture);
    return true;
}

bool DescribePng(const std::string& path, PngDescription& description, Failure& failure, const ReadOptions& options) {
    description = PngDescription{};
    PngSource source;
    const Colour background = options.Background;
    PngLayout layout{};
    Picture& picture = description.Description;
    // The chunks before the image data only: no row is read.
    if (!OpenPngLayout(path, false, background, source, layout, picture, failure)) return false;
    if (layout.HasResolution) {
        picture.XResolution = PerKilometre(layout.XPerMetre);
        picture.YResolution = PerKilometre(layout.YPerMetre);
    }
    ApplyReadChanges(layout, background, picture);
    description.ColourType = layout.ColourType;
    description.BitDepth = layout.BitDepth;
    description.Interlaced = layout.Passes > 1;
    description.HasResolution = layout.HasResolution;
    description.XPerMetre = layout.XPerMetre;
    description.YPerMetre = layout.YPerMetre;
    return true;
}

namespace {

Step ReadOneRow(png_structp png, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) return Step::Failed;
    png_read_row(png, row, nullptr);
    return Step::Done;
}

Step ReadEnd(png_structp png) {
    if (setjmp(png_jmpbuf(png))) return Step::Failed;
    png_read_end(png, nullptr);
    return Step::Done;
}

// A non-interlaced PNG a row at a time, through the same layout, checks
// and compositing as ReadPng; the notes are ReadPng's, said once every row
// was read where they depend on the pixels (whether one was not opaque).
class PngStreamReader final : public StreamRowReader {
public:
    PngStreamReader(std::string path, bool trueColour, const ReadOptions& options)
        : path_(std::move(path)), trueColour_(trueColour), background_(options.Background) {}

    bool Open(Failure& failure) {
        source_ = std::make_unique<PngSource>();
        layout_ = PngLayout{};
        Picture picture;
        if (!OpenPngLayout(path_, trueColour_, background_, *source_, layout_, picture, failure)) return false;
        if (layout_.HasResolution) {
            picture.XResolution = PerKilometre(layout_.XPerMetre);
            picture.YResolution = PerKilometre(layout_.YPerMetre);
        }
        ApplyReadChanges(layout_, background_, picture, false);
        indexed_ = layout_.ColourType == PNG_COLOR_TYPE_PALETTE;
        raw_.assign(layout_.AlphaRows ? layout_.RowBytes : size_t(picture.Stride()), 0);
        // With true colour asked for, indexed rows go through the
        // palette, as ReadPng's whole picture does.
        bits_ = picture.BitsPerPixel;
        entries_ = picture.Palette.size();
        for (size_t i = 0; i < picture.Palette.size() && i < 256; ++i) table_[i] = picture.Palette[i];
        if (trueColour_ && picture.BitsPerPixel != 24) {
            picture.BitsPerPixel = 24;
            picture.Palette.clear();
        }
        description_ = std::move(picture);
        notesFollow_ = layout_.AlphaRows;
        if (notesFollow_) description_.Notes.clear();
        return true;
    }
    bool Interlaced() const { return layout_.Passes > 1; }

protected:
    bool Rewind(Failure& failure) override {
        const bool changed = changed_;
        if (!Open(failure)) return false;
        changed_ = changed;
        return true;
    }

    bool Next(uint8_t* row, Failure& failure) override {
        const bool convert = indexed_ && description_.BitsPerPixel == 24;
        png_bytep into = layout_.AlphaRows || convert ? raw_.data() : row;
        if (ReadOneRow(source_->Png, into) != Step::Done)
            return Fail(failure, ReadFailure(source_->Messages, source_->File));
        const int32_t width = description_.Width;
        if (layout_.AlphaRows) {
            if (!changed_) {
                const size_t step = layout_.GreyOut ? 2 : 4;
                const uint8_t* alpha = raw_.data() + step - 1;
                for (int32_t x = 0; x < width && !changed_; ++x, alpha += step) changed_ = *alpha != 255;
            }
            if (layout_.GreyOut)
                CompositeGreyRow(raw_.data(), row, width, background_, false);
            else
                CompositeRow(raw_.data(), row, width, background_);
            return true;
        }
        if (indexed_) {
            const uint32_t largest = LargestIndexInRow(into, width, bits_);
            if (largest >= entries_) return TooLargeIndex(largest, failure);
            if (convert) TrueColourRow(into, bits_, table_, row, width);
        }
        return true;
    }

    bool AfterLastRow(Failure& failure) override {
        if (ReadEnd(source_->Png) != Step::Done) return Fail(failure, ReadFailure(source_->Messages, source_->File));
        return true;
    }

    std::vector<std::string> Notes() const override {
        Picture picture;
        ApplyReadChanges(layout_, background_, picture, changed_);
        return picture.Notes;
    }

private:
    // A pixel past the palette: ReadPng reads every row before it says
    // so, with the largest index of all; the rest is read for that (and
    // a read failure among them is the one said, as there).
    bool TooLargeIndex(uint32_t largest, Failure& failure) {
        std::vector<uint8_t> rest(raw_.size());
        for (int32_t y = NextRow() + 1; y < description_.Height; ++y) {
            if (ReadOneRow(source_->Png, rest.data()) != Step::Done)
                return Fail(failure, ReadFailure(source_->Messages, source_->File));
            largest = std::max(largest, LargestIndexInRow(rest.data(), description_.Width, bits_));
        }
        if (ReadEnd(source_->Png) != Step::Done) return Fail(failure, ReadFailure(source_->Messages, source_->File));
        return Fail(failure, "a pixel uses palette entry " + std::to_string(largest) + ", but the palette has " +
                                 std::to_string(entries_) + " entries");
    }

    std::string path_;
    bool trueColour_;
    Colour background_;
    std::unique_ptr<PngSource> source_;
    PngLayout layout_{};
    bool indexed_ = false;
    int32_t bits_ = 0;    // the rows as libpng hands them (indexed: their depth)
    size_t entries_ = 0;  // palette entries
    Colour table_[256] = {};
    std::vector<uint8_t> raw_;
    bool changed_ = false;  // a pixel of the alpha rows was not opaque
};

}  // namespace

bool OpenPngRows(const std::string& path, bool trueColour, const std::string& label, Progress& progress,
                 std::unique_ptr<RowReader>& reader, Failure& failure, const ReadOptions& options) {
    auto stream = std::make_unique<PngStreamReader>(path, trueColour, options);
    if (!stream->Open(failure)) return false;
    if (!stream->Interlaced()) {
        stream->Label = label;
        reader = std::move(stream);
        return true;
    }
    // Interlaced rows are complete only after the last of seven passes:
    // read whole, as before (within the file's size check).
    stream.reset();
    Picture picture;
    if (!ReadPng(path, trueColour, progress, picture, failure, options)) return false;
    reader = std::make_unique<PictureRowReader>(std::move(picture));
    return true;
}

#ifdef QUARL_PNG_LIBDEFLATE
// The converter's build: the file's chunks written here, the image data
// filtered a row at a time as before (palette rows unfiltered, RGB rows
// with the filter whose bytes, taken as signed, add up to the least, ties
// to the lower filter type) and compressed by BandDeflater in bands of
// about BandBytes on the threads SetPngWriteThreads allows. The bytes of
// the file do not depend on the number of threads.
namespace {

std::atomic<int> writeThreads{0};

// libdeflate's levels against zlib's level 6 that libpng used, on 8000 x
// 8000 pages: at level 6 palette rows come out 1-27 % smaller (grey 1 %
// larger) in about half the time, RGB rows 6 % larger; level 7 brings
// those within 2 % for a tenth more time. A band of 1 MiB loses well under
// 1 % to starting without the 32 KiB of history the band before would
// give it.
//
// Measured again against those levels (6 for 1, 4 and 8 bits, 7 for 24),
// on the pages and on 3000 x 3000 plasma pictures (grey, colour, grey with
// noise) and screenshots: at 8 bits level 4 writes the grey page 3.5 %
// larger and the others within 1.7 % (the plasma 0.4 % smaller) in 13-33 %
// less time; at 1 and 4 bits it writes 25-35 % larger files, and level 6
// stays. At 24 bits level 6 writes the RGB page 4 % larger, the plasma and
// the screenshots within 0.6 %, and halves the plasma's time (level 7's
// lazier matching costs most on many short matches); level 5 would save
// more but makes the RGB page 8 % larger. RGB rows stay at level 7 all the
// same: level 6's 4 % comes on top of the 2 % level 7 already gives away
// against libpng's files, past the 5 % that files may grow by for speed
// (the RGB page at level 7 takes about 5 % more time than at 6).
//
// Filtering 8-bit rows whose palette is the grey ramp (their indices are
// grey levels) was measured too and left out: a third smaller for the
// plasma, but up to 14 % larger for screenshots and 5 % for the grey page,
// and slower.
int CompressionLevel(int bitsPerPixel) { return bitsPerPixel == 24 ? 7 : bitsPerPixel == 8 ? 4 : 6; }
constexpr size_t BandBytes = size_t(1) << 20;

void PutBig32(uint8_t* to, uint32_t v) {
    to[0] = uint8_t(v >> 24);
    to[1] = uint8_t(v >> 16);
    to[2] = uint8_t(v >> 8);
    to[3] = uint8_t(v);
}

// A band of RGB rows as the picture holds them (blue, green, red), the row
// above the band first (zeros above the first), into the filtered rows of
// the file, each with its filter type before it (FilterPngRow*: the least
// signed sum, ties to the lower type). Each row is put in the file's byte
// order here, on the thread that compresses the band, two rows at a time.
void FilterRgbBand(const std::vector<uint8_t>& band, size_t n, std::vector<uint8_t>& out) {
    const size_t rows = band.size() / n - 1;
    out.resize(rows * (n + 1));
    const PngRowFilter filter = FastestPngRowFilter();
    const RowKernel swap = FastestRowKernels().BgrToRgb;
    std::vector<uint8_t> pair(2 * n);
    uint8_t* prior = pair.data();
    uint8_t* row = prior + n;
    swap(band.data(), prior, int32_t(n / 3));
    for (size_t r = 0; r < rows; ++r) {
        swap(band.data() + (r + 1) * n, row, int32_t(n / 3));
        uint8_t* to = out.data() + r * (n + 1);
        to[0] = uint8_t(filter(row, prior, n, 3, to + 1));
        std::swap(prior, row);
    }
}

}  // namespace

void SetPngWriteThreads(int threads) { writeThreads = threads < 0 ? 0 : threads; }

int PngWriteThreads() {
    // Past a few dozen threads the writer that feeds them is the limit.
    constexpr int Most = 32;
    const int asked = writeThreads;
    return std::min(asked > 0 ? asked : UsableProcessors(), Most);
}

struct PngWriter::State {
    std::FILE* File = nullptr;
    std::string Target;
    int BitsPerPixel = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t RowsDone = 0;
    size_t RowBytes = 0;  // one row's bytes in the file, without the filter byte
    bool Failed = false;
    int WriteErrno = 0;
    uint32_t Adler = 1;
    bool HeaderWritten = false;  // the zlib header, before the first band
    // Palette rows as the file holds them, filter byte first; RGB rows as
    // the picture holds them, after a copy of the row above the band
    // (FilterRgbBand).
    std::vector<uint8_t> Band;
    std::unique_ptr<BandDeflater> Deflater;

    bool Put(const void* data, size_t size) {
        if (Failed) return false;
        if (size > 0 && std::fwrite(data, 1, size, File) != size) {
            Failed = true;
            WriteErrno = errno != 0 ? errno : EIO;
            return false;
        }
        return true;
    }

    // A chunk whose data is the pieces given, one after another.
    bool Chunk(const char* type, std::initializer_list<std::pair<const uint8_t*, size_t>> pieces) {
        size_t length = 0;
        for (const auto& p : pieces) length += p.second;
        uint8_t head[8];
        PutBig32(head, uint32_t(length));
        std::memcpy(head + 4, type, 4);
        uint32_t crc = libdeflate_crc32(0, head + 4, 4);
        for (const auto& p : pieces) crc = libdeflate_crc32(crc, p.first, p.second);
        uint8_t tail[4];
        PutBig32(tail, crc);
        if (!Put(head, 8)) return false;
        for (const auto& p : pieces)
            if (!Put(p.first, p.second)) return false;
        return Put(tail, 4);
    }

    // Compressed bytes of a band as an IDAT chunk: the zlib header before
    // the first, the Adler-32 of all the rows after the last.
    bool Idat(const uint8_t* data, size_t size, bool last, uint32_t bandAdler, size_t bandLength) {
        static const uint8_t zlibHeader[2] = {0x78, 0x9C};
        Adler = uint32_t(adler32_combine(Adler, bandAdler, z_off_t(bandLength)));
        uint8_t adler[4];
        PutBig32(adler, Adler);
        const bool first = !HeaderWritten;
        HeaderWritten = true;
        return Chunk("IDAT", {{zlibHeader, first ? 2 : 0}, {data, size}, {adler, last ? 4 : 0}});
    }

    std::string Failure() const { return "cannot write " + Target + ": " + std::strerror(WriteErrno); }
};

PngWriter::~PngWriter() { delete state_; }

bool PngWriter::Begin(std::FILE* file, const std::string& target, const Picture& picture, Failure& failure) {
    if (picture.Width <= 0 || picture.Height <= 0) return Fail(failure, "cannot write an empty picture");
    if (!lazy::Load(lazy::Library::Deflate, "write the PNG", failure) ||
        !lazy::Load(lazy::Library::Zlib, "write the PNG", failure))
        return false;
    const int bits = picture.BitsPerPixel;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
        return Fail(failure, "cannot write " + std::to_string(bits) + " bits per pixel as PNG");
    const size_t count = bits == 24 ? 0 : std::min(picture.Palette.size(), size_t(1) << bits);
    if (bits != 24 && count == 0) return Fail(failure, "cannot write an indexed PNG without a palette");
    // libpng reads no more than a million rows or columns unless told to,
    // and its writer refused them likewise: so does this one.
    if (picture.Width > 1000000 || picture.Height > 1000000)
        return Fail(failure, "cannot write " + target +
                                 ": PNG readers take at most 1000000 pixels a side, the picture is " +
                                 std::to_string(picture.Width) + " x " + std::to_string(picture.Height));

    delete state_;
    state_ = new State;
    State& s = *state_;
    s.File = file;
    s.Target = target;
    s.BitsPerPixel = bits;
    s.Width = picture.Width;
    s.Height = picture.Height;
    s.RowBytes = (size_t(picture.Width) * size_t(bits) + 7) / 8;
    try {
        s.Band.reserve(BandBytes + 2 * s.RowBytes + 1);
        BandDeflater::Prepare prepare;
        if (bits == 24) {
            s.Band.assign(s.RowBytes, 0);
            const size_t n = s.RowBytes;
            prepare = [n](const std::vector<uint8_t>& band, std::vector<uint8_t>& out) { FilterRgbBand(band, n, out); };
        }
        // No more threads than the picture has bands: a small one is
        // compressed on the caller's thread, with no thread started.
        const uint64_t bands = (uint64_t(s.Height) * (s.RowBytes + 1) + BandBytes - 1) / BandBytes;
        const int threads = int(std::min<uint64_t>(uint64_t(PngWriteThreads()), bands));
        State* const into = state_;
        s.Deflater = std::make_unique<BandDeflater>(
            CompressionLevel(bits), threads,
            [into](const uint8_t* data, size_t size, bool last, uint32_t adler, size_t length) {
                return into->Idat(data, size, last, adler, length);
            },
            prepare);
    } catch (const std::exception&) {
        return Fail(failure, "out of memory");
    }
    if (s.Deflater->OutOfMemory()) return Fail(failure, "out of memory");

    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t ihdr[13];
    PutBig32(ihdr, uint32_t(picture.Width));
    PutBig32(ihdr + 4, uint32_t(picture.Height));
    ihdr[8] = uint8_t(bits == 24 ? 8 : bits);
    ihdr[9] = uint8_t(bits == 24 ? 2 : 3);  // RGB, or indexed
    ihdr[10] = ihdr[11] = ihdr[12] = 0;     // deflate, adaptive filtering, not interlaced
    bool ok = s.Put(signature, 8) && s.Chunk("IHDR", {{ihdr, 13}});
    if (ok && bits != 24) {
        uint8_t plte[256 * 3];
        for (size_t i = 0; i < count; ++i) {
            plte[3 * i] = picture.Palette[i].Red;
            plte[3 * i + 1] = picture.Palette[i].Green;
            plte[3 * i + 2] = picture.Palette[i].Blue;
        }
        ok = s.Chunk("PLTE", {{plte, 3 * count}});
    }
    const uint32_t x = PerMetre(picture.XResolution), y = PerMetre(picture.YResolution);
    if (ok && x > 0 && y > 0) {
        uint8_t phys[9];
        PutBig32(phys, x);
        PutBig32(phys + 4, y);
        phys[8] = 1;  // per metre
        ok = s.Chunk("pHYs", {{phys, 9}});
    }
    if (!ok) return Fail(failure, s.Failure());
    return true;
}

bool PngWriter::Row(const uint8_t* row, Failure& failure) {
    State& s = *state_;
    if (s.Failed) return Fail(failure, s.Failure());
    if (s.RowsDone >= s.Height) return Fail(failure, "cannot write " + s.Target + ": more rows than the picture has");
    const size_t n = s.RowBytes;
    const bool rgb = s.BitsPerPixel == 24;
    const size_t at = s.Band.size();
    s.Band.resize(at + n + (rgb ? 0 : 1));
    uint8_t* out = s.Band.data() + at;
    if (!rgb) {
        out[0] = 0;
        std::memcpy(out + 1, row, n);
        // The bits past the last pixel are zero in the file, whatever the
        // row's padding held.
        const int used = int((int64_t(s.Width) * s.BitsPerPixel) % 8);
        if (used != 0) out[n] &= uint8_t(0xFF << (8 - used));
    } else {
        std::memcpy(out, row, n);  // put in the file's byte order by FilterRgbBand
    }
    ++s.RowsDone;
    // A full band goes to the deflater; the last band, with at least the
    // last row, goes at End.
    if (s.Band.size() >= BandBytes && s.RowsDone < s.Height) {
        std::vector<uint8_t> band;
        try {
            band.reserve(BandBytes + 2 * n + 1);
            // The next band's RGB rows are filtered over this band's last.
            if (rgb) band.assign(s.Band.end() - std::ptrdiff_t(n), s.Band.end());
        } catch (const std::bad_alloc&) {
            return Fail(failure, "out of memory");
        }
        std::swap(band, s.Band);
        if (!s.Deflater->Add(std::move(band), false))
            return Fail(failure, s.Deflater->OutOfMemory() ? "out of memory" : s.Failure());
    }
    return true;
}

bool PngWriter::End(Failure& failure) {
    State& s = *state_;
    if (s.Failed) return Fail(failure, s.Failure());
    if (s.RowsDone != s.Height) return Fail(failure, "cannot write " + s.Target + ": rows are missing");
    if (!s.Deflater->Add(std::move(s.Band), true) || !s.Deflater->Finish())
        return Fail(failure, s.Deflater->OutOfMemory() ? "out of memory" : s.Failure());
    if (!s.Chunk("IEND", {}) || std::fflush(s.File) != 0 || std::ferror(s.File)) {
        if (s.WriteErrno == 0) s.WriteErrno = errno != 0 ? errno : EIO;
        return Fail(failure, s.Failure());
    }
    return true;
}
#else
// The page's build: libpng and zlib, on one thread.
void SetPngWriteThreads(int) {}

int PngWriteThreads() { return 1; }

struct PngWriter::State {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    PngMessages Messages{};
    std::FILE* File = nullptr;
    std::string Target;
};

PngWriter::~PngWriter() {
    if (state_ != nullptr) {
        png_destroy_write_struct(&state_->Png, &state_->Info);
        delete state_;
    }
}

bool PngWriter::Begin(std::FILE* file, const std::string& target, const Picture& picture, Failure& failure) {
    if (picture.Width <= 0 || picture.Height <= 0) return Fail(failure, "cannot write an empty picture");
    PngWriteSetup setup{};
    setup.Width = png_uint_32(picture.Width);
    setup.Height = png_uint_32(picture.Height);
    setup.XPerMetre = PerMetre(picture.XResolution);
    setup.YPerMetre = PerMetre(picture.YResolution);
    if (picture.BitsPerPixel == 24) {
        setup.ColourType = PNG_COLOR_TYPE_RGB;
        setup.BitDepth = 8;
        setup.Bgr = true;
    } else if (picture.BitsPerPixel == 1 || picture.BitsPerPixel == 4 || picture.BitsPerPixel == 8) {
        setup.ColourType = PNG_COLOR_TYPE_PALETTE;
        setup.BitDepth = picture.BitsPerPixel;
        const size_t most = size_t(1) << picture.BitsPerPixel;
        const size_t count = std::min(picture.Palette.size(), most);
        if (count == 0) return Fail(failure, "cannot write an indexed PNG without a palette");
        for (size_t i = 0; i < count; ++i)
            setup.Palette[i] = png_color{picture.Palette[i].Red, picture.Palette[i].Green, picture.Palette[i].Blue};
        setup.PaletteCount = int(count);
    } else {
        return Fail(failure, "cannot write " + std::to_string(picture.BitsPerPixel) + " bits per pixel as PNG");
    }
    state_ = new State;
    state_->File = file;
    state_->Target = target;
    state_->Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state_->Messages, OnPngError, OnPngWarning);
    if (state_->Png != nullptr) state_->Info = png_create_info_struct(state_->Png);
    if (state_->Png == nullptr || state_->Info == nullptr) return Fail(failure, "out of memory");
    if (WriteHead(state_->Png, state_->Info, file, &setup) != Step::Done)
        return Fail(failure, WriteFailure(state_->Messages, file, target));
    return true;
}

bool PngWriter::Row(const uint8_t* row, Failure& failure) {
    if (WriteOneRow(state_->Png, row) != Step::Done || std::ferror(state_->File))
        return Fail(failure, WriteFailure(state_->Messages, state_->File, state_->Target));
    return true;
}

bool PngWriter::End(Failure& failure) {
    if (WriteTail(state_->Png, state_->Info) != Step::Done || std::ferror(state_->File))
        return Fail(failure, WriteFailure(state_->Messages, state_->File, state_->Target));
    return true;
}

#endif

}  // namespace quarl::imageio
