// libquarl's read side: the C API of quarl.h over the reference host.
//
// Each open and each read drives the filter through a Host of its own over
// a fresh stream on the source, as the converter does; the rows are turned
// into the caller's pixel format as they come and never kept beyond one.
#include "libquarl/quarl.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "abi/error_codes.h"
#include "format/img_header.h"
#include "host/host.h"
#include "host/img_head.h"
#include "host/img_variant.h"
#include "libquarl/reduce.h"
#include "picture/row_kernels.h"
#include "libquarl/filter_lookup.h"
#include "libquarl/guard.h"

static_assert(QUARL_LONGEST_HEADER_BYTES == quarl::MaxVariantHeaderBytes, "quarl.h names the variants' longest header");

// The installed filter seen from the installed library's folder, set by the
// build from the install folders.
#ifndef QUARL_FILTER_FROM_LIBRARY
#define QUARL_FILTER_FROM_LIBRARY "quarl/QUARL.flt"
#endif

namespace {

using quarl::CutImgHeaderText;
using quarl::FilterLibrary;
using quarl::Host;
using quarl::ImgFileHead;
using quarl::LongImgHeaderText;
using quarl::ReadImgFileHead;

// ---------------------------------------------------------------- the filter

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string LibraryDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&quarl_version), &info) == 0 || info.dli_fname == nullptr) return "./";
    std::string path = info.dli_fname;
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// Explicit path, else QUARL_FILTER, else beside this library, else the
// installed folder; "" with `error` when none is there.
std::string FindFilter(const std::string& explicitPath, std::string& error) {
    if (!explicitPath.empty()) return explicitPath;
    const char* named = std::getenv("QUARL_FILTER");
    if (named != nullptr && *named != '\0') {
        if (IsRegularFile(named)) return named;
        error = "the filter QUARL_FILTER names does not exist: " + std::string(named);
        return "";
    }
    const std::string dir = LibraryDirectory();
    const std::string candidates[] = {dir + quarl::FilterFileName(), dir + QUARL_FILTER_FROM_LIBRARY};
    std::string looked;
    for (const std::string& path : candidates) {
        if (IsRegularFile(path)) return path;
        looked += (looked.empty() ? "" : ", ") + path;
    }
    error = "cannot find the filter " + std::string(quarl::FilterFileName()) + " (looked for " + looked +
            "); set QUARL_FILTER or name it with quarl_reader_set_filter";
    return "";
}

// Filters stay loaded for the life of the process, one per path.
const FilterLibrary* LoadedFilter(const std::string& path, std::string& error) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<FilterLibrary>> loaded;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = loaded.find(path);
    if (it != loaded.end()) return it->second.get();
    auto library = std::make_unique<FilterLibrary>();
    if (!quarl::LoadFilter(*library, path, &error)) return nullptr;
    return loaded.emplace(path, std::move(library)).first->second.get();
}

}  // namespace

const FilterLibrary* quarl::lib::FilterFor(const std::string& explicitPath, std::string& error, bool& notFound) {
    notFound = false;
    const std::string path = FindFilter(explicitPath, error);
    if (path.empty()) {
        notFound = true;
        return nullptr;
    }
    const FilterLibrary* library = LoadedFilter(path, error);
    if (library == nullptr) error = "cannot load the filter " + path + ": " + error;
    return library;
}

namespace {

// ---------------------------------------------------------------- sources

// A source read through a FILE* that fopencookie makes, so that the host
// reads memory and callbacks as it reads a file.
struct Cookie {
    const uint8_t* Data = nullptr;  // memory, or
    const quarl_io* Io = nullptr;   // callbacks
    void* User = nullptr;
    uint64_t Size = 0;
    uint64_t Position = 0;
    bool Failed = false;  // a callback reported an error
};

ssize_t CookieRead(void* c, char* buffer, size_t size) {
    Cookie* k = static_cast<Cookie*>(c);
    if (k->Data != nullptr || k->Io == nullptr) {
        const uint64_t left = k->Position < k->Size ? k->Size - k->Position : 0;
        const size_t n = size_t(std::min<uint64_t>(left, size));
        if (n > 0) std::memcpy(buffer, k->Data + k->Position, n);
        k->Position += n;
        return ssize_t(n);
    }
    const long got = k->Io->read(k->User, buffer, size);
    if (got < 0 || size_t(got) > size) {
        k->Failed = true;
        return -1;
    }
    k->Position += uint64_t(got);
    return ssize_t(got);
}

int CookieSeek(void* c, off64_t* offset, int whence) {
    Cookie* k = static_cast<Cookie*>(c);
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = int64_t(k->Position);
    else if (whence == SEEK_END)
        base = int64_t(k->Size);
    const int64_t target = base + int64_t(*offset);
    if (target < 0) return -1;
    if (k->Io != nullptr && k->Data == nullptr && k->Io->seek(k->User, uint64_t(target)) != 0) {
        k->Failed = true;
        return -1;
    }
    k->Position = uint64_t(target);
    *offset = target;
    return 0;
}

int CookieClose(void*) { return 0; }

enum class SourceKind { None, Path, Memory, Callbacks };

// The bytes a file starts with, as the checks before the filter's open need
// them.
// The converter's failure line: the message, then the filter's code.
std::string FailureLine(const std::string& message, int32_t code) {
    if (code == 0) return message;
    char text[200];
    std::snprintf(text, sizeof text, ": %s (%s %d)", ErrDescription(code), ErrName(code), int(code));
    return message + text;
}

std::string Size(int32_t w, int32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

bool ValidDepth(int32_t bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24; }

// A row's bytes in `format` (quarl_row_bytes), 64-bit.
uint64_t RowBytes(quarl_pixel_format format, int32_t bits, int32_t width) {
    if (width < 1) return 0;
    if (format == QUARL_FORMAT_PACKED) return ValidDepth(bits) ? (uint64_t(width) * uint64_t(bits) + 7) / 8 : 0;
    return uint64_t(width) * uint64_t(quarl_format_bytes(format));
}

}  // namespace

constexpr size_t StreamBufferBytes = size_t(64) << 10;

struct quarl_reader {
    std::string FilterPath;
    uint64_t PixelCap = QUARL_DEFAULT_PIXEL_CAP;
    quarl_progress_fn Progress = nullptr;
    void* ProgressUser = nullptr;
    std::atomic<bool> CancelRequested{false};

