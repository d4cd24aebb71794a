#include "tools/gdk-pixbuf/gemimg_host.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "abi/error_codes.h"
#include "format/img_header.h"

namespace gemimg {

namespace {

// 72 dots per inch in pixels per kilometre: what the filter reports for
// every file, and what an export without a resolution of its own writes.
constexpr int32_t DefaultResolution = 2834645;

std::string Size(int64_t w, int64_t h) { return std::to_string(w) + " x " + std::to_string(h); }

bool Fail(GError** error, GdkPixbufError code, const std::string& message) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message.c_str());
    return false;
}

// "what: the filter's words for the code (ErrName 26486)".
bool FilterFailure(GError** error, const std::string& what, int32_t code) {
    GdkPixbufError kind = GDK_PIXBUF_ERROR_FAILED;
    if (code == ErrBadFormat)
        kind = GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    else if (code == ErrDecodeRead || code == ErrRead)
        kind = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    else if (code == ErrNoMemory)
        kind = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    return Fail(error, kind,
                what + ": " + ErrDescription(code) + " (" + ErrName(code) + " " + std::to_string(code) + ")");
}

// ---------------------------------------------------------------- the filter

std::string LoaderDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LoaderDirectory), &info) == 0 || info.dli_fname == nullptr) return "./";
    const std::string path = info.dli_fname;
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

FilterLibrary LoadFilterLibrary() {
    FilterLibrary library;
    const std::vector<std::string> candidates = FilterCandidates();
    const bool named = candidates.size() == 1 && std::getenv("QUARL_FILTER") != nullptr;
    std::string looked;
    for (const std::string& path : candidates) {
        if (::access(path.c_str(), F_OK) != 0) {
            looked += (looked.empty() ? "" : ", ") + path;
            continue;
        }
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            library.Error = "cannot load the filter " + path + ": " + (why ? why : "unknown error");
            return library;
        }
        auto entry = reinterpret_cast<FilterEntryFn>(dlsym(handle, "FilterEntry"));
        if (entry == nullptr) {
            dlclose(handle);
            library.Error = "the filter " + path + " has no FilterEntry";
            return library;
        }
        library.Entry = entry;
        library.Path = path;
        return library;
    }
    library.Error = named
                        ? "the filter QUARL_FILTER names does not exist: " + looked
                        : "cannot find the filter QUARL.flt (looked for " + looked + "); set QUARL_FILTER to its path";
    return library;
}

// ---------------------------------------------------------------- a session

// One record and what its callbacks work on. The filter is called for one
// record at a time, from whichever thread the loader runs on.
struct Session {
    FLTCLIPDATA Record{};
    Source* Input = nullptr;

    // import: the rows go into Pixels, which grows as they come (top row
    // first) and becomes the pixbuf once every row is in
    bool Importing = false;
    guchar* Pixels = nullptr;
    int32_t RowsHeld = 0;  // rows Pixels has room for
    size_t PixbufStride = 0;
    int32_t RowWidth = 0;
    int32_t RowCount = 0;
    int32_t Bits = 0;
    guchar Colours[256][3] = {};
    std::vector<bool> Seen;
    int32_t Delivered = 0;
    int32_t DeliveredBeforeEnd = -1;  // rows handed over before the file ran out
    bool StoppedAtEnd = false;        // the import was stopped there
    std::string Fault;
    GdkPixbufError FaultKind = GDK_PIXBUF_ERROR_FAILED;

    // export: the rows come from Pixbuf, the bytes go to Save
    const guchar* SourcePixels = nullptr;
    int32_t SourceChannels = 0;
    GdkPixbufSaveFunc Save = nullptr;
    gpointer SaveData = nullptr;
    GError* SaveError = nullptr;

    explicit Session(Source* input);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int32_t Call(int32_t code);
};

thread_local Session* current = nullptr;

Session* SessionOf(FLTCLIPDATA* record) { return current != nullptr && &current->Record == record ? current : nullptr; }

