// The page's host: the functions the Web Worker (web/worker.js) calls in the
// WebAssembly module. The filter is reached as every host of ours reaches
// it, through FilterEntry and the record of the reference host, loaded the
// way the converter loads it.
//
//   quarl_web_run        the converter's command line (quarl convert ...,
//                        quarl info --json ...) in the worker's file system
//   quarl_web_view       an IMG file imported whole, clipped or resampled,
//                        its rows streamed to the page's canvas as RGBA
//   quarl_web_tiles      one rectangle of an IMG file through the clipping
//                        path, at full size or reduced by a whole factor
//                        (each pixel the mean of the square it covers), as
//                        RGBA rows the worker cuts into the viewer's tiles
//   quarl_web_import_time  the benchmark: open and import in memory, rows
//                        dropped, as the native benchmark does
#include <emscripten.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "abi/error_codes.h"
#include "host/file_import.h"
#include "host/host.h"
#include "web/wasm/converter.h"

// wasm32 is a 32-bit target: abi/fltclipdata.h checks the record's
// byte offsets of the 32-bit host here too.
static_assert(sizeof(void*) == 4 && UINTPTR_MAX == 0xFFFFFFFFu, "the browser build is 32-bit");

// web/wasm/library.js
extern "C" {
// Yields to the worker's event loop; 1 when the page asked to cancel.
int quarl_web_yield(void);
// The picture about to come: its size.
void quarl_web_begin(int32_t width, int32_t height);
// Rows [top, top + rows) of the picture as RGBA, `width` pixels each.
void quarl_web_band(const uint8_t* rgba, int32_t top, int32_t rows, int32_t width);
}

namespace web {

namespace {

// How often rows go to the canvas, and how often the import looks for a
// cancel: a few times a second keeps the page lively and costs nothing.
constexpr double FlushEveryMs = 50;
constexpr size_t BandBytes = size_t(4) << 20;

// When a sink hands its band to the page: when the band is full or
// FlushEveryMs passed since the last one; the import then looks for a
// cancel.
class FlushClock {
public:
    void Start() { last_ = emscripten_get_now(); }
    // Calls `flush` when due; false, with the cancel as `failure`, when the
    // page cancelled.
    template <typename Flush>
    bool Tick(bool full, Flush flush, Failure& failure) {
        const double now = emscripten_get_now();
        if (!full && now - last_ < FlushEveryMs) return true;
        flush();
        last_ = now;
        if (quarl_web_yield() == 0) return true;
        failure = Failure{"cancelled", ErrAborted, true};
        return false;
    }

private:
    double last_ = 0;
};

// Rows as they come from the import, converted to RGBA through the
// palette and handed to the page in bands of whole rows.
class CanvasSink final : public ImportSink {
public:
    bool Begin(const Picture& description, Failure&) override {
        width_ = description.Width;
        height_ = description.Height;
        bits_ = description.BitsPerPixel;
        for (size_t i = 0; i < description.Palette.size() && i < 256; ++i) {
            const auto& e = description.Palette[i];
            table_[i] = uint32_t(e.Red) | uint32_t(e.Green) << 8 | uint32_t(e.Blue) << 16 | 0xFF000000u;
        }
        bandRows_ = int32_t(std::clamp<size_t>(BandBytes / (size_t(width_) * 4), 1, size_t(height_)));
        band_.assign(size_t(bandRows_) * size_t(width_), 0);
        quarl_web_begin(width_, height_);
        clock_.Start();
        return true;
    }

    bool Row(int32_t hostRow, const uint8_t* data, Failure& failure) override {
        const int32_t top = height_ - 1 - hostRow;
        // The import hands rows over top to bottom; a band holds a run of
        // consecutive rows.
        if (filled_ > 0 && top != bandTop_ + filled_) Flush();
        if (filled_ == 0) bandTop_ = top;
        Convert(data, band_.data() + size_t(filled_) * size_t(width_));
        ++filled_;
        return clock_.Tick(
            filled_ == bandRows_, [this] { Flush(); }, failure);
    }

