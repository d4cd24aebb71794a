// The gdk-pixbuf loader module for GEM IMG files: GTK image viewers and
// gdk-pixbuf-thumbnailer open IMG pictures through QUARL.flt.
//
// It reads through libquarl's reader (quarl.h, compiled into the module) in
// RGB rows: a whole load from the FILE gdk-pixbuf opened, an incremental
// load (a GdkPixbufLoader, as image viewers and
// gdk_pixbuf_new_from_file_at_scale use) from the bytes it collects. The
// incremental load asks for the size as soon as the header is in and
// decodes at close: at the picture's own size every row as it is, at any
// other size the filter's resampled rows, so a thumbnail never needs the
// whole page in memory. The picture is announced (prepared, updated) once
// it is complete: a file that is cut short or damaged ends the load with an
// error and no picture, as a whole load does, rather than with a page whose
// rows after the cut are not the file's. Saving goes through libquarl's
// writer (compiled in too) in true colour.
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <quarl.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "abi/error_codes.h"

namespace {

// A nine-word header is complete after 18 bytes, an eight-word one after 16.
constexpr size_t HeaderBytes = 18;
// A longer header (XIMG and the other variants) is read whole, to the
// length word 1 gives (at most 131070 bytes), before the picture is
// described: the filter opens a file only once it holds its whole header,
// even one longer than the library looks into (QUARL_LONGEST_HEADER_BYTES),
// so describing sooner would refuse a file that a whole load opens.
size_t HeaderBytesNeeded(const uint8_t* bytes, size_t size) {
    if (size < 4) return HeaderBytes;
    const size_t words = (size_t(bytes[2]) << 8) | bytes[3];
    return std::max(HeaderBytes, 2 * words);
}

// The most pixels a load at the picture's own size takes: 2^28, a page of
// 16384 x 16384, 768 MiB of RGB. Larger pictures load at a smaller size
// only (gdk_pixbuf_new_from_file_at_scale, thumbnails): a file of a few
// kilobytes can describe 65535 x 65535 pixels (12 GB of RGB) in earnest.
constexpr int64_t MaxWholePixels = int64_t(1) << 28;

// The filter's process-wide state is not its own to lock: one call into it
// at a time, whichever thread the load runs on.
std::mutex filterLock;

std::string Size(int64_t w, int64_t h) { return std::to_string(w) + " x " + std::to_string(h); }

bool Fail(GError** error, GdkPixbufError kind, const std::string& message) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, kind, message.c_str());
    return false;
}

struct ReaderFree {
    void operator()(quarl_reader* r) const { quarl_reader_free(r); }
};
using Reader = std::unique_ptr<quarl_reader, ReaderFree>;

// The reader's last failure as a GError: its one line, and the kind of
// failure gdk-pixbuf knows.
bool ReaderFailure(GError** error, const quarl_reader* reader, quarl_status status) {
    GdkPixbufError kind = GDK_PIXBUF_ERROR_FAILED;
    const int32_t code = quarl_reader_filter_code(reader);
    switch (status) {
    case QUARL_ERROR_TRUNCATED: kind = GDK_PIXBUF_ERROR_CORRUPT_IMAGE; break;
    case QUARL_ERROR_MEMORY:
    case QUARL_ERROR_TOO_LARGE: kind = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY; break;
    case QUARL_ERROR_FORMAT:
        if (code == ErrBadFormat)
            kind = GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
        else if (code == ErrNoMemory)
            kind = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
        else  // the filter's read errors, a picture without pixels
            kind = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
        break;
    default: break;
    }
    return Fail(error, kind, quarl_reader_message(reader));
}

Reader NewReader(GError** error) {
    Reader reader(quarl_reader_new());
    if (reader == nullptr) Fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
    // The loader's own cap, at full size only, is checked below with its
    // own words; resampled loads are as large as their caller asks.
    if (reader != nullptr) quarl_reader_set_pixel_cap(reader.get(), 0);
    return reader;
}

// ---------------------------------------------------------------- sources