int32_t ReadProc(FLTCLIPDATA* record, void* buffer, int32_t count) {
    Session* s = SessionOf(record);
    if (s == nullptr || count <= 0) return 0;
    Source& in = *s->Input;
    size_t got = 0;
    if (in.File != nullptr) {
        got = std::fread(buffer, 1, size_t(count), in.File);
    } else {
        const uint64_t left = in.Position < in.Bytes.size() ? in.Bytes.size() - in.Position : 0;
        got = size_t(std::min<uint64_t>(left, uint64_t(count)));
        if (got > 0) std::memcpy(buffer, in.Bytes.data() + in.Position, got);
        in.Position += got;
    }
    if (got == 0) ++in.EmptyReads;
    return int32_t(got);
}

int32_t SeekProc(FLTCLIPDATA* record, int32_t offset, int32_t origin) {
    Session* s = SessionOf(record);
    if (s == nullptr) return 0;
    Source& in = *s->Input;
    if (in.File != nullptr) return fseeko(in.File, offset, origin == 0 ? SEEK_SET : SEEK_CUR) == 0;
    const int64_t base = origin == 0 ? 0 : int64_t(in.Position);
    in.Position = uint64_t(std::max<int64_t>(0, base + offset));
    return 1;
}

// Room for rows 0 to y (top row 0) and more, up to the picture's height:
// memory for the rows the file really holds, not for those its header
// claims. A large buffer grows by remapping its pages, without a copy.
bool GrowRows(Session& s, int32_t y) {
    const int32_t least = int32_t(std::max<size_t>(1, (size_t(1) << 20) / s.PixbufStride));
    const int32_t rows = std::max(y + 1, std::min(s.RowCount, std::max(least, 2 * std::max(s.RowsHeld, 1))));
    auto* grown = static_cast<guchar*>(g_try_realloc(s.Pixels, size_t(rows) * s.PixbufStride));
    if (grown == nullptr) {
        s.FaultKind = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
        s.Fault = "not enough memory for a picture of " + Size(s.RowWidth, s.RowCount) + " pixels (" +
                  std::to_string(y) + " rows in)";
        return false;
    }
    s.Pixels = grown;
    s.RowsHeld = rows;
    return true;
}

