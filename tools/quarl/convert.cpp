// quarl convert and quarl draw.
#include <algorithm>
#include <cstdio>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "filter/error_codes.h"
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

std::vector<Candidate> DepthCandidates(const Image& image) {
    std::vector<Candidate> candidates;
    const size_t n = image.Palette.size();
    const size_t used = size_t(std::max(LargestIndex(image), 0)) + 1;
    const std::span<const PaletteEntry> palette(image.Palette);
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
    for (const PaletteEntry& e : palette.first(used)) allGrey = allGrey && IsGrey(e);
    if (allGrey && !IsGreyRampPalette(palette.first(used))) candidates.push_back({8, 256, true});
    return candidates;
}

Image MakeCandidate(const Image& image, const Candidate& candidate) {
    Image out = RepackIndexed(image, candidate.Bits);
    if (candidate.OnGreyRamp) {
        for (int32_t y = 0; y < out.Height; ++y) {
            uint8_t* row = out.Row(y);
            for (int32_t x = 0; x < out.Width; ++x) row[x] = image.Palette[row[x]].Red;
        }
        out.Palette = GreyRampPalette();
    } else {
        out.Palette.resize(candidate.Entries);
    }
    return out;
}

bool WriteImg(Context& context, Picture& picture, OutputFile& output, const std::string& target,
              ProgressBar& progress, Failure& failure) {
    const FilterLibrary* filter = context.Filter();
    if (filter == nullptr) return Fail(failure, "the filter could not be loaded");
    Image& image = picture.Pixels;
    // True colour, and pictures that came from the filter, go as they are.
    if (image.BitsPerPixel == 24 || picture.SourceForm == "IMG")
        return ExportImg(*filter, std::move(image), picture.XResolution, picture.YResolution, output.File(),
                         target, progress, failure);
    const std::vector<Candidate> candidates = DepthCandidates(image);
    const size_t entries = image.Palette.size();
    for (size_t i = 0; i < candidates.size(); ++i) {
        const Candidate& c = candidates[i];
        if (!output.Restart(failure)) return false;
        // The last attempt takes the picture itself when it needs no change.
        const bool asItIs = i + 1 == candidates.size() && c.Bits == image.BitsPerPixel &&
                            c.Entries == entries && !c.OnGreyRamp;
        Image attempt = asItIs ? std::move(image) : MakeCandidate(image, c);
        if (ExportImg(*filter, std::move(attempt), picture.XResolution, picture.YResolution, output.File(),
                      target, progress, failure))
            return true;
        if (failure.FilterCode != ErrUnsupportedPalette) return false;
    }
    return Fail(failure, PaletteRefusal(target, entries), ErrUnsupportedPalette);
}

}  // namespace

// Writes `picture` to `target` in the form `kind`, through a temporary file.
bool WritePicture(Context& context, Picture& picture, const std::string& target, FileKind kind,
                  ProgressBar& progress, Failure& failure) {
    OutputFile output;
    if (!output.Create(target, failure)) return false;
    bool ok;
    if (kind == FileKind::Img) ok = WriteImg(context, picture, output, target, progress, failure);
    else if (kind == FileKind::Png) ok = WritePng(output.File(), target, picture, progress, failure);
    else ok = WritePnm(output.File(), target, picture, kind, progress, failure);
    if (ok && Interrupted()) ok = Fail(failure, "cancelled");
    if (!ok) {
        if (Interrupted()) failure = Failure{"cancelled", failure.FilterCode, true};
        output.Discard();
        return false;
    }
    return output.Commit(failure);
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

}  // namespace

int RunConvert(Context& context, const std::vector<std::string>& args) {
    const std::string cmd = "convert";
    std::vector<std::string> files;
    std::string dir;
    FileKind to = FileKind::Unknown;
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
    std::string single;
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
    std::set<std::string> written;
    for (const std::string& in : inputs) {
        if (Interrupted()) return CancelledExit();
        Picture picture;
        Failure failure;
        if (!ReadPicture(context, in, KindOfPath(in), options, progress, picture, failure)) {
            if (failure.Cancelled) return CancelledExit();
            Report(in, failure);
            status = ExitFailed;
            continue;
        }
        const std::string out = single.empty() ? TargetFor(in, dir, to, picture) : single;
        FileKind outKind = single.empty() ? to : KindOfPath(single);
        if (outKind == FileKind::Pnm && single.empty()) outKind = KindOfPath(out);
        if (!written.insert(out).second) {
            Report(in, Failure{"not converted: " + out + " was already written from another input"});
            status = ExitFailed;
            continue;
        }
        if (!WritePicture(context, picture, out, outKind, progress, failure)) {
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