// The FILE gdk-pixbuf opened, read from its start.
long FileRead(void* user, void* buffer, size_t size) {
    std::FILE* f = static_cast<std::FILE*>(user);
    const size_t got = std::fread(buffer, 1, size, f);
    return got == 0 && std::ferror(f) ? -1 : long(got);
}
int FileSeek(void* user, uint64_t offset) {
    return fseeko(static_cast<std::FILE*>(user), off_t(offset), SEEK_SET) == 0 ? 0 : -1;
}
int64_t FileSize(void* user) {
    struct stat st {};
    if (fstat(fileno(static_cast<std::FILE*>(user)), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return int64_t(st.st_size);
}

// ---------------------------------------------------------------- reading

// The size of the picture at its real proportions, from the pixel size of
// header words 5 and 6: the side across the shorter pixel side stretched
// (a file of 169 x 372 micrometre pixels is 372/169 times as tall as its
// rows count), so that every row and column of the file stays. The file's
// own size when the pixels are square or their size is not given.
void ProportionalSize(const quarl_info& info, int& width, int& height) {
    width = info.width;
    height = info.height;
    const uint64_t pw = info.pixel_width, ph = info.pixel_height;
    if (pw == 0 || ph == 0 || pw == ph) return;
    if (ph > pw)
        height = int(std::min<uint64_t>((uint64_t(info.height) * ph + pw / 2) / pw, INT32_MAX));
    else
        width = int(std::min<uint64_t>((uint64_t(info.width) * pw + ph / 2) / ph, INT32_MAX));
}

// Dots per inch of a pixel side in micrometres, rounded; 0 when unknown.
int DotsPerInch(uint32_t micrometres) { return micrometres == 0 ? 0 : int((25400 + micrometres / 2) / micrometres); }

void SetResolution(GdkPixbuf* pixbuf, const quarl_info& info) {
    for (auto [key, micrometres] : {std::pair{"x-dpi", info.pixel_width}, std::pair{"y-dpi", info.pixel_height}}) {
        const int dpi = DotsPerInch(micrometres);
        if (dpi > 0) gdk_pixbuf_set_option(pixbuf, key, std::to_string(dpi).c_str());
    }
}

// An incremental load's hooks: the pixbuf is announced once every row is in.
struct LoadHooks {
    GdkPixbufModulePreparedFunc Prepared = nullptr;
    GdkPixbufModuleUpdatedFunc Updated = nullptr;
    gpointer UserData = nullptr;
};

// The rows as they come, top row first, in memory that grows with them:
// memory for the rows the file really holds, not for those its header
// claims (the reader stops at the first row after the file ran out).
//
// The pixels' address range is reserved for the whole picture at once
// (PROT_NONE: no memory, nothing charged), 2 MiB aligned; rows get their
// memory as the range is opened, by doubling, ahead of them, and never
// move. The range is not marked for huge pages (MADV_HUGEPAGE): with it a
// large page loaded in a fifth of the time on the median, but one load in
// four to sixteen stalled for half a second or more while the system found
// the huge pages (where transparent huge pages defragment on a fault of a
// marked range, Debian's default), which a thumbnailer must not do.
constexpr size_t HugePage = size_t(2) << 20;

// Gives the pages of `count` bytes at `at`, about to be written whole,
// their memory in one call (MADV_POPULATE_WRITE, Linux 5.14) rather than a
// page fault each: only the pages the write would fault in anyway. For the
// bytes of an incremental load, which come in writes of 64 KiB, it made
// incremental loads and thumbnails of large files 7-10 % faster; the rows
// of a pixbuf, populated a quarter of a megabyte ahead, gained nothing
// measurable. Where the call is refused (an older kernel), the write
// faults the pages in as before; so do writes of less than 32 KiB, which a
// call each would cost more than they save (a caller that writes a byte
// at a time).
void Populate(void* at, size_t count) {
#ifdef MADV_POPULATE_WRITE
    if (count < (size_t(32) << 10)) return;
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t from = reinterpret_cast<uintptr_t>(at) / page * page;
    const uintptr_t to = (reinterpret_cast<uintptr_t>(at) + count + page - 1) / page * page;
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)at;
    (void)count;
#endif
}

struct Rows {
    guchar* Pixels = nullptr;
    size_t Reserved = 0;  // bytes of address range at Pixels
    size_t Stride = 0;
    int32_t Held = 0;  // rows Pixels has room for
    int32_t Width = 0;
    int32_t Height = 0;
    std::string Fault;

    ~Rows() {
        if (Pixels != nullptr) munmap(Pixels, Reserved);
    }
};

// An address range of `bytes` (a multiple of HugePage) aligned to 2 MiB,
// or null.
guchar* ReserveAligned(size_t bytes) {
    void* p = mmap(nullptr, bytes + HugePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (at + HugePage - 1) / HugePage * HugePage;
    if (aligned > at) munmap(p, aligned - at);
    munmap(reinterpret_cast<void*>(aligned + bytes), at + HugePage - aligned);  // the rest past the end
    return reinterpret_cast<guchar*>(aligned);
}

// Room in the rows' range for `need` bytes (a multiple of HugePage): the
// whole picture's range at the first call; where the address space has
// no room for it (a limit on it, a 32-bit process), only what is needed,
// moved to a range twice as long when more is (its rows move with it).
bool ReserveRows(Rows& rows, size_t need) {
    if (need <= rows.Reserved) return true;
    const size_t whole = (size_t(rows.Height) * rows.Stride + HugePage - 1) / HugePage * HugePage;
    if (rows.Pixels == nullptr) {
        for (const size_t bytes : {whole, need})
            if (guchar* p = ReserveAligned(bytes)) {
                rows.Pixels = p;
                rows.Reserved = bytes;
                return true;
            }
        return false;
    }
    const size_t bytes = std::max(need, std::min(whole, 2 * rows.Reserved));
    void* p = mremap(rows.Pixels, rows.Reserved, bytes, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return false;
    rows.Pixels = static_cast<guchar*>(p);
    rows.Reserved = bytes;
    return true;
}

// Where row y goes, with room made for it first; null when there is none.
uint8_t* PlaceRow(void* user, int32_t y, int32_t) {
    Rows& rows = *static_cast<Rows*>(user);
    if (y >= rows.Held) {
        const int32_t least = int32_t(std::max<size_t>(1, (size_t(1) << 20) / rows.Stride));
        const int32_t room = std::max(y + 1, std::min(rows.Height, std::max(least, 2 * std::max(rows.Held, 1))));
        // Opened in whole 2 MiB steps.
        const size_t opened = (size_t(room) * rows.Stride + HugePage - 1) / HugePage * HugePage;
        if (!ReserveRows(rows, opened) || mprotect(rows.Pixels, opened, PROT_READ | PROT_WRITE) != 0) {
            rows.Fault = "not enough memory for a picture of " + Size(rows.Width, rows.Height) + " pixels (" +
                         std::to_string(y) + " rows in)";
            return nullptr;
        }
        rows.Held = room;
    }
    return rows.Pixels + size_t(y) * rows.Stride;
}

// The pixbuf's release of the rows' range, whose length rides as its data.
void FreeRows(guchar* pixels, gpointer reserved) { munmap(pixels, GPOINTER_TO_SIZE(reserved)); }

// The picture of the open reader at width x height: the file's own size
// takes every row as it is, any other size libquarl's resampled rows
// (averaged where smaller, as the converter's --size). `own` is the size a load
// at the picture's own size has (its real proportions, for an incremental
// load of a file with non-square pixels): it is capped at MaxWholePixels.
// Only a complete picture is handed over: `hooks` hear of it (prepared,
// then one update for all its rows) once every row is in. Null with
// `error` set on failure.
GdkPixbuf* Import(quarl_reader* reader, int width, int height, int ownWidth, int ownHeight, const LoadHooks* hooks,
                  GError** error) {
    quarl_info info{};
    quarl_reader_info(reader, &info);
    if (width <= 0 || height <= 0) {
        Fail(error, GDK_PIXBUF_ERROR_FAILED, "the requested size " + Size(width, height) + " holds no pixels");
        return nullptr;
    }
    const bool whole = width == info.width && height == info.height;
    if ((whole || (width == ownWidth && height == ownHeight)) && int64_t(width) * height > MaxWholePixels) {
        const std::string proportions = whole ? "" : " at its real proportions";
        Fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
             "the picture is " + Size(width, height) + " pixels" + proportions + ", more than the " +
                 std::to_string(MaxWholePixels) + " this loader takes at full size; load it at a smaller size");
        return nullptr;
    }
    quarl_request request{};
    request.format = QUARL_FORMAT_RGB;
    request.region = whole ? QUARL_REGION_WHOLE : QUARL_REGION_RESAMPLED;
    request.width = width;
    request.height = height;
    // A scaled load that makes the picture smaller (a thumbnail) averages
    // the pixels each of its pixels covers, as gdk-pixbuf scales a PNG: a
    // halftone or a 1-bit page comes out as grey, not as a pattern. The
    // filter imports the whole picture for it; an enlargement repeats
    // pixels.
    request.scale = QUARL_SCALE_AREA;
    Rows rows;
    // gdk-pixbuf's own row stride for 8-bit RGB: rows padded to 4 bytes.
    rows.Stride = (size_t(width) * 3 + 3) / 4 * 4;
    rows.Width = width;
    rows.Height = height;
    quarl_status status;
    {
        std::lock_guard<std::mutex> hold(filterLock);
        status = quarl_reader_read_rows_into(reader, &request, PlaceRow, &rows);
    }
    if (!rows.Fault.empty()) {
        Fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, rows.Fault);
        return nullptr;
    }
    if (status != QUARL_OK) {
        ReaderFailure(error, reader, status);
        return nullptr;
    }
    // Every row is in: the rows become the pixbuf, which frees them. An
    // incremental load's picture is announced only now, so that a file
    // that fails shows no picture, only its error.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rows.Pixels, GDK_COLORSPACE_RGB, FALSE, 8, width, height,
                                                 int(rows.Stride), FreeRows, GSIZE_TO_POINTER(rows.Reserved));
    if (pixbuf == nullptr) {
        Fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
             "not enough memory for a picture of " + Size(width, height) + " pixels");
        return nullptr;
    }
    rows.Pixels = nullptr;
    // The file's resolution, whatever size it was loaded at.
    SetResolution(pixbuf, info);
    if (hooks != nullptr && hooks->Prepared != nullptr) hooks->Prepared(pixbuf, nullptr, hooks->UserData);
    if (hooks != nullptr && hooks->Updated != nullptr) hooks->Updated(pixbuf, 0, 0, width, height, hooks->UserData);
    return pixbuf;
}

