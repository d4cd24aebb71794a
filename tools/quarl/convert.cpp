// quarl convert: IMG to and from PNG and netpbm, one file or many.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/imageio/netpbm.h"
#include "tools/imageio/png.h"
#include "tools/quarl/commands.h"
#include "tools/quarl/img_io.h"
#include "tools/quarl/pictures.h"
#include "tools/quarl/run_control.h"

namespace quarl::tool {

namespace {

const char* const ConvertHelp = R"(Usage:
  quarl convert IN OUT [options]
  quarl convert IN... --to img|png|pnm [-o DIR] [options]

Converts between GEM IMG (.img), PNG (.png) and netpbm (.pbm .pgm .ppm
.pnm .pam), chosen by the file extensions. IMG files are read and written
by the filter. With --to, every IN is converted to a file of the same name
with the new extension, beside it or in DIR; --to pnm picks .pbm, .pgm or
.ppm by content. netpbm input may be binary (P4 P5 P6), plain text (P1 P2
P3) or PAM (P7).

IMG to PNG: 1, 4 and 8 bits per pixel give indexed PNGs of that depth with
the filter's palette, 24 bits an RGB PNG; the header's pixel size becomes
the PNG's resolution (pHYs). IMG to netpbm: 1 bit to PBM, 8-bit grey to
PGM, everything else to PPM.

To IMG: IMG files carry no palette of their own, only black and white
(1 bit), the eight-word-header colours, the standard colours or the
16-level grey ramp (4 bits) and the grey ramp (8 bits). A picture whose
palette is one of these goes at that depth unchanged. Any other goes to
the smallest depth that holds its colours exactly: only black and white,
1 bit; all in one 16-colour palette, 4 bits with the indices remapped;
grey only, 8 bits; else 24-bit true colour. --depth forces a depth and
maps each colour the depth cannot hold to its nearest (at 4 bits, in the
palette that changes the fewest pixels); --dither spreads the difference
(Floyd-Steinberg). A note on stderr says how many pixels changed.

Transparent pixels (RGBA, grey with alpha, tRNS, PAM with alpha) are
composited over the --background colour, 16-bit samples are reduced to 8,
and a netpbm file's images after the first are not read: each with a
one-line note on stderr.

Options:
  --rect L,T,R,B   import only this rectangle of an IMG file (inclusive
                   pixel coordinates, origin top left)
  --size W,H       import an IMG file resampled to W x H (nearest neighbour)
  --depth D        IMG output at 1, 4, 8 or 24 bits per pixel (24: true
                   colour, also for PNG and netpbm output); auto (default)
                   is the smallest that holds the picture
  --dither         with --depth 1, 4 or 8: error diffusion instead of the
                   nearest colour
  --background C   the colour under transparent pixels: #rrggbb, #rgb or
                   white (default), black, grey, red, green, blue, yellow,
                   cyan, magenta
  --to FORMAT      img, png or pnm: convert many files
  -o, --output-dir DIR   where --to puts its files (default: beside each IN)
  --filter PATH    load this filter instead of QUARL.flt beside quarl
  -q, --quiet      no progress bar

The output is written to a temporary file beside the target and renamed
over it only when the conversion succeeded: a failed or cancelled (Ctrl-C)
conversion leaves the target as it was.
)";

struct ConvertOptions {
    ImportRequest Request;
    bool TrueColour = false;  // --depth 24
    ColourChoice Colours;     // --depth, --dither
    imageio::ReadOptions Reading;  // --background
};

// PAM is read, not written.
bool IsPamPath(const std::string& path) {
    const std::string base = BaseName(path);
    if (base.size() < 5) return false;
    std::string ext = base.substr(base.size() - 4);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".pam";
}

ColourChoice ChoiceFor(const ConvertOptions& options, const std::string& in) {
    ColourChoice choice = options.Colours;
    choice.Source = in;
    return choice;
}

// What reading changed in the picture, a line each on stderr.
void NoteChanges(const std::string& in, const Picture& picture) {
    for (const std::string& note : picture.Notes) Note(in, note);
}

// A whole picture from a file of any kind.
bool ReadPicture(Context& context, const std::string& in, FileKind kind, const ConvertOptions& options,
                 ProgressBar& progress, Picture& picture, Failure& failure) {
    bool ok = false;
    if (kind == FileKind::Img) {
        const FilterLibrary* filter = context.Filter();
        if (filter == nullptr) return Fail(failure, "the filter could not be loaded");
        ok = ImportImg(*filter, in, options.Request, progress, picture, failure);
        if (ok && options.TrueColour && picture.BitsPerPixel != 24) picture = imageio::ToTrueColour(picture);
    } else if (kind == FileKind::Png) {
        ok = imageio::ReadPng(in, options.TrueColour, progress, picture, failure, options.Reading);
    } else {
        ok = imageio::ReadPnm(in, options.TrueColour, progress, picture, failure, options.Reading);
    }
    if (ok) NoteChanges(in, picture);
    return ok || CancelledIfInterrupted(failure);
}

// The target of --to for one input.
std::string TargetFor(const std::string& in, const std::string& dir, FileKind kind, const Picture& picture) {
    FileKind ext = kind;
    if (kind == FileKind::Pnm) ext = KindOf(imageio::NetpbmFormFor(picture, imageio::NetpbmForm::Pnm));
    return (dir.empty() ? DirName(in) : dir) + "/" + StemOf(in) + ExtensionOf(ext);
}

// Where each input goes, and the targets already written.
struct Targets {
    std::string Single;  // IN OUT: OUT
    std::string Dir;     // --to: -o DIR
    FileKind To = FileKind::Unknown;
    std::set<std::string> Written;

