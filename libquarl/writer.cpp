// libquarl's write side: the C API of quarl.h over the converter's writing
// (img_write.h). The caller's rows are turned into the picture layout the
// write takes (packed indices, grey levels on the grey ramp, blue, green,
// red) one at a time as the write asks for them; the output goes through a
// stream of our own to a file, the caller's callbacks or memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "abi/error_codes.h"
#include "format/img_header.h"
#include "libquarl/filter_lookup.h"
#include "libquarl/guard.h"
#include "libquarl/img_write.h"
#include "libquarl/quarl.h"
#include "tools/imageio/colour_map.h"

namespace {

using quarl::FilterLibrary;
using quarl::Picture;
using quarl::imageio::Failure;
namespace tool = quarl::tool;

std::string Size(int32_t w, int32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

// ---------------------------------------------------------------- output

// Where the bytes of a write end up.
class Sink {
public:
    virtual ~Sink() = default;
    // Takes `size` bytes or returns false. A failing sink leaves the reason in errno, which
    // CountedWrite reads straight after the call.
    virtual bool Put(const void* data, size_t size) = 0;
    // Back to nothing written; false when that cannot be.
    virtual bool Reset() = 0;
};

// A stream over a sink that counts the bytes and keeps the first of them
// (the header words the write reports).
struct Counted {
    Sink* To = nullptr;
    // Bytes the sink has accepted since the start or since the last successful Restart. It is also
    // the position in the output at which the next chunk begins.
    uint64_t Bytes = 0;
    uint8_t Head[6] = {};
    int Errno = 0;  // the sink's failure
};

// The stream's write function: stdio hands over its buffer here whenever it is flushed. Head is
// filled by position in the output, not in the chunk: with Bytes at 4, only the chunk's first two
// bytes are kept, as Head[4] and Head[5]. The count moves on only once the sink has accepted the
// chunk.
ssize_t CountedWrite(void* c, const char* data, size_t size) {
    Counted& k = *static_cast<Counted*>(c);
    for (size_t i = 0; i < size && k.Bytes + i < sizeof k.Head; ++i) k.Head[k.Bytes + i] = uint8_t(data[i]);
    if (!k.To->Put(data, size)) {
        // Errno must not stay 0 after a failure, because SinkFailed takes 0 to mean that the sink
        // did nothing wrong.
        k.Errno = errno != 0 ? errno : EIO;
        errno = k.Errno;
        return -1;
    }
    k.Bytes += size;
    return ssize_t(size);
}

// Closing the stream leaves the sink alone: the sink belongs to whoever made the Output, and a
// file is put in place or discarded by FileSink itself.
int CountedClose(void*) { return 0; }

// The stdio stream the write puts its bytes into, backed by a sink. The sink is held by pointer
// and must outlive this object, whose destructor closes the stream and may still flush into it.
class Output final : public tool::ImgOutput {
public:
    explicit Output(Sink& sink) { counted_.To = &sink; }
    ~Output() override {
        if (file_ != nullptr) std::fclose(file_);
    }
    // Not copyable: the open stream holds the address of this object's counted_, and a second copy
    // would close the same stream again.
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    bool Open() {
        // The two null entries are read and seek, so the stream can only be written from front to
        // back. Starting over goes through Restart instead.
        cookie_io_functions_t functions{nullptr, CountedWrite, nullptr, CountedClose};
        file_ = fopencookie(&counted_, "wb", functions);
        // A 64 KiB full buffer gathers small writes, so the sink, and with it the caller's
        // callback or write(), sees fewer and larger chunks.
        if (file_ != nullptr) std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
        return file_ != nullptr;
    }
    std::FILE* File() override { return file_; }
    bool Restart(Failure& failure) override {
        // Buffered bytes of the earlier attempt go out before the sink is reset. Left in the
        // buffer, they would come out in front of the new attempt's first bytes.
        std::fflush(file_);
        if (!counted_.To->Reset())
            return quarl::imageio::Fail(
                failure, "cannot write the output again from the start: " + std::to_string(counted_.Bytes) +
                             " bytes have gone to the callback");
        // With the count back at 0 the next bytes overwrite Head from its start, so the header
        // words reported are those of the last attempt. The stream's error flag is cleared as
        // well, since Finish would otherwise report a failure that belonged to the dropped
        // attempt.
        counted_.Bytes = 0;
        counted_.Errno = 0;
        std::clearerr(file_);
        return true;
    }
    // The rest of the bytes to the sink; false with errno set when that or
    // an earlier write failed.
    bool Finish() {
        // fflush tells of this flush alone; ferror also catches a write that failed earlier, when
        // the buffer filled in the middle of the picture.
        const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
        // errno may have been changed by other calls since the sink failed, so the value saved at
        // that moment is put back for the caller's message.
        if (!flushed && counted_.Errno != 0) errno = counted_.Errno;
        return flushed;
    }
    // Tells a failure of the destination from one of the conversion: Write reports the first as
    // QUARL_ERROR_IO.
    bool SinkFailed() const { return counted_.Errno != 0; }
    const Counted& Totals() const { return counted_; }

private:
    Counted counted_;
    std::FILE* file_ = nullptr;
};

class MemorySink final : public Sink {
public:
    bool Put(const void* data, size_t size) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        Bytes.insert(Bytes.end(), bytes, bytes + size);
        return true;
    }
    bool Reset() override {
        Bytes.clear();
        return true;
    }
    std::vector<uint8_t> Bytes;
};

class CallbackSink final : public Sink {
public:
    CallbackSink(const quarl_output& output, void* user) : output_(output), user_(user) {}
    bool Put(const void* data, size_t size) override {
        // An empty chunk succeeds without a call, so the callback is never asked to write 0 bytes.
        if (size == 0) return true;
        errno = 0;
        if (output_.write(user_, data, size) != 0) {
            // The callback's result says only that it failed, not why, so its failures are
            // reported as a general input/output error.
            errno = EIO;
            return false;
        }
        // Counts accepted bytes only. Once it is above 0, Reset refuses and the write cannot start
        // over.
        sent_ += size;
        return true;
    }
    // What went to the callback cannot be taken back.
    bool Reset() override { return sent_ == 0; }

private:
    quarl_output output_;
    void* user_;
    uint64_t sent_ = 0;
};

// A new file beside the target, renamed over it by Commit.
class FileSink final : public Sink {
public:
    // Every way out without a successful Commit ends here and removes the temporary file, leaving
    // the target as it was. After Commit there is nothing left to discard.
    ~FileSink() override { Discard(); }
    // The target: the file a symbolic link leads to, which must be a
    // regular file or not exist yet. False with `error`.
    bool Create(const std::string& path, std::string& error) {
        target_ = path;
        struct stat st {};
        // The link has to be resolved first because rename replaces a link itself, not the file it
        // leads to. A link whose target does not exist makes realpath fail and is refused.
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            char* real = ::realpath(path.c_str(), nullptr);
            if (real == nullptr) {
                error = "cannot follow the symbolic link " + path + ": " + std::strerror(errno);
                return false;
            }
            target_ = real;
            // realpath allocated this buffer because it was given a null one, so it is freed here
            // once target_ has its copy.
            std::free(real);
        }
        bool replaces = false;
        mode_t mode = 0666;
        if (::stat(target_.c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode)) {
                error = "cannot write " + path + ": not a regular file (write to it through callbacks)";
                return false;
            }
            // As cp and the converter refuse it: a file without write
            // permission is not replaced behind its owner's back.
            if (::access(target_.c_str(), W_OK) != 0) {
                error = "cannot write " + path + ": " + std::strerror(errno);
                return false;
            }
            replaces = true;
            // Keeps the nine permission bits together with the set-user-ID, set-group-ID and
            // sticky bits, and drops the file type.
            mode = st.st_mode & 07777;
        } else if (errno != ENOENT) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        const auto slash = target_.find_last_of('/');
        // The temporary file goes into the target's own directory because rename cannot cross file
        // systems. For "out/a.img", dir is "out/" and base is "a.img", giving a name such as
        // "out/.a.img.quarl-0f3a9c"; without a slash both names are relative to the current
        // directory.
        const std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
        std::random_device seed;
        std::mt19937 random(seed());
        // Another name is tried only when the one drawn is already taken; any other error ends the
        // loop at once. O_EXCL makes open fail on an existing file, so two writes to the same
        // target never share a temporary file.
        for (int tries = 0; tries < 100; ++tries) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "%06x", unsigned(random() & 0xFFFFFF));
            temporary_ = dir + "." + base + ".quarl-" + suffix;
            fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0 || errno != EEXIST) break;
        }
        if (fd_ < 0) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            // No file was created under this name. After a hundred collisions it belongs to
            // something else, and Discard would delete that if the name were kept.
            temporary_.clear();
            return false;
        }
        // A file replaced keeps its permission bits; a new one gets what
        // the umask leaves of 0666.
        if (replaces) (void)::fchmod(fd_, mode);
        return true;
    }
    bool Put(const void* data, size_t size) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        // write may take fewer bytes than it was offered, so the rest is offered again until none
        // is left. A call interrupted by a signal before it wrote anything is simply repeated.
        while (size > 0) {
            const ssize_t n = ::write(fd_, bytes, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A result of 0 does not set errno, so a value is supplied for the message built
                // from it.
                if (n == 0) errno = EIO;
                return false;
            }
            bytes += n;
            size -= size_t(n);
        }
        return true;
    }
    // Truncating does not move the file offset. Without the seek, the next write would land at the
    // old position and leave a run of zero bytes before it.
    bool Reset() override { return ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0; }
    bool Commit(std::string& error) {
        const int fd = fd_;
        // Forgotten before close is called: the descriptor must not be closed a second time by
        // Discard, even when close reports an error.
        fd_ = -1;
        if (::close(fd) != 0) {
            error = std::strerror(errno);
            return false;
        }
        // rename swaps the name in one step, so another process opening the target finds either
        // the old file or the complete new one. On failure temporary_ keeps its name, and the
        // destructor removes the file.
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
            error = std::strerror(errno);
            return false;
        }
        // The name no longer refers to a temporary file; clearing it tells Discard that nothing is
        // left to remove.
        temporary_.clear();
        return true;
    }
    void Discard() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
        temporary_.clear();
    }