GdkPixbuf* Load(FILE* file, GError** error) {
    Reader reader = NewReader(error);
    if (reader == nullptr) return nullptr;
    const quarl_io io{FileRead, FileSeek, FileSize};
    quarl_status status;
    {
        std::lock_guard<std::mutex> hold(filterLock);
        status = quarl_reader_open_callbacks(reader.get(), &io, file);
    }
    if (status != QUARL_OK) {
        ReaderFailure(error, reader.get(), status);
        return nullptr;
    }
    quarl_info info{};
    quarl_reader_info(reader.get(), &info);
    // The file's own pixels: a whole load has no size to ask for.
    return Import(reader.get(), info.width, info.height, info.width, info.height, nullptr, error);
}

// ---------------------------------------------------------------- incremental

// The file's bytes as they come, in pages mapped for them that grow by
// doubling, remapped rather than copied: a vector's growth copied a 16 MiB file's bytes
// about twice over into fresh small pages, which took more time than
// decoding them.
class FileBytes {
public:
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes() {
        if (data_ != nullptr) munmap(data_, mapped_);
    }
    const uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }
    // False when there is no memory for them.
    bool Append(const uint8_t* bytes, size_t count) {
        if (count == 0) return true;
        if (count > mapped_ - size_) {
            if (count > SIZE_MAX / 2 - size_) return false;
            const size_t want = std::max(size_ + count, 2 * mapped_);
            const size_t length = (std::max(want, HugePage) + HugePage - 1) / HugePage * HugePage;
            void* p = data_ == nullptr
                          ? mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                          : mremap(data_, mapped_, length, MREMAP_MAYMOVE);
            if (p == MAP_FAILED) return false;
            data_ = static_cast<uint8_t*>(p);
            mapped_ = length;
        }
        Populate(data_ + size_, count);
        std::memcpy(data_ + size_, bytes, count);
        size_ += count;
        return true;
    }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;
};