    SourceKind Kind = SourceKind::None;
    std::string Path;
    Cookie Source;  // memory or callbacks
    quarl_io Io{};
    bool Opened = false;
    quarl_info Info{};
    quarl::ImgVariant Variant;         // the header variant, as the last open read it
    std::vector<int32_t> IndexValues;  // the file's pixel value of each delivered index (palette variants)
    int32_t FilterWidth = 0;           // the width the filter reports (packed pixels: the line's bits)
    int32_t FilterBits = 0;

    std::string Message;
    int32_t FilterCode = 0;
    std::string FoundFilter;               // quarl_reader_filter_path's answer
    std::unique_ptr<char[]> StreamBuffer;  // the buffer of the source's stream (OpenStream)

    quarl_status Fail(quarl_status status, std::string message, int32_t code = 0) {
        Message = FailureLine(message, code);
        FilterCode = code;
        return status;
    }
    quarl_status Succeed() {
        Message.clear();
        FilterCode = 0;
        return QUARL_OK;
    }
};

namespace {

// The reader's stream buffer for `f`. The filter reads a file a few
// kilobytes at a time, and stdio refills its buffer of 4 or 8 KiB with a
// read of the file (or of the caller's read callback) each: 2700 reads for
// a 22 MB file. A buffer of 64 KiB takes an eighth of them. The streams
// live only while an open or a read runs, one at a time, so one buffer
// of the reader's serves them all. It is not cleared: a small file touches
// only the pages its bytes land in (a cleared one cost every start 16 page
// faults). Without the memory for it, stdio's own buffer serves.
void Buffer(quarl_reader& r, std::FILE* f) {
    if (!r.StreamBuffer) r.StreamBuffer.reset(new (std::nothrow) char[StreamBufferBytes]);
    if (r.StreamBuffer) setvbuf(f, r.StreamBuffer.get(), _IOFBF, StreamBufferBytes);
}

// A fresh stream on the reader's source, at its start, or null with the
// failure set.
std::FILE* OpenStream(quarl_reader& r, quarl_status& status) {
    if (r.Kind == SourceKind::Path) {
        std::FILE* f = std::fopen(r.Path.c_str(), "rb");
        if (f == nullptr) status = r.Fail(QUARL_ERROR_IO, std::string("cannot read: ") + std::strerror(errno));
        struct stat st {};
        if (f != nullptr && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
            // fopen opens a folder for reading; its reads fail.
            std::fclose(f);
            status = r.Fail(QUARL_ERROR_IO, std::strerror(EISDIR));
            return nullptr;
        }
        if (f != nullptr) Buffer(r, f);
        return f;
    }
    r.Source.Position = 0;
    r.Source.Failed = false;
    if (r.Kind == SourceKind::Callbacks && r.Io.seek(r.Source.User, 0) != 0) {
        status = r.Fail(QUARL_ERROR_IO, "cannot read: the seek callback failed");
        return nullptr;
    }
    cookie_io_functions_t functions{CookieRead, nullptr, CookieSeek, CookieClose};
    std::FILE* f = fopencookie(&r.Source, "rb", functions);
    if (f == nullptr) status = r.Fail(QUARL_ERROR_MEMORY, "cannot read: out of memory");
    if (f != nullptr) Buffer(r, f);
    return f;
}

// The filter loaded for the reader, or null with the failure set.
const FilterLibrary* Filter(quarl_reader& r, quarl_status& status) {
    std::string error;
    const std::string path = FindFilter(r.FilterPath, error);
    if (path.empty()) {
        status = r.Fail(QUARL_ERROR_FILTER, error);
        return nullptr;
    }
    const FilterLibrary* library = LoadedFilter(path, error);
    if (library == nullptr) status = r.Fail(QUARL_ERROR_FILTER, "cannot load the filter " + path + ": " + error);
    return library;
}

// Opens the source in `host` through the filter, after the header checks it
// does not make; `head` gets the file's first bytes. The host logs no call
// and keeps no row.
quarl_status OpenInHost(quarl_reader& r, Host& host, ImgFileHead& head, quarl::ImgVariant& variant) {
    host.LogCalls = false;  // the rows go to the caller, nothing is kept
    host.KeepRows = false;
    bool inPlace = false;
    if (r.Kind == SourceKind::Memory) {
        // The filter reads the caller's bytes where they are, unless a
        // header variant needs a view of them.
        head = ImgFileHead{};
        head.Got = size_t(std::min<uint64_t>(r.Source.Size, ImgFileHead::Capacity));
        std::memcpy(head.Bytes, r.Source.Data, head.Got);
        head.Size = int64_t(r.Source.Size);
        variant = quarl::ParseImgVariant(static_cast<const uint8_t*>(r.Source.Data),
                                         size_t(std::min<uint64_t>(r.Source.Size, quarl::MaxVariantHeaderBytes)),
                                         int64_t(r.Source.Size));
        if (!variant.Refusal.empty())
            return r.Fail(variant.CutHeader ? QUARL_ERROR_TRUNCATED : QUARL_ERROR_FORMAT, variant.Refusal);
        if (!variant.Rewritten) {
            host.SetSourceView(r.Source.Data, size_t(r.Source.Size));
            inPlace = true;
        }
    }
    if (!inPlace) {
        quarl_status status = QUARL_OK;
        std::FILE* f = OpenStream(r, status);
        if (f == nullptr) return status;
        head = ReadImgFileHead(f);
        // A header variant: the filter reads a plain header and the file's
        // records behind it, through a view of the file.
        variant = quarl::ReadImgVariant(f);
        if (r.Source.Failed) {
            std::fclose(f);
            return r.Fail(QUARL_ERROR_IO, "cannot read: the read callback failed");
        }
        if (!variant.Refusal.empty()) {
            std::fclose(f);
            return r.Fail(variant.CutHeader ? QUARL_ERROR_TRUNCATED : QUARL_ERROR_FORMAT, variant.Refusal);
        }
        if (variant.Rewritten && (f = quarl::OpenImgVariantView(f, variant)) == nullptr)
            return r.Fail(QUARL_ERROR_MEMORY, "cannot read: out of memory");
        if (!host.SetSourceStream(f)) return r.Fail(QUARL_ERROR_IO, "cannot read: the source cannot seek");
    }
    if (const std::string cut = CutImgHeaderText(head); !variant.Rewritten && !cut.empty())
        return r.Fail(QUARL_ERROR_TRUNCATED, cut);
    if (!host.Open()) {
        if (r.Source.Failed) return r.Fail(QUARL_ERROR_IO, "cannot read: the read callback failed");
        // (The converter also names other formats by their signatures; the
        // library says only that the filter refused the file.)
        const std::string refused = LongImgHeaderText(head);
        return r.Fail(QUARL_ERROR_FORMAT, refused.empty() ? "cannot open as IMG" : refused, host.Record().ErrorCode);
    }
    const FLTCLIPDATA& record = host.Record();
    if (!ValidDepth(record.BitsPerPixel))
        return r.Fail(QUARL_ERROR_FILTER_FAULT,
                      "the filter reported " + std::to_string(record.BitsPerPixel) + " bits per pixel");
    if (record.Width <= 0 || record.Height <= 0 || (variant.PackedBits != 0 && variant.Width == 0))
        return r.Fail(QUARL_ERROR_FORMAT,
                      "the picture is empty (" +
                          Size(variant.PackedBits != 0 ? variant.Width : record.Width, record.Height) + ")");
    if (variant.PackedBits != 0 && (record.BitsPerPixel != 1 || record.Width != quarl::PackedViewWidth(variant)))
        return r.Fail(QUARL_ERROR_FILTER_FAULT, "the filter did not read the packed lines as one plane");
    return QUARL_OK;
}

void CopyText(char* to, size_t capacity, const std::string& text) {
    const size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

quarl_status Open(quarl_reader& r) {
    r.Opened = false;
    r.Info = quarl_info{};
    quarl_status status = QUARL_OK;
    const FilterLibrary* library = Filter(r, status);
    if (library == nullptr) return status;
    Host host(*library);
    ImgFileHead head;
    quarl::ImgVariant& variant = r.Variant;
    status = OpenInHost(r, host, head, variant);
    if (status != QUARL_OK) return status;
    const FLTCLIPDATA& record = host.Record();
    quarl_info& info = r.Info;
    r.FilterWidth = record.Width;
    r.FilterBits = record.BitsPerPixel;
    info.width = record.Width;
    info.height = record.Height;
    info.bits_per_pixel = record.BitsPerPixel;
    r.IndexValues = quarl::FileValuesOfIndices(variant, record.BitsPerPixel);
    if (variant.PackedBits != 0) {
        // Packed pixels: the filter read each line as one plane of bits.
        info.width = variant.Width;
        info.bits_per_pixel = 24;
    } else if (!r.IndexValues.empty()) {
        // The file's palette, by its own pixel values.
        info.palette_count = int32_t(std::min<size_t>(variant.Palette.size(), 256));
        info.grey = 1;
        for (int32_t i = 0; i < info.palette_count; ++i) {
            const quarl::VariantColour& c = variant.Palette[size_t(i)];
            info.palette[i][0] = c.Red;
            info.palette[i][1] = c.Green;
            info.palette[i][2] = c.Blue;
            if (c.Red != c.Green || c.Green != c.Blue) info.grey = 0;
        }
    } else if (record.BitsPerPixel != 24) {
        const std::vector<Colour> palette = host.RecordPalette();
        info.palette_count = int32_t(std::min<size_t>(palette.size(), 256));
        info.grey = info.palette_count > 0;
        for (int32_t i = 0; i < info.palette_count; ++i) {
            const Colour& e = palette[size_t(i)];
            info.palette[i][0] = e.Red;
            info.palette[i][1] = e.Green;
            info.palette[i][2] = e.Blue;
            if (e.Red != e.Green || e.Green != e.Blue) info.grey = 0;
        }
    }
    ImgHeader words{};
    // The words of the header itself: nine where word 2 says nine, else
    // eight; the bytes after them are image data.
    const size_t headerBytes =
        2 * size_t(head.Word(WordHeaderLength) == LongHeaderWords ? LongHeaderWords : ShortHeaderWords);
    info.header_words = LoadImgHeader(
        {head.Bytes, std::min(head.Got, variant.HeaderWords > LongHeaderWords ? MaxImgHeaderBytes : headerBytes)},
        words);
    for (int i = 1; i <= 9; ++i) info.words[i] = words.Words[i];
    info.planes = words.Words[WordPlanes];
    info.pixel_width = words.Words[WordPixelWidth];
    info.pixel_height = words.Words[WordPixelHeight];
    info.file_size = head.Size;
    info.variant = int32_t(variant.Kind);
    CopyText(info.variant_name, sizeof info.variant_name, variant.Name);
    info.variant_header_words = variant.HeaderWords;
    info.packed_bits = variant.PackedBits;
    info.file_palette_count = r.IndexValues.empty() ? 0 : int32_t(variant.Palette.size());
    info.palette_clamped = variant.Clamped;
    std::string colours = variant.ColoursText;
    if (colours.empty()) colours = record.BitsPerPixel == 24 ? "true colour" : "the default palette of its header";
    CopyText(info.colours, sizeof info.colours, colours);
    r.Opened = true;
    return r.Succeed();
}

// The rows a request delivers: their size, and the record's rectangle and
// flags.
struct Plan {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Rect[4] = {};
    uint32_t Flags = 0;
    // An area reduction: the filter hands over the whole picture, whose
    // rows are averaged down to Width x Height.
    bool Average = false;
    // The rows the filter hands over: Width x Height, or the picture's size
    // when averaged.
    int32_t ImportWidth = 0;
    int32_t ImportHeight = 0;
};

quarl_status MakePlan(quarl_reader& r, const quarl_request* q, Plan& plan) {
    if (!r.Opened) return r.Fail(QUARL_ERROR_ARGUMENT, "no picture is open");
    if (q == nullptr) return r.Fail(QUARL_ERROR_ARGUMENT, "no request");
    if (quarl_format_bytes(q->format) == 0 && q->format != QUARL_FORMAT_PACKED)
        return r.Fail(QUARL_ERROR_ARGUMENT, "unknown pixel format");
    if (q->format == QUARL_FORMAT_INDEXED && r.Info.bits_per_pixel == 24)
        return r.Fail(QUARL_ERROR_ARGUMENT, "a true-colour picture has no palette indices");
    const int32_t width = r.Info.width, height = r.Info.height;
    plan = Plan{width, height, {0, 0, width - 1, height - 1}, 0};
    switch (q->region) {
    case QUARL_REGION_WHOLE: break;
    case QUARL_REGION_RECT: {
        // The part inside the picture; the filter delivers the whole picture
        // for a rectangle that misses it, which nobody asking for a
        // rectangle wants.
        plan.Rect[0] = std::max(q->rect[0], 0);
        plan.Rect[1] = std::max(q->rect[1], 0);
        plan.Rect[2] = std::min(q->rect[2], width - 1);
        plan.Rect[3] = std::min(q->rect[3], height - 1);
        if (plan.Rect[0] > plan.Rect[2] || plan.Rect[1] > plan.Rect[3])
            return r.Fail(QUARL_ERROR_ARGUMENT, "the rectangle " + std::to_string(q->rect[0]) + "," +
                                                    std::to_string(q->rect[1]) + "," + std::to_string(q->rect[2]) +
                                                    "," + std::to_string(q->rect[3]) + " lies outside the " +
                                                    Size(width, height) + " picture");
        plan.Width = plan.Rect[2] - plan.Rect[0] + 1;
        plan.Height = plan.Rect[3] - plan.Rect[1] + 1;
        break;
    }
    case QUARL_REGION_RESAMPLED:
        if (q->width <= 0 || q->height <= 0)
            return r.Fail(QUARL_ERROR_ARGUMENT, "the requested size " + Size(q->width, q->height) + " holds no pixels");
        // The host's rows of the picture's depth at that width must have a
        // stride the record's 32-bit fields hold.
        if (int64_t(q->width) * r.Info.bits_per_pixel / 8 > INT32_MAX - 8)
            return r.Fail(QUARL_ERROR_ARGUMENT, "the requested width " + std::to_string(q->width) + " is too large");
        if (q->scale != QUARL_SCALE_AREA && q->scale != QUARL_SCALE_NEAREST)
            return r.Fail(QUARL_ERROR_ARGUMENT, "unknown scaling");
        plan.Width = q->width;
        plan.Height = q->height;
        if (q->scale == QUARL_SCALE_AREA && quarl::lib::AreaReducer::Reduces(width, height, q->width, q->height)) {
            if (q->format == QUARL_FORMAT_INDEXED || q->format == QUARL_FORMAT_PACKED)
                return r.Fail(QUARL_ERROR_ARGUMENT,
                              "averaged pixels have no palette index (ask for grey or colour "
                              "rows, or nearest-neighbour scaling)");
            // The whole picture, averaged here (plan.Rect is the whole).
            plan.Average = true;
            break;
        }
        // Not smaller either way: the area rule takes the nearest pixels
        // too, which is the filter's resampled import.
        plan.Rect[0] = plan.Rect[1] = 0;
        plan.Rect[2] = q->width - 1;
        plan.Rect[3] = q->height - 1;
        plan.Flags = FlagResample40;
        break;
    default: return r.Fail(QUARL_ERROR_ARGUMENT, "unknown region");
    }
    plan.ImportWidth = plan.Average ? width : plan.Width;
    plan.ImportHeight = plan.Average ? height : plan.Height;
    const uint64_t pixels = uint64_t(plan.Width) * uint64_t(plan.Height);
    if (r.PixelCap != 0 && pixels > r.PixelCap)
        return r.Fail(QUARL_ERROR_TOO_LARGE, "the rows asked for are " + Size(plan.Width, plan.Height) +
                                                 " pixels, more than the " + std::to_string(r.PixelCap) +
                                                 " this reader takes");
    return QUARL_OK;
}

// Turns one host row (the picture's depth) into the caller's format: a
// palette picture through a table of each index's output bytes, a
// true-colour one from its blue, green, red bytes.
class RowConverter {
public:
    // `values`: the file's pixel value of each index the filter delivers
    // (a palette variant), or empty when the indices are the palette's.
    RowConverter(const quarl_info& info, quarl_pixel_format format, const std::vector<int32_t>& values)
        : bits_(info.bits_per_pixel), bytes_(quarl_format_bytes(format)), format_(format) {
        // Indices past the palette read black.
        for (int32_t i = 0; i < 256; ++i) {
            int32_t index = i;
            if (!values.empty()) index = size_t(i) < values.size() ? values[size_t(i)] : -1;
            uint8_t r = 0, g = 0, b = 0;
            if (index >= 0 && index < info.palette_count)
                r = info.palette[index][0], g = info.palette[index][1], b = info.palette[index][2];
            Out(r, g, b, uint8_t(index < 0 ? 0 : index), table_[i]);
        }
        // One-bit rows take eight pixels a byte, four-bit rows two: each
        // byte's pixels from one table entry (an entry of two three-byte
        // pixels is padded to eight bytes, for whole-word stores).
        if (bits_ == 1 && bytes_ > 0) {
            eights_.resize(256 * 8 * size_t(bytes_));
            for (size_t v = 0; v < 256; ++v)
                for (size_t k = 0; k < 8; ++k)
                    std::memcpy(&eights_[(v * 8 + k) * size_t(bytes_)], table_[(v >> (7 - k)) & 1], size_t(bytes_));
        }
        if (bits_ == 4 && bytes_ > 0) {
            pairs_.resize(256 * 8);
            for (size_t v = 0; v < 256; ++v) {
                std::memcpy(&pairs_[v * 8], table_[v >> 4], size_t(bytes_));
                std::memcpy(&pairs_[v * 8 + size_t(bytes_)], table_[v & 0x0F], size_t(bytes_));
            }
        }
        // Eight-bit rows whose every index i comes out as the byte i (grey
        // i three times over, then 255 for RGBA): the plain grey ramp and
        // a plain file's indices. Their rows need no table: copied, or
        // spread by the row kernels.
        ramp_ = bits_ == 8 && bytes_ > 0;
        for (int32_t i = 0; i < 256 && ramp_; ++i)
            for (int c = 0; c < bytes_; ++c)
                if (table_[i][c] != (c == 3 ? 255 : i)) ramp_ = false;
    }
    // Eight-bit rows are their own output bytes at one byte a pixel (see
    // ramp_): a reduction can average the filter's rows as they are.
    bool OneByteRamp() const { return ramp_ && bytes_ == 1; }
    // Red, green, blue pixels (packed pixels, as the variant reader gives them).
    void ConvertRgb(const uint8_t* from, uint8_t* to, int32_t width) const {
        for (int32_t x = 0; x < width; ++x, to += bytes_, from += 3) Out(from[0], from[1], from[2], 0, to);
    }
    void Convert(const uint8_t* from, uint8_t* to, int32_t width) const {
        switch (bytes_) {
        case 1: Pixels<1>(from, to, width); break;
        case 3: Pixels<3>(from, to, width); break;
        case 4: Pixels<4>(from, to, width); break;
        default: break;
        }
    }

private:
    void Out(uint8_t r, uint8_t g, uint8_t b, uint8_t index, uint8_t* to) const {
        switch (format_) {
        case QUARL_FORMAT_INDEXED: to[0] = index; break;
        case QUARL_FORMAT_GREY: to[0] = uint8_t((r + g + b + 1) / 3); break;
        case QUARL_FORMAT_RGB: to[0] = r, to[1] = g, to[2] = b; break;
        case QUARL_FORMAT_RGBA: to[0] = r, to[1] = g, to[2] = b, to[3] = 255; break;
        default: break;
        }
    }
    template <int N>
    void Pixels(const uint8_t* from, uint8_t* to, int32_t width) const {
        switch (bits_) {
        case 1: {
            int32_t x = 0;
            for (; x + 8 <= width; x += 8, to += 8 * N) std::memcpy(to, &eights_[size_t(from[x >> 3]) * 8 * N], 8 * N);
            for (; x < width; ++x, to += N) std::memcpy(to, table_[(from[x >> 3] >> (7 - (x & 7))) & 1], N);
            break;
        }
        case 4: {
            // Two pixels a byte. Three-byte pixels are stored eight bytes
            // at a time while a pixel follows the pair, whose bytes then
            // overwrite the two past it; the last pair takes its six.
            constexpr size_t Store = N == 3 ? 8 : 2 * N;
            int32_t x = 0;
            for (; x + 3 <= width; x += 2, to += 2 * N) std::memcpy(to, &pairs_[size_t(from[x >> 1]) * 8], Store);
            for (; x + 2 <= width; x += 2, to += 2 * N) std::memcpy(to, &pairs_[size_t(from[x >> 1]) * 8], 2 * N);
            if (x < width) std::memcpy(to, table_[from[x >> 1] >> 4], N);
            break;
        }
        case 8: {
            if (ramp_) {
                if constexpr (N == 1) std::memcpy(to, from, size_t(width));
                if constexpr (N == 3) kernels_.GreyToRgb(from, to, width);
                if constexpr (N == 4) kernels_.GreyToRgba(from, to, width);
                break;
            }
            // Three-byte pixels as four-byte stores but the last, the
            // fourth byte overwritten by the next pixel.
            constexpr size_t Store = N == 3 ? 4 : N;
            int32_t x = 0;
            for (; x + 1 < width; ++x, to += N) std::memcpy(to, table_[from[x]], Store);
            if (x < width) std::memcpy(to, table_[from[x]], N);
            break;
        }
        case 24:
            // Blue, green, red in; the format's bytes out (a grey row for
            // one byte: true colour has no indices).
            if constexpr (N == 1) {
                for (int32_t x = 0; x < width; ++x, ++to, from += 3)
                    to[0] = uint8_t((from[0] + from[1] + from[2] + 1) / 3);
            }
            if constexpr (N == 3) kernels_.BgrToRgb(from, to, width);
            if constexpr (N == 4) kernels_.BgrToRgba(from, to, width);
            break;
        default: break;
        }
    }

    int32_t bits_;
    int bytes_;
    quarl_pixel_format format_;
    bool ramp_ = false;  // 8 bits: index i gives the bytes of grey i
    const quarl::RowKernels& kernels_ = quarl::FastestRowKernels();
    uint8_t table_[256][4] = {};
    std::vector<uint8_t> eights_;  // 1 bit: each byte's eight output pixels
    std::vector<uint8_t> pairs_;   // 4 bits: each byte's two, 8 bytes an entry
};

// Where the rows go: the caller's buffer by position, or its callback in
// order.
struct Target {
    uint8_t* Buffer = nullptr;
    size_t Stride = 0;
    quarl_row_fn Row = nullptr;
    quarl_row_place_fn Place = nullptr;  // or where the callback says
    void* User = nullptr;
};

quarl_status Read(quarl_reader& r, const quarl_request* q, const Target& target) {
    Plan plan;
    if (quarl_status s = MakePlan(r, q, plan); s != QUARL_OK) return s;
    const bool ownRows = q->format == QUARL_FORMAT_PACKED;
    const size_t outBytes = size_t(RowBytes(q->format, r.Info.bits_per_pixel, plan.Width));
    if (target.Buffer != nullptr && target.Stride < outBytes)
        return r.Fail(QUARL_ERROR_ARGUMENT, "the buffer's stride is shorter than a row");
    r.CancelRequested.store(false);
    quarl_status status = QUARL_OK;
    const FilterLibrary* library = Filter(r, status);
    if (library == nullptr) return status;
    Host host(*library);
    ImgFileHead head;
    quarl::ImgVariant variant;
    if ((status = OpenInHost(r, host, head, variant)) != QUARL_OK) return status;
    FLTCLIPDATA& record = host.Record();
    if (record.Width != r.FilterWidth || record.Height != r.Info.height || record.BitsPerPixel != r.FilterBits ||
        variant.PackedBits != r.Variant.PackedBits)
        return r.Fail(QUARL_ERROR_IO, "the source changed since it was opened");
    std::copy(plan.Rect, plan.Rect + 4, record.SourceRect);
    record.Flags = plan.Flags;
    const bool packed = variant.PackedBits != 0;
    int32_t filterWidth = plan.Width;
    if (packed) {
        // Packed pixels: the filter hands over whole lines of their bytes
        // (the rows of the rectangle, or the rows it keeps when it
        // resamples, at their full width); the columns are taken here.
        filterWidth = r.FilterWidth;
        record.SourceRect[0] = 0;
        record.SourceRect[2] = filterWidth - 1;
    }

    // Rows to average are grey or red, green, blue; the reduction adds the
    // alpha byte of RGBA. A picture of grey colours is averaged as grey and
    // written out three times; true-colour rows are averaged as the host's
    // blue, green, red bytes, with no conversion (packed pixels are turned
    // into red, green, blue first). QUARL_FORMAT_PACKED takes the
    // converter's red, green, blue for packed pixels, turned into blue,
    // green, red.
    quarl_pixel_format convertTo = ownRows ? QUARL_FORMAT_RGB : q->format;
    if (plan.Average && q->format == QUARL_FORMAT_RGBA) convertTo = QUARL_FORMAT_RGB;
    if (plan.Average && r.Info.grey) convertTo = QUARL_FORMAT_GREY;
    const RowConverter converter(r.Info, convertTo, r.IndexValues);
    // The filter's rows averaged as they are: true colour's blue, green,
    // red (the reduction reverses them), and 8-bit rows whose indices are
    // their greys (the plain grey ramp), which a conversion would copy.
    const bool averageBgr = plan.Average && convertTo == QUARL_FORMAT_RGB && r.FilterBits == 24 && !packed;
    const bool averageHostBytes =
        averageBgr || (plan.Average && convertTo == QUARL_FORMAT_GREY && !packed && converter.OneByteRamp());
    const int32_t bits = r.FilterBits;
    if (plan.Average && !packed) filterWidth = plan.ImportWidth;
    const int32_t rowBytes = int32_t((int64_t(filterWidth) * bits + 7) / 8);
    std::vector<uint8_t> rgb, rgbScaled;  // packed pixels: the row's colours, and at the size asked for
    if (packed) {
        rgb.resize(3 * size_t(q->region == QUARL_REGION_RESAMPLED ? variant.Width : plan.Width));
        if (q->region == QUARL_REGION_RESAMPLED && !plan.Average) rgbScaled.resize(3 * size_t(plan.Width));
    }
    // Packed rows of a palette variant: each byte's indices turned into the
    // file's pixel values, as INDEXED rows give them. A plain file's rows
    // are the filter's as they are.
    const bool valueTable = ownRows && !packed && !r.IndexValues.empty();
    uint8_t values[256] = {};
    if (valueTable) {
        const int32_t perByte = 8 / bits;
        const uint32_t mask = (1u << bits) - 1;
        for (uint32_t v = 0; v < 256; ++v) {
            uint32_t out = 0;
            for (int32_t k = 0; k < perByte; ++k) {
                const int32_t shift = 8 - bits * (k + 1);
                const uint32_t index = (v >> shift) & mask;
                const int32_t value = index < r.IndexValues.size() ? r.IndexValues[index] : -1;
                out |= (uint32_t(value < 0 ? 0 : value) & mask) << shift;
            }
            values[v] = uint8_t(out);
        }
    }
    const auto convert = [&](const uint8_t* data, uint8_t* to) {
        if (ownRows && !packed) {
            if (!valueTable) return void(std::memcpy(to, data, outBytes));
            for (size_t i = 0; i < outBytes; ++i) to[i] = values[data[i]];
            return;
        }
        if (!packed) return converter.Convert(data, to, plan.Width);
        if (q->region != QUARL_REGION_RESAMPLED) {
            quarl::PackedRowToRgb(variant, data, plan.Rect[0], plan.Width, rgb.data());
            converter.ConvertRgb(rgb.data(), to, plan.Width);
        } else {
            // Nearest neighbour, as the host's row resampler picks columns.
            quarl::PackedRowToRgb(variant, data, 0, variant.Width, rgb.data());
            quarl::ScaleRowNearest(rgb.data(), rgbScaled.data(), variant.Width, plan.Width, 24);
            converter.ConvertRgb(rgbScaled.data(), to, plan.Width);
        }
        if (ownRows)
            for (int32_t x = 0; x < plan.Width; ++x) std::swap(to[3 * size_t(x)], to[3 * size_t(x) + 2]);
    };
    // A whole row of the picture, to average.
    const auto convertWhole = [&](const uint8_t* data, uint8_t* to) {
        if (!packed) return converter.Convert(data, to, plan.ImportWidth);
        quarl::PackedRowToRgb(variant, data, 0, variant.Width, rgb.data());
        converter.ConvertRgb(rgb.data(), to, plan.ImportWidth);
    };
    // The converted row for a callback, or to average; a packed one padded
    // to a multiple of 4 bytes, for a filter row shorter than that.
    const size_t paddedBytes = (outBytes + 3) / 4 * 4;
    const bool asHanded = ownRows && !packed && !valueTable;  // the filter's row itself
    std::vector<uint8_t> row;
    if (ownRows && target.Row != nullptr)
        row.resize(paddedBytes);
    else if (target.Row != nullptr || plan.Average)
        row.resize(size_t(plan.ImportWidth) * size_t(quarl_format_bytes(convertTo)));
    std::vector<uint8_t> seen(size_t(plan.ImportHeight), 0);
    std::unique_ptr<quarl::lib::AreaReducer> reducer;
    std::vector<uint8_t> last;  // averaging: the host row before, to spot repeated rows
    if (plan.Average) {
        reducer = std::make_unique<quarl::lib::AreaReducer>(plan.ImportWidth, plan.ImportHeight, plan.Width,
                                                            plan.Height, quarl_format_bytes(convertTo),
                                                            quarl_format_bytes(q->format), averageBgr);
        last.reserve(size_t(rowBytes));
    }
    int32_t delivered = 0;
    int32_t deliveredBeforeEnd = -1;  // rows handed over before the data ran out
    std::string fault;
    bool stoppedByCaller = false;
    // An averaged output row to the caller (outBytes: PACKED rows are not
    // averaged).
    const quarl::lib::AreaReducer::Emit deliver = [&](int32_t y, const uint8_t* pixels) {
        if (target.Place != nullptr) {
            if (uint8_t* to = target.Place(target.User, y, plan.Width)) {
                std::memcpy(to, pixels, outBytes);
                return true;
            }
            stoppedByCaller = true;
            host.CancelRequested.store(true);
            return false;
        }
        if (target.Row == nullptr) {
            std::memcpy(target.Buffer + size_t(y) * target.Stride, pixels, outBytes);
            return true;
        }
        if (target.Row(target.User, y, pixels, plan.Width) == 0) return true;
        stoppedByCaller = true;
        host.CancelRequested.store(true);
        return false;
    };
    host.OnRow = [&](int32_t hostRow, const uint8_t* data, int32_t bytes) {
        if (stoppedByCaller || deliveredBeforeEnd >= 0 || !fault.empty()) return;
        if (host.EmptyReads() > 0) {
            // The file ran out before this row: the filter would go on
            // repeating the last good row to the end of the picture, which
            // is not the file's. The next callback refuses.
            deliveredBeforeEnd = delivered;
            host.CancelRequested.store(true);
            return;
        }
        if (hostRow < 0 || hostRow >= plan.ImportHeight || bytes < rowBytes || seen[size_t(hostRow)]) {
            fault = "row " + std::to_string(hostRow) + " of " + std::to_string(bytes) + " bytes";
            host.CancelRequested.store(true);
            return;
        }
        // Host rows count from the bottom.
        const int32_t y = plan.ImportHeight - 1 - hostRow;
        if ((target.Row != nullptr || target.Place != nullptr || plan.Average) && y != delivered) {
            // Rows go to a callback, and into the averages, top row first,
            // as the filter hands them over; one out of that order cannot
            // be passed on.
            fault = "row " + std::to_string(hostRow) + " out of order";
            host.CancelRequested.store(true);
            return;
        }
        seen[size_t(hostRow)] = 1;
        ++delivered;
        if (plan.Average) {
            // A row the same as the one before (a scan line repeated, a
            // blank stretch) is neither converted nor summed again: the
            // reduction adds a run of them at once, from the bytes of its
            // first row, kept until the next row differs.
            const bool same = !last.empty() && std::memcmp(last.data(), data, size_t(rowBytes)) == 0;
            if (!same) {
                reducer->Flush();
                last.assign(data, data + rowBytes);
                if (!averageHostBytes) convertWhole(data, row.data());
            }
            reducer->Add(averageHostBytes ? last.data() : row.data(), same, deliver);
            return;
        }
        if (target.Place != nullptr) {
            uint8_t* to = target.Place(target.User, y, plan.Width);
            if (to == nullptr) {
                stoppedByCaller = true;
                host.CancelRequested.store(true);
                return;
            }
            convert(data, to);
            return;
        }
        if (target.Row == nullptr) {
            convert(data, target.Buffer + size_t(y) * target.Stride);
            return;
        }
        const uint8_t* out = row.data();
        if (asHanded && size_t(bytes) >= paddedBytes)
            out = data;  // the filter's row as it is, padding included
        else if (asHanded)
            std::memcpy(row.data(), data, size_t(bytes));
        else
            convert(data, row.data());
        if (target.Row(target.User, y, out, plan.Width) != 0) {
            stoppedByCaller = true;
            host.CancelRequested.store(true);
        }
    };
    host.OnProgress = [&](int32_t percent) {
        if (r.Progress != nullptr && r.Progress(r.ProgressUser, std::clamp(percent, 0, 100)) != 0)
            r.CancelRequested.store(true);
        if (r.CancelRequested.load()) host.CancelRequested.store(true);
    };
    const bool imported = host.Import() != 0;

    if (r.Source.Failed) return r.Fail(QUARL_ERROR_IO, "cannot read: the read callback failed");
    if (stoppedByCaller) return r.Fail(QUARL_ERROR_CANCELLED, "stopped by the row callback");
    if (!fault.empty()) return r.Fail(QUARL_ERROR_FILTER_FAULT, "the filter delivered an unexpected " + fault);
    // The filter passes over data that runs out while its estimate of the
    // data left is still positive, and repeats the last good row to the
    // end; the picture is then not the file's.
    if (host.EmptyReads() > 0 && (imported || deliveredBeforeEnd >= 0)) {
        std::string where;
        if (q->region == QUARL_REGION_WHOLE && deliveredBeforeEnd >= 0)
            where = ", after " + std::to_string(deliveredBeforeEnd) + " of " + std::to_string(plan.Height) + " rows";
        return r.Fail(QUARL_ERROR_TRUNCATED, "cannot import: the file is cut short" + where);
    }
    if (!imported) {
        if (record.ErrorCode == ErrAborted) return r.Fail(QUARL_ERROR_CANCELLED, "cancelled");
        return r.Fail(QUARL_ERROR_FORMAT, "cannot import", record.ErrorCode);
    }
    if (delivered != plan.ImportHeight)
        return r.Fail(QUARL_ERROR_FILTER_FAULT, "the filter delivered " + std::to_string(delivered) + " of " +
                                                    std::to_string(plan.ImportHeight) + " rows");
    if (reducer != nullptr && reducer->RowsOut() != plan.Height)
        return r.Fail(QUARL_ERROR_FILTER_FAULT, "the reduction made " + std::to_string(reducer->RowsOut()) + " of " +
                                                    std::to_string(plan.Height) + " rows");
    return r.Succeed();
}

using quarl::lib::Guard;

}  // namespace

extern "C" {

int quarl_version(void) { return QUARL_VERSION; }

const char* quarl_status_name(quarl_status status) {
    switch (status) {
    case QUARL_OK: return "QUARL_OK";
    case QUARL_ERROR_ARGUMENT: return "QUARL_ERROR_ARGUMENT";
    case QUARL_ERROR_FILTER: return "QUARL_ERROR_FILTER";
    case QUARL_ERROR_IO: return "QUARL_ERROR_IO";
    case QUARL_ERROR_FORMAT: return "QUARL_ERROR_FORMAT";
    case QUARL_ERROR_TRUNCATED: return "QUARL_ERROR_TRUNCATED";
    case QUARL_ERROR_TOO_LARGE: return "QUARL_ERROR_TOO_LARGE";
    case QUARL_ERROR_CANCELLED: return "QUARL_ERROR_CANCELLED";
    case QUARL_ERROR_MEMORY: return "QUARL_ERROR_MEMORY";
    case QUARL_ERROR_FILTER_FAULT: return "QUARL_ERROR_FILTER_FAULT";
    default: break;
    }
    return "QUARL_ERROR_UNKNOWN";
}

size_t quarl_row_bytes(quarl_pixel_format format, int32_t bits_per_pixel, int32_t width) {
    const uint64_t bytes = RowBytes(format, bits_per_pixel, width);
    return bytes > SIZE_MAX ? 0 : size_t(bytes);
}

int quarl_format_bytes(quarl_pixel_format format) {
    switch (format) {
    case QUARL_FORMAT_INDEXED:
    case QUARL_FORMAT_GREY: return 1;
    case QUARL_FORMAT_RGB: return 3;
    case QUARL_FORMAT_RGBA: return 4;
    default: return 0;
    }
}

quarl_reader* quarl_reader_new(void) { return new (std::nothrow) quarl_reader(); }

void quarl_reader_free(quarl_reader* reader) { delete reader; }

quarl_status quarl_reader_set_filter(quarl_reader* reader, const char* path) {
    return Guard(reader, [&](quarl_reader& r) {
        r.FilterPath = path != nullptr ? path : "";
        return r.Succeed();
    });
}

void quarl_reader_set_pixel_cap(quarl_reader* reader, uint64_t pixels) {
    if (reader != nullptr) reader->PixelCap = pixels;
}

void quarl_reader_set_progress(quarl_reader* reader, quarl_progress_fn progress, void* user) {
    if (reader == nullptr) return;
    reader->Progress = progress;
    reader->ProgressUser = user;
}

void quarl_reader_cancel(quarl_reader* reader) {
    if (reader != nullptr) reader->CancelRequested.store(true);
}

quarl_status quarl_reader_open_path(quarl_reader* reader, const char* path) {
    return Guard(reader, [&](quarl_reader& r) {
        r.Opened = false;
        if (path == nullptr) return r.Fail(QUARL_ERROR_ARGUMENT, "no path");
        r.Kind = SourceKind::Path;
        r.Path = path;
        r.Source = Cookie{};
        return Open(r);
    });
}

quarl_status quarl_reader_open_memory(quarl_reader* reader, const void* data, size_t size) {
    return Guard(reader, [&](quarl_reader& r) {
        r.Opened = false;
        if (data == nullptr && size != 0) return r.Fail(QUARL_ERROR_ARGUMENT, "no data");
        static const uint8_t nothing = 0;
        r.Kind = SourceKind::Memory;
        r.Source = Cookie{};
        r.Source.Data = data != nullptr ? static_cast<const uint8_t*>(data) : &nothing;
        r.Source.Size = size;
        return Open(r);
    });
}

quarl_status quarl_reader_open_callbacks(quarl_reader* reader, const quarl_io* io, void* user) {
    return Guard(reader, [&](quarl_reader& r) {
        r.Opened = false;
        if (io == nullptr || io->read == nullptr || io->seek == nullptr)
            return r.Fail(QUARL_ERROR_ARGUMENT, "the read and seek callbacks are needed");
        r.Kind = SourceKind::Callbacks;
        r.Io = *io;
        r.Source = Cookie{};
        r.Source.Io = &r.Io;
        r.Source.User = user;
        int64_t size = io->size != nullptr ? io->size(user) : -1;
        if (size < 0) {
            // Measured once by reading through: as much work as the bytes
            // the source really holds.
            if (io->seek(user, 0) != 0) return r.Fail(QUARL_ERROR_IO, "cannot read: the seek callback failed");
            char buffer[65536];
            size = 0;
            for (;;) {
                const long got = io->read(user, buffer, sizeof buffer);
                if (got < 0 || size_t(got) > sizeof buffer)
                    return r.Fail(QUARL_ERROR_IO, "cannot read: the read callback failed");
                if (got == 0) break;
                size += got;
            }
        }
        r.Source.Size = uint64_t(size);
        return Open(r);
    });
}

quarl_status quarl_reader_info(const quarl_reader* reader, quarl_info* info) {
    if (reader == nullptr || info == nullptr || !reader->Opened) return QUARL_ERROR_ARGUMENT;
    *info = reader->Info;
    return QUARL_OK;
}

quarl_status quarl_reader_output_size(quarl_reader* reader, const quarl_request* request, int32_t* width,
                                      int32_t* height) {
    return Guard(reader, [&](quarl_reader& r) {
        Plan plan;
        if (quarl_status s = MakePlan(r, request, plan); s != QUARL_OK) return s;
        if (width != nullptr) *width = plan.Width;
        if (height != nullptr) *height = plan.Height;
        return r.Succeed();
    });
}

quarl_status quarl_reader_read(quarl_reader* reader, const quarl_request* request, void* buffer, size_t stride,
                               size_t size) {
    return Guard(reader, [&](quarl_reader& r) {
        if (buffer == nullptr) return r.Fail(QUARL_ERROR_ARGUMENT, "no buffer");
        Plan plan;
        if (quarl_status s = MakePlan(r, request, plan); s != QUARL_OK) return s;
        const size_t rowBytes = size_t(RowBytes(request->format, r.Info.bits_per_pixel, plan.Width));
        if (stride < rowBytes) return r.Fail(QUARL_ERROR_ARGUMENT, "the buffer's stride is shorter than a row");
        // Rows 0 .. height-2 take a full stride, the last one a row.
        const uint64_t rows = uint64_t(plan.Height - 1);
        if (rows > 0 && uint64_t(stride) > (UINT64_MAX - rowBytes) / rows)
            return r.Fail(QUARL_ERROR_ARGUMENT, "the buffer's stride is too large");
        if (size < uint64_t(stride) * rows + rowBytes)
            return r.Fail(QUARL_ERROR_ARGUMENT, "the buffer holds fewer than " + std::to_string(plan.Height) + " rows");
        Target target;
        target.Buffer = static_cast<uint8_t*>(buffer);
        target.Stride = stride;
        return Read(r, request, target);
    });
}

quarl_status quarl_reader_read_rows(quarl_reader* reader, const quarl_request* request, quarl_row_fn row, void* user) {
    return Guard(reader, [&](quarl_reader& r) {
        if (row == nullptr) return r.Fail(QUARL_ERROR_ARGUMENT, "no row callback");
        Target target;
        target.Row = row;
        target.User = user;
        return Read(r, request, target);
    });
}

quarl_status quarl_reader_read_rows_into(quarl_reader* reader, const quarl_request* request, quarl_row_place_fn place,
                                         void* user) {
    return Guard(reader, [&](quarl_reader& r) {
        if (place == nullptr) return r.Fail(QUARL_ERROR_ARGUMENT, "no row callback");
        Target target;
        target.Place = place;
        target.User = user;
        return Read(r, request, target);
    });
}

const char* quarl_reader_filter_path(quarl_reader* reader) {
    if (reader == nullptr) return nullptr;
    const quarl_status status = Guard(reader, [](quarl_reader& r) {
        std::string error;
        r.FoundFilter = FindFilter(r.FilterPath, error);
        return r.FoundFilter.empty() ? r.Fail(QUARL_ERROR_FILTER, error) : r.Succeed();
    });
    return status == QUARL_OK ? reader->FoundFilter.c_str() : nullptr;
}

const char* quarl_reader_message(const quarl_reader* reader) {
    return reader != nullptr ? reader->Message.c_str() : "no reader";
}

int32_t quarl_reader_filter_code(const quarl_reader* reader) { return reader != nullptr ? reader->FilterCode : 0; }

}  // extern "C"