    void Flush() {
        if (filled_ == 0) return;
        quarl_web_band(reinterpret_cast<const uint8_t*>(band_.data()), bandTop_, filled_, width_);
        filled_ = 0;
    }

private:
    void Convert(const uint8_t* row, uint32_t* out) const {
        switch (bits_) {
        case 1:
            for (int32_t x = 0; x < width_; ++x) out[x] = table_[(row[x >> 3] >> (7 - (x & 7))) & 1];
            break;
        case 4:
            for (int32_t x = 0; x < width_; ++x) out[x] = table_[(x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4];
            break;
        case 8:
            for (int32_t x = 0; x < width_; ++x) out[x] = table_[row[x]];
            break;
        default:  // blue, green, red
            for (int32_t x = 0; x < width_; ++x, row += 3)
                out[x] = uint32_t(row[2]) | uint32_t(row[1]) << 8 | uint32_t(row[0]) << 16 | 0xFF000000u;
            break;
        }
    }

    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t bits_ = 0;
    uint32_t table_[256] = {};
    std::vector<uint32_t> band_;
    int32_t bandRows_ = 1;
    int32_t bandTop_ = 0;
    int32_t filled_ = 0;
    FlushClock clock_;
};

// A rectangle's rows reduced by a whole factor F: output pixel (x, y) is the
// mean of the F x F pixels (x F .. x F + F - 1, y F .. y F + F - 1) of the
// rectangle, fewer at its right and bottom edges, where the block holds
// what is left; rounded once, halves up, as the library's averaged
// reduction rounds. Factor 1 converts the rows and nothing more. The sums
// are one row of the output's width: memory stays a row of the rectangle
// and a row of sums whatever the picture's height.
class TileSink final : public ImportSink {
public:
    explicit TileSink(int32_t factor) : factor_(factor < 1 ? 1 : factor) {}

    bool Begin(const Picture& description, Failure&) override {
        width_ = description.Width;
        height_ = description.Height;
        bits_ = description.BitsPerPixel;
        rowBytes_ = (size_t(width_) * size_t(bits_) + 7) / 8;
        for (size_t i = 0; i < description.Palette.size() && i < 256; ++i) {
            const auto& e = description.Palette[i];
            colours_[i][0] = e.Red;
            colours_[i][1] = e.Green;
            colours_[i][2] = e.Blue;
        }
        outWidth_ = (width_ + factor_ - 1) / factor_;
        outHeight_ = (height_ + factor_ - 1) / factor_;
        bandRows_ = int32_t(std::clamp<size_t>(BandBytes / (size_t(outWidth_) * 4), 1, size_t(outHeight_)));
        band_.assign(size_t(bandRows_) * size_t(outWidth_) * 4, 0);
        if (factor_ > 1) {
            sums_.assign(size_t(outWidth_) * 3, 0);
            contribution_.assign(size_t(outWidth_) * 3, 0);
        }
        quarl_web_begin(outWidth_, outHeight_);
        clock_.Start();
        return true;
    }

    bool Row(int32_t hostRow, const uint8_t* data, Failure& failure) override {
        const int32_t top = height_ - 1 - hostRow;  // rows come top first
        if (factor_ == 1) {
            Emit(top, data);
        } else {
            // A row the same as the one before (a blank stretch, a
            // scan line repeated) adds what it added before.
            if (!haveLast_ || std::memcmp(last_.data(), data, rowBytes_) != 0) {
                last_.assign(data, data + rowBytes_);
                haveLast_ = true;
                Contribute(data);
            }
            for (size_t i = 0; i < sums_.size(); ++i) sums_[i] += contribution_[i];
            ++rowsIn_;
            if (rowsIn_ == factor_ || top == height_ - 1) EmitSums();
        }
        return clock_.Tick(
            filled_ == bandRows_, [this] { Flush(); }, failure);
    }

    void Flush() {
        if (filled_ == 0) return;
        quarl_web_band(band_.data(), bandTop_, filled_, outWidth_);
        filled_ = 0;
    }

private:
    uint8_t* BandRow(int32_t y) {
        if (filled_ > 0 && y != bandTop_ + filled_) Flush();
        if (filled_ == 0) bandTop_ = y;
        return band_.data() + size_t(filled_++) * size_t(outWidth_) * 4;
    }

    // A row at full size, as RGBA.
    void Emit(int32_t y, const uint8_t* row) {
        uint8_t* out = BandRow(y);
        for (int32_t x = 0; x < width_; ++x, out += 4) {
            const uint8_t* c = Pixel(row, x);
            out[0] = c[0], out[1] = c[1], out[2] = c[2], out[3] = 255;
        }
    }

