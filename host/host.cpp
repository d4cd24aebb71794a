/*
 * Plays the host's side of the filter interface and records how the filter uses it. A source or an
 * export image is set first; Call then enters the filter with the record, and the filter comes
 * back through the static functions of Callbacks. These find their Host by currentHost, which is
 * set only while Call runs, note the call, check its arguments and then move the data. A breach of
 * the contract is added to Violations and does not by itself stop the run. Rows kept by PutRow
 * become a picture in ImportedImage, and ClearLog readies the counters for another run.
 */
#include "host/host.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/source_copy.h"

namespace quarl {

namespace {

// One per thread, so hosts on different threads do not disturb each other; the filter must call
// back on the thread that entered Call.
thread_local Host* currentHost = nullptr;

}  // namespace

std::string Utf8(const char16_t* text) {
    std::string out;
    if (text == nullptr) return out;
    for (; *text; ++text) {
        uint32_t c = *text;
        // Looking at text[1] is within the string, as text[0] is not the terminator. The pair D83D
        // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[1]) - 0xDC00);
            ++text;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // An unpaired surrogate also ends here and is written as three bytes of its own value.
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            // 0x1F600 becomes F0 9F 98 80.
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

const char* CallbackName(Callback kind) {
    switch (kind) {
    case Callback::Read: return "ReadProc";
    case Callback::Seek: return "SeekProc";
    case Callback::Write: return "WriteProc";
    case Callback::GetRow: return "GetRowProc";
    case Callback::PutRow: return "PutRowProc";
    case Callback::ScaleRow: return "ScaleRowProc";
    }
    return "?";
}

// ---------------------------------------------------------------- callbacks

struct Callbacks {
    // Addresses are compared, so a copy of the record stops the process too, and in nested calls
    // only the innermost host's record is accepted.
    static Host* Of(FLTCLIPDATA* record) {
        Host* host = currentHost;
        if (host == nullptr || &host->record_ != record) std::abort();  // outside a call
        return host;
    }

    static int32_t Read(FLTCLIPDATA* record, void* buffer, int32_t count) {
        Host* h = Of(record);
        int32_t want = count < 0 ? 0 : count;
        // A limit of 0 means none. With a limit of 100, a request for 512 bytes gets at most 100,
        // and the filter has to ask again.
        if (h->readLimit_ > 0 && want > h->readLimit_) want = h->readLimit_;
        int32_t got = 0;
        if (h->sourceFile_ != nullptr) {
            got = int32_t(std::fread(buffer, 1, size_t(want), h->sourceFile_));
        } else {
            // Seek may leave the position past the end; the test keeps the unsigned subtraction
            // from wrapping, so position 25 in 10 bytes leaves 0.
            const uint64_t left = h->sourcePos_ < h->sourceSize_ ? h->sourceSize_ - h->sourcePos_ : 0;
            got = int32_t(std::min<uint64_t>(left, uint64_t(want)));
            if (got > 0) CopySourceBytes(buffer, h->sourceData_ + h->sourcePos_, size_t(got));
            h->sourcePos_ += uint64_t(got);
        }
        // Counts reads that wanted bytes and got none; a request for zero bytes does not count.
        if (got <= 0 && want > 0) ++h->emptyReads_;
        h->Note(Callback::Read, {count, got});
        return got;
    }

    static int32_t Seek(FLTCLIPDATA* record, int32_t offset, int32_t origin) {
        Host* h = Of(record);
        h->Note(Callback::Seek, {offset, origin});
        if (h->sourceFile_ != nullptr) {
            std::fseek(h->sourceFile_, offset, origin == 0 ? SEEK_SET : SEEK_CUR);
            return 1;
        }
        // Origin 0 counts from the start, any other value from the current position. The sum is
        // made in 64 bits so it cannot overflow, and a target before the start becomes 0: position
        // 10 with offset -25 gives 0.
        int64_t target = (origin == 0 ? 0 : int64_t(h->sourcePos_)) + offset;
        if (target < 0) target = 0;
        h->sourcePos_ = uint64_t(target);
        return 1;
    }

    static int32_t Write(FLTCLIPDATA* record, const void* data, int32_t count, int32_t percent) {
        Host* h = Of(record);
        if (count < 0) h->Violation("WriteProc with a negative count");
        if (percent < 0 || percent > 100) h->Violation("WriteProc percent " + std::to_string(percent));
        const auto* bytes = static_cast<const uint8_t*>(data);
        h->Note(Callback::Write, {count, percent}, bytes, count);
        // Comes before the cancel test, so a progress handler that sets CancelRequested stops this
        // very call.
        if (h->OnProgress) h->OnProgress(percent);
        if (h->CancelRequested.load()) {
            record->ErrorCode = ErrAborted;
            return 0;
        }
        // Relies on Note having counted this call already. Unlike a cancel, a refusal stores a
        // code only when Refuse.StoreAborted is set.
        if (h->ShouldRefuse(Callback::Write)) return 0;
        if (count > 0) {
            if (h->outputFile_ != nullptr) {
                if (std::fwrite(bytes, 1, size_t(count), h->outputFile_) != size_t(count)) return 0;
            } else {
                h->output_.insert(h->output_.end(), bytes, bytes + count);
            }
            h->bytesWritten_ += uint64_t(count);
        }
        return 1;
    }

    static int32_t GetRow(void* row, int32_t zero, int32_t hostRow, int32_t pixels, int32_t one, FLTCLIPDATA* record) {
        Host* h = Of(record);
        h->Note(Callback::GetRow, {zero, hostRow, pixels, one});
        const Picture& image = h->exportImage_;
        if (zero != 0 || one != 1 || pixels != record->Width) h->Violation("GetRowProc with unexpected arguments");
        if (hostRow < 0 || hostRow >= image.Height) {
            h->Violation("GetRowProc for host row " + std::to_string(hostRow));
            return 0;
        }
        // Height and stride come from exportImage_ even when RowSource supplies the pixels, so the
        // image's description must be set in both cases.
        const int32_t stride = image.Stride();
        if (h->RowSource)
            h->RowSource(hostRow, static_cast<uint8_t*>(row), stride);
        else if (stride > 0)
            std::memcpy(row, image.Row(hostRow), size_t(stride));
        return 1;
    }

    static int32_t PutRow(void* data, int32_t hostRow, int32_t zero, int32_t one, int32_t pixels, int32_t bytesPerRow,
                          int32_t percent, uintptr_t context) {
        // This callback gets no record, only the context, which holds the Host's address from the
        // constructor.
        Host* h = reinterpret_cast<Host*>(context);
        if (h != currentHost) std::abort();
        // The start notice is told from a row by its data pointer, which is the record itself,
        // with the other arguments zero.
        const bool notice = data == &h->record_ && hostRow == 0 && zero == 0 && one == 0 && pixels == 0 &&
                            bytesPerRow == 0 && percent == 0;
        if (notice) {
            if (h->startNoticeSeen_) h->Violation("second start notice");
            h->startNoticeSeen_ = true;
        } else {
            if (!h->startNoticeSeen_) h->Violation("row before the start notice");
            if (zero != 0 || one != 1) h->Violation("PutRowProc with unexpected arguments");
            if (percent < 0 || percent > 100) h->Violation("PutRowProc percent " + std::to_string(percent));
            if (hostRow < 0) h->Violation("PutRowProc host row " + std::to_string(hostRow));
            if (bytesPerRow < 0 || bytesPerRow % 4 != 0 ||
                bytesPerRow < Picture::RowStride(pixels, h->record_.BitsPerPixel))
                h->Violation("PutRowProc stride " + std::to_string(bytesPerRow));
            // ImportedImage takes its width from here, so the last row delivered decides it.
            h->announcedWidth_ = pixels;
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        // A notice passes no data, since its pointer leads to the record and not to pixels.
        h->Note(Callback::PutRow, {hostRow, zero, one, pixels, bytesPerRow, percent}, notice ? nullptr : bytes,
                bytesPerRow, notice);
        if (!notice && h->OnProgress) h->OnProgress(percent);
        if (h->CancelRequested.load()) {
            h->record_.ErrorCode = ErrAborted;
            return 0;
        }
        // The notice counts as a PutRow call: after a cleared log, Refuse.Index 0 refuses the
        // notice and 1 the first row.
        if (h->ShouldRefuse(Callback::PutRow)) return 0;
        if (!notice && h->KeepRows && hostRow >= 0 && bytesPerRow >= 0) {
            // Rows may come in any order. If row 99 comes first, Rows grows to 100 entries and the
            // others stay empty until delivered.
            if (size_t(hostRow) >= h->Rows.size()) h->Rows.resize(size_t(hostRow) + 1);
            if (!h->Rows[size_t(hostRow)].empty())
                h->Violation("host row " + std::to_string(hostRow) + " delivered twice");
            // A repeated row replaces the earlier bytes after being reported.
            h->Rows[size_t(hostRow)].assign(bytes, bytes + bytesPerRow);
        }
        if (!notice && h->OnRow) h->OnRow(hostRow, bytes, bytesPerRow);
        return 1;
    }

    static int32_t ScaleRow(const void* source, void* destination, int32_t sourceWidth, int32_t destinationWidth,
                            int16_t bits) {
        // Neither a record nor a context is passed here, so currentHost is the only way to the
        // Host.
        Host* h = currentHost;
        if (h == nullptr) std::abort();
        h->Note(Callback::ScaleRow, {sourceWidth, destinationWidth, bits});
        // A depth of 0 or less (one a host wrote over the description) has
        // no row bytes to write.
        if (h->NearestNeighbourScale && bits > 0)
            ScaleRowNearest(static_cast<const uint8_t*>(source), static_cast<uint8_t*>(destination), sourceWidth,
                            destinationWidth, bits);
        // Success is answered even when nothing was scaled; the destination then keeps what the
        // filter had in it.
        return 1;
    }
};

// ---------------------------------------------------------------- Host

Host::Host(const FilterLibrary& library) : library_(library) {
    std::memset(&record_, 0, sizeof record_);
    record_.ReadProc = &Callbacks::Read;
    record_.SeekProc = &Callbacks::Seek;
    record_.WriteProc = &Callbacks::Write;
    record_.GetRowProc = &Callbacks::GetRow;
    record_.PutRowProc = &Callbacks::PutRow;
    record_.ScaleRowProc = &Callbacks::ScaleRow;
    // The address is stored, so the Host must stay where it was built.
    record_.CallbackContext = reinterpret_cast<uintptr_t>(this);
}

Host::~Host() {
    // A host closes its session before it lets the record go.
    if (library_.Entry != nullptr &&
        (record_.FilterData != nullptr || record_.Palette != nullptr || record_.GetCompressionType() != nullptr))
        Close();
    if (record_.GetCompressionType() != nullptr) record_.SetCompressionType(nullptr);
    // Closed after the session, so that a read made during Close still finds its file.
    if (sourceFile_ != nullptr) std::fclose(sourceFile_);
}

void Host::SetSource(std::vector<uint8_t> bytes) {
    if (sourceFile_ != nullptr) std::fclose(sourceFile_);
    sourceFile_ = nullptr;
    source_ = std::move(bytes);
    // Taken after the move, from the vector that now owns the bytes; changing source_ later
    // without renewing this pointer would leave it dangling.
    sourceData_ = source_.data();
    sourceSize_ = source_.size();
    sourcePos_ = 0;
    record_.FileSize = uint32_t(source_.size());
}

void Host::SetSourceView(const uint8_t* data, size_t size) {
    if (sourceFile_ != nullptr) std::fclose(sourceFile_);
    sourceFile_ = nullptr;
    source_.clear();
    // The bytes are not copied: the caller must keep them alive and in place while this source is
    // in use.
    sourceData_ = data;
    sourceSize_ = data != nullptr ? size : 0;
    sourcePos_ = 0;
    // The record's size field stops at UINT32_MAX, while sourceSize_ keeps the full length for
    // Read.
    record_.FileSize = uint32_t(std::min<uint64_t>(sourceSize_, UINT32_MAX));
}

bool Host::SetSourceFile(const std::string& path, std::string* error) {
    // The new file is opened before the old source is dropped, so a failure leaves the old one in
    // use.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    if (sourceFile_ != nullptr) std::fclose(sourceFile_);
    source_.clear();
    sourceData_ = nullptr;
    sourceSize_ = 0;
    sourceFile_ = f;
    record_.FileSize = size < 0 ? 0u : uint32_t(size);
    return true;
}

// Takes over `f` and closes it on failure as well, so the caller must not use it afterwards. A
// stream that cannot seek, such as a pipe, is refused and the earlier source stays.
bool Host::SetSourceStream(std::FILE* f) {
    if (f == nullptr) return false;
    if (std::fseek(f, 0, SEEK_END) != 0) {
        std::fclose(f);
        return false;
    }
    const long size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return false;
    }
    if (sourceFile_ != nullptr) std::fclose(sourceFile_);
    source_.clear();
    sourceData_ = nullptr;
    sourceSize_ = 0;
    sourcePos_ = 0;
    sourceFile_ = f;
    // (A 32-bit long holds no UINT32_MAX, and min() with the -1 it turns
    // into gave every stream the size 0xFFFFFFFF on 32-bit targets.)
    record_.FileSize = uint32_t(std::min<uint64_t>(uint64_t(size), UINT32_MAX));
    return true;
}

void Host::SetExportImage(const Picture& image) { SetExportImage(Picture(image)); }

void Host::SetExportImage(Picture&& source) {
    exportImage_ = std::move(source);
    const Picture& image = exportImage_;
    record_.Width = image.Width;
    record_.Height = image.Height;
    record_.BitsPerPixel = image.BitsPerPixel;
    // Frees the block of an earlier image, so Palette must be null or come from AllocateHostBlock.
    ReleaseHostBlock(record_.Palette);
    record_.Palette = nullptr;
    record_.PaletteCount = int32_t(image.Palette.size());
    if (!image.Palette.empty()) {
        // Three bytes per entry: 256 colours take 768 bytes. The record gets a block of its own,
        // apart from exportImage_.
        auto* block = static_cast<Colour*>(AllocateHostBlock(image.Palette.size() * 3));
        std::memcpy(block, image.Palette.data(), image.Palette.size() * 3);
        record_.Palette = block;
    }
}

int32_t Host::Call(int32_t code) {
    // Saved and restored, so a handler such as OnRow may run another Host and return to this one.
    Host* outer = currentHost;
    currentHost = this;
    const int32_t result = library_.Entry(code, &record_);
    currentHost = outer;
    return result;
}

std::string Host::CompressionType() const { return Utf8(record_.GetCompressionType()); }

std::vector<Colour> Host::RecordPalette() const {
    std::vector<Colour> out;
    if (record_.Palette != nullptr && record_.PaletteCount > 0)
        out.assign(record_.Palette, record_.Palette + record_.PaletteCount);
    return out;
}

// Needs KeepRows during the import. The height is the highest row delivered plus one.
Picture Host::ImportedImage() const {
    Picture image;
    image.BitsPerPixel = record_.BitsPerPixel;
    image.Width = announcedWidth_;
    image.Height = int32_t(Rows.size());
    image.Palette = RecordPalette();
    image.Allocate();
    const size_t stride = size_t(image.Stride());
    // Row and picture strides can differ, so the shorter one limits the copy; a row that was not
    // delivered copies nothing.
    for (size_t r = 0; r < Rows.size(); ++r)
        std::memcpy(image.Row(int32_t(r)), Rows[r].data(), std::min(stride, Rows[r].size()));
    return image;
}

std::vector<CallRecord> Host::CallsOf(Callback kind) const {
    std::vector<CallRecord> out;
    for (const auto& c : Calls)
        if (c.Kind == kind) out.push_back(c);
    return out;
}

void Host::ClearLog() {
    Calls.clear();
    // Refuse.Index counts from zero again after this. The output and its byte count are not
    // touched.
    for (auto& c : counts_) c = 0;
    Rows.clear();
    Violations.clear();
    // Left set, it would make the next import's notice a violation.
    startNoticeSeen_ = false;
}

bool Host::ShouldRefuse(Callback kind) {
    if (Refuse.Kind != kind || Refuse.Index < 0) return false;
    // Note has already added this call: for Index 2 the third call finds a count of 3 and is
    // refused, while the fourth goes through.
    if (counts_[int(kind)] - 1 != Refuse.Index) return false;
    if (Refuse.StoreAborted) record_.ErrorCode = ErrAborted;
    return true;
}

void Host::Note(Callback kind, std::initializer_list<int32_t> args, const void* data, int32_t bytes, bool startNotice) {
    // Counted before the LogCalls test, because refusals must work with logging off.
    ++counts_[int(kind)];
    if (!LogCalls) return;
    CallRecord call{kind, {}, {}, startNotice};
    // Args must have room for the longest list, PutRow's six values; unused places stay zero.
    std::copy(args.begin(), args.end(), call.Args);
    if (LogData && data != nullptr && bytes > 0) {
        const auto* from = static_cast<const uint8_t*>(data);
        // Copied, so the log does not depend on the filter's buffer after the callback returns.
        call.Data.assign(from, from + bytes);
    }
    Calls.push_back(std::move(call));
}

}  // namespace quarl
