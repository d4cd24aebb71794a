#include "libquarl/img_write.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "abi/error_codes.h"
#include "format/img_header.h"
#include "format/palettes.h"

namespace quarl::tool {

namespace {

bool ValidDepth(int32_t bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24; }

std::string Size(int32_t w, int32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

// A failure the filter reported with `code` (ErrAborted: cancelled).
bool FailWithCode(Failure& failure, std::string message, int32_t code) {
    failure = Failure{std::move(message), code, code == ErrAborted};
    return false;
}

std::vector<Colour> HostPalette(const std::vector<Colour>& palette) {
    std::vector<Colour> out;
    out.reserve(palette.size());
    for (const Colour& c : palette) out.push_back(Colour{c.Blue, c.Green, c.Red});
    return out;
}

}  // namespace

int32_t ResolutionOfPixelSize(uint32_t micrometres) {
    if (micrometres == 0) return 0;
    // Whole pixels per metre where they give the size back, so that a PNG's
    // pHYs carries it; else the largest resolution whose truncated quotient
    // is still the size.
    const int32_t perMetre = int32_t(1000000u / micrometres) * 1000;
    if (perMetre > 0 && PixelSizeOf(perMetre) == micrometres) return perMetre;
    return int32_t(1000000000u / micrometres);
}

int64_t PixelSizeOf(int32_t resolution) {
    if (resolution <= 0) return 0;
    return int64_t(1e9 / double(resolution));
}

bool ExportImg(const FilterLibrary& library, const Picture& description, const ExportRowReader& rows, std::FILE* file,
               const std::string& target, imageio::Progress& progress, const ExportHooks& hooks, Failure& failure) {
    if (!ValidDepth(description.BitsPerPixel))
        return Fail(failure, "cannot write " + std::to_string(description.BitsPerPixel) + " bits per pixel");
    if (description.Width <= 0 || description.Height <= 0)
        return Fail(failure, "the picture is empty (" + Size(description.Width, description.Height) + ")");
    // The header's line width and line count are 16-bit words: a larger
    // picture would come out cut to the low 16 bits of its size.
    if (description.Width > MaxImgSide || description.Height > MaxImgSide)
        return Fail(failure, "cannot write " + target +
                                 ": an IMG file holds at most 65535 x 65535 pixels, and this picture is " +
                                 Size(description.Width, description.Height));
    Host host(library);
    host.LogCalls = false;
    host.KeepRows = false;
    {
        Picture shape;  // the description without pixels: GetRowProc asks `rows`
        shape.Width = description.Width;
        shape.Height = description.Height;
        shape.BitsPerPixel = description.BitsPerPixel;
        shape.Palette = HostPalette(description.Palette);
        host.SetExportImage(std::move(shape));
    }
    bool sourceFailed = false;
    Failure sourceFailure;
    host.RowSource = [&](int32_t hostRow, uint8_t* row, int32_t stride) {
        if (!sourceFailed && rows(hostRow, row, sourceFailure)) return;
        // The next callback refuses, which ends the export.
        if (!sourceFailed) host.CancelRequested.store(true);
        sourceFailed = true;
        std::memset(row, 0, size_t(stride));
    };
    FLTCLIPDATA& record = host.Record();
    record.XResolution = description.XResolution;
    record.YResolution = description.YResolution;
    host.SetOutputFile(file);
    // A cancel asked for reaches the filter at its next write (every scan
    // line, or run of them, is one), where the host refuses. One capture,
    // so that the callback needs no memory of its own.
    struct Watched {
        imageio::Progress& Progress;
        const std::atomic<bool>* Cancel;
        Host& On;
    } watched{progress, hooks.Cancel, host};
    host.OnProgress = [&watched](int32_t percent) {
        watched.Progress.Update(percent);
        if (watched.Cancel != nullptr && watched.Cancel->load()) watched.On.CancelRequested.store(true);
    };

    progress.Start("writing " + target);
    if (hooks.Watch) hooks.Watch(&host);
    const bool exported = host.Export() != 0;
    if (hooks.Watch) hooks.Watch(nullptr);
    progress.Finish();
    if (sourceFailed) {
        failure = sourceFailure;
        return false;
    }
    if (!exported) {
        const int32_t code = record.ErrorCode;
        if (code == ErrAborted) return Cancelled(failure);
        if (std::ferror(file))
            return FailWithCode(failure, "cannot write " + target + ": " + std::strerror(errno), code);
        return FailWithCode(failure, "cannot write " + target, code);
    }
    if (!host.Violations.empty() && hooks.Warn)
        hooks.Warn("the filter broke the host contract: " + host.Violations.front());
    return true;
}

// ------------------------------------------------------------------ XIMG

size_t PlainHeaderBytes(int32_t planes) { return planes == 1 ? 16 : 18; }

std::vector<uint8_t> XimgHeader(const uint8_t* plain, size_t plainBytes, int32_t planes,
                                const std::vector<Colour>& palette) {
    if (planes != 1 && planes != 4 && planes != 8) return {};
    if (plainBytes != PlainHeaderBytes(planes)) return {};
    auto word = [&](size_t n) { return uint32_t(plain[2 * (n - 1)] << 8 | plain[2 * (n - 1) + 1]); };
    const uint32_t length = uint32_t(plainBytes / 2);
    if (word(WordVersion) != 1 || word(WordHeaderLength) != length || word(WordPlanes) != uint32_t(planes)) return {};
    const size_t entries = size_t(1) << planes;
    const size_t words = 11 + 3 * entries;
    std::vector<uint8_t> out;
    out.reserve(2 * words);
    auto put = [&](uint32_t w) {
        out.push_back(uint8_t(w >> 8));
        out.push_back(uint8_t(w));
    };
    // Words 1 to 8 as the filter wrote them, but the header's length.
    for (size_t n = 1; n <= 8; ++n) put(n == WordHeaderLength ? uint32_t(words) : word(n));
    for (char c : {'X', 'I', 'M', 'G'}) out.push_back(uint8_t(c));
    put(0);  // colour model: RGB
    // Levels of 0..255 in 0..1000, rounded: readers that scale back by
    // 255 / 1000 and round get each level again.
    auto level = [](uint8_t v) { return uint32_t((v * 1000u + 127u) / 255u); };
    for (size_t i = 0; i < entries; ++i) {
        const Colour c = i < palette.size() ? palette[i] : imageio::Black;
        put(level(c.Red));
        put(level(c.Green));
        put(level(c.Blue));
    }
    return out;
}

namespace {

// The stream XimgHeaderStream makes: the filter's header collected, then
// replaced; everything after it passed through.
struct XimgRewrite {
    std::FILE* To = nullptr;
    int32_t Planes = 0;
    std::vector<Colour> Palette;
    size_t PlainBytes = 0;
    std::vector<uint8_t> Plain;  // the filter's header bytes so far
};

ssize_t XimgRewriteWrite(void* c, const char* data, size_t size) {
    XimgRewrite& k = *static_cast<XimgRewrite*>(c);
    const size_t taken = size;
    if (k.Plain.size() < k.PlainBytes) {
        const size_t n = std::min(size, k.PlainBytes - k.Plain.size());
        k.Plain.insert(k.Plain.end(), data, data + n);
        data += n;
        size -= n;
        if (k.Plain.size() == k.PlainBytes) {
            const std::vector<uint8_t> header = XimgHeader(k.Plain.data(), k.Plain.size(), k.Planes, k.Palette);
            if (header.empty()) {
                // Not the header this depth's export writes: nothing of it
                // may pass for an XIMG file.
                errno = EPROTO;
                return -1;
            }
            if (std::fwrite(header.data(), 1, header.size(), k.To) != header.size()) return -1;
        }
    }
    if (size > 0 && std::fwrite(data, 1, size, k.To) != size) return -1;
    return ssize_t(taken);
}

int XimgRewriteClose(void* c) {
    delete static_cast<XimgRewrite*>(c);
    return 0;
}

}  // namespace

std::FILE* XimgHeaderStream(std::FILE* to, int32_t planes, std::vector<Colour> palette) {
    auto* k = new (std::nothrow) XimgRewrite;
    if (k == nullptr) return nullptr;
    k->To = to;
    k->Planes = planes;
    k->Palette = std::move(palette);
    k->PlainBytes = PlainHeaderBytes(planes);
    cookie_io_functions_t functions{nullptr, XimgRewriteWrite, nullptr, XimgRewriteClose};
    std::FILE* f = fopencookie(k, "wb", functions);
    if (f == nullptr) {
        delete k;
        return nullptr;
    }
    // Unbuffered: every write of the filter reaches `to` at once, whose
    // own buffering and errors are then as for a plain file.
    std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

// ------------------------------------------------------------ the write

namespace {

std::string PaletteRefusal(const std::string& target, size_t entries) {
    return "cannot write " + target + " with this palette of " + std::to_string(entries) + " entries";
}

std::string Dpi(double dotsPerInch) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g dpi", dotsPerInch);
    return text;
}

void Say(const WriteHooks& hooks, const std::string& line) {
    if (hooks.Note) hooks.Note(line);
}

// The resolution the export gets for `resolution`, so that the header's
// pixel size is the one the picture's resolution stands for; one the
// header cannot hold is brought to the nearest it can, with a note.
int32_t HeaderResolution(int32_t resolution, const char* axis, const WriteHooks& hooks) {
    if (resolution <= 0) return resolution;
    const int64_t size = PixelSizeOf(resolution);
    const int64_t fitted = std::clamp<int64_t>(size, 1, 65535);
    if (fitted != size)
        Say(hooks, std::string("the ") + axis + " resolution of " + Dpi(resolution * 0.0000254) +
                       " does not fit the IMG header (0.3876 to 25400 dpi); written as " +
                       Dpi(25400.0 / double(fitted)));
    return fitted == size ? resolution : ResolutionOfPixelSize(uint32_t(fitted));
}

// The filter's export carries an XIMG file's indices at the depth of its
// planes, with a palette that makes it split them as they are: at 1 bit
// entry 0 white (the row's bits go as they are), at 4 bits the standard
// colours (a nine-word header: each plane one bit of the value; their
// 0x80 levels keep them out of the eight-word colours, which the export
// would split by colour), at 8 bits
// the grey ramp (each plane one bit of the level, complemented).
//
// XIMG readers take plane 0 for the least significant bit of a pixel's
// value, as GEM does on screen; the filter's plane 0 holds the most
// significant bit of what it is handed. So each index goes in with its
// bits reversed (and at 8 bits complemented): the planes then hold the
// index as XIMG readers expect.
struct XimgDepth {
    std::vector<Colour> FilterPalette;
    uint8_t Value[256];  // what the filter is handed for each index
};

XimgDepth XimgDepthFor(int32_t planes) {
    XimgDepth d{};
    if (planes == 1)
        d.FilterPalette = {imageio::White, imageio::Black};
    else if (planes == 4)
        d.FilterPalette = ColoursOf(StandardColours);
    else
        d.FilterPalette = imageio::GreyRampPalette();
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t reversed = 0;
        for (int32_t b = 0; b < planes; ++b)
            if (i & (1u << b)) reversed |= 1u << (planes - 1 - b);
        d.Value[i] = uint8_t(planes == 8 ? 255 - reversed : planes == 1 ? i & 1 : reversed);
    }
    return d;
}

// The fewest planes of an XIMG file that hold indices up to `largest`
// (`want`, a depth asked for, when it holds them), or 0 when none does.
int32_t XimgPlanes(int32_t largest, int32_t want) {
    if (want != 0) return largest < (1 << want) ? want : 0;
    for (int32_t planes : {1, 4, 8})
        if (largest < (1 << planes)) return planes;
    return 0;
}

// The supply's indices in an XIMG file of `planes` planes with the
// supply's palette.
bool WriteXimg(const FilterLibrary& library, const RowSupply& supply, int32_t planes, ImgOutput& output,
               const std::string& target, imageio::Progress& progress, const WriteHooks& hooks, Written& written,
               Failure& failure) {
    const Picture& d = supply.Description;
    const XimgDepth depth = XimgDepthFor(planes);
    Picture shape = imageio::DescriptionOf(d);
    shape.BitsPerPixel = planes;
    shape.Palette = depth.FilterPalette;
    std::vector<Colour> palette = d.Palette;
    palette.resize(std::min(palette.size(), size_t(1) << planes));
    if (!output.Restart(failure)) return false;
    std::vector<uint8_t> source(size_t(d.Stride()));
    const size_t stride = size_t(shape.Stride());
    const int32_t height = d.Height, width = d.Width, from = d.BitsPerPixel;
    const ExportRowReader rows = [&](int32_t hostRow, uint8_t* row, Failure& f) {
        if (!supply.Read(height - 1 - hostRow, source.data(), f)) return false;
        std::memset(row, 0, stride);
        for (int32_t x = 0; x < width; ++x)
            imageio::PutIndex(row, x, planes, depth.Value[imageio::IndexAt(source.data(), x, from)]);
        return true;
    };
    std::FILE* file = XimgHeaderStream(output.File(), planes, std::move(palette));
    if (file == nullptr) return Fail(failure, "cannot write " + target + ": out of memory");
    const bool exported = ExportImg(library, shape, rows, file, target, progress, hooks.Export, failure);
    const bool closed = std::fclose(file) == 0;
    if (!exported) return false;
    if (!closed) return Fail(failure, "cannot write " + target + ": " + std::strerror(errno));
    written.BitsPerPixel = planes;
    written.Ximg = true;
    return true;
}

}  // namespace

bool WriteImg(const FilterLibrary& library, const RowSupply& given, const WriteChoice& choice, ImgOutput& output,
              const std::string& target, imageio::Progress& progress, const WriteHooks& hooks, Written& written,
              Failure& failure) {
    written = Written{};
    RowSupply supply = given;
    supply.Description.XResolution = HeaderResolution(given.Description.XResolution, "horizontal", hooks);
    supply.Description.YResolution = HeaderResolution(given.Description.YResolution, "vertical", hooks);
    const int32_t want = choice.Depth;
    const int32_t bits = supply.Description.BitsPerPixel;
    // An IMG file read with colours of its own (an XIMG file) is no
    // picture the export takes as it is: at 1 bit the export would take any
    // two colours for black and white, at 4 and 8 bits it refuses them
    // (below). It goes by the rules of any other indexed picture.
    if (supply.FromImg && bits == 1 && !imageio::IsBlackWhitePalette(supply.Description.Palette))
        supply.FromImg = false;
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
        if (ExportImg(library, shape, hostRows, output.File(), target, progress, hooks.Export, f)) {
            written.BitsPerPixel = shape.BitsPerPixel;
            return Attempt::Written;
        }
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
    // True colour whose colours a palette of the file holds exactly goes
    // at that palette's depth, as the same colours in an indexed picture
    // do; where the export refuses it, as true colour.
    if (want == 0 && !supply.FromImg && bits == 24) {
        ColourTarget exact;
        bool found = false;
        if (!SmallestExactTarget(supply, exact, found, failure)) return false;
        if (found) {
            std::shared_ptr<imageio::ColourMapper> mapper;
            const RowSupply mapped = MappedSupply(supply, exact, false, mapper);
            const Attempt a = ExportAtChosenDepth(mapped, attempt, failure);
            if (a == Attempt::Written) return true;
            if (a == Attempt::Failed && !otherDepth) return false;
            otherDepth = false;
        }
    }
    // The palette as it is where a depth takes it, but no deeper than the
    // colours need.
    if (chosen) most = colours.Bits;
    const bool asIs = want == 0 || want == bits || (bits != 24 && !supply.FromImg);
    Attempt result = Attempt::PaletteRefused;
    if (asIs) result = ExportAtChosenDepth(supply, attempt, failure);
    if (result == Attempt::Failed && supply.FromImg && bits != 24 && failure.Code == ErrUnsupportedPalette) {
        // A palette of the file's own at 4 or 8 bits, as above.
        RowSupply own = supply;
        own.FromImg = false;
        return WriteImg(library, own, choice, output, target, progress, hooks, written, failure);
    }
    if (result == Attempt::Failed && otherDepth) result = Attempt::PaletteRefused;
    if (result != Attempt::PaletteRefused) return result == Attempt::Written;
    most = 24;

    // No depth takes the colours as they are: map them.
    if (!chosen && !ChooseColourTarget(supply, want, colours, failure)) return false;

    // Or, asked to, keep them in an XIMG file where mapping would go to
    // true colour or change pixels.
    if (choice.Ximg && want != 24 && bits != 24 && (colours.Bits == 24 || colours.Fit.Changed > 0)) {
        int32_t largest = 0;
        if (!LargestIndexOf(supply, largest, failure)) return false;
        if (const int32_t planes = XimgPlanes(largest, want); planes != 0)
            return WriteXimg(library, supply, planes, output, target, progress, hooks, written, failure);
    }

    std::shared_ptr<imageio::ColourMapper> mapper;
    RowSupply mapped = MappedSupply(supply, colours, choice.Dither, mapper);
    otherDepth = false;
    result = ExportAtChosenDepth(mapped, attempt, failure);
    if (result == Attempt::PaletteRefused)
        return FailWithCode(failure, PaletteRefusal(target, supply.Description.Palette.size()), ErrUnsupportedPalette);
    if (result != Attempt::Written) return false;
    const int64_t changed = mapper ? mapper->Changed() : 0;
    if (changed > 0) {
        const int64_t all = int64_t(supply.Description.Width) * supply.Description.Height;
        Say(hooks, std::to_string(changed) + " of " + std::to_string(all) +
                       " pixels changed: " + (choice.Dither ? "dithered to " : "mapped to the nearest of ") +
                       colours.Name + " (" + std::to_string(colours.Bits) + (colours.Bits == 1 ? " bit)" : " bits)"));
    }
    return true;
}

}  // namespace quarl::tool