struct LoadContext {
    GdkPixbufModuleSizeFunc SizeFunc = nullptr;
    LoadHooks Hooks;
    FileBytes Bytes;
    bool Described = false;
    bool SizeOnly = false;  // the caller set a size of 0: it wanted the size alone
    int Width = 0;          // the size asked for
    int Height = 0;
    int OwnWidth = 0;  // the size the caller was told
    int OwnHeight = 0;
};

bool OpenBytes(quarl_reader* reader, const FileBytes& bytes, GError** error) {
    quarl_status status;
    {
        std::lock_guard<std::mutex> hold(filterLock);
        status = quarl_reader_open_memory(reader, bytes.Data(), bytes.Size());
    }
    return status == QUARL_OK || ReaderFailure(error, reader, status);
}

// Describes the picture from the bytes so far and asks the caller for the
// size it wants, telling it the picture's size at its real proportions.
bool Prepare(LoadContext& c, GError** error) {
    Reader reader = NewReader(error);
    if (reader == nullptr || !OpenBytes(reader.get(), c.Bytes, error)) return false;
    quarl_info info{};
    quarl_reader_info(reader.get(), &info);
    c.Described = true;
    int width = 0, height = 0;
    ProportionalSize(info, width, height);
    c.OwnWidth = width;
    c.OwnHeight = height;
    if (c.SizeFunc != nullptr) c.SizeFunc(&width, &height, c.Hooks.UserData);
    c.SizeOnly = width <= 0 || height <= 0;
    c.Width = width;
    c.Height = height;
    return true;
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
    auto* c = new (std::nothrow) LoadContext;
    if (c == nullptr) {
        Fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
        return nullptr;
    }
    c->SizeFunc = sizeFunc;
    c->Hooks = LoadHooks{preparedFunc, updatedFunc, userData};
    return c;
}

