/*
 * Turns a picture in memory, or a supply of rows, into a finished output file. WritePicture
 * creates the OutputFile first, then sends the pixels either through the filter (IMG) or through a
 * row writer (PNG and netpbm), and leaves it to CommitOrDiscard whether the target is replaced.
 * WriteImg also serves callers that bring their own supply and output; it neither commits nor
 * discards, so that stays with them.
 */
#include "tools/quarl/pictures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "abi/error_codes.h"
#include "tools/imageio/png.h"
#include "libquarl/img_write.h"
#include "tools/quarl/img_io.h"
#include "tools/quarl/run_control.h"

namespace quarl::tool {

namespace {

// Rows of a picture in memory.
RowSupply SupplyOf(const Picture& picture) {
    RowSupply supply;
    supply.Description = imageio::DescriptionOf(picture);
    supply.FromImg = picture.SourceForm == "IMG";
    const size_t stride = size_t(picture.Stride());
    // The lambdas hold the picture by reference, so it must outlive the supply. `top` counts from
    // the top and host rows from the bottom: at height 10, top 0 copies row 9. The caller's `row`
    // needs room for a full stride, padding included.
    supply.Read = [&picture, stride](int32_t top, uint8_t* row, Failure&) {
        std::memcpy(row, picture.Row(picture.Height - 1 - top), stride);
        return true;
    };
    supply.Largest = [&picture] { return imageio::LargestIndex(picture); };
    return supply;
}

// The converter's output as the write sees it.
class OutputOf final : public ImgOutput {
public:
    explicit OutputOf(OutputFile& output) : output_(output) {}
    std::FILE* File() override { return output_.File(); }
    bool Restart(Failure& failure) override { return output_.Restart(failure); }

private:
    OutputFile& output_;
};

}  // namespace

// Every kind but PNG goes to the netpbm writer, so IMG has to be branched off before this call, as
// WritePicture does.
std::unique_ptr<imageio::RowWriter> WriterFor(FileKind kind) {
    if (kind == FileKind::Png) return std::make_unique<imageio::PngWriter>();
    return std::make_unique<imageio::PnmWriter>(NetpbmFormOf(kind));
}

void Note(const std::string& file, const std::string& message) {
    std::fprintf(stderr, "quarl: %s: %s\n", file.c_str(), message.c_str());
}

bool WriteImg(Context& context, const RowSupply& supply, const ColourChoice& choice, OutputFile& output,
              const std::string& target, ProgressBar& progress, Failure& failure) {
    const FilterLibrary* filter = context.Filter();
    if (filter == nullptr) return Fail(failure, "the filter could not be loaded");
    WriteChoice write;
    write.Depth = choice.Depth;
    write.Dither = choice.Dither;
    write.Ximg = choice.Ximg;
    WriteHooks hooks;
    hooks.Note = [&](const std::string& line) {
        if (choice.Held != nullptr)
            choice.Held->push_back(line);
        else
            Note(choice.Source, line);
    };
    hooks.Export.Warn = [&](const std::string& line) {
        std::fprintf(stderr, "quarl: warning: %s: %s\n", target.c_str(), line.c_str());
    };
    // An interrupt cancels through the record of the export under way.
    std::optional<CancelThrough> cancel;
    hooks.Export.Watch = [&cancel](Host* host) {
        // A null host only ends the current registration. Otherwise the old one ends before the
        // new one begins, so at most one is alive.
        cancel.reset();
        if (host != nullptr) cancel.emplace(*host);
    };
    OutputOf out(output);
    Written written;
    return tool::WriteImg(*filter, supply, write, out, target, progress, hooks, written, failure);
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
    // Reached after failed writes too: the temporary data must be dropped, and an interrupt
    // overrides an `ok` of true.
    return CommitOrDiscard(output, ok, failure);
}

}  // namespace quarl::tool