    // The form asked for before the picture is known (Pnm for --to pnm).
    FileKind Asked() const { return Single.empty() ? To : KindOfPath(Single); }

    // The target of `in` and its form; refused when an earlier input
    // already went there.
    bool Choose(const std::string& in, const Picture& picture, std::string& out, FileKind& kind,
                Failure& failure) {
        out = Single.empty() ? TargetFor(in, Dir, To, picture) : Single;
        kind = Asked();
        if (kind == FileKind::Pnm && Single.empty()) kind = KindOfPath(out);
        if (!Written.insert(out).second)
            return Fail(failure, "not converted: " + out + " was already written from another input");
        return true;
    }
};

// Whole pictures: read into memory, then written.
bool ConvertWhole(Context& context, const std::string& in, const ConvertOptions& options, Targets& targets,
                  ProgressBar& progress, Failure& failure) {
    Picture picture;
    if (!ReadPicture(context, in, KindOfPath(in), options, progress, picture, failure)) return false;
    std::string out;
    FileKind kind;
    if (!targets.Choose(in, picture, out, kind, failure)) return false;
    return WritePicture(context, picture, ChoiceFor(options, in), out, kind, progress, failure);
}

// Rows to a PNG or netpbm file as they come: each goes straight to the
// writer, top row first (rows that come early wait for their turn).
class WriterSink : public ImportSink {
public:
    WriterSink(const std::string& in, bool trueColour, Targets& targets)
        : in_(in), trueColour_(trueColour), targets_(targets) {}

    bool Begin(const Picture& description, Failure& failure) override {
        description_ = description;
        Picture& d = description_;
        sourceBits_ = d.BitsPerPixel;
        sourceStride_ = size_t(d.Stride());
        height_ = d.Height;
        if (trueColour_ && d.BitsPerPixel != 24) {
            for (size_t i = 0; i < d.Palette.size() && i < 256; ++i) table_[i] = d.Palette[i];
            d.BitsPerPixel = 24;
            d.Palette.clear();
            converted_.resize(size_t(d.Stride()));
        }
        if (!targets_.Choose(in_, description_, target_, kind_, failure)) return false;
        chosen_ = true;
        writeFailed_ = true;
        if (!output_.Create(target_, failure)) return false;
        writer_ = WriterFor(kind_);
        if (!writer_->Begin(output_.File(), target_, description_, failure)) return false;
        writeFailed_ = false;
        return true;
    }