int32_t PutRowProc(void* data, int32_t hostRow, int32_t zero, int32_t one, int32_t pixels, int32_t bytesPerRow,
                   int32_t percent, uintptr_t context) {
    Session* s = reinterpret_cast<Session*>(context);
    if (s != current || !s->Importing) return 0;
    if (data == &s->Record && hostRow == 0 && zero == 0 && one == 0 && pixels == 0 && bytesPerRow == 0 && percent == 0)
        return 1;  // the start notice
    const int64_t rowBytes = (int64_t(s->RowWidth) * s->Bits + 7) / 8;
    if (data == nullptr || hostRow < 0 || hostRow >= s->RowCount || pixels != s->RowWidth || bytesPerRow < rowBytes ||
        s->Seen[size_t(hostRow)]) {
        s->Fault = "the filter delivered an unexpected row " + std::to_string(hostRow) + " of " +
                   std::to_string(pixels) + " pixels in " + std::to_string(bytesPerRow) + " bytes";
        return 0;
    }
    if (s->Input->EmptyReads > 0) {
        // The file ran out before this row: the filter would go on
        // repeating the last good row to the end of the picture, which is
        // not the file's (and would take memory for every row the header
        // claims). The import ends here, as the converter ends it.
        s->DeliveredBeforeEnd = s->Delivered;
        s->StoppedAtEnd = true;
        return 0;
    }
    // Host row 0 is the bottom row.
    const int32_t y = s->RowCount - 1 - hostRow;
    if (y >= s->RowsHeld && !GrowRows(*s, y)) return 0;
    s->Seen[size_t(hostRow)] = true;
    ++s->Delivered;
    guchar* out = s->Pixels + size_t(y) * s->PixbufStride;
    const auto* in = static_cast<const uint8_t*>(data);
    const int32_t width = s->RowWidth;
    switch (s->Bits) {
    case 1:
        for (int32_t x = 0; x < width; ++x, out += 3)
            std::memcpy(out, s->Colours[(in[x >> 3] >> (7 - (x & 7))) & 1], 3);
        break;
    case 4:
        for (int32_t x = 0; x < width; ++x, out += 3)
            std::memcpy(out, s->Colours[(x & 1) ? in[x >> 1] & 0x0F : in[x >> 1] >> 4], 3);
        break;
    case 8:
        for (int32_t x = 0; x < width; ++x, out += 3) std::memcpy(out, s->Colours[in[x]], 3);
        break;
    default:  // 24: blue, green, red
        for (int32_t x = 0; x < width; ++x, out += 3, in += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
        break;
    }
    return 1;
}

int32_t ScaleRowProc(const void* source, void* destination, int32_t sourceWidth, int32_t destinationWidth,
                     int16_t bits) {
    ScaleRowNearest(static_cast<const uint8_t*>(source), static_cast<uint8_t*>(destination), sourceWidth,
                    destinationWidth, bits);
    return 1;
}

int32_t GetRowProc(void* row, int32_t, int32_t hostRow, int32_t pixels, int32_t, FLTCLIPDATA* record) {
    Session* s = SessionOf(record);
    if (s == nullptr || s->SourcePixels == nullptr) return 0;
    const int32_t width = std::min(pixels, s->Record.Width);
    if (hostRow < 0 || hostRow >= s->Record.Height || width < 0) return 0;
    // Host row 0 is the bottom row; host pixels are blue, green, red.
    const int32_t y = s->Record.Height - 1 - hostRow;
    const guchar* in = s->SourcePixels + size_t(y) * s->PixbufStride;
    auto* out = static_cast<uint8_t*>(row);
    for (int32_t x = 0; x < width; ++x, in += s->SourceChannels, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
    return 1;
}

int32_t WriteProc(FLTCLIPDATA* record, const void* data, int32_t count, int32_t) {
    Session* s = SessionOf(record);
    if (s == nullptr || s->Save == nullptr || count < 0) return 0;
    if (count == 0) return 1;
    GError* failure = nullptr;
    if (!s->Save(static_cast<const gchar*>(data), gsize(count), &failure, s->SaveData)) {
        if (s->SaveError == nullptr)
            s->SaveError = failure;
        else
            g_clear_error(&failure);
        return 0;
    }
    return 1;
}

std::mutex filterLock;

Session::Session(Source* input) : Input(input) {
    Record.ReadProc = &ReadProc;
    Record.SeekProc = &SeekProc;
    Record.PutRowProc = &PutRowProc;
    Record.ScaleRowProc = &ScaleRowProc;
    Record.GetRowProc = &GetRowProc;
    Record.WriteProc = &WriteProc;
    Record.CallbackContext = reinterpret_cast<uintptr_t>(this);
}

Session::~Session() {
    g_free(Pixels);
    // Close releases the session, the palette and the compression type,
    // whatever the calls before left behind.
    if (Filter().Entry != nullptr) Call(FilterCodeClose);
    if (SaveError != nullptr) g_error_free(SaveError);
}

int32_t Session::Call(int32_t code) {
    // The filter's process-wide state is not its own to lock: one call at
    // a time, whichever record it is for.
    std::lock_guard<std::mutex> hold(filterLock);
    Session* outer = current;
    current = this;
    const int32_t result = Filter().Entry(code, &Record);
    current = outer;
    return result;
}

void FreeRows(guchar* pixels, gpointer) { g_free(pixels); }

bool Ready(GError** error) {
    const FilterLibrary& filter = Filter();
    return filter.Entry != nullptr || Fail(error, GDK_PIXBUF_ERROR_FAILED, filter.Error);
}

bool ValidDepth(int32_t bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24; }

// Open and what it reports; the session stays open for an import.
bool OpenSession(Session& s, bool complete, Description& d, GError** error) {
    if (!s.Call(FilterCodeOpen)) return FilterFailure(error, "cannot open as IMG", s.Record.ErrorCode);
    if (complete && s.Input->EmptyReads > 0)
        return Fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "the file is cut short: it ends inside its header");
    const FLTCLIPDATA& r = s.Record;
    d.Width = r.Width;
    d.Height = r.Height;
    d.BitsPerPixel = r.BitsPerPixel;
    d.Palette.clear();
    if (!ValidDepth(d.BitsPerPixel))
        return Fail(error, GDK_PIXBUF_ERROR_FAILED,
                    "the filter reported " + std::to_string(d.BitsPerPixel) + " bits per pixel");
    if (d.BitsPerPixel != 24 && r.Palette != nullptr && r.PaletteCount > 0)
        d.Palette.assign(r.Palette, r.Palette + std::min(r.PaletteCount, 256));
    if (d.Width <= 0 || d.Height <= 0)
        return Fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "the picture is empty (" + Size(d.Width, d.Height) + ")");
    return true;
}

}  // namespace

