// quarl convert and quarl draw.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "filter/abi/error_codes.h"
#include "tools/quarl/commands.h"
#include "tools/quarl/draw.h"
#include "tools/quarl/img_io.h"
#include "tools/quarl/output.h"
#include "tools/quarl/png_io.h"
#include "tools/quarl/pnm_io.h"

namespace quarl::tool {

namespace {

struct ConvertOptions {
    ImportRequest Request;
    bool TrueColour = false;
};

void Report(const std::string& file, const Failure& failure) {
    std::fprintf(stderr, "quarl: %s\n", DescribeFailure(file, failure).c_str());
}

bool ReadPicture(Context& context, const std::string& in, FileKind kind, const ConvertOptions& options,
                 ProgressBar& progress, Picture& picture, Failure& failure) {
    bool ok = false;
    if (kind == FileKind::Img) {
        const FilterLibrary* filter = context.Filter();
        if (filter == nullptr) return Fail(failure, "the filter could not be loaded");
        ok = ImportImg(*filter, in, options.Request, progress, picture, failure);
        if (ok && options.TrueColour && picture.Pixels.BitsPerPixel != 24)
            picture.Pixels = ToTrueColour(picture.Pixels);
    } else if (kind == FileKind::Png) {
        ok = ReadPng(in, options.TrueColour, progress, picture, failure);
    } else {
        ok = ReadPnm(in, options.TrueColour, progress, picture, failure);
    }
    if (!ok && Interrupted()) failure = Failure{"cancelled", failure.FilterCode, true};
    return ok;
}

std::string PaletteRefusal(const std::string& target, size_t entries) {
    return "cannot write " + target + " with this palette of " + std::to_string(entries) +
           " entries: 16-colour IMG files carry only the eight-word colours, the standard colours or "
           "the 16-level grey ramp, 256-colour ones only the grey ramp; --depth 24 writes true colour instead";
}

// Where the rows of a picture to export come from: a picture in memory, or
// a file read a row at a time.
struct RowSupply {
    Image Description;  // size, depth and palette; no pixels
    int32_t XResolution = DefaultResolution;
    int32_t YResolution = DefaultResolution;
    bool FromImg = false;  // the filter's own picture
    // Row `top` (0 is the top row) in the description's layout into a full
    // stride, the padding 0.
    std::function<bool(int32_t top, uint8_t* row, Failure& failure)> Read;
    // The largest index any pixel uses, when it is known without a pass
    // over the rows.
    std::function<int32_t()> Largest;
};

bool LargestIndexOf(const RowSupply& supply, int32_t& largest, Failure& failure) {
    if (supply.Largest) {
        largest = supply.Largest();
        return true;
    }
    const Image& d = supply.Description;
    std::vector<uint8_t> row(size_t(d.Stride()));
    // The scan ends at the largest index the depth holds.
    const uint32_t limit = (1u << d.BitsPerPixel) - 1;
    uint32_t most = 0;
    for (int32_t top = 0; top < d.Height && most < limit; ++top) {
        if (!supply.Read(top, row.data(), failure)) return false;
        most = std::max(most, LargestIndexInRow(row.data(), d.Width, d.BitsPerPixel));
    }
    largest = int32_t(most);
    return true;
}

// The depths to try for an indexed or grey picture, in order; the IMG
// header the filter chooses from the palette decides which one holds it.
// Entries past the largest index any pixel uses carry nothing, so each
// depth is also tried with the palette cut to the entries in use (tools
// often pad palettes to 256 entries).
struct Candidate {
    int32_t Bits;
    size_t Entries;
    bool OnGreyRamp;  // pixels replaced by their grey levels, on the ramp
};

std::vector<Candidate> DepthCandidates(std::span<const PaletteEntry> palette, int32_t largest) {
    std::vector<Candidate> candidates;
    const size_t n = palette.size();
    const size_t used = size_t(std::max(largest, 0)) + 1;
    // A 1-bit IMG file is black and white: other two-colour palettes go to
    // 4 bits, where the eight-word colours can still carry them.
    if (used <= 2) {
        const size_t k = std::min<size_t>(n, 2);
        if (IsBlackWhitePalette(palette.first(k))) candidates.push_back({1, k, false});
        else if (used < k && IsBlackWhitePalette(palette.first(used))) candidates.push_back({1, used, false});
    }
    if (used <= 16) {
        const size_t k = std::min<size_t>(n, 16);
        candidates.push_back({4, k, false});
        if (used < k) candidates.push_back({4, used, false});
    }
    candidates.push_back({8, n, false});
    if (used < n) candidates.push_back({8, used, false});
    bool allGrey = true;
    for (const PaletteEntry& e : palette.first(std::min(used, n))) allGrey = allGrey && IsGrey(e);
    if (allGrey && !IsGreyRampPalette(palette.first(std::min(used, n)))) candidates.push_back({8, 256, true});
    return candidates;
}

// One attempt: the supply's rows at the candidate's depth and palette.
bool ExportCandidate(const FilterLibrary& filter, const RowSupply& supply, const Candidate& c, OutputFile& output,
                     const std::string& target, ProgressBar& progress, Failure& failure) {
    const Image& d = supply.Description;
    Image shape;
    shape.Width = d.Width;
    shape.Height = d.Height;
    shape.BitsPerPixel = c.Bits;
    if (c.OnGreyRamp) {
        shape.Palette = GreyRampPalette();
    } else {
        shape.Palette = d.Palette;
        shape.Palette.resize(c.Entries);
    }
    const int32_t height = d.Height;
    if (c.Bits == d.BitsPerPixel && !c.OnGreyRamp)
        return ExportImg(filter, shape, [&](int32_t hostRow, uint8_t* row, Failure& f) {
            return supply.Read(height - 1 - hostRow, row, f);
        }, supply.XResolution, supply.YResolution, output.File(), target, progress, failure);

    // Repacked to the candidate's depth, or replaced by grey levels.
    uint8_t grey[256] = {};
    for (size_t i = 0; i < d.Palette.size() && i < 256; ++i) grey[i] = d.Palette[i].Red;
    std::vector<uint8_t> source(size_t(d.Stride()));
    const size_t rowBytes = (size_t(d.Width) * size_t(c.Bits) + 7) / 8;
    const size_t stride = size_t(shape.Stride());
    return ExportImg(filter, shape, [&](int32_t hostRow, uint8_t* row, Failure& f) {
        if (!supply.Read(height - 1 - hostRow, source.data(), f)) return false;
        RepackRow(source.data(), d.BitsPerPixel, row, c.Bits, d.Width);
        if (c.OnGreyRamp)
            for (size_t x = 0; x < rowBytes; ++x) row[x] = grey[row[x]];
        std::memset(row + rowBytes, 0, stride - rowBytes);
        return true;
    }, supply.XResolution, supply.YResolution, output.File(), target, progress, failure);
}

bool WriteImg(Context& context, const RowSupply& supply, OutputFile& output, const std::string& target,
              ProgressBar& progress, Failure& failure) {
    const FilterLibrary* filter = context.Filter();
    if (filter == nullptr) return Fail(failure, "the filter could not be loaded");
    const Image& d = supply.Description;
    // True colour, and pictures that came from the filter, go as they are.
    if (d.BitsPerPixel == 24 || supply.FromImg)
        return ExportCandidate(*filter, supply, Candidate{d.BitsPerPixel, d.Palette.size(), false}, output, target,
                               progress, failure);
    const size_t entries = d.Palette.size();
    size_t first = 0;
    // Black and white at 1 bit comes first whatever the pixels are, so it
    // is tried before the pass over them that the other candidates need.
    if (d.BitsPerPixel == 1 && entries == 2 && IsBlackWhitePalette(d.Palette)) {
        if (!output.Restart(failure)) return false;
        if (ExportCandidate(*filter, supply, Candidate{1, 2, false}, output, target, progress, failure)) return true;
        if (failure.FilterCode != ErrUnsupportedPalette) return false;
        first = 1;
    }
    int32_t largest = 0;
    if (!LargestIndexOf(supply, largest, failure)) return false;
    const std::vector<Candidate> candidates = DepthCandidates(d.Palette, largest);
    for (size_t i = first; i < candidates.size(); ++i) {
        if (!output.Restart(failure)) return false;
        if (ExportCandidate(*filter, supply, candidates[i], output, target, progress, failure)) return true;
        if (failure.FilterCode != ErrUnsupportedPalette) return false;
    }
    return Fail(failure, PaletteRefusal(target, entries), ErrUnsupportedPalette);
}

// Rows of a picture in memory.
RowSupply SupplyOf(const Picture& picture) {
    RowSupply supply;
    const Image& image = picture.Pixels;
    supply.Description.Width = image.Width;
    supply.Description.Height = image.Height;
    supply.Description.BitsPerPixel = image.BitsPerPixel;
    supply.Description.Palette = image.Palette;
    supply.XResolution = picture.XResolution;
    supply.YResolution = picture.YResolution;
    supply.FromImg = picture.SourceForm == "IMG";
    const size_t stride = size_t(image.Stride());
    supply.Read = [&image, stride](int32_t top, uint8_t* row, Failure&) {
        std::memcpy(row, image.Row(image.Height - 1 - top), stride);
        return true;
    };
    supply.Largest = [&image] { return LargestIndex(image); };
    return supply;
}

// The temporary file renamed over the target after `ok` work, else removed.
bool CommitOrDiscard(OutputFile& output, bool ok, Failure& failure) {
    if (ok && Interrupted()) ok = Fail(failure, "cancelled");
    if (!ok) {
        if (Interrupted()) failure = Failure{"cancelled", failure.FilterCode, true};
        output.Discard();
        return false;
    }
    return output.Commit(failure);
}

}  // namespace

// Writes `picture` to `target` in the form `kind`, through a temporary file.
bool WritePicture(Context& context, Picture& picture, const std::string& target, FileKind kind,
                  ProgressBar& progress, Failure& failure) {
    OutputFile output;
    if (!output.Create(target, failure)) return false;
    bool ok;
    if (kind == FileKind::Img) ok = WriteImg(context, SupplyOf(picture), output, target, progress, failure);
    else if (kind == FileKind::Png) ok = WritePng(output.File(), target, picture, progress, failure);
    else ok = WritePnm(output.File(), target, picture, kind, progress, failure);
    return CommitOrDiscard(output, ok, failure);
}

namespace {

int CancelledExit() {
    std::fprintf(stderr, "quarl: cancelled\n");
    return 128 + InterruptSignal();
}

// The target of --to for one input.
std::string TargetFor(const std::string& in, const std::string& dir, FileKind kind, const Picture& picture) {
    FileKind ext = kind;
    if (kind == FileKind::Pnm) ext = PnmFormFor(picture.Pixels, FileKind::Pnm);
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
    return WritePicture(context, picture, out, kind, progress, failure);
}

// An IMG file to PNG or netpbm: each row the filter delivers goes straight
// to the writer, top row first (rows that come early wait for their turn).
class WriterSink : public ImportSink {
public:
    WriterSink(const std::string& in, bool trueColour, Targets& targets)
        : in_(in), trueColour_(trueColour), targets_(targets) {}

