// quarl convert: IMG to and from PNG and netpbm, one file or many.
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/imageio/netpbm.h"
#include "tools/imageio/formats/formats.h"
#include "tools/imageio/png.h"
#include "tools/imageio/row_stream.h"
#include "tools/quarl/commands.h"
#include "tools/quarl/file_list.h"
#include "tools/quarl/img_io.h"
#include "tools/quarl/input_file.h"
#include "tools/quarl/jobs.h"
#include "tools/quarl/pictures.h"
#include "tools/quarl/row_ops.h"
#include "tools/quarl/run_control.h"

namespace quarl::tool {

namespace {

const char* const ConvertHelp = R"(Usage:
  quarl convert IN OUT [options]
  quarl convert IN - --to img|png|pnm [options]
  quarl convert IN... --to img|png|pnm [-o DIR] [-j N] [options]
  quarl convert --files-from LIST [-0] --to img|png|pnm [-o DIR] [-j N]

Converts between GEM IMG, PNG and netpbm (binary P4 P5 P6 read and
written; plain text P1 P2 P3 and PAM P7 read), and reads JPEG, GIF, BMP
(uncompressed), TIFF and WebP. IMG files are read and written by the
filter. An input's format is found from its content (its signature or
netpbm magic, else an IMG header for the filter to judge), or named with
--from; an input that starts like another format (PDF, an archive,
text...) is refused as what it is. The
output's format comes from OUT's extension (.img .png .pbm .pgm .ppm
.pnm) or --to. "-" is standard input or output: a pipe is first
copied to a temporary file, as the filter seeks in IMG files. With --to
and several inputs, every IN is converted to a file of the same name with
the new extension, beside it or in DIR, up to N at a time; --to pnm picks
.pbm, .pgm or .ppm by content.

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
grey only, on the grey ramps; else 24-bit true colour. --depth forces a
depth and maps each colour the depth cannot hold to its nearest (at 4
bits, in the palette that changes the fewest pixels); --dither spreads
the difference (Floyd-Steinberg). A note on stderr says how many pixels
changed. --palette ximg writes a picture whose palette none of these
holds as an XIMG file instead: its own colours in a longer header, at 1,
4 or 8 planes (the fewest that hold its indices, or --depth's), its
pixels unchanged. FFmpeg, RECOIL and Deark read XIMG files; readers of
plain IMG files only (netpbm's gemtopnm) show them in colours of their own.

Transparent pixels (RGBA, grey with alpha, tRNS, PAM with alpha, GIF's
transparent colour, TIFF, WebP and BMP alpha) are composited over the
--background colour, 16-bit samples are reduced to 8, CMYK (JPEG, TIFF)
is converted to RGB without a colour profile, an EXIF or TIFF orientation
is applied (as ImageMagick's -auto-orient), and only the first image of a
netpbm stream, GIF, TIFF or WebP animation is read: each with a one-line
note on stderr.

Options:
  --rect L,T,R,B   take only this rectangle of the picture (inclusive
                   pixel coordinates, origin top left; the part inside it)
  --size W,H       bring the picture (or the rectangle) to W x H pixels;
                   W, or ,H: the other side follows the picture's
                   proportions, its pixel size included, rounded, at
                   least 1 (--size 160, makes 320 x 200 pixels of 169 x
                   372 micrometres 160 x 220). --rect and --size take any
                   input, with the pixels of the picture converted to IMG
                   first and imported from there
  --scale S        with --size: area (default) makes each pixel of a
                   reduction the mean of those it covers, so a 1-bit or
                   4-bit picture becomes 8-bit grey (or true colour where
                   its colours are not grey); nearest picks pixels and
                   keeps the depth. Enlarging repeats pixels either way
  --square         import an IMG file whose pixels are not square (header
                   words 5 and 6) at square pixels of the shorter pixel
                   side: the axis across the longer side stretched by the
                   ratio, rounded (320 x 200 pixels of 169 x 372
                   micrometres give 320 x 440), each pixel repeated; the
                   output's pixel size is the shorter side both ways. Not
                   with --rect or --size, which give file pixels
  --depth D        IMG output at 1, 4, 8 or 24 bits per pixel (24: true
                   colour, also for PNG and netpbm output); auto (default)
                   is the smallest that holds the picture
  --dither         with --depth 1, 4 or 8: error diffusion instead of the
                   nearest colour
  --palette P      IMG output: plain (default) or ximg, an XIMG file with
                   the picture's own palette where no plain header holds it
  --background C   the colour under transparent pixels: #rrggbb, #rgb or
                   white (default), black, grey, red, green, blue, yellow,
                   cyan, magenta
  --to FORMAT      img, png or pnm: the output's format (many files, or -)
  --from FORMAT    img, png or pnm: the input's format, whatever it holds
  -o, --output-dir DIR   where --to puts its files (default: beside each IN),
                         made with its parents where it is missing
  -f, --force      replace an output file that has no write permission
  --files-from LIST   with --to: also convert the files LIST names, one a
                   line (- reads the names from standard input); empty
                   lines are skipped, an empty list converts nothing
  -0, --null       the names in --files-from's lists end with a NUL byte,
                   not a newline (find -print0, xargs -0)
  -j, --jobs N     convert up to N files at a time, each in a process of
                   its own (default: one per processor); a PNG written
                   while one file is converted is compressed on N threads
                   (default: one per processor it may run on), one
                   written by one of several processes on one
  --filter PATH    load this filter (default: $QUARL_FILTER, else QUARL.flt
                   beside quarl or in ../lib/quarl/)
  -q, --quiet      no progress bar

Long options take --name VALUE or --name=VALUE, short ones -x VALUE or
-xVALUE; flags cluster (-qj4); -- ends the options.

The output is written to a temporary file beside the target (one without
a name while it is written, so that nothing is left behind) and renamed
over it only when the conversion succeeded: a failed or cancelled (Ctrl-C)
conversion leaves the target as it was. A replaced file keeps its
permission bits; a symbolic link is written through to its file; a file
without write permission is refused unless --force. A FIFO or a character
device (/dev/null) is written into directly: what went into it before a
failure stays there. Block devices, sockets and links that loop are
refused. Output to - goes out only once the conversion succeeded.
)";

struct ConvertOptions {
    ImportRequest Request;
    bool TrueColour = false;       // --depth 24
    ColourChoice Colours;          // --depth, --dither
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

ColourChoice ChoiceFor(const ConvertOptions& options, const InputFile& in) {
    ColourChoice choice = options.Colours;
    choice.Source = InputName(in.Arg());
    return choice;
}

// What reading changed in the picture, a line each on stderr.
void NoteChanges(const InputFile& in, const Picture& picture) {
    for (const std::string& note : picture.Notes) Note(InputName(in.Arg()), note);
}

// The input's row reader, opened: IMG through libquarl (the filter), the
// other formats a row at a time as they decode where the format allows
// (tools/imageio: non-interlaced PNG, netpbm, JPEG, GIF, BMP and TIFF;
// whole where it does not), PNG with --depth 24 at 24 bits. What reading
// changes in the picture is said here, or after the rows where only they
// tell (NotesFollowRows).
bool OpenReader(Context& context, const InputFile& in, const ConvertOptions& options, ProgressBar& progress,
                std::unique_ptr<imageio::RowReader>& reader, Failure& failure) {
    const std::string label = "reading " + InputName(in.Arg());
    switch (in.Kind()) {
    case FileKind::Img: {
        const FilterLibrary* filter = context.Filter();
        if (filter == nullptr) return Fail(failure, "the filter could not be loaded");
        auto img = std::make_unique<ImgRowReader>();
        if (!img->Open(*filter, in.Path(), options.Request, failure)) return false;
        reader = std::move(img);
        return true;
    }
    case FileKind::Jpeg:
    case FileKind::Gif:
    case FileKind::Bmp:
    case FileKind::Tiff:
    case FileKind::Webp: {
        // Each after its reader's check of the size its header claims
        // against the file's.
        using OpenRows = bool (*)(const std::string&, const std::string&, imageio::Progress&,
                                  std::unique_ptr<imageio::RowReader>&, Failure&, const imageio::ReadOptions&);
        const FileKind kind = in.Kind();
        const OpenRows open = kind == FileKind::Jpeg   ? imageio::OpenJpegRows
                              : kind == FileKind::Gif  ? imageio::OpenGifRows
                              : kind == FileKind::Bmp  ? imageio::OpenBmpRows
                              : kind == FileKind::Tiff ? imageio::OpenTiffRows
                                                       : imageio::OpenWebpRows;
        if (!open(in.Path(), label, progress, reader, failure, options.Reading)) return CancelledIfInterrupted(failure);
        break;
    }
    case FileKind::Png: {
        if (!imageio::OpenPngRows(in.Path(), options.TrueColour, label, progress, reader, failure, options.Reading))
            return CancelledIfInterrupted(failure);
        break;
    }
    default: {
        auto pnm = std::make_unique<imageio::PnmRowReader>(label);
        if (!pnm->Open(in.Path(), failure, options.Reading)) return false;
        reader = std::move(pnm);
        break;
    }
    }
    if (!reader->NotesFollowRows()) NoteChanges(in, reader->Description());
    return true;
}

// Once the rows were read: the notes that waited for them.
void NoteFollowing(const InputFile& in, imageio::RowReader& reader) {
    if (!reader.NotesFollowRows()) return;
    for (const std::string& note : reader.NotesAfterRows()) Note(InputName(in.Arg()), note);
}

// After the rows: what the file holds beyond them.
void NoteAfter(const InputFile& in, imageio::RowReader& reader) {
    if (const std::string note = reader.AfterNote(); !note.empty()) Note(InputName(in.Arg()), note);
}

// The target of --to for one input.
std::string TargetFor(const std::string& in, const std::string& dir, FileKind kind, const Picture& picture) {
    FileKind ext = kind;
    if (kind == FileKind::Pnm) ext = KindOf(imageio::NetpbmFormFor(picture, imageio::NetpbmForm::Pnm));
    return (dir.empty() ? DirName(in) : dir) + "/" + StemOf(in) + ExtensionOf(ext);
}

// Where each input goes, and the targets already written.
struct Targets {
    std::string Single;                       // IN OUT: OUT
    std::string Dir;                          // --to: -o DIR
    FileKind SingleKind = FileKind::Unknown;  // IN OUT: OUT's form
    FileKind To = FileKind::Unknown;
    std::set<std::string> Written;

    // The form asked for before the picture is known (Pnm for --to pnm).
    FileKind Asked() const { return Single.empty() ? To : SingleKind; }

    // The target of `in` and its form; refused when an earlier input
    // already went there.
    bool Choose(const std::string& in, const Picture& picture, std::string& out, FileKind& kind, Failure& failure) {
        out = Single.empty() ? TargetFor(in, Dir, To, picture) : Single;
        kind = Asked();
        if (kind == FileKind::Pnm && Single.empty()) kind = KindOfPath(out);
        if (!Written.insert(out).second)
            return Fail(failure, "not converted: " + out + " was already written from another input");
        return true;
    }
};

// The supply's rows as 24-bit true colour through its palette.
RowSupply AsTrueColour(RowSupply source) {
    const Picture& d = source.Description;
    auto table = std::make_shared<std::vector<Colour>>(256, Colour{0, 0, 0});
    for (size_t i = 0; i < d.Palette.size() && i < 256; ++i) (*table)[i] = d.Palette[i];
    auto raw = std::make_shared<std::vector<uint8_t>>(size_t(d.Stride()));
    RowSupply out;
    out.Description = d;
    out.Description.BitsPerPixel = 24;
    out.Description.Palette.clear();
    out.FromImg = source.FromImg;
    const int32_t width = d.Width;
    const int32_t bits = d.BitsPerPixel;
    const size_t outBytes = size_t(width) * 3;
    const size_t outStride = size_t(out.Description.Stride());
    out.Read = [read = std::move(source.Read), table, raw, width, bits, outBytes, outStride](int32_t top, uint8_t* row,
                                                                                             Failure& f) {
        if (!read(top, raw->data(), f)) return false;
        imageio::TrueColourRow(raw->data(), bits, table->data(), row, width);
        std::memset(row + outBytes, 0, outStride - outBytes);
        return true;
    };
    return out;
}

// The supply's rows to the input's IMG target, through the depth choice.
bool WriteSupply(Context& context, const InputFile& in, const RowSupply& supply, const ConvertOptions& options,
                 Targets& targets, ProgressBar& progress, Failure& failure) {
    std::string out;
    FileKind kind;
    if (!targets.Choose(in.Arg(), supply.Description, out, kind, failure)) return false;
    OutputFile output;
    if (!output.Create(out, context.Force, failure)) return false;
    const bool ok = WriteImg(context, supply, ChoiceFor(options, in), output, output.OutputName(), progress, failure);
    return CommitOrDiscard(output, ok, failure);
}

// Rows of a reader kept at their place in a temporary file without a
// name: a row or two in memory whatever the picture's size, on disk the
// picture's rows. For readers whose rows come once (an IMG file: the
// filter serves one call at a time, so its import ends before its export
// starts) and writers that ask for them more than once, or in their own
// order.
class RowSpool final : public imageio::RowSink {
public:
    RowSpool() = default;
    ~RowSpool() override {
        if (fd_ >= 0) ::close(fd_);
    }
    RowSpool(const RowSpool&) = delete;
    RowSpool& operator=(const RowSpool&) = delete;

    bool Begin(const Picture& description, Failure& failure) {
        description_ = description;
        stride_ = size_t(description.Stride());
        fd_ = NamelessTemporaryFile("the picture's rows", failure);
        return fd_ >= 0;
    }
    bool Row(int32_t top, const uint8_t* data, Failure& failure) override {
        if (!Move(true, top, const_cast<uint8_t*>(data)))
            return Fail(failure,
                        "cannot keep the picture's rows in a temporary file: " + std::string(std::strerror(errno)));
        return true;
    }
    // Row `top` (0 is the top row), a full stride.
    bool Read(int32_t top, uint8_t* row, Failure& failure) {
        if (!Move(false, top, row))
            return Fail(failure, "cannot read back the picture's rows: " + std::string(std::strerror(errno)));
        return true;
    }

private:
    bool Move(bool write, int32_t top, uint8_t* data) {
        const off_t at = off_t(top) * off_t(stride_);
        for (size_t done = 0; done < stride_;) {
            const ssize_t n = write ? ::pwrite(fd_, data + done, stride_ - done, at + off_t(done))
                                    : ::pread(fd_, data + done, stride_ - done, at + off_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = EIO;
                return false;
            }
            done += size_t(n);
        }
        return true;
    }

    Picture description_;
    size_t stride_ = 0;
    int fd_ = -1;
};

// Rows to a PNG or netpbm file as they come: each goes straight to the
// writer, top row first.
class WriterSink final : public imageio::RowSink {
public:
    WriterSink(const std::string& in, bool trueColour, bool force, Targets& targets)
        : in_(in), trueColour_(trueColour), force_(force), targets_(targets) {}

    // Before the rows: the target chosen and created, its header written.
    bool Begin(const Picture& description, Failure& failure) {
        description_ = imageio::DescriptionOf(description);
        Picture& d = description_;
        sourceBits_ = d.BitsPerPixel;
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
        if (!output_.Create(target_, force_, failure)) return false;
        writer_ = WriterFor(kind_);
        if (!writer_->Begin(output_.File(), OutputName(target_), description_, failure)) return false;
        writeFailed_ = false;
        return true;
    }
    const std::string& Target() const { return target_; }

    bool Row(int32_t top, const uint8_t* data, Failure& failure) override {
        // Every reader hands its rows over top row first, once each.
        if (top != next_) return Fail(failure, "rows came out of order");
        ++next_;
        if (!converted_.empty()) {
            imageio::TrueColourRow(data, sourceBits_, table_, converted_.data(), description_.Width);
            data = converted_.data();
        }
        const bool ok = writer_->Row(data, failure);
        if (!ok) writeFailed_ = true;
        return ok;
    }

    // After the rows, or a failure on either side (`ok` false): the rest of
    // the file and the rename, or no file. A target that was never written
    // is free again for another input.
    bool Finish(bool ok, Failure& failure) {
        if (ok) {
            if (next_ != height_)
                ok = Fail(failure, "rows are missing");
            else
                ok = writer_->End(failure);
            if (!ok) writeFailed_ = true;
            if (!CommitOrDiscard(output_, ok, failure)) {
                writeFailed_ = true;
                ok = false;
            }
        }
        if (!ok) {
            CancelledIfInterrupted(failure);
            if (chosen_ && !writeFailed_) targets_.Written.erase(target_);
            // Dropped now, so that the message says what could not be
            // taken back from a target written directly.
            CommitOrDiscard(output_, false, failure);
        }
        return ok;
    }

private:
    std::string in_;
    bool trueColour_;
    bool force_;
    Targets& targets_;
    Picture description_;
    std::string target_;
    FileKind kind_ = FileKind::Unknown;
    bool chosen_ = false;
    bool writeFailed_ = false;  // the failure, if any, came from the output side
    OutputFile output_;
    std::unique_ptr<imageio::RowWriter> writer_;
    int32_t sourceBits_ = 0;
    int32_t height_ = 0;
    int32_t next_ = 0;  // the top row the writer takes next
    Colour table_[256] = {};
    std::vector<uint8_t> converted_;
};

// Any reader's rows to a PNG or netpbm file: straight to the writer.
bool ReadToFile(Context& context, const InputFile& in, imageio::RowReader& reader, const ConvertOptions& options,
                Targets& targets, ProgressBar& progress, Failure& failure) {
    WriterSink sink(in.Arg(), options.TrueColour, context.Force, targets);
    bool ok = sink.Begin(reader.Description(), failure);
    if (ok) {
        // A picture in memory shows its writing on the progress bar.
        if (auto* whole = dynamic_cast<imageio::PictureRowReader*>(&reader))
            whole->Label = "writing " + OutputName(sink.Target());
        ok = reader.ReadRows(sink, progress, failure);
    }
    if (ok) {
        NoteFollowing(in, reader);
        NoteAfter(in, reader);
    }
    return sink.Finish(ok, failure);
}

// Any reader's rows to an IMG file, through the depth choice: taken from
// the reader as the filter's export asks for them where the reader finds
// any row again (a picture in memory; a file it reads again from the top
// for each pass over the rows), else first kept in a spool file. Notes
// that wait for the rows come before the write's own, as where the
// picture was read first.
bool ReadToImg(Context& context, const InputFile& in, imageio::RowReader& reader, const ConvertOptions& options,
               Targets& targets, ProgressBar& progress, Failure& failure) {
    RowSupply supply;
    supply.Description = imageio::DescriptionOf(reader.Description());
    supply.FromImg = in.Kind() == FileKind::Img;
    RowSpool spool;
    if (reader.ReadsAnyRow()) {
        // A pass that decodes its rows stops on an interrupt.
        supply.Read = [&reader](int32_t top, uint8_t* row, Failure& f) {
            if ((top & 63) == 0 && Interrupted()) return Cancelled(f);
            return reader.ReadRow(top, row, f);
        };
        if (int32_t largest = 0; reader.LargestIndex(largest)) {
            supply.Largest = [largest] { return largest; };
        } else if (dynamic_cast<imageio::StreamRowReader*>(&reader) != nullptr) {
            // A reader that decodes its rows knows their largest index
            // once a pass (the depth choice's look at the colours) read
            // them all; else the pass is made here. Were a row to fail in
            // it, the export's read of the same row fails as it did.
            supply.Largest = [&reader, plain = supply] {
                int32_t largest = 0;
                if (reader.LargestIndex(largest)) return largest;
                Failure unused;
                if (LargestIndexOf(plain, largest, unused)) return largest;
                return (int32_t(1) << plain.Description.BitsPerPixel) - 1;
            };
        }
    } else {
        if (!spool.Begin(supply.Description, failure) || !reader.ReadRows(spool, progress, failure))
            return CancelledIfInterrupted(failure);
        supply.Read = [&spool](int32_t top, uint8_t* row, Failure& f) { return spool.Read(top, row, f); };
    }
    if (options.TrueColour && supply.Description.BitsPerPixel != 24) supply = AsTrueColour(std::move(supply));
    std::vector<std::string> held;
    ConvertOptions own = options;
    if (reader.NotesFollowRows()) own.Colours.Held = &held;
    const bool ok = WriteSupply(context, in, supply, own, targets, progress, failure);
    if (ok) NoteFollowing(in, reader);
    for (const std::string& note : held) Note(InputName(in.Arg()), note);
    if (ok) NoteAfter(in, reader);
    return ok;
}

// The option that reads IMG input only, as a refusal for another input.
const char* MisfitText() { return "--square applies to IMG input only"; }

// --rect and --size on what libquarl does not do itself: any input but
// IMG, and an IMG file's rectangle (libquarl's) resampled.
bool ApplyRowOps(const InputFile& in, const ConvertOptions& options, bool rect, bool size,
                 std::unique_ptr<imageio::RowReader>& reader, Failure& failure) {
    const bool img = in.Kind() == FileKind::Img;
    if (!(rect || size) || (img && !(rect && size))) return true;
    RowOps ops;
    ops.Crop = rect && !img;
    std::copy(options.Request.Rect, options.Request.Rect + 4, ops.Rect);
    if (size) {
        ops.Width = options.Request.Width;
        ops.Height = options.Request.Height;
        ops.Nearest = options.Request.Scaling == ImportRequest::Scale::Nearest;
    }
    if (img) ReadPixelSize(in.Path(), ops.PixelWidth, ops.PixelHeight);
    auto opsReader = std::make_unique<RowOpsReader>(std::move(reader));
    if (!opsReader->Open(ops, failure)) return false;
    reader = std::move(opsReader);
    return true;
}

}  // namespace

void PrintConvertHelp(std::FILE* out) { std::fputs(ConvertHelp, out); }

int RunConvert(Context& context, const std::vector<std::string>& args) {
    const std::string cmd = "convert";
    Targets targets;
    std::string& dir = targets.Dir;
    FileKind& to = targets.To;
    ConvertOptions options;
    FileKind from = FileKind::Unknown;
    bool rect = false, size = false, scale = false, square = false;
    std::vector<std::string> lists;  // --files-from
    bool nulNames = false;           // -0
    const Option own[] = {
        {"rect", 0, "L,T,R,B",
         [&](const std::string& v, std::string& error) {
             if (!ParseInts(v, 4, options.Request.Rect)) {
                 error = "--rect " + v + ": give L,T,R,B (four whole numbers)";
                 return false;
             }
             if (options.Request.Rect[0] > options.Request.Rect[2] ||
                 options.Request.Rect[1] > options.Request.Rect[3]) {
                 error = "--rect " + v + ": left must not exceed right, nor top bottom";
                 return false;
             }
             return rect = true;
         }},
        {"size", 0, "W,H",
         [&](const std::string& v, std::string& error) {
             if (!ParseSize(v, options.Request.Width, options.Request.Height)) {
                 error = "--size " + v + ": give W,H, W, or ,H, each from 1 to 65535";
                 return false;
             }
             return size = true;
         }},
        {"scale", 0, "area or nearest",
         [&](const std::string& v, std::string& error) {
             if (v != "area" && v != "nearest") {
                 error = "--scale " + v + ": use area or nearest";
                 return false;
             }
             options.Request.Scaling = v == "nearest" ? ImportRequest::Scale::Nearest : ImportRequest::Scale::Area;
             return scale = true;
         }},
        {"square", 0, nullptr,
         [&](const std::string&, std::string&) { return square = options.Request.Square = true; }},
        {"depth", 0, "a depth",
         [&](const std::string& v, std::string& error) {
             if (v != "1" && v != "4" && v != "8" && v != "24" && v != "auto") {
                 error = "--depth " + v + ": use 1, 4, 8, 24 or auto";
                 return false;
             }
             options.Colours.Depth = v == "auto" ? 0 : std::stoi(v);
             options.TrueColour = v == "24";
             return true;
         }},
        {"dither", 0, nullptr, [&](const std::string&, std::string&) { return options.Colours.Dither = true; }},
        {"palette", 0, "plain or ximg",
         [&](const std::string& v, std::string& error) {
             if (v != "plain" && v != "ximg") {
                 error = "--palette " + v + ": use plain or ximg";
                 return false;
             }
             options.Colours.Ximg = v == "ximg";
             return true;
         }},
        {"background", 0, "a colour",
         [&](const std::string& v, std::string& error) {
             if (imageio::ParseColour(v, options.Reading.Background)) return true;
             error = "--background " + v + ": give #rrggbb, #rgb or a name such as white";
             return false;
         }},
        {"to", 0, "a format",
         [&](const std::string& v, std::string& error) {
             to = KindOfName(v);
             if (to == FileKind::Img || to == FileKind::Png || to == FileKind::Pnm) return true;
             error = "--to " + v + ": use img, png or pnm";
             return false;
         }},
        {"from", 0, "a format",
         [&](const std::string& v, std::string& error) {
             from = KindOfName(v);
             if (from == FileKind::Img || from == FileKind::Png || IsNetpbm(from)) return true;
             error = "--from " + v + ": use img, png or pnm";
             return false;
         }},
        {"output-dir", 'o', "a folder",
         [&](const std::string& v, std::string&) {
             dir = v;
             return !v.empty();
         }},
        {"force", 'f', nullptr, [&](const std::string&, std::string&) { return context.Force = true; }},
        {"files-from", 0, "a file",
         [&](const std::string& v, std::string&) {
             lists.push_back(v);
             return !v.empty();
         }},
        {"null", '0', nullptr, [&](const std::string&, std::string&) { return nulNames = true; }},
    };
    std::vector<std::string> files;
    if (const int status = ParseCommand(context, cmd, args, own, files); status >= 0) return status;
    // --files-from: the inputs the lists name, after those on the command
    // line, for --to; an empty list converts nothing.
    if (nulNames && lists.empty()) return UsageError(cmd, "-0 goes with --files-from");
    if (!lists.empty()) {
        if (to == FileKind::Unknown) return UsageError(cmd, "--files-from goes with --to");
        if (std::count(lists.begin(), lists.end(), "-") > 1)
            return UsageError(cmd, "--files-from - (standard input) can be given once");
        for (const std::string& list : lists) {
            std::string error;
            if (!ReadFileList(list, nulNames, files, error)) {
                std::fprintf(stderr, "quarl: %s\n", error.c_str());
                return ExitFailed;
            }
        }
        if (files.empty()) return ExitOk;
    }
    // An IMG file's rectangle and size are libquarl's requests; both at once
    // are the rectangle, then resampled here (RowOpsReader), as they are
    // for every other input.
    if (rect)
        options.Request.Kind = ImportRequest::Mode::Rectangle;
    else if (size)
        options.Request.Kind = ImportRequest::Mode::Resampled;
    if (scale && !size) return UsageError(cmd, "--scale goes with --size");
    // A rectangle and a size are counted in the file's pixels; the square
    // size is the whole picture's.
    if (square && (rect || size))
        return UsageError(cmd, std::string("--square and ") + (rect ? "--rect" : "--size") + " cannot be combined");
    if (options.Colours.Dither && (options.Colours.Depth == 0 || options.Colours.Depth == 24))
        return UsageError(cmd, "--dither goes with --depth 1, 4 or 8");

    // The pairs to convert.
    std::vector<std::string> inputs;
    std::string& single = targets.Single;
    if (to != FileKind::Unknown && lists.empty() && files.size() == 2 && files[1] == "-") {
        // IN - --to FORMAT: one file to standard output.
        inputs.push_back(files[0]);
        single = "-";
        targets.SingleKind = to;
    } else if (to == FileKind::Unknown) {
        if (!dir.empty()) return UsageError(cmd, "-o DIR goes with --to");
        if (files.size() != 2) return UsageError(cmd, "convert needs IN and OUT (or IN... --to FORMAT)");
        inputs.push_back(files[0]);
        single = files[1];
        if (single == "-") return UsageError(cmd, "- (standard output) needs --to img, png or pnm");
        if (IsPamPath(single))
            return UsageError(cmd, single + ": PAM files are read, not written (use .png, .pnm, .ppm or .img)");
        targets.SingleKind = KindOfPath(single);
        if (targets.SingleKind == FileKind::Unknown)
            return UsageError(cmd,
                              single + ": unknown output type (use .img, .png, .pbm, .pgm, .ppm or .pnm, or --to)");
    } else {
        if (files.empty()) return UsageError(cmd, "no input files");
        inputs = files;
        for (const std::string& in : inputs) {
            if (in == "-") return UsageError(cmd, "- (standard input) goes with one OUT, not with several inputs");
            // IN OUT with --to: OUT is taken for an input that would be
            // converted onto itself.
            if (dir.empty() && KindOfPath(in) == to)
                return UsageError(cmd, in + ": --to " + std::string(ExtensionOf(to) + 1) +
                                           " would convert it onto itself (for IN OUT leave out --to)");
        }
    }

    if (!dir.empty()) {
        // The folder's name as given, without its trailing slashes (the
        // file names add one), made with its parents where it is missing,
        // as mkdir -p makes it, before any input is read.
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        if (error || !std::filesystem::is_directory(dir, error)) {
            std::fprintf(stderr, "quarl: cannot make the folder %s: %s\n", dir.c_str(),
                         error ? error.message().c_str() : std::strerror(ENOTDIR));
            return 1;
        }
    }

    const int32_t depth = options.Colours.Depth;
    if (depth != 0 && depth != 24 && targets.Asked() != FileKind::Img)
        return UsageError(cmd, "--depth " + std::to_string(depth) + " applies to IMG output only");
    if (options.Colours.Ximg && targets.Asked() != FileKind::Img)
        return UsageError(cmd, "--palette ximg applies to IMG output only");

    // One input, converted in this process. An option that does not fit
    // the input's format is a usage slip when it is the only input.
    bool optionMisfit = false;
    const auto convertOne = [&](const std::string& arg, ProgressBar& progress, Failure& failure) {
        InputFile in;
        if (!in.Open(arg, from, failure)) return false;
        if (square && in.Kind() != FileKind::Img) {
            optionMisfit = true;
            return Fail(failure, std::string("not converted: ") + MisfitText());
        }
        // Any reader into any writer.
        std::unique_ptr<imageio::RowReader> reader;
        if (!OpenReader(context, in, options, progress, reader, failure)) return false;
        if (!ApplyRowOps(in, options, rect, size, reader, failure)) return false;
        if (targets.Asked() == FileKind::Img)
            return ReadToImg(context, in, *reader, options, targets, progress, failure);
        return ReadToFile(context, in, *reader, options, targets, progress, failure);
    };
    const int workers = std::min<int>(context.Jobs > 0 ? context.Jobs : ProcessorCount(), int(inputs.size()));
    // A PNG is compressed on a thread per core when files are converted
    // one at a time (or -j N threads), on one thread in each worker when
    // several are: never more threads than -j asks for at once.
    imageio::SetPngWriteThreads(workers > 1 ? 1 : context.Jobs);
    if (workers > 1) {
        // A worker per input, --to only. Inputs that may go to one target
        // wait for each other, and a worker knows the targets written
        // before it started.
        JobHooks hooks;
        hooks.Key = [&](size_t job) {
            const std::string& in = inputs[job];
            return (dir.empty() ? DirName(in) : dir) + "/" + StemOf(in) +
                   (to == FileKind::Pnm ? ".p?m" : ExtensionOf(to));
        };
        hooks.Run = [&](size_t job, std::string& report) {
            const std::set<std::string> before = targets.Written;
            ProgressBar quiet(false);
            Failure failure;
            if (convertOne(inputs[job], quiet, failure)) {
                for (const std::string& t : targets.Written)
                    if (before.count(t) == 0) report = t;
                return ExitOk;
            }
            if (failure.Cancelled) return ExitFailed;
            ReportFailure(InputName(inputs[job]), failure);
            return ExitFailed;
        };
        hooks.Name = [&](size_t job) { return InputName(inputs[job]); };
        hooks.Done = [&](size_t, int status, const std::string& report) {
            if (status == ExitOk && !report.empty()) targets.Written.insert(report);
        };
        const int result = RunJobs(inputs.size(), workers, hooks);
        if (result == -1) return CancelledExit();
        if (result != NoWorkers) return result == 0 ? ExitOk : ExitFailed;
    }

    ProgressBar progress(!context.Quiet);
    int status = ExitOk;
    for (const std::string& arg : inputs) {
        if (Interrupted()) return CancelledExit();
        Failure failure;
        if (!convertOne(arg, progress, failure)) {
            if (failure.Cancelled) return CancelledExit();
            if (optionMisfit && inputs.size() == 1) return UsageError(cmd, InputName(arg) + ": " + MisfitText());
            ReportFailure(InputName(arg), failure);
            status = ExitFailed;
        }
    }
    return status;
}

}  // namespace quarl::tool