std::vector<std::string> FilterCandidates() {
    const char* named = std::getenv("QUARL_FILTER");
    if (named != nullptr && *named != '\0') return {named};
    const std::string dir = LoaderDirectory();
    std::vector<std::string> candidates{dir + "QUARL.flt"};
#ifdef QUARL_FILTER_FROM_LOADER
    candidates.push_back(dir + QUARL_FILTER_FROM_LOADER);
#endif
    return candidates;
}

const FilterLibrary& Filter() {
    static const FilterLibrary library = LoadFilterLibrary();
    return library;
}

Source FileSource(std::FILE* file) {
    Source source;
    source.File = file;
    struct stat st {};
    if (file != nullptr && fstat(fileno(file), &st) == 0 && st.st_size > 0) source.Size = uint64_t(st.st_size);
    return source;
}

Source MemorySource(std::span<const uint8_t> bytes) {
    Source source;
    source.Bytes = bytes;
    source.Size = bytes.size();
    return source;
}

namespace {
void SetFileSize(FLTCLIPDATA& record, const Source& source) {
    record.FileSize = uint32_t(std::min<uint64_t>(source.Size, UINT32_MAX));
}
}  // namespace

bool Describe(Source& source, bool complete, Description& description, GError** error) {
    if (!Ready(error)) return false;
    Session s(&source);
    SetFileSize(s.Record, source);
    return OpenSession(s, complete, description, error);
}