    // Whether the failure, if any, came from the output side.
    bool WriteFailed() const { return writeFailed_; }
    const std::string& Target() const { return target_; }
    bool Chosen() const { return chosen_; }

    bool Begin(const Picture& description, Failure& failure) override {
        description_ = description;
        Image& d = description_.Pixels;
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
        if (kind_ == FileKind::Png) {
            if (!png_.Begin(output_.File(), target_, description_, failure)) return false;
        } else if (!pnm_.Begin(output_.File(), target_, d, kind_, failure)) {
            return false;
        }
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

    // After a good import: the rest of the file, and the rename.
    bool Finish(Failure& failure) {
        bool ok = true;
        if (next_ != height_) ok = Fail(failure, "rows are missing");
        else if (kind_ == FileKind::Png) ok = png_.End(failure);
        if (!ok) writeFailed_ = true;
        if (!CommitOrDiscard(output_, ok, failure)) {
            writeFailed_ = true;
            return false;
        }
        return true;
    }

private:
    bool Emit(const uint8_t* row, Failure& failure) {
        if (!converted_.empty()) {
            TrueColourRow(row, sourceBits_, table_, converted_.data(), description_.Pixels.Width);
            row = converted_.data();
        }
        const bool ok = kind_ == FileKind::Png ? png_.Row(row, failure) : pnm_.Row(row, failure);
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
    bool writeFailed_ = false;
    OutputFile output_;
    PnmWriter pnm_;
    PngWriter png_;
    int32_t sourceBits_ = 0;
    size_t sourceStride_ = 0;
    int32_t height_ = 0;
    int32_t next_ = 0;  // the top row the writer takes next
    std::vector<std::vector<uint8_t>> pending_;
    PaletteEntry table_[256] = {};
    std::vector<uint8_t> converted_;
};

bool ConvertFromImg(Context& context, const std::string& in, const ConvertOptions& options, Targets& targets,
                    ProgressBar& progress, Failure& failure) {
    const FilterLibrary* filter = context.Filter();
    if (filter == nullptr) return Fail(failure, "the filter could not be loaded");
    WriterSink sink(in, options.TrueColour, targets);
    bool ok = ImportImg(*filter, in, options.Request, progress, sink, failure) && sink.Finish(failure);
    if (!ok) {
        if (Interrupted()) failure = Failure{"cancelled", failure.FilterCode, true};
        // A target that was never written is free for another input.
        if (sink.Chosen() && !sink.WriteFailed()) targets.Written.erase(sink.Target());
    }
    return ok;
}

// A netpbm file to PNG or netpbm: a row read, a row written.
bool ConvertPnmToFile(const std::string& in, const ConvertOptions& options, Targets& targets,
                      ProgressBar& progress, Failure& failure) {
    PnmReader reader;
    if (!reader.Open(in, failure)) return false;
    Picture description;
    description.Pixels = reader.Description();
    description.SourceForm = reader.Form();
    WriterSink sink(in, options.TrueColour, targets);
    const int32_t height = description.Pixels.Height;
    std::vector<uint8_t> row(size_t(description.Pixels.Stride()), 0);
    bool ok = sink.Begin(description, failure);
    if (ok) progress.Start("reading " + in);
    for (int32_t top = 0; ok && top < height; ++top) {
        if ((top & 255) == 0) {
            if (Interrupted()) {
                ok = false;
                failure = Failure{"cancelled", 0, true};
                break;
            }
            progress.Update(int32_t(int64_t(top) * 100 / height));
        }
        ok = reader.ReadRow(top, row.data(), failure) && sink.Row(height - 1 - top, row.data(), failure);
    }
    progress.Finish();
    ok = ok && sink.Finish(failure);
    if (!ok) {
        if (Interrupted()) failure = Failure{"cancelled", failure.FilterCode, true};
        if (sink.Chosen() && !sink.WriteFailed()) targets.Written.erase(sink.Target());
    }
    return ok;
}

// A netpbm file to IMG: the filter takes its rows straight from the file.
bool ConvertPnmToImg(Context& context, const std::string& in, const ConvertOptions& options, Targets& targets,
                     ProgressBar& progress, Failure& failure) {
    PnmReader reader;
    if (!reader.Open(in, failure)) return false;
    if (!reader.Seekable() && !options.TrueColour && reader.Description().BitsPerPixel != 24) {
        // A pipe is read once, and the depth candidates may need its rows
        // more than once: the whole picture, then.
        Picture picture;
        if (!ReadPnm(reader, in, options.TrueColour, progress, picture, failure)) {
            if (Interrupted()) failure = Failure{"cancelled", failure.FilterCode, true};
            return false;
        }
        std::string out;
        FileKind kind;
        if (!targets.Choose(in, picture, out, kind, failure)) return false;
        return WritePicture(context, picture, out, kind, progress, failure);
    }
    const Image& source = reader.Description();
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
    PaletteEntry table[256] = {};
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
            TrueColourRow(raw.data(), bits, table, row, width);
            std::memset(row + outBytes, 0, outStride - outBytes);
            return true;
        };
    }
    Picture description;
    description.Pixels = supply.Description;
    std::string out;
    FileKind kind;
    if (!targets.Choose(in, description, out, kind, failure)) return false;
    OutputFile output;
    if (!output.Create(out, failure)) return false;
    const bool ok = WriteImg(context, supply, output, out, progress, failure);
    return CommitOrDiscard(output, ok, failure);
}

}  // namespace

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
            if (v != "24" && v != "auto") return UsageError(cmd, "--depth " + v + ": only 24 (true colour) or auto");
            options.TrueColour = v == "24";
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