    // The colour of pixel x: its palette entry, or the row's red, green,
    // blue (stored blue first) copied to a scratch triple.
    const uint8_t* Pixel(const uint8_t* row, int32_t x) {
        switch (bits_) {
        case 1: return colours_[(row[x >> 3] >> (7 - (x & 7))) & 1];
        case 4: return colours_[(x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4];
        case 8: return colours_[row[x]];
        default:
            scratch_[0] = row[3 * size_t(x) + 2], scratch_[1] = row[3 * size_t(x) + 1],
            scratch_[2] = row[3 * size_t(x)];
            return scratch_;
        }
    }

    // What one row adds to each output column's sums.
    void Contribute(const uint8_t* row) {
        std::fill(contribution_.begin(), contribution_.end(), 0);
        if (bits_ == 1 && factor_ % 8 == 0) {
            // Eight pixels a byte, each block whole bytes: counted set bits.
            const int32_t perBlock = factor_ / 8;
            const size_t bytes = (size_t(width_) + 7) / 8;
            const uint8_t tail = uint8_t(0xFF << ((8 - width_ % 8) % 8));
            for (int32_t x = 0; x < outWidth_; ++x) {
                const size_t from = size_t(x) * size_t(perBlock);
                const size_t to = std::min(bytes, from + size_t(perBlock));
                uint32_t ones = 0;
                for (size_t b = from; b < to; ++b)
                    ones += uint32_t(__builtin_popcount(b + 1 == bytes ? row[b] & tail : row[b]));
                const uint32_t pixels = uint32_t(std::min(width_, (x + 1) * factor_) - x * factor_);
                for (int c = 0; c < 3; ++c)
                    contribution_[size_t(x) * 3 + size_t(c)] = ones * colours_[1][c] + (pixels - ones) * colours_[0][c];
            }
            return;
        }
        for (int32_t x = 0; x < width_; ++x) {
            const uint8_t* c = Pixel(row, x);
            uint32_t* to = &contribution_[size_t(x / factor_) * 3];
            to[0] += c[0], to[1] += c[1], to[2] += c[2];
        }
    }

    void EmitSums() {
        const int32_t y = outRows_++;
        const uint32_t rows = uint32_t(rowsIn_);
        uint8_t* out = BandRow(y);
        for (int32_t x = 0; x < outWidth_; ++x, out += 4) {
            const uint64_t n = uint64_t(rows) * uint64_t(std::min(width_, (x + 1) * factor_) - x * factor_);
            for (int c = 0; c < 3; ++c) out[c] = uint8_t((sums_[size_t(x) * 3 + size_t(c)] + n / 2) / n);
            out[3] = 255;
        }
        std::fill(sums_.begin(), sums_.end(), 0);
        rowsIn_ = 0;
    }

    int32_t factor_;
    int32_t width_ = 0, height_ = 0, bits_ = 0;
    size_t rowBytes_ = 0;
    uint8_t colours_[256][3] = {};
    uint8_t scratch_[3] = {};
    int32_t outWidth_ = 0, outHeight_ = 0, outRows_ = 0;
    std::vector<uint64_t> sums_;
    std::vector<uint32_t> contribution_;
    std::vector<uint8_t> last_;
    bool haveLast_ = false;
    int32_t rowsIn_ = 0;
    std::vector<uint8_t> band_;
    int32_t bandRows_ = 1, bandTop_ = 0, filled_ = 0;
    FlushClock clock_;
};

Context& Converter() {
    static Context context;
    return context;
}

std::string lastMessage;

// The file-creation mask a shell hands a program. Emscripten's C library
// starts with 0777, with which the converter's output files (created
// private, then given the mode a new file gets) could not be read back.
__attribute__((constructor)) void SetFileCreationMask() { ::umask(022); }

}  // namespace

}  // namespace web

extern "C" {

// `words` holds the arguments after the program name, each ended by NUL,
// the list ended by an empty word. The converter prints to stdout and
// stderr, which the worker collects. Returns the exit status.
EMSCRIPTEN_KEEPALIVE int quarl_web_run(const char* words) {
    std::vector<std::string> args{"quarl"};
    for (const char* w = words; *w != '\0'; w += std::strlen(w) + 1) args.emplace_back(w);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int status = QuarlCommandLine(int(args.size()), argv.data());
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}

// (C++ inside the C block of the page's entry points.)
extern "C++" {
namespace web {
namespace {

// The import of `request` from the IMG file at `path` into `sink`, its last
// band flushed: 0 when every row came, 1 on failure, 2 when cancelled, with
// lastMessage saying why (`name` in it).
template <typename Sink>
int ImportInto(const char* path, const char* name, const ImportRequest& request, bool showProgress, Sink& sink) {
    const quarl::FilterLibrary* filter = Converter().Filter();
    if (filter == nullptr) {
        lastMessage = std::string(name) + ": the filter could not be loaded";
        return 1;
    }
    ProgressBar progress(showProgress);
    Failure failure;
    if (ImportImg(*filter, path, request, progress, sink, failure)) {
        sink.Flush();
        return 0;
    }
    // A cancel is the page's own doing: said plainly, without the code.
    lastMessage = failure.Cancelled ? std::string(name) + ": cancelled" : DescribeFailure(name, failure);
    return failure.Cancelled ? 2 : 1;
}

}  // namespace
}  // namespace web
}

// Imports the IMG file at `path` (shown as `name` in messages) and streams
// its rows to the page. mode 0: whole; 1: the rectangle a, b, c, d (left,
// top, right, bottom); 2: resampled to a x b (a reduction averaged). Returns 0 when every row came,
// 1 on failure, 2 when cancelled; quarl_web_message() then says why.
EMSCRIPTEN_KEEPALIVE int quarl_web_view(const char* path, const char* name, int mode, int a, int b, int c, int d) {
    using namespace web;
    lastMessage.clear();
    ImportRequest request;
    if (mode == 1) {
        // An inverted rectangle is refused in the words the converter's
        // --rect uses, before the filter is asked (which would say that it
        // misses the picture).
        if (a > c || b > d) {
            lastMessage = std::string(name) + ": the part " + std::to_string(a) + "," + std::to_string(b) + "," +
                          std::to_string(c) + "," + std::to_string(d) + ": left must not exceed right, nor top bottom";
            return 1;
        }
        request.Kind = ImportRequest::Mode::Rectangle;
        request.Rect[0] = a;
        request.Rect[1] = b;
        request.Rect[2] = c;
        request.Rect[3] = d;
    } else if (mode == 2) {
        // Averaged where smaller, as the converter's --size.
        request.Kind = ImportRequest::Mode::Resampled;
        request.Width = a;
        request.Height = b;
    }
    CanvasSink sink;
    return ImportInto(path, name, request, true, sink);
}

// Imports the rectangle left, top, right, bottom of the IMG file at `path`
// through the clipping path and streams it to the page reduced by
// `factor` (1: its own pixels), as quarl_web_view streams a view; a right
// below 0 asks for the whole picture (whose import says how far a file
// cut short got). Returns as quarl_web_view does.
EMSCRIPTEN_KEEPALIVE int quarl_web_tiles(const char* path, const char* name, int factor, int left, int top, int right,
                                         int bottom) {
    using namespace web;
    lastMessage.clear();
    ImportRequest request;
    request.Kind = right < 0 ? ImportRequest::Mode::Whole : ImportRequest::Mode::Rectangle;
    request.Rect[0] = left;
    request.Rect[1] = top;
    request.Rect[2] = right;
    request.Rect[3] = bottom;
    TileSink sink(factor);
    return ImportInto(path, name, request, false, sink);
}

EMSCRIPTEN_KEEPALIVE const char* quarl_web_message() { return web::lastMessage.c_str(); }

// Opens and imports the IMG file at `path` `repeats` times from memory, the
// whole picture, the rows dropped, as the native benchmark does
// (host/file_import.h); returns the median milliseconds of one open and
// import, -1 when the import fails.
EMSCRIPTEN_KEEPALIVE double quarl_web_import_time(const char* path, int repeats) {
    const quarl::FilterLibrary* filter = web::Converter().Filter();
    const std::vector<uint8_t> bytes = quarl::ReadWholeFile(path);
    if (filter == nullptr || bytes.empty()) return -1;
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        quarl::Host host(*filter);
        quarl::PrepareFileImport(host, bytes);
        const double start = emscripten_get_now();
        const bool ok = host.Open() != 0 && host.Import() != 0;
        times.push_back(emscripten_get_now() - start);
        if (!ok) return -1;
    }
    if (times.empty()) return -1;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // extern "C"