private:
    std::string target_;
    std::string temporary_;
    int fd_ = -1;
};

}  // namespace

struct quarl_writer {
    // The settings, down to ProgressUser, stay in force from one write to the next. The members
    // from Notes on describe the latest results.
    std::string FilterPath;
    int32_t Depth = 0;
    bool Dither = false;
    Colour Background = quarl::imageio::White;
    bool Ximg = false;
    quarl_progress_fn Progress = nullptr;
    void* ProgressUser = nullptr;
    // Atomic because cancelling may come from another thread while a write is running. Write sets
    // it back to false when it begins.
    std::atomic<bool> CancelRequested{false};

    std::vector<std::string> Notes;
    bool HasWritten = false;
    quarl_written Written{};
    std::string Message;
    int32_t FilterCode = 0;

    // Records the failure and hands the status back, so callers can return it directly. A non-zero
    // code adds the filter's description, name and number to the message; with code 0, FilterCode
    // is cleared too, so no older code lingers beside a new message.
    quarl_status Fail(quarl_status status, std::string message, int32_t code = 0) {
        Message = message;
        if (code != 0) {
            char text[200];
            std::snprintf(text, sizeof text, ": %s (%s %d)", ErrDescription(code), ErrName(code), int(code));
            Message += text;
        }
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

// The caller's progress callback, and cancellation, as the write sees them.
class Progress final : public quarl::imageio::Progress {
public:
    explicit Progress(quarl_writer& w) : w_(w) {}
    void Update(int32_t percent) override {
        // The callback sees a percentage held to 0..100, and a non-zero answer from it counts as a
        // request to cancel, the same as quarl_writer_cancel.
        if (w_.Progress != nullptr && w_.Progress(w_.ProgressUser, std::clamp(percent, 0, 100)) != 0)
            w_.CancelRequested.store(true);
    }
    bool Stopped() const override { return w_.CancelRequested.load(); }

private:
    quarl_writer& w_;
};

// What went wrong on the caller's side of the rows, to tell apart from the
// write's own failures.
enum class RowFault { None, Argument, Stopped };

// The caller's picture and rows as a supply in the write's layout.
struct Rows {
    quarl_picture Picture{};
    quarl_source Source{};
    int32_t Bytes = 0;        // a caller pixel
    int32_t Bits = 0;         // a supply pixel
    bool TrueColour = false;  // indices and grey through their colours (depth 24)
    Colour Background{};
    const std::atomic<bool>* Cancel = nullptr;
    // Sized for one row only when the source is a callback. Rows of a buffer are read where they
    // lie.
    std::vector<uint8_t> Row;  // the caller's row, for a callback
    RowFault Fault = RowFault::None;
    std::string FaultText;
    bool Translucent = false;  // an RGBA pixel that compositing changed

    // The caller's bytes for row y, or null once the write is to stop, with Fault and the failure
    // already set. Cancellation is looked at before each row, so a request takes effect no later
    // than the next one.
    const uint8_t* CallerRow(int32_t y, Failure& f) {
        if (Cancel != nullptr && Cancel->load()) return Stop(f, "cancelled");
        if (Source.row == nullptr) return static_cast<const uint8_t*>(Source.pixels) + size_t(y) * Source.stride;
        if (Source.row(Source.user, y, Row.data(), Picture.width) != 0) return Stop(f, "stopped by the row callback");
        return Row.data();
    }
    const uint8_t* Stop(Failure& f, const char* why) {
        // Notes the stop in both places: Fault and FaultText for Write's choice of status, and the
        // failure for the code that asked for the row. The null result lets CallerRow return this
        // call directly.
        Fault = RowFault::Stopped;
        FaultText = why;
        quarl::imageio::Cancelled(f);
        return nullptr;
    }
    // Row y in the layout MakeSupply described: packed indices, grey levels of one byte, or three
    // bytes a pixel with blue first. False when the row could not be had or holds a bad index.
    bool Read(int32_t y, uint8_t* out, Failure& f) {
        const uint8_t* in = CallerRow(y, f);
        if (in == nullptr) return false;
        const int32_t width = Picture.width;
        const size_t stride = size_t(Picture::RowStride(width, Bits));
        // The whole stride is cleared first, so any bits or bytes past the last pixel are zero
        // whatever the buffer held before.
        std::memset(out, 0, stride);
        switch (Picture.format) {
        case QUARL_FORMAT_INDEXED:
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t index = in[x];
                // The indices are the caller's data and are checked one at a time as they are
                // read, since MakeSupply sees only the palette's size. With 16 entries, index 15
                // passes and 16 ends the write as an argument error.
                if (int32_t(index) >= Picture.palette_count) {
                    Fault = RowFault::Argument;
                    FaultText = "row " + std::to_string(y) + ", pixel " + std::to_string(x) + ": index " +
                                std::to_string(index) + " past the palette's " + std::to_string(Picture.palette_count) +
                                " entries";
                    return quarl::imageio::Fail(f, FaultText);
                }
                if (TrueColour) {
                    // Palette entries are red, green, blue, while the row wants blue first, hence
                    // the order 2, 1, 0.
                    out[3 * x] = Picture.palette[index][2];
                    out[3 * x + 1] = Picture.palette[index][1];
                    out[3 * x + 2] = Picture.palette[index][0];
                } else {
                    quarl::imageio::PutIndex(out, x, Bits, index);
                }
            }
            break;
        case QUARL_FORMAT_GREY:
            if (TrueColour)
                for (int32_t x = 0; x < width; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
            else
                std::memcpy(out, in, size_t(width));
            break;
        case QUARL_FORMAT_RGB:
            for (int32_t x = 0; x < width; ++x, in += 3) {
                out[3 * x] = in[2];
                out[3 * x + 1] = in[1];
                out[3 * x + 2] = in[0];
            }
            break;
        case QUARL_FORMAT_RGBA: {
            // The AND of all alpha values in the row: it stays 255 only if each of them is 255, as
            // a single lower value clears a bit for good (255 & 254 is 254). This spares a branch
            // per pixel.
            uint8_t opaque = 255;
            for (int32_t x = 0; x < width; ++x, in += 4) {
                using quarl::imageio::Over;
                opaque &= in[3];
                out[3 * x] = Over(in[2], in[3], Background.Blue);
                out[3 * x + 1] = Over(in[1], in[3], Background.Green);
                out[3 * x + 2] = Over(in[0], in[3], Background.Red);
            }
            if (opaque != 255) Translucent = true;
            break;
        }
        default: break;
        }
        return true;
    }
};

// The caller's picture and source checked, and the supply made of them.
quarl_status MakeSupply(quarl_writer& w, const quarl_picture* p, const quarl_source* s, Rows& rows,
                        tool::RowSupply& supply) {
    // The checks run before anything of the picture is used, and each returns through Fail, so the
    // writer's message names the first thing wrong.
    if (p == nullptr) return w.Fail(QUARL_ERROR_ARGUMENT, "no picture");
    if (s == nullptr) return w.Fail(QUARL_ERROR_ARGUMENT, "no source of rows");
    const int bytes = quarl_format_bytes(p->format);
    if (bytes == 0) return w.Fail(QUARL_ERROR_ARGUMENT, "unknown pixel format");
    if (p->width <= 0 || p->height <= 0)
        return w.Fail(QUARL_ERROR_ARGUMENT, "the picture is empty (" + Size(p->width, p->height) + ")");
    // The header's line width and line count are 16-bit words.
    if (p->width > MaxImgSide || p->height > MaxImgSide)
        return w.Fail(QUARL_ERROR_UNSUPPORTED, "an IMG file holds at most 65535 x 65535 pixels, and this picture is " +
                                                   Size(p->width, p->height));
    if (p->format == QUARL_FORMAT_INDEXED && (p->palette_count < 1 || p->palette_count > 256))
        return w.Fail(QUARL_ERROR_ARGUMENT,
                      "an indexed picture needs 1 to 256 palette entries, not " + std::to_string(p->palette_count));
    if (p->pixel_width > 65535 || p->pixel_height > 65535)
        return w.Fail(QUARL_ERROR_ARGUMENT, "the pixel size " + std::to_string(p->pixel_width) + " x " +
                                                std::to_string(p->pixel_height) +
                                                " does not fit the IMG header (1 to 65535 micrometres)");
    const size_t rowBytes = size_t(p->width) * size_t(bytes);
    if (s->row == nullptr) {
        if (s->pixels == nullptr) return w.Fail(QUARL_ERROR_ARGUMENT, "no row callback and no buffer");
        if (s->stride < rowBytes) return w.Fail(QUARL_ERROR_ARGUMENT, "the buffer's stride is shorter than a row");
        // The last row needs only its pixels, not a full stride: 10 x 3 pixels of RGB with a
        // stride of 32 take 32 * 2 + 30 = 94 bytes. The division beforehand keeps that sum from
        // wrapping round in 64 bits, which could let a small buffer pass.
        const uint64_t before = uint64_t(p->height - 1);
        if (before > 0 && uint64_t(s->stride) > (UINT64_MAX - rowBytes) / before)
            return w.Fail(QUARL_ERROR_ARGUMENT, "the buffer's stride is too large");
        if (s->size < uint64_t(s->stride) * before + rowBytes)
            return w.Fail(QUARL_ERROR_ARGUMENT, "the buffer holds fewer than " + std::to_string(p->height) + " rows");
    }
    if (w.Dither && (w.Depth == 0 || w.Depth == 24))
        return w.Fail(QUARL_ERROR_ARGUMENT, "dithering goes with a depth of 1, 4 or 8");

    // The two structures are copied, but a pixel buffer is not: Source still points at the
    // caller's memory, which has to stay valid until the write returns.
    rows.Picture = *p;
    rows.Source = *s;
    rows.Bytes = bytes;
    rows.Background = w.Background;
    rows.Cancel = &w.CancelRequested;
    if (s->row != nullptr) rows.Row.resize(rowBytes);
    // The picture as the converter reads it from a file: indices at the
    // fewest bits of 1, 4 and 8 that hold the palette, grey on the grey
    // ramp, colour (alpha composited) as blue, green, red; at 24 bits when
    // true colour is asked for.
    Picture& d = supply.Description;
    d.Width = p->width;
    d.Height = p->height;
    rows.TrueColour = w.Depth == 24 && p->format != QUARL_FORMAT_RGB && p->format != QUARL_FORMAT_RGBA;
    if (p->format == QUARL_FORMAT_INDEXED && !rows.TrueColour) {
        const int32_t n = p->palette_count;
        // A palette of 2 entries packs at 1 bit, 3 to 16 entries at 4 bits, and 17 or more at 8.
        d.BitsPerPixel = n <= 2 ? 1 : n <= 16 ? 4 : 8;
        for (int32_t i = 0; i < n; ++i)
            d.Palette.push_back(Colour{p->palette[i][2], p->palette[i][1], p->palette[i][0]});
        d.SourceForm = "indexed";
    } else if (p->format == QUARL_FORMAT_GREY && !rows.TrueColour) {
        d.BitsPerPixel = 8;
        d.Palette = quarl::imageio::GreyRampPalette();
        d.SourceForm = "grey";
    } else {
        d.BitsPerPixel = 24;
        d.SourceForm = "RGB";
    }
    // Read packs its rows by this value, so it must match the depth given in the description.
    rows.Bits = d.BitsPerPixel;
    // A pixel size of 0 stands for 72 dpi, what the converter takes for a
    // file that says nothing.
    d.XResolution = p->pixel_width == 0 ? quarl::DefaultResolution : tool::ResolutionOfPixelSize(p->pixel_width);
    d.YResolution = p->pixel_height == 0 ? quarl::DefaultResolution : tool::ResolutionOfPixelSize(p->pixel_height);
    // The supply refers to `rows` rather than holding it, so `rows` must stay alive and in place
    // for as long as the supply is read.
    supply.Read = [&rows](int32_t top, uint8_t* row, Failure& f) { return rows.Read(top, row, f); };
    return QUARL_OK;
}

// One write to `sink`; `done` (for a file) puts it in place.
template <typename Done>
quarl_status Write(quarl_writer& w, const quarl_picture* picture, const quarl_source* source, Sink& sink,
                   const std::string& target, Done done) {
    // The last write's results go first, so a write that fails early cannot leave them to be taken
    // for its own. A cancel request made before this point is dropped as well.
    w.Notes.clear();
    w.HasWritten = false;
    w.Written = quarl_written{};
    w.CancelRequested.store(false);
    Rows rows;
    tool::RowSupply supply;
    if (quarl_status s = MakeSupply(w, picture, source, rows, supply); s != QUARL_OK) {
        w.Notes.clear();
        return s;
    }
    std::string error;
    bool notFound = false;
    const FilterLibrary* library = quarl::lib::FilterFor(w.FilterPath, error, notFound);
    if (library == nullptr) {
        // The filter lookup words its advice for the reader's API; the function named there is
        // exchanged for the writer's counterpart before the caller sees the message.
        const std::string reader = "quarl_reader_set_filter";
        if (const auto at = error.find(reader); at != std::string::npos)
            error.replace(at, reader.size(), "quarl_writer_set_filter");
        return w.Fail(QUARL_ERROR_FILTER, error);
    }
    Output output(sink);
    if (!output.Open()) return w.Fail(QUARL_ERROR_MEMORY, "out of memory");

    tool::WriteChoice choice;
    choice.Depth = w.Depth;
    choice.Dither = w.Dither;
    choice.Ximg = w.Ximg;
    tool::WriteHooks hooks;
    // Plain notes and the export's warnings go into the same list in the order they arrive, the
    // warnings marked by a prefix.
    hooks.Note = [&](const std::string& line) { w.Notes.push_back(line); };
    hooks.Export.Warn = [&](const std::string& line) { w.Notes.push_back("warning: " + line); };
    hooks.Export.Cancel = &w.CancelRequested;
    Progress progress(w);
    tool::Written written;
    Failure failure;
    bool ok = tool::WriteImg(*library, supply, choice, output, target, progress, hooks, written, failure);
    // The last bytes may still sit in the stream's buffer, so a conversion that went well can yet
    // fail here, for instance on a full disk. This has to come before done(), which closes the
    // file or copies the memory.
    if (ok && !output.Finish()) {
        ok = false;
        failure = Failure{"cannot write " + target + ": " + std::strerror(errno)};
    }
    if (!ok) {
        // The order of these tests matters. A bad index or a stopped row also makes the conversion
        // fail, so the caller's side is asked first, then cancellation, then the sink; what
        // remains is put down to the filter by its code.
        if (rows.Fault == RowFault::Argument) return w.Fail(QUARL_ERROR_ARGUMENT, rows.FaultText);
        if (rows.Fault == RowFault::Stopped || failure.Cancelled || w.CancelRequested.load())
            return w.Fail(QUARL_ERROR_CANCELLED, rows.Fault == RowFault::Stopped ? rows.FaultText : "cancelled");
        if (output.SinkFailed()) return w.Fail(QUARL_ERROR_IO, failure.Message);
        if (failure.Code == ErrUnsupportedPalette)
            return w.Fail(QUARL_ERROR_UNSUPPORTED, failure.Message, failure.Code);
        if (failure.Code == ErrNoMemory) return w.Fail(QUARL_ERROR_MEMORY, failure.Message, failure.Code);
        return w.Fail(QUARL_ERROR_FILTER_FAULT, failure.Message, failure.Code);
    }
    // For a file this is the rename. If it fails, HasWritten stays false and no totals are
    // offered.
    if (quarl_status s = done(); s != QUARL_OK) return s;
    // Said first, as the converter says what reading changed before what
    // writing did, and only when a pixel was not opaque (an RGBA picture
    // whose every pixel is opaque is written as it is).
    if (rows.Translucent)
        w.Notes.insert(w.Notes.begin(), "alpha composited over " + quarl::imageio::ColourText(w.Background));
    const Counted& totals = output.Totals();
    w.Written.bits_per_pixel = written.BitsPerPixel;
    w.Written.ximg = written.Ximg ? 1 : 0;
    // Header words are stored high byte first: bytes 00 08 at offsets 2 and 3 give 8. The totals
    // come from the bytes that really went out, not from what was asked for.
    w.Written.header_words = int32_t(totals.Head[2] << 8 | totals.Head[3]);
    w.Written.planes = int32_t(totals.Head[4] << 8 | totals.Head[5]);
    w.Written.bytes = totals.Bytes;
    w.HasWritten = true;
    return w.Succeed();
}

// The finishing step for callbacks, where the bytes have already been delivered and nothing
// remains to be put in place.
quarl_status Done() { return QUARL_OK; }

using quarl::lib::Guard;

}  // namespace

extern "C" {

quarl_writer* quarl_writer_new(void) { return new (std::nothrow) quarl_writer(); }

void quarl_writer_free(quarl_writer* writer) { delete writer; }

quarl_status quarl_writer_set_filter(quarl_writer* writer, const char* path) {
    return Guard(writer, [&](quarl_writer& w) {
        // A std::string cannot be built from a null pointer, so null is turned into an empty path.
        w.FilterPath = path != nullptr ? path : "";
        return w.Succeed();
    });
}

quarl_status quarl_writer_set_depth(quarl_writer* writer, int32_t depth) {
    return Guard(writer, [&](quarl_writer& w) {
        if (depth != 0 && depth != 1 && depth != 4 && depth != 8 && depth != 24)
            return w.Fail(QUARL_ERROR_ARGUMENT, "depth " + std::to_string(depth) + ": use 0 (auto), 1, 4, 8 or 24");
        // Reached only for an accepted value; a refused one leaves the earlier depth in force.
        w.Depth = depth;
        return w.Succeed();
    });
}

quarl_status quarl_writer_set_dither(quarl_writer* writer, int dither) {
    return Guard(writer, [&](quarl_writer& w) {
        // Whether dithering suits the depth is checked when a write starts, not here, so the two
        // settings can be made in either order.
        w.Dither = dither != 0;
        return w.Succeed();
    });
}

quarl_status quarl_writer_set_background(quarl_writer* writer, uint8_t red, uint8_t green, uint8_t blue) {
    return Guard(writer, [&](quarl_writer& w) {
        // Colour lists its parts blue first, the reverse of this function's parameters.
        w.Background = Colour{blue, green, red};
        return w.Succeed();
    });
}

quarl_status quarl_writer_set_palette_mode(quarl_writer* writer, quarl_palette_mode mode) {
    return Guard(writer, [&](quarl_writer& w) {
        if (mode != QUARL_PALETTE_PLAIN && mode != QUARL_PALETTE_XIMG)
            return w.Fail(QUARL_ERROR_ARGUMENT, "unknown palette mode " + std::to_string(int(mode)));
        w.Ximg = mode == QUARL_PALETTE_XIMG;
        return w.Succeed();
    });
}

void quarl_writer_set_progress(quarl_writer* writer, quarl_progress_fn progress, void* user) {
    // These two setters of plain pointers report nothing, so the message of the last call stays as
    // it was.
    if (writer == nullptr) return;
    writer->Progress = progress;
    writer->ProgressUser = user;
}

void quarl_writer_cancel(quarl_writer* writer) {
    // Touches the atomic flag alone, not the message or notes, which a write in progress may be
    // changing. The write itself then returns QUARL_ERROR_CANCELLED.
    if (writer != nullptr) writer->CancelRequested.store(true);
}

quarl_status quarl_writer_write_path(quarl_writer* writer, const quarl_picture* picture, const quarl_source* source,
                                     const char* path) {
    return Guard(writer, [&](quarl_writer& w) {
        if (path == nullptr || *path == '\0') return w.Fail(QUARL_ERROR_ARGUMENT, "no path");
        // Declared outside Write so that it outlives the Output there, whose stream still points
        // to it, and so that its destructor clears up after any failure.
        FileSink sink;
        std::string error;
        // Nothing is created before the picture and options are known good.
        Rows rows;
        tool::RowSupply supply;
        // This supply serves only as a check and is not read from. Write makes its own from the
        // same arguments.
        if (quarl_status s = MakeSupply(w, picture, source, rows, supply); s != QUARL_OK) return s;
        if (!sink.Create(path, error)) return w.Fail(QUARL_ERROR_IO, error);
        return Write(w, picture, source, sink, path, [&]() {
            std::string why;
            // By now the stream has been flushed, so closing the descriptor inside Commit loses no
            // buffered bytes.
            if (sink.Commit(why)) return QUARL_OK;
            return w.Fail(QUARL_ERROR_IO, "cannot write " + std::string(path) + ": " + why);
        });
    });
}

quarl_status quarl_writer_write_callbacks(quarl_writer* writer, const quarl_picture* picture,
                                          const quarl_source* source, const quarl_output* output, void* user) {
    return Guard(writer, [&](quarl_writer& w) {
        if (output == nullptr || output->write == nullptr) return w.Fail(QUARL_ERROR_ARGUMENT, "no write callback");
        CallbackSink sink(*output, user);
        return Write(w, picture, source, sink, "the output", Done);
    });
}

quarl_status quarl_writer_write_memory(quarl_writer* writer, const quarl_picture* picture, const quarl_source* source,
                                       void** data, size_t* size) {
    // Cleared before anything can fail, so after an error the caller holds null and 0 instead of
    // stale values, and passing that null to quarl_free does no harm.
    if (data != nullptr) *data = nullptr;
    if (size != nullptr) *size = 0;
    return Guard(writer, [&](quarl_writer& w) {
        if (data == nullptr || size == nullptr) return w.Fail(QUARL_ERROR_ARGUMENT, "no place for the data");
        MemorySink sink;
        return Write(w, picture, source, sink, "the output", [&]() {
            // malloc(0) may return null, which would look like a lack of memory, so at least one
            // byte is asked for. The copy comes from malloc because the caller gives it back
            // through quarl_free.
            void* copy = std::malloc(std::max<size_t>(sink.Bytes.size(), 1));
            if (copy == nullptr) return w.Fail(QUARL_ERROR_MEMORY, "out of memory");
            if (!sink.Bytes.empty()) std::memcpy(copy, sink.Bytes.data(), sink.Bytes.size());
            *data = copy;
            *size = sink.Bytes.size();
            return QUARL_OK;
        });
    });
}

void quarl_free(void* data) { std::free(data); }

quarl_status quarl_writer_written(const quarl_writer* writer, quarl_written* written) {
    // Totals exist only after a write that succeeded to the end; a later failed write takes them
    // away again.
    if (writer == nullptr || written == nullptr || !writer->HasWritten) return QUARL_ERROR_ARGUMENT;
    *written = writer->Written;
    return QUARL_OK;
}

int32_t quarl_writer_note_count(const quarl_writer* writer) {
    return writer != nullptr ? int32_t(writer->Notes.size()) : 0;
}

const char* quarl_writer_note(const quarl_writer* writer, int32_t index) {
    if (writer == nullptr || index < 0 || size_t(index) >= writer->Notes.size()) return nullptr;
    // The text belongs to the writer and is gone once the next write clears the notes, so a caller
    // who needs it longer must copy it.
    return writer->Notes[size_t(index)].c_str();
}

const char* quarl_writer_message(const quarl_writer* writer) {
    // The pointer is good until a later call on this writer replaces the message. A null writer
    // gets a fixed text, so the result can be printed without a check.
    return writer != nullptr ? writer->Message.c_str() : "no writer";
}

int32_t quarl_writer_filter_code(const quarl_writer* writer) { return writer != nullptr ? writer->FilterCode : 0; }

}  // extern "C"