    bool Row(int32_t hostRow, const uint8_t* data, Failure& failure) override {
        const int32_t top = height_ - 1 - hostRow;
        if (top != next_) {
            if (pending_.empty()) pending_.resize(size_t(height_));
            pending_[size_t(top)].assign(data, data + sourceStride_);
            return true;
        }
        if (!Emit(data, failure)) return false;
        while (++next_ < height_ && !pending_.empty() && !pending_[size_t(next_)].empty()) {
            if (!Emit(pending_[size_t(next_)].data(), failure)) return false;
            pending_[size_t(next_)] = {};
        }
        return true;
    }

    // After the rows, or a failure on either side (`ok` false): the rest of
    // the file and the rename, or no file. A target that was never written
    // is free again for another input.
    bool Finish(bool ok, Failure& failure) {
        if (ok) {
            if (next_ != height_) ok = Fail(failure, "rows are missing");
            else ok = writer_->End(failure);
            if (!ok) writeFailed_ = true;
            if (!CommitOrDiscard(output_, ok, failure)) {
                writeFailed_ = true;
                ok = false;
            }
        }
        if (!ok) {
            CancelledIfInterrupted(failure);
            if (chosen_ && !writeFailed_) targets_.Written.erase(target_);
        }
        return ok;
    }

private:
    bool Emit(const uint8_t* row, Failure& failure) {
        if (!converted_.empty()) {
            imageio::TrueColourRow(row, sourceBits_, table_, converted_.data(), description_.Width);
            row = converted_.data();
        }
        const bool ok = writer_->Row(row, failure);
        if (!ok) writeFailed_ = true;
        return ok;
    }