gboolean LoadIncrement(gpointer context, const guchar* buffer, guint size, GError** error) {
    auto& c = *static_cast<LoadContext*>(context);
    if (c.SizeOnly) return TRUE;
    if (!c.Bytes.Append(buffer, size))
        return Fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "not enough memory to hold the file");
    if (!c.Described && c.Bytes.Size() >= HeaderBytesNeeded(c.Bytes.Data(), c.Bytes.Size())) return Prepare(c, error);
    return TRUE;
}

gboolean StopLoad(gpointer context, GError** error) {
    std::unique_ptr<LoadContext> c(static_cast<LoadContext*>(context));
    if (!c->Described && !Prepare(*c, error)) return FALSE;
    if (c->SizeOnly)
        return Fail(error, GDK_PIXBUF_ERROR_FAILED, "the size asked for holds no pixels: nothing was loaded");
    Reader reader = NewReader(error);
    if (reader == nullptr || !OpenBytes(reader.get(), c->Bytes, error)) return FALSE;
    GdkPixbuf* pixbuf = Import(reader.get(), c->Width, c->Height, c->OwnWidth, c->OwnHeight, &c->Hooks, error);
    if (pixbuf == nullptr) return FALSE;
    g_object_unref(pixbuf);  // the loader took its own reference when it was prepared
    return TRUE;
}

// ---------------------------------------------------------------- saving

struct WriterFree {
    void operator()(quarl_writer* w) const { quarl_writer_free(w); }
};
using Writer = std::unique_ptr<quarl_writer, WriterFree>;

// The pixbuf's rows for the writer, top row first, as red, green, blue: an
// alpha channel is dropped (as gdk-pixbuf's savers for formats without
// one do), not composited.
struct PixbufRows {
    const guchar* Pixels = nullptr;
    size_t Stride = 0;
    int Channels = 3;
};

int PixbufRow(void* user, int32_t y, uint8_t* row, int32_t width) {
    const PixbufRows& p = *static_cast<const PixbufRows*>(user);
    const guchar* in = p.Pixels + size_t(y) * p.Stride;
    if (p.Channels == 3) {
        std::memcpy(row, in, size_t(width) * 3);
        return 0;
    }
    for (int32_t x = 0; x < width; ++x, in += p.Channels, row += 3) {
        row[0] = in[0];
        row[1] = in[1];
        row[2] = in[2];
    }
    return 0;
}

// The save function, whose first refusal is kept and ends the write.
struct SaveTarget {
    GdkPixbufSaveFunc Save = nullptr;
    gpointer User = nullptr;
    GError* Error = nullptr;
};

int SaveWrite(void* user, const void* data, size_t size) {
    auto* t = static_cast<SaveTarget*>(user);
    if (t->Error != nullptr) return -1;
    if (size > 0 && !t->Save(static_cast<const gchar*>(data), size, &t->Error, t->User)) {
        if (t->Error == nullptr)
            g_set_error_literal(&t->Error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "the picture could not be saved");
        return -1;
    }
    return 0;
}

