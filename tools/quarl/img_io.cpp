#include "tools/quarl/img_io.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>

#include "abi/error_codes.h"
#include "format/img_header.h"
#include "host/img_head.h"
#include "tools/quarl/input_file.h"
#include "tools/quarl/run_control.h"
#include "tools/quarl/signatures.h"

namespace quarl::tool {

namespace {

bool ValidDepth(int32_t bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24; }

std::string Size(int32_t w, int32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

std::string RectText(const int32_t r[4]) {
    return std::to_string(r[0]) + "," + std::to_string(r[1]) + "," + std::to_string(r[2]) + "," + std::to_string(r[3]);
}

// Palettes pass between the record and a picture entry by entry; both
// hold blue, green, red.
std::vector<Colour> PictureColours(const std::vector<PaletteEntry>& palette) {
    std::vector<Colour> out;
    out.reserve(palette.size());
    for (const PaletteEntry& e : palette) out.push_back(Colour{e.Blue, e.Green, e.Red});
    return out;
}

static_assert(ImgFileHead::Capacity >= SignatureBytes, "the head holds the signatures");

ImgFileHead ReadHead(const std::string& path) {
    ImgFileHead head;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        head = ReadImgFileHead(f);
        std::fclose(f);
    }
    return head;
}

// What a file the filter refused is, when that can be told from its first
// bytes: a longer IMG header (XIMG or other), or a file of another format;
// else "".
std::string RefusedFileText(const ImgFileHead& head) {
    if (std::string text = LongImgHeaderText(head); !text.empty()) return text;
    // Read as IMG all the same (--from img), which it is not.
    std::string format = FormatOfSignature(head.Bytes, head.Got);
    if (KindOfContent(head.Bytes, head.Got) == FileKind::Pnm) format = "a netpbm file";
    return format.empty() ? "" : format + ", not IMG";
}

void WarnViolations(const Host& host, const std::string& path) {
    if (host.Violations.empty()) return;
    std::fprintf(stderr, "quarl: warning: %s: the filter broke the host contract: %s\n", path.c_str(),
                 host.Violations.front().c_str());
}

// The filter's open, after the header checks it does not make.
bool OpenImg(Host& host, const std::string& path, Failure& failure) {
    const ImgFileHead head = ReadHead(path);
    if (const std::string cut = CutImgHeaderText(head); !cut.empty()) return Fail(failure, cut);
    if (host.Open()) return true;
    const std::string refused = RefusedFileText(head);
    return Fail(failure, refused.empty() ? "cannot open as IMG" : refused, host.Record().ErrorCode);
}

}  // namespace

bool ReadPixelSize(const std::string& path, uint32_t& width, uint32_t& height) {
    width = height = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    uint8_t head[12];
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (got < sizeof head) return false;
    width = uint32_t(head[8] << 8 | head[9]);
    height = uint32_t(head[10] << 8 | head[11]);
    return true;
}

bool ImportImg(const FilterLibrary& library, const std::string& path, const ImportRequest& request,
               ProgressBar& progress, ImportSink& sink, Failure& failure) {
    Host host(library);
    host.LogCalls = false;
    host.KeepRows = false;
    std::string error;
    if (!host.SetSourceFile(path, &error)) return Fail(failure, "cannot read: " + error);
    FLTCLIPDATA& record = host.Record();
    if (!OpenImg(host, path, failure)) return false;

    const int32_t width = record.Width;
    const int32_t height = record.Height;
    const int32_t bits = record.BitsPerPixel;
    if (!ValidDepth(bits)) return Fail(failure, "the filter reported " + std::to_string(bits) + " bits per pixel");
    if (width <= 0 || height <= 0) return Fail(failure, "the picture is empty (" + Size(width, height) + ")");

    // The rows the filter hands over, and what the record asks for.
    int32_t rowWidth = width;
    int32_t rowCount = height;
    int32_t rect[4] = {0, 0, width - 1, height - 1};
    uint32_t flags = 0;
    switch (request.Kind) {
    case ImportRequest::Mode::Whole: break;
    case ImportRequest::Mode::Rectangle: {
        // The part inside the picture; the filter delivers the whole
        // picture for a rectangle that misses it, which nobody asking
        // for a rectangle wants.
        rect[0] = std::max(request.Rect[0], 0);
        rect[1] = std::max(request.Rect[1], 0);
        rect[2] = std::min(request.Rect[2], width - 1);
        rect[3] = std::min(request.Rect[3], height - 1);
        if (rect[0] > rect[2] || rect[1] > rect[3])
            return Fail(failure, "the rectangle " + RectText(request.Rect) + " lies outside the " +
                                     Size(width, height) + " picture");
        rowWidth = rect[2] - rect[0] + 1;
        rowCount = rect[3] - rect[1] + 1;
        break;
    }
    case ImportRequest::Mode::Resampled:
        rowWidth = request.Width;
        rowCount = request.Height;
        rect[2] = rowWidth - 1;
        rect[3] = rowCount - 1;
        flags = FlagResample40;
        break;
    }
    std::copy(rect, rect + 4, record.SourceRect);
    record.Flags = flags;

    Picture description;
    description.Width = rowWidth;
    description.Height = rowCount;
    description.BitsPerPixel = bits;
    if (bits != 24) description.Palette = PictureColours(host.RecordPalette());
    // The filter reports one resolution for every file; the header's words
    // 5 and 6 hold the file's own, scaled with the picture when resampled.
    uint32_t pixelWidth = 0, pixelHeight = 0;
    description.XResolution = record.XResolution;
    description.YResolution = record.YResolution;
    if (ReadPixelSize(path, pixelWidth, pixelHeight)) {
        description.XResolution = ResolutionOfPixelSize(pixelWidth);
        description.YResolution = ResolutionOfPixelSize(pixelHeight);
        if (request.Kind == ImportRequest::Mode::Resampled) {
            description.XResolution =
                int32_t(std::min<int64_t>(INT32_MAX, int64_t(description.XResolution) * rowWidth / width));
            description.YResolution =
                int32_t(std::min<int64_t>(INT32_MAX, int64_t(description.YResolution) * rowCount / height));
        }
    }
    description.SourceForm = "IMG";
    if (!sink.Begin(description, failure)) return false;

    const int32_t stride = description.Stride();
    const int32_t rowBytes = (rowWidth * bits + 7) / 8;
    std::vector<uint8_t> shortRow;  // a row the filter handed over without its padding
    std::vector<uint8_t> seen(size_t(rowCount), 0);
    int32_t delivered = 0;
    int32_t deliveredBeforeEnd = -1;  // rows handed over before the data ran out
    std::string fault;
    bool sinkFailed = false;
    Failure sinkFailure;
    host.OnRow = [&](int32_t hostRow, const uint8_t* data, int32_t bytes) {
        if (sinkFailed || deliveredBeforeEnd >= 0) return;
        if (host.EmptyReads() > 0) {
            // The file ran out before this row: the filter would go on
            // repeating the last good row to the end of the picture,
            // which is not the file's. The next callback refuses.
            deliveredBeforeEnd = delivered;
            host.CancelRequested.store(true);
            return;
        }
        if (hostRow < 0 || hostRow >= rowCount || bytes < rowBytes || seen[size_t(hostRow)]) {
            if (fault.empty()) fault = "row " + std::to_string(hostRow) + " of " + std::to_string(bytes) + " bytes";
            return;
        }
        seen[size_t(hostRow)] = 1;
        ++delivered;
        if (bytes < stride) {
            shortRow.assign(size_t(stride), 0);
            std::memcpy(shortRow.data(), data, size_t(bytes));
            data = shortRow.data();
        }
        if (!sink.Row(hostRow, data, sinkFailure)) {
            // The next callback refuses, which ends the import.
            sinkFailed = true;
            host.CancelRequested.store(true);
        }
    };
    host.OnProgress = [&](int32_t percent) { progress.Update(percent); };

    progress.Start("reading " + path);
    bool imported;
    {
        CancelThrough cancel(host);
        imported = host.Import() != 0;
    }
    progress.Finish();
    if (sinkFailed) {
        failure = sinkFailure;
        return false;
    }
    // The filter passes over data that runs out while its estimate of the
    // data left is still positive, and repeats the last good row to the
    // end; the picture is then not the file's, so it is not converted.
    if (host.EmptyReads() > 0 && (imported || deliveredBeforeEnd >= 0)) {
        std::string where;
        if (request.Kind == ImportRequest::Mode::Whole && deliveredBeforeEnd >= 0)
            where = ", after " + std::to_string(deliveredBeforeEnd) + " of " + std::to_string(height) + " rows";
        return Fail(failure, "cannot import: the file is cut short" + where);
    }
    if (!imported) {
        if (record.ErrorCode == ErrAborted) return Cancelled(failure);
        return Fail(failure, "cannot import", record.ErrorCode);
    }
    WarnViolations(host, path);
    if (!fault.empty()) return Fail(failure, "the filter delivered an unexpected " + fault);
    if (delivered != rowCount)
        return Fail(failure,
                    "the filter delivered " + std::to_string(delivered) + " of " + std::to_string(rowCount) + " rows");
    return true;
}

namespace {

// Places each row where its host row number says.
class PictureSink : public ImportSink {
public:
    explicit PictureSink(Picture& picture) : picture_(picture) {}
    bool Begin(const Picture& description, Failure&) override {
        picture_ = description;
        picture_.Allocate();
        stride_ = size_t(picture_.Stride());
        return true;
    }
    bool Row(int32_t hostRow, const uint8_t* data, Failure&) override {
        std::memcpy(picture_.Row(hostRow), data, stride_);
        return true;
    }

private:
    Picture& picture_;
    size_t stride_ = 0;
};

}  // namespace

bool ImportImg(const FilterLibrary& library, const std::string& path, const ImportRequest& request,
               ProgressBar& progress, Picture& picture, Failure& failure) {
    PictureSink sink(picture);
    return ImportImg(library, path, request, progress, sink, failure);
}

bool DescribeImg(const FilterLibrary& library, const std::string& path, ImgDescription& description, Failure& failure) {
    description = ImgDescription{};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return Fail(failure, std::string("cannot read: ") + std::strerror(errno));
    uint8_t head[MaxImgHeaderBytes];
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    description.StoredWords = LoadImgHeader({head, got}, description.Words);
    description.FileSize = FileSizeOf(path);

    Host host(library);
    host.LogCalls = false;
    host.KeepRows = false;
    std::string error;
    if (!host.SetSourceFile(path, &error)) return Fail(failure, "cannot read: " + error);
    if (!OpenImg(host, path, failure)) return false;
    const FLTCLIPDATA& record = host.Record();
    description.Width = record.Width;
    description.Height = record.Height;
    description.BitsPerPixel = record.BitsPerPixel;
    if (record.BitsPerPixel != 24) description.Palette = host.RecordPalette();
    description.Compression = host.CompressionType();
    return true;
}

}  // namespace quarl::tool