    std::string in_;
    bool trueColour_;
    Targets& targets_;
    Picture description_;
    std::string target_;
    FileKind kind_ = FileKind::Unknown;
    bool chosen_ = false;
    bool writeFailed_ = false;  // the failure, if any, came from the output side
    OutputFile output_;
    std::unique_ptr<imageio::RowWriter> writer_;
    int32_t sourceBits_ = 0;
    size_t sourceStride_ = 0;
    int32_t height_ = 0;
    int32_t next_ = 0;  // the top row the writer takes next
    std::vector<std::vector<uint8_t>> pending_;
    Colour table_[256] = {};
    std::vector<uint8_t> converted_;
};

// An IMG file to PNG or netpbm: the filter's rows go straight to the writer.
bool ConvertFromImg(Context& context, const std::string& in, const ConvertOptions& options, Targets& targets,
                    ProgressBar& progress, Failure& failure) {
    const FilterLibrary* filter = context.Filter();
    if (filter == nullptr) return Fail(failure, "the filter could not be loaded");
    WriterSink sink(in, options.TrueColour, targets);
    const bool imported = ImportImg(*filter, in, options.Request, progress, sink, failure);
    return sink.Finish(imported, failure);
}

// A netpbm file to PNG or netpbm: a row read, a row written.
bool ConvertPnmToFile(const std::string& in, const ConvertOptions& options, Targets& targets,
                      ProgressBar& progress, Failure& failure) {
    imageio::PnmReader reader;
    if (!reader.Open(in, failure, options.Reading)) return false;
    NoteChanges(in, reader.Description());
    const Picture& description = reader.Description();
    WriterSink sink(in, options.TrueColour, targets);
    const int32_t height = description.Height;
    std::vector<uint8_t> row(size_t(description.Stride()), 0);
    bool ok = sink.Begin(description, failure);
    if (ok) progress.Start("reading " + in);
    for (int32_t top = 0; ok && top < height; ++top) {
        if ((top & 255) == 0) {
            if (progress.Stopped()) {
                ok = Cancelled(failure);
                break;
            }
            progress.Update(int32_t(int64_t(top) * 100 / height));
        }
        ok = reader.ReadRow(top, row.data(), failure) && sink.Row(height - 1 - top, row.data(), failure);
    }
    progress.Finish();
    if (ok && reader.MoreImages()) Note(in, imageio::MoreImagesNote());
    return sink.Finish(ok, failure);
}

// A netpbm file to IMG: the filter takes its rows straight from the file.
bool ConvertPnmToImg(Context& context, const std::string& in, const ConvertOptions& options, Targets& targets,
                     ProgressBar& progress, Failure& failure) {
    imageio::PnmReader reader;
    if (!reader.Open(in, failure, options.Reading)) return false;
    const bool mapped = options.Colours.Depth != 0 && options.Colours.Depth != 24;
    if (!reader.Seekable() && !options.TrueColour && (mapped || reader.Description().BitsPerPixel != 24)) {
        // A pipe is read once, and the depth candidates may need its rows
        // more than once: the whole picture, then.
        Picture picture;
        if (!imageio::ReadPnm(reader, in, options.TrueColour, progress, picture, failure))
            return CancelledIfInterrupted(failure);
        NoteChanges(in, picture);
        std::string out;
        FileKind kind;
        if (!targets.Choose(in, picture, out, kind, failure)) return false;
        return WritePicture(context, picture, ChoiceFor(options, in), out, kind, progress, failure);
    }
    NoteChanges(in, reader.Description());
    const Picture& source = reader.Description();
    RowSupply supply;
    supply.Description = source;
    const size_t rowBytes = (size_t(source.Width) * size_t(source.BitsPerPixel) + 7) / 8;
    const size_t stride = size_t(source.Stride());
    supply.Read = [&reader, rowBytes, stride](int32_t top, uint8_t* row, Failure& f) {
        if (!reader.ReadRow(top, row, f)) return false;
        std::memset(row + rowBytes, 0, stride - rowBytes);
        return true;
    };
    std::vector<uint8_t> raw;
    Colour table[256] = {};
    if (options.TrueColour && source.BitsPerPixel != 24) {
        for (size_t i = 0; i < source.Palette.size() && i < 256; ++i) table[i] = source.Palette[i];
        supply.Description.BitsPerPixel = 24;
        supply.Description.Palette.clear();
        raw.resize(stride);
        const int32_t width = source.Width;
        const int32_t bits = source.BitsPerPixel;
        const size_t outBytes = size_t(width) * 3;
        const size_t outStride = size_t(supply.Description.Stride());
        supply.Read = [&reader, &raw, &table, width, bits, outBytes, outStride](int32_t top, uint8_t* row,
                                                                                Failure& f) {
            if (!reader.ReadRow(top, raw.data(), f)) return false;
            imageio::TrueColourRow(raw.data(), bits, table, row, width);
            std::memset(row + outBytes, 0, outStride - outBytes);
            return true;
        };
    }
    std::string out;
    FileKind kind;
    if (!targets.Choose(in, supply.Description, out, kind, failure)) return false;
    OutputFile output;
    if (!output.Create(out, failure)) return false;
    const bool ok = WriteImg(context, supply, ChoiceFor(options, in), output, out, progress, failure);
    if (ok && reader.MoreImages()) Note(in, imageio::MoreImagesNote());
    return CommitOrDiscard(output, ok, failure);
}

}  // namespace

void PrintConvertHelp(std::FILE* out) { std::fputs(ConvertHelp, out); }

