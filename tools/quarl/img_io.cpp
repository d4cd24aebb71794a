#include "tools/quarl/img_io.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>

#include "abi/error_codes.h"
#include "format/img_header.h"
#include "host/img_head.h"
#include "host/img_variant.h"
#include "tools/quarl/input_file.h"
#include "tools/quarl/row_ops.h"
#include "tools/quarl/run_control.h"
#include "tools/quarl/signatures.h"

namespace quarl::tool {

namespace {

bool ValidDepth(int32_t bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24; }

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

// The file as the filter's source. A header variant (XIMG, STTT, ...) is
// read here: the filter reads a plain header and the file's records behind
// it through a view of the file, and `variant` says how to colour its rows.
bool SetImgSource(Host& host, const std::string& path, ImgVariant& variant, Failure& failure) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return Fail(failure, std::string("cannot read: ") + std::strerror(errno));
    variant = ReadImgVariant(f);
    if (!variant.Refusal.empty()) {
        std::fclose(f);
        return Fail(failure, variant.Refusal);
    }
    if (variant.Rewritten && (f = OpenImgVariantView(f, variant)) == nullptr) return Fail(failure, "out of memory");
    if (!host.SetSourceStream(f)) return Fail(failure, "cannot read: the file cannot seek");
    return true;
}

// The filter's open, after the header checks it does not make.
bool OpenImg(Host& host, const std::string& path, const ImgVariant& variant, Failure& failure) {
    const ImgFileHead head = ReadHead(path);
    if (const std::string cut = CutImgHeaderText(head); !variant.Rewritten && !cut.empty()) return Fail(failure, cut);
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

namespace {

// libquarl's line for people as a failure: its message without the
// filter's code that it ends with (the failure carries the code and says
// it as the converter always has).
bool FailAsReader(const quarl_reader* reader, Failure& failure) {
    std::string message = quarl_reader_message(reader);
    const int32_t code = quarl_reader_filter_code(reader);
    if (code != 0) {
        char text[200];
        std::snprintf(text, sizeof text, ": %s (%s %d)", ErrDescription(code), ErrName(code), int(code));
        const size_t n = std::strlen(text);
        if (message.size() >= n && message.compare(message.size() - n, n, text) == 0)
            message.resize(message.size() - n);
    }
    return Fail(failure, std::move(message), code);
}

// libquarl hands rows to a C function; this is what the reader's
// ReadRows passes it.
struct RowRelay {
    imageio::RowSink* Sink = nullptr;
    imageio::Progress* Progress = nullptr;
    bool SinkFailed = false;
    Failure SinkFailure;
    // Averaged rows: grey bytes, or red, green, blue to be turned into the
    // picture layout's blue, green, red; made into a row of a full stride
    // (zero past the pixels) in `Row`.
    bool Grey = false, Rgb = false;
    std::vector<uint8_t> Row;
};

int RelayRow(void* user, int32_t y, const uint8_t* row, int32_t width) {
    RowRelay& relay = *static_cast<RowRelay*>(user);
    if (relay.Grey) {
        std::memcpy(relay.Row.data(), row, size_t(width));
        row = relay.Row.data();
    } else if (relay.Rgb) {
        uint8_t* to = relay.Row.data();
        for (int32_t x = 0; x < width; ++x, row += 3, to += 3) to[0] = row[2], to[1] = row[1], to[2] = row[0];
        row = relay.Row.data();
    }
    if (relay.Sink->Row(y, row, relay.SinkFailure)) return 0;
    relay.SinkFailed = true;
    return 1;
}

int RelayProgress(void* user, int percent) {
    RowRelay& relay = *static_cast<RowRelay*>(user);
    relay.Progress->Update(percent);
    return relay.Progress->Stopped() ? 1 : 0;
}

}  // namespace

ImgRowReader::~ImgRowReader() { quarl_reader_free(reader_); }

void SquarePixelSize(uint32_t pixelWidth, uint32_t pixelHeight, int32_t width, int32_t height, int64_t& squareWidth,
                     int64_t& squareHeight) {
    squareWidth = width;
    squareHeight = height;
    const uint64_t pw = pixelWidth, ph = pixelHeight;
    if (pw == 0 || ph == 0 || pw == ph) return;
    if (ph > pw)
        squareHeight = int64_t((uint64_t(height) * ph + pw / 2) / pw);
    else
        squareWidth = int64_t((uint64_t(width) * pw + ph / 2) / ph);
}

namespace {

// --square: turns a whole request into the resampled one that gives the
// picture square pixels, and sets the description's resolution to the
// shorter pixel side on both axes. The rows are the filter's resampled
// import with the nearest pixels, as --size takes them: it only stretches
// one axis, so every pixel of the file is repeated, none mixed or dropped.
// A picture that would pass 65535 pixels a side is refused: no IMG file
// holds it, and a small file could otherwise claim rows by the billion.
bool RequestSquarePixels(const quarl_info& info, quarl_request& request, Picture& d, Failure& failure) {
    int64_t width = 0, height = 0;
    SquarePixelSize(info.pixel_width, info.pixel_height, info.width, info.height, width, height);
    if (width == info.width && height == info.height) return true;
    if (width > MaxImgSide || height > MaxImgSide)
        return Fail(failure, "--square: the picture at square pixels would be " + std::to_string(width) + " x " +
                                 std::to_string(height) + " pixels, more than the 65535 a side it may have");
    request.region = QUARL_REGION_RESAMPLED;
    request.width = int32_t(width);
    request.height = int32_t(height);
    request.scale = QUARL_SCALE_NEAREST;
    d.XResolution = d.YResolution = ResolutionOfPixelSize(std::min(info.pixel_width, info.pixel_height));
    return true;
}

}  // namespace

bool ImgRowReader::Open(const FilterLibrary& library, const std::string& path, const ImportRequest& request,
                        Failure& failure) {
    path_ = path;
    description_ = Picture{};
    if (reader_ == nullptr && (reader_ = quarl_reader_new()) == nullptr) return Fail(failure, "out of memory");
    // The filter the converter loaded; libquarl's limit on the rows a read
    // delivers is not the converter's, which streams rows of any size.
    quarl_reader_set_filter(reader_, library.Path.c_str());
    quarl_reader_set_pixel_cap(reader_, 0);
    if (quarl_reader_open_path(reader_, path.c_str()) != QUARL_OK) {
        FailAsReader(reader_, failure);
        // A file of another kind read as IMG (--from img) is named for
        // what it is, where its first bytes tell.
        if (failure.Message == "cannot open as IMG")
            if (const std::string refused = RefusedFileText(ReadHead(path)); !refused.empty())
                failure.Message = refused;
        return false;
    }
    quarl_info info;
    quarl_reader_info(reader_, &info);
    const int32_t bits = info.bits_per_pixel;
    if (info.palette_clamped > 0)
        std::fprintf(stderr, "quarl: %s: %d XIMG palette value%s above 1000 clamped to 1000\n", path.c_str(),
                     int(info.palette_clamped), info.palette_clamped == 1 ? "" : "s");

    request_ = quarl_request{};
    switch (request.Kind) {
    case ImportRequest::Mode::Whole: request_.region = QUARL_REGION_WHOLE; break;
    case ImportRequest::Mode::Rectangle:
        request_.region = QUARL_REGION_RECT;
        std::copy(request.Rect, request.Rect + 4, request_.rect);
        break;
    case ImportRequest::Mode::Resampled:
        request_.region = QUARL_REGION_RESAMPLED;
        request_.width = request.Width;
        request_.height = request.Height;
        // --size W, or ,H: the other side at the picture's proportions,
        // its pixel size included.
        if (!FollowProportions(request_.width, request_.height, info.width, info.height, info.pixel_width,
                               info.pixel_height, failure))
            return false;
        request_.scale = request.Scaling == ImportRequest::Scale::Nearest ? QUARL_SCALE_NEAREST : QUARL_SCALE_AREA;
        break;
    }
    if (!ValidDepth(bits)) return Fail(failure, "the filter reported " + std::to_string(bits) + " bits per pixel");
    // The rows in the picture layout (QUARL_FORMAT_PACKED): a plain file's
    // as the filter hands them over, no pixel touched on the way to the
    // writer; a header variant's indices as the file's pixel values, its
    // packed pixels as blue, green, red. An averaged reduction has no
    // palette indices: a picture whose colours are all grey (black and
    // white, the grey ramps) comes as 8-bit grey, any other as true
    // colour, as a PNG or netpbm picture reduced by other tools does.
    // --square keeps the picture's pixels (the nearest ones).
    Picture square;  // the resolution --square gives, when it resamples
    if (request.Square && !RequestSquarePixels(info, request_, square, failure)) return false;
    rows_ = Rows::Packed;
    if (request.Kind == ImportRequest::Mode::Resampled && request_.scale == QUARL_SCALE_AREA &&
        (request_.width < info.width || request_.height < info.height)) {
        bool grey = bits != 24;
        for (int32_t i = 0; grey && i < info.palette_count && i < 256; ++i)
            grey = info.palette[i][0] == info.palette[i][1] && info.palette[i][1] == info.palette[i][2];
        rows_ = grey ? Rows::Grey : Rows::Rgb;
    }
    request_.format = rows_ == Rows::Grey  ? QUARL_FORMAT_GREY
                      : rows_ == Rows::Rgb ? QUARL_FORMAT_RGB
                                           : QUARL_FORMAT_PACKED;
    int32_t rowWidth = 0, rowCount = 0;
    if (quarl_reader_output_size(reader_, &request_, &rowWidth, &rowCount) != QUARL_OK)
        return FailAsReader(reader_, failure);

    Picture& d = description_;
    d.Width = rowWidth;
    d.Height = rowCount;
    d.BitsPerPixel = rows_ == Rows::Grey ? 8 : rows_ == Rows::Rgb ? 24 : bits;
    // The palette libquarl reports, which is the file's own where it
    // carries one (a header variant's), by the pixel values the rows hold.
    if (rows_ == Rows::Grey)
        d.Palette = imageio::GreyRampPalette();
    else if (d.BitsPerPixel != 24)
        for (int32_t i = 0; i < info.palette_count && i < 256; ++i)
            d.Palette.push_back(Colour{info.palette[i][2], info.palette[i][1], info.palette[i][0]});
    // The header's words 5 and 6 hold the file's pixel size, scaled with
    // the picture when resampled.
    d.XResolution = ResolutionOfPixelSize(info.pixel_width);
    d.YResolution = ResolutionOfPixelSize(info.pixel_height);
    if (request.Kind == ImportRequest::Mode::Resampled) {
        d.XResolution = int32_t(std::min<int64_t>(INT32_MAX, int64_t(d.XResolution) * rowWidth / info.width));
        d.YResolution = int32_t(std::min<int64_t>(INT32_MAX, int64_t(d.YResolution) * rowCount / info.height));
    }
    if (request_.region == QUARL_REGION_RESAMPLED && request.Square) {
        d.XResolution = square.XResolution;
        d.YResolution = square.YResolution;
    }
    d.SourceForm = "IMG";
    return true;
}

bool ImgRowReader::ReadRows(imageio::RowSink& sink, imageio::Progress& progress, Failure& failure) {
    if (reader_ == nullptr) return Fail(failure, "no picture is open");
    RowRelay relay;
    relay.Sink = &sink;
    relay.Progress = &progress;
    relay.Grey = rows_ == Rows::Grey;
    relay.Rgb = rows_ == Rows::Rgb;
    if (rows_ != Rows::Packed) relay.Row.assign(size_t(description_.Stride()), 0);
    quarl_reader_set_progress(reader_, RelayProgress, &relay);

    progress.Start("reading " + path_);
    quarl_status status;
    {
        CancelThrough cancel(reader_);
        status = quarl_reader_read_rows(reader_, &request_, RelayRow, &relay);
    }
    progress.Finish();
    quarl_reader_set_progress(reader_, nullptr, nullptr);
    if (relay.SinkFailed) {
        failure = relay.SinkFailure;
        return false;
    }
    if (status == QUARL_OK) return true;
    if (status == QUARL_ERROR_CANCELLED) return Cancelled(failure);
    return FailAsReader(reader_, failure);
}

namespace {

// Host rows counted from the bottom, for an ImportSink.
class HostRowRelay final : public imageio::RowSink {
public:
    HostRowRelay(ImportSink& sink, int32_t height) : sink_(sink), height_(height) {}
    bool Row(int32_t top, const uint8_t* row, Failure& failure) override {
        return sink_.Row(height_ - 1 - top, row, failure);
    }

private:
    ImportSink& sink_;
    int32_t height_;
};

}  // namespace

bool ImportImg(const FilterLibrary& library, const std::string& path, const ImportRequest& request,
               ProgressBar& progress, ImportSink& sink, Failure& failure) {
    ImgRowReader reader;
    if (!reader.Open(library, path, request, failure)) return false;
    if (!sink.Begin(reader.Description(), failure)) return false;
    HostRowRelay relay(sink, reader.Description().Height);
    return reader.ReadRows(relay, progress, failure);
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
    if (!SetImgSource(host, path, description.Variant, failure)) return false;
    const ImgVariant& variant = description.Variant;
    if (!OpenImg(host, path, variant, failure)) return false;
    const FLTCLIPDATA& record = host.Record();
    description.Width = variant.PackedBits != 0 ? int32_t(variant.Width) : record.Width;
    description.Height = record.Height;
    description.BitsPerPixel = variant.PackedBits != 0 ? 24 : record.BitsPerPixel;
    if (description.BitsPerPixel != 24) description.Palette = host.RecordPalette();
    if (!FileValuesOfIndices(variant, record.BitsPerPixel).empty()) {
        description.Palette.clear();  // the file's own, by its pixel values
        for (const VariantColour& c : variant.Palette) description.Palette.push_back(Colour{c.Blue, c.Green, c.Red});
    }
    description.Compression = host.CompressionType();
    return true;
}

}  // namespace quarl::tool