GdkPixbuf* Import(Source& source, int32_t width, int32_t height, const LoadHooks* hooks, GError** error) {
    if (!Ready(error)) return nullptr;
    Session s(&source);
    FLTCLIPDATA& r = s.Record;
    SetFileSize(r, source);
    Description d;
    if (!OpenSession(s, true, d, error)) return nullptr;
    if (width == 0 && height == 0) {
        width = d.Width;
        height = d.Height;
    }
    if (width <= 0 || height <= 0) {
        Fail(error, GDK_PIXBUF_ERROR_FAILED, "the requested size " + Size(width, height) + " holds no pixels");
        return nullptr;
    }
    // The file's own size takes the rows as they are; any other size, the
    // filter's resampled rows.
    const bool whole = width == d.Width && height == d.Height;
    r.SourceRect[0] = 0;
    r.SourceRect[1] = 0;
    r.SourceRect[2] = width - 1;
    r.SourceRect[3] = height - 1;
    r.Flags = whole ? 0 : FlagResample40;

    // Every row of a page is a pixbuf row of three bytes a pixel: a file
    // of a few kilobytes can describe 65535 x 65535 pixels (12 GB) in
    // earnest. Beyond the cap a load at the file's own size is refused;
    // loads at another size (thumbnails) take the filter's resampled rows
    // and are not capped.
    if (whole && int64_t(width) * int64_t(height) > MaxWholePixels) {
        Fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
             "the picture is " + Size(width, height) + " pixels, more than the " + std::to_string(MaxWholePixels) +
                 " this loader takes at full size; load it at a smaller size");
        return nullptr;
    }
    for (size_t i = 0; i < d.Palette.size(); ++i) {
        s.Colours[i][0] = d.Palette[i].Red;
        s.Colours[i][1] = d.Palette[i].Green;
        s.Colours[i][2] = d.Palette[i].Blue;
    }
    // gdk-pixbuf's own row stride for 8-bit RGB: rows padded to 4 bytes.
    s.PixbufStride = (size_t(width) * 3 + 3) / 4 * 4;
    s.RowWidth = width;
    s.RowCount = height;
    s.Bits = d.BitsPerPixel;
    s.Seen.assign(size_t(height), false);
    s.Importing = true;

    const bool imported = s.Call(FilterCodeImport) != 0;
    s.Importing = false;
    if (!s.Fault.empty()) {
        Fail(error, s.FaultKind, s.Fault);
        return nullptr;
    }
    if (s.StoppedAtEnd || (imported && source.EmptyReads > 0)) {
        // The data ran out: where the filter's estimate of the data left
        // was still positive it would have repeated the last row to the
        // end, which is not the file's picture.
        std::string where;
        if (whole && s.DeliveredBeforeEnd >= 0)
            where = ", after " + std::to_string(s.DeliveredBeforeEnd) + " of " + std::to_string(height) + " rows";
        Fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "cannot import: the file is cut short" + where);
        return nullptr;
    }
    if (!imported) {
        FilterFailure(error, "cannot import", r.ErrorCode);
        return nullptr;
    }
    if (s.Delivered != height) {
        Fail(error, GDK_PIXBUF_ERROR_FAILED,
             "the filter delivered " + std::to_string(s.Delivered) + " of " + std::to_string(height) + " rows");
        return nullptr;
    }
    // Every row is in: the rows become the pixbuf, which frees them. An
    // incremental load's picture is announced only now, so that a file
    // that fails shows no picture, only its error.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(s.Pixels, GDK_COLORSPACE_RGB, FALSE, 8, width, height,
                                                 int(s.PixbufStride), FreeRows, nullptr);
    if (pixbuf == nullptr) {
        Fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
             "not enough memory for a picture of " + Size(width, height) + " pixels");
        return nullptr;
    }
    s.Pixels = nullptr;
    gdk_pixbuf_set_option(pixbuf, "x-dpi", "72");
    gdk_pixbuf_set_option(pixbuf, "y-dpi", "72");
    if (hooks != nullptr && hooks->Prepared != nullptr) hooks->Prepared(pixbuf, nullptr, hooks->UserData);
    if (hooks != nullptr && hooks->Updated != nullptr) hooks->Updated(pixbuf, 0, 0, width, height, hooks->UserData);
    return pixbuf;
}

bool Export(GdkPixbuf* pixbuf, GdkPixbufSaveFunc save, gpointer userData, GError** error) {
    if (!Ready(error)) return false;
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        (channels != 3 && channels != 4))
        return Fail(error, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION, "only 8-bit RGB pictures can be written as IMG");
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    if (width <= 0 || height <= 0)
        return Fail(error, GDK_PIXBUF_ERROR_FAILED, "the picture is empty (" + Size(width, height) + ")");
    // The header's line width and line count are 16-bit words.
    if (width > MaxImgSide || height > MaxImgSide)
        return Fail(error, GDK_PIXBUF_ERROR_FAILED,
                    "an IMG file holds at most 65535 x 65535 pixels, and this picture is " + Size(width, height));
    Source none;
    Session s(&none);
    FLTCLIPDATA& r = s.Record;
    r.Width = width;
    r.Height = height;
    r.BitsPerPixel = 24;
    r.XResolution = DefaultResolution;
    r.YResolution = DefaultResolution;
    s.SourcePixels = gdk_pixbuf_read_pixels(pixbuf);
    s.SourceChannels = channels;
    s.PixbufStride = size_t(gdk_pixbuf_get_rowstride(pixbuf));
    s.Save = save;
    s.SaveData = userData;
    if (s.Call(FilterCodeExport) != 0) return true;
    if (s.SaveError != nullptr) {
        g_propagate_error(error, s.SaveError);
        s.SaveError = nullptr;
        return false;
    }
    return FilterFailure(error, "cannot write IMG", r.ErrorCode);
}

}  // namespace gemimg