// Writes the pixbuf as a 24-bit IMG file through `save` with libquarl's
// writer, whatever colours it holds (true colour keeps every pixel as it
// is); an alpha channel is dropped. The header's pixel size is the
// writer's default, 72 dots per inch: the pixbuf's resolution is not read.
bool Export(GdkPixbuf* pixbuf, GdkPixbufSaveFunc save, gpointer userData, GError** error) {
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        (channels != 3 && channels != 4))
        return Fail(error, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION, "only 8-bit RGB pictures can be written as IMG");
    Writer writer(quarl_writer_new());
    if (writer == nullptr) return Fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
    quarl_writer_set_depth(writer.get(), 24);
    quarl_picture picture{};
    picture.width = gdk_pixbuf_get_width(pixbuf);
    picture.height = gdk_pixbuf_get_height(pixbuf);
    picture.format = QUARL_FORMAT_RGB;
    PixbufRows rows{gdk_pixbuf_read_pixels(pixbuf), size_t(gdk_pixbuf_get_rowstride(pixbuf)), channels};
    const quarl_source source{PixbufRow, &rows, nullptr, 0, 0};
    SaveTarget target{save, userData, nullptr};
    const quarl_output output{SaveWrite};
    quarl_status status;
    {
        std::lock_guard<std::mutex> hold(filterLock);
        status = quarl_writer_write_callbacks(writer.get(), &picture, &source, &output, &target);
    }
    if (target.Error != nullptr) {
        g_propagate_error(error, target.Error);
        return false;
    }
    if (status == QUARL_OK) return true;
    const GdkPixbufError kind =
        status == QUARL_ERROR_MEMORY ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY : GDK_PIXBUF_ERROR_FAILED;
    return Fail(error, kind, quarl_writer_message(writer.get()));
}

gboolean SaveToCallback(GdkPixbufSaveFunc saveFunc, gpointer userData, GdkPixbuf* pixbuf, gchar** keys,
                        gchar** /*values*/, GError** error) {
    for (gchar** key = keys; key != nullptr && *key != nullptr; ++key)
        g_warning("Unrecognized parameter (%s) passed to the GEM IMG saver.", *key);
    return Export(pixbuf, saveFunc, userData, error);
}

// ---------------------------------------------------------------- the format

// The header words as bytes: version 1, header length 8 or 9, and a plane
// count the filter reads (1 to 8, or 24). Disk images that share the .img
// extension do not start like that. A zero byte cannot stand in a prefix
// string: the mask's 'z' asks for it.
GdkPixbufModulePattern* Signature() {
    static const char lengths[] = {8, 9};
    static const char planeCounts[] = {1, 2, 3, 4, 5, 6, 7, 8, 24};
    constexpr size_t Count = sizeof lengths * sizeof planeCounts;
    static char prefixes[Count][7];
    static char mask[] = "z z z ";
    static GdkPixbufModulePattern patterns[Count + 1];
    static std::once_flag once;
    std::call_once(once, [] {
        size_t n = 0;
        for (char length : lengths) {
            for (char planes : planeCounts) {
                char* prefix = prefixes[n];
                const char bytes[7] = {' ', 1, ' ', length, ' ', planes, 0};
                std::memcpy(prefix, bytes, sizeof bytes);
                patterns[n++] = GdkPixbufModulePattern{prefix, mask, 80};
            }
        }
        patterns[n] = GdkPixbufModulePattern{nullptr, nullptr, 0};
    });
    return patterns;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module) {
    module->load = Load;
    module->begin_load = BeginLoad;
    module->stop_load = StopLoad;
    module->load_increment = LoadIncrement;
    module->save_to_callback = SaveToCallback;
}

void fill_info(GdkPixbufFormat* info) {
    static gchar* mimeTypes[] = {const_cast<gchar*>("image/x-gem"), nullptr};
    static gchar* extensions[] = {const_cast<gchar*>("img"), nullptr};
    info->name = const_cast<gchar*>("gemimg");
    info->signature = Signature();
    info->domain = const_cast<gchar*>("quarl");
    info->description = const_cast<gchar*>("GEM IMG bitmap");
    info->mime_types = mimeTypes;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_WRITABLE;
    info->license = const_cast<gchar*>("Other");
}

}  // extern "C"
