#include "tools/quarl/pictures.h"

#include <cstring>

#include "filter/abi/error_codes.h"
#include "tools/imageio/png.h"
#include "tools/quarl/img_io.h"

namespace quarl::tool {

namespace {

std::string PaletteRefusal(const std::string& target, size_t entries) {
    return "cannot write " + target + " with this palette of " + std::to_string(entries) +
           " entries: 16-colour IMG files carry only the eight-word colours, the standard colours or "
           "the 16-level grey ramp, 256-colour ones only the grey ramp; --depth 24 writes true colour instead";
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

}  // namespace

std::unique_ptr<imageio::RowWriter> WriterFor(FileKind kind) {
    if (kind == FileKind::Png) return std::make_unique<imageio::PngWriter>();
    return std::make_unique<imageio::PnmWriter>(NetpbmFormOf(kind));
}

bool WriteImg(Context& context, const RowSupply& supply, OutputFile& output, const std::string& target,
              ProgressBar& progress, Failure& failure) {
    const FilterLibrary* filter = context.Filter();
    if (filter == nullptr) return Fail(failure, "the filter could not be loaded");
    // Each attempt starts the output afresh; host rows count from the bottom.
    const Attempt result = ExportAtChosenDepth(supply, [&](const Picture& shape, const TopRowReader& rows,
                                                           Failure& f) {
        if (!output.Restart(f)) return Attempt::Failed;
        const int32_t height = shape.Height;
        const ExportRowReader hostRows = [&](int32_t hostRow, uint8_t* row, Failure& rf) {
            return rows(height - 1 - hostRow, row, rf);
        };
        if (ExportImg(*filter, shape, hostRows, output.File(), target, progress, f)) return Attempt::Written;
        return f.Code == ErrUnsupportedPalette ? Attempt::PaletteRefused : Attempt::Failed;
    }, failure);
    if (result == Attempt::PaletteRefused)
        return Fail(failure, PaletteRefusal(target, supply.Description.Palette.size()), ErrUnsupportedPalette);
    return result == Attempt::Written;
}

bool WritePicture(Context& context, const Picture& picture, const std::string& target, FileKind kind,
                  ProgressBar& progress, Failure& failure) {
    OutputFile output;
    if (!output.Create(target, failure)) return false;
    bool ok;
    if (kind == FileKind::Img) {
        ok = WriteImg(context, SupplyOf(picture), output, output.OutputName(), progress, failure);
    } else {
        const auto writer = WriterFor(kind);
        ok = imageio::WritePicture(*writer, output.File(), output.OutputName(), picture, progress, failure);
    }
    return CommitOrDiscard(output, ok, failure);
}

}  // namespace quarl::tool
