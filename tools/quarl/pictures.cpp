#include "tools/quarl/pictures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "abi/error_codes.h"
#include "tools/imageio/png.h"
#include "tools/quarl/img_io.h"

namespace quarl::tool {

namespace {

std::string PaletteRefusal(const std::string& target, size_t entries) {
    return "cannot write " + target + " with this palette of " + std::to_string(entries) + " entries";
}

// Rows of a picture in memory.
RowSupply SupplyOf(const Picture& picture) {
    RowSupply supply;
    supply.Description = imageio::DescriptionOf(picture);
    supply.FromImg = picture.SourceForm == "IMG";
    const size_t stride = size_t(picture.Stride());
    supply.Read = [&picture, stride](int32_t top, uint8_t* row, Failure&) {
        std::memcpy(row, picture.Row(picture.Height - 1 - top), stride);
        return true;
    };
    supply.Largest = [&picture] { return imageio::LargestIndex(picture); };
    return supply;
}

std::string Dpi(double dotsPerInch) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g dpi", dotsPerInch);
    return text;
}

// The resolution the export gets for `resolution`, so that the header's
// pixel size is the one the picture's resolution stands for; one the
// header cannot hold is brought to the nearest it can, with a note.
int32_t HeaderResolution(int32_t resolution, const char* axis, const std::string& source) {
    if (resolution <= 0) return resolution;
    const int64_t size = PixelSizeOf(resolution);
    const int64_t fitted = std::clamp<int64_t>(size, 1, 65535);
    if (fitted != size)
        Note(source, std::string("the ") + axis + " resolution of " + Dpi(resolution * 0.0000254) +
                         " does not fit the IMG header (0.3876 to 25400 dpi); written as " +
                         Dpi(25400.0 / double(fitted)));
    return fitted == size ? resolution : ResolutionOfPixelSize(uint32_t(fitted));
}

}  // namespace

std::unique_ptr<imageio::RowWriter> WriterFor(FileKind kind) {
    if (kind == FileKind::Png) return std::make_unique<imageio::PngWriter>();
    return std::make_unique<imageio::PnmWriter>(NetpbmFormOf(kind));
}

void Note(const std::string& file, const std::string& message) {
    std::fprintf(stderr, "quarl: %s: %s\n", file.c_str(), message.c_str());
}

bool WriteImg(Context& context, const RowSupply& given, const ColourChoice& choice, OutputFile& output,
              const std::string& target, ProgressBar& progress, Failure& failure) {
    const FilterLibrary* filter = context.Filter();
    if (filter == nullptr) return Fail(failure, "the filter could not be loaded");
    RowSupply supply = given;
    supply.Description.XResolution = HeaderResolution(given.Description.XResolution, "horizontal", choice.Source);
    supply.Description.YResolution = HeaderResolution(given.Description.YResolution, "vertical", choice.Source);
    const int32_t want = choice.Depth;
    const int32_t bits = supply.Description.BitsPerPixel;
    // Each attempt starts the output afresh; host rows count from the bottom.
    // A depth other than the asked one counts as refused.
    bool otherDepth = false;
    int32_t most = 24;  // the largest depth an attempt may take
    const ExportAttempt attempt = [&](const Picture& shape, const TopRowReader& rows, Failure& f) {
        if ((want != 0 && shape.BitsPerPixel != want) || shape.BitsPerPixel > most) {
            otherDepth = true;
            return Attempt::PaletteRefused;
        }
        if (!output.Restart(f)) return Attempt::Failed;
        const int32_t height = shape.Height;
        const ExportRowReader hostRows = [&](int32_t hostRow, uint8_t* row, Failure& rf) {
            return rows(height - 1 - hostRow, row, rf);
        };
        if (ExportImg(*filter, shape, hostRows, output.File(), target, progress, f)) return Attempt::Written;
        return f.Code == ErrUnsupportedPalette ? Attempt::PaletteRefused : Attempt::Failed;
    };
    // Colours a smaller depth holds go there, whatever palette carries
    // them (black and white to 1 bit, 16 colours of one palette to 4): the
    // one look at the colours that needs a pass over the rows first.
    ColourTarget colours;
    bool chosen = false;
    if (want == 0 && !supply.FromImg && bits != 24 && bits != 1) {
        if (!ChooseColourTarget(supply, want, colours, failure)) return false;
        chosen = true;
    }
    // The palette as it is where a depth takes it, but no deeper than the
    // colours need.
    if (chosen) most = colours.Bits;
    const bool asIs = want == 0 || want == bits || (bits != 24 && !supply.FromImg);
    Attempt result = Attempt::PaletteRefused;
    if (asIs) result = ExportAtChosenDepth(supply, attempt, failure);
    if (result == Attempt::Failed && otherDepth) result = Attempt::PaletteRefused;
    if (result != Attempt::PaletteRefused) return result == Attempt::Written;
    most = 24;

    // No depth takes the colours as they are: map them.
    if (!chosen && !ChooseColourTarget(supply, want, colours, failure)) return false;
    std::shared_ptr<imageio::ColourMapper> mapper;
    RowSupply mapped = MappedSupply(supply, colours, choice.Dither, mapper);
    otherDepth = false;
    result = ExportAtChosenDepth(mapped, attempt, failure);
    if (result == Attempt::PaletteRefused)
        return Fail(failure, PaletteRefusal(target, supply.Description.Palette.size()), ErrUnsupportedPalette);
    if (result != Attempt::Written) return false;
    const int64_t changed = mapper ? mapper->Changed() : 0;
    if (changed > 0) {
        const int64_t all = int64_t(supply.Description.Width) * supply.Description.Height;
        Note(choice.Source, std::to_string(changed) + " of " + std::to_string(all) + " pixels changed: " +
                                (choice.Dither ? "dithered to " : "mapped to the nearest of ") + colours.Name + " (" +
                                std::to_string(colours.Bits) + (colours.Bits == 1 ? " bit)" : " bits)"));
    }
    return true;
}

bool WritePicture(Context& context, const Picture& picture, const ColourChoice& choice, const std::string& target,
                  FileKind kind, ProgressBar& progress, Failure& failure) {
    OutputFile output;
    if (!output.Create(target, context.Force, failure)) return false;
    bool ok;
    if (kind == FileKind::Img) {
        ok = WriteImg(context, SupplyOf(picture), choice, output, output.OutputName(), progress, failure);
    } else {
        const auto writer = WriterFor(kind);
        ok = imageio::WritePicture(*writer, output.File(), output.OutputName(), picture, progress, failure);
    }
    return CommitOrDiscard(output, ok, failure);
}

}  // namespace quarl::tool