    // The pairs to convert.
    std::vector<std::string> inputs;
    std::string& single = targets.Single;
    if (to == FileKind::Unknown) {
        if (!dir.empty()) return UsageError(cmd, "-o DIR goes with --to");
        if (files.size() != 2) return UsageError(cmd, "convert needs IN and OUT (or IN... --to FORMAT)");
        inputs.push_back(files[0]);
        single = files[1];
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
            Report(in, failure);
            status = ExitFailed;
        }
    }
    return status;
}

void PrintPictureKinds(std::FILE* out) {
    for (const PictureKind& k : PictureKinds())
        std::fprintf(out, "  %-10s %2d bits, %dx%d by default: %s\n", k.Name, k.Bits, k.DefaultWidth,
                     k.DefaultHeight, k.About);
}

int RunDraw(Context& context, const std::vector<std::string>& args) {
    const std::string cmd = "draw";
    std::vector<std::string> files;
    int32_t wh[2] = {0, 0};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--size") {
            if (i + 1 >= args.size() || !ParseInts(args[i + 1], 2, wh) || wh[0] < 1 || wh[1] < 1)
                return UsageError(cmd, "--size needs W,H (two whole numbers from 1)");
            ++i;
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError(cmd, "unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) return UsageError(cmd, "draw needs PICTURE and OUT");
    const PictureKind* kind = FindPictureKind(files[0]);
    if (kind == nullptr) return UsageError(cmd, "no picture " + files[0]);
    const FileKind outKind = KindOfPath(files[1]);
    if (outKind == FileKind::Unknown) return UsageError(cmd, files[1] + ": unknown output type");
    Picture picture;
    DrawPicture(*kind, wh[0], wh[1], picture);
    ProgressBar progress(!context.Quiet);
    Failure failure;
    if (!WritePicture(context, picture, files[1], outKind, progress, failure)) {
        if (failure.Cancelled) return CancelledExit();
        Report(files[1], failure);
        return ExitFailed;
    }
    return ExitOk;
}

}  // namespace quarl::tool