int RunConvert(Context& context, const std::vector<std::string>& args) {
    const std::string cmd = "convert";
    std::vector<std::string> files;
    Targets targets;
    std::string& dir = targets.Dir;
    FileKind& to = targets.To;
    ConvertOptions options;
    bool rect = false, size = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--rect") {
            if (!value(v) || !ParseInts(v, 4, options.Request.Rect))
                return UsageError(cmd, "--rect needs L,T,R,B (four whole numbers)");
            if (options.Request.Rect[0] > options.Request.Rect[2] || options.Request.Rect[1] > options.Request.Rect[3])
                return UsageError(cmd, "--rect " + v + ": left must not exceed right, nor top bottom");
            options.Request.Kind = ImportRequest::Mode::Rectangle;
            rect = true;
        } else if (a == "--size") {
            int32_t wh[2];
            if (!value(v) || !ParseInts(v, 2, wh)) return UsageError(cmd, "--size needs W,H (two whole numbers)");
            if (wh[0] < 1 || wh[1] < 1 || wh[0] > 65535 || wh[1] > 65535)
                return UsageError(cmd, "--size " + v + ": width and height must lie between 1 and 65535");
            options.Request.Kind = ImportRequest::Mode::Resampled;
            options.Request.Width = wh[0];
            options.Request.Height = wh[1];
            size = true;
        } else if (a == "--depth") {
            if (!value(v)) return UsageError(cmd, "--depth needs a value");
            if (v != "1" && v != "4" && v != "8" && v != "24" && v != "auto")
                return UsageError(cmd, "--depth " + v + ": use 1, 4, 8, 24 or auto");
            options.Colours.Depth = v == "auto" ? 0 : std::stoi(v);
            options.TrueColour = v == "24";
        } else if (a == "--dither") {
            options.Colours.Dither = true;
        } else if (a == "--background") {
            if (!value(v) || !imageio::ParseColour(v, options.Reading.Background))
                return UsageError(cmd, "--background needs a colour: #rrggbb, #rgb or a name such as white");
        } else if (a == "--to") {
            if (!value(v)) return UsageError(cmd, "--to needs img, png or pnm");
            to = KindOfName(v);
            if (to != FileKind::Img && to != FileKind::Png && to != FileKind::Pnm)
                return UsageError(cmd, "--to " + v + ": use img, png or pnm");
        } else if (a == "-o" || a == "--output-dir") {
            if (!value(dir)) return UsageError(cmd, a + " needs a folder");
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError(cmd, "unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (rect && size) return UsageError(cmd, "--rect and --size cannot be combined");
    if (options.Colours.Dither && (options.Colours.Depth == 0 || options.Colours.Depth == 24))
        return UsageError(cmd, "--dither goes with --depth 1, 4 or 8");

    // The pairs to convert.
    std::vector<std::string> inputs;
    std::string& single = targets.Single;
    if (to == FileKind::Unknown) {
        if (!dir.empty()) return UsageError(cmd, "-o DIR goes with --to");
        if (files.size() != 2) return UsageError(cmd, "convert needs IN and OUT (or IN... --to FORMAT)");
        inputs.push_back(files[0]);
        single = files[1];
        if (IsPamPath(single))
            return UsageError(cmd, single + ": PAM files are read, not written (use .png, .pnm, .ppm or .img)");
        if (KindOfPath(single) == FileKind::Unknown)
            return UsageError(cmd, single + ": unknown output type (use .img, .png, .pbm, .pgm, .ppm or .pnm)");
    } else {
        if (files.empty()) return UsageError(cmd, "no input files");
        inputs = files;
    }
    for (const std::string& in : inputs) {
        const FileKind kind = KindOfPath(in);
        if (kind == FileKind::Unknown)
            return UsageError(cmd, in + ": unknown input type (use .img, .png, .pbm, .pgm, .ppm or .pnm)");
        if ((rect || size) && kind != FileKind::Img)
            return UsageError(cmd, in + ": --rect and --size apply to IMG input only");
    }

    const int32_t depth = options.Colours.Depth;
    if (depth != 0 && depth != 24 && targets.Asked() != FileKind::Img)
        return UsageError(cmd, "--depth " + std::to_string(depth) + " applies to IMG output only");

    ProgressBar progress(!context.Quiet);
    int status = ExitOk;
    for (const std::string& in : inputs) {
        if (Interrupted()) return CancelledExit();
        const FileKind kind = KindOfPath(in);
        const bool toImg = targets.Asked() == FileKind::Img;
        Failure failure;
        bool ok;
        if (kind == FileKind::Img && !toImg) ok = ConvertFromImg(context, in, options, targets, progress, failure);
        else if (IsNetpbm(kind) && toImg) ok = ConvertPnmToImg(context, in, options, targets, progress, failure);
        else if (IsNetpbm(kind)) ok = ConvertPnmToFile(in, options, targets, progress, failure);
        else ok = ConvertWhole(context, in, options, targets, progress, failure);
        if (!ok) {
            if (failure.Cancelled) return CancelledExit();
            ReportFailure(in, failure);
            status = ExitFailed;
        }
    }
    return status;
}

}  // namespace quarl::tool
