// The reference host: owns one zero-filled FLTCLIPDATA on a loaded filter
// and implements its six callbacks over a file or memory source, a memory
// (or file) destination and memory images; it logs or counts every call and
// checks each against the host contract. Tests, the converter, the
// benchmarks and the fuzz targets all drive the filter through it.
//
// The library loading, the shared heap with its allocation gate, and the
// image type live beside it; this header brings them all.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "abi/error_codes.h"
#include "abi/fltclipdata.h"
#include "host/filter_library.h"
#include "host/host_heap.h"
#include "host/image.h"

namespace quarl {

// One callback call as the host saw it.
enum class Callback { Read, Seek, Write, GetRow, PutRow, ScaleRow };
constexpr int CallbackKinds = 6;
const char* CallbackName(Callback kind);

struct CallRecord {
    Callback Kind;
    int32_t Args[6];            // the integer arguments in call order
    std::vector<uint8_t> Data;  // Write: the bytes; PutRow: the row (when kept)
    bool StartNotice = false;   // PutRow called with the record as data
};

// A refusal planned for the k-th call (0-based) of one callback.
struct Refusal {
    Callback Kind = Callback::PutRow;
    int64_t Index = -1;  // -1: never
    bool StoreAborted = false;
};

class Host {
public:
    explicit Host(const FilterLibrary& library);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    FLTCLIPDATA& Record() { return record_; }
    const FLTCLIPDATA& Record() const { return record_; }

    // --- source (import)
    void SetSource(std::vector<uint8_t> bytes);  // FileSize follows
    // The same over bytes the caller keeps, unchanged, while the host
    // reads them: no copy.
    void SetSourceView(const uint8_t* data, size_t size);
    bool SetSourceFile(const std::string& path, std::string* error);
    // An open stream (a real file, or one fopencookie makes over memory or
    // a caller's callbacks), which the host then owns and closes; its size
    // is found by seeking to its end. False, with the stream closed, when
    // it cannot seek.
    bool SetSourceStream(std::FILE* file);
    // Largest ReadProc answer (0: no limit), to exercise short reads.
    void SetReadLimit(int32_t bytes) { readLimit_ = bytes; }
    // ReadProc calls that found nothing left to deliver: a file cut short.
    int64_t EmptyReads() const { return emptyReads_; }

    // --- destination (export): memory by default, or a file
    std::vector<uint8_t>& Output() { return output_; }
    void SetOutputFile(std::FILE* file) { outputFile_ = file; }
    uint64_t BytesWritten() const { return bytesWritten_; }

    // --- export source: the host image handed out through GetRowProc. Sets
    // Width, Height, BitsPerPixel and a Palette from AllocateHostBlock in the
    // record.
    void SetExportImage(const Picture& image);
    void SetExportImage(Picture&& image);  // the same without a copy of the pixels
    // When set, GetRowProc fills its buffer through this instead of from the
    // export image (whose pixels may then be left empty): host row, buffer,
    // bytes per row. Lets a host hand out rows straight from a file.
    std::function<void(int32_t, uint8_t*, int32_t)> RowSource;

    // --- the filter
    int32_t Call(int32_t code);
    int32_t Open() { return Call(FilterCodeOpen); }
    // Each import has a start notice of its own.
    int32_t Import() {
        startNoticeSeen_ = false;
        return Call(FilterCodeImport);
    }
    int32_t Export() { return Call(FilterCodeExport); }
    int32_t Close() { return Call(FilterCodeClose); }
    // The compression-type text as UTF-8 ("" when none is stored).
    std::string CompressionType() const;
    // The record's palette (after open).
    std::vector<Colour> RecordPalette() const;

    // --- imported rows, kept by host row number
    bool KeepRows = true;
    // Rows as delivered: Rows[hostRow] (empty when not delivered).
    std::vector<std::vector<uint8_t>> Rows;
    // Called with each delivered row (not the start notice) after it was
    // accepted: host row, data, bytes per row. Lets a host place rows itself
    // with KeepRows off.
    std::function<void(int32_t, const uint8_t*, int32_t)> OnRow;
    // The imported image: rows Rows, width as announced, depth of the record.
    Picture ImportedImage() const;

    // --- call log
    bool LogCalls = true;
    bool LogData = true;  // keep the bytes of Write and PutRow calls
    std::vector<CallRecord> Calls;
    std::vector<CallRecord> CallsOf(Callback kind) const;
    int64_t CallCount(Callback kind) const { return counts_[int(kind)]; }
    void ClearLog();

    // --- refusals and cancellation
    Refusal Refuse;
    // When set, the next PutRow or Write stores ErrAborted and refuses.
    std::atomic<bool> CancelRequested{false};
    // Called with each percent value of PutRow and Write calls.
    std::function<void(int32_t)> OnProgress;
    // Host-side ScaleRowProc: nearest neighbour by default.
    bool NearestNeighbourScale = true;

    // --- contract checks (violations found while the filter ran)
    std::vector<std::string> Violations;

private:
    friend struct Callbacks;
    bool ShouldRefuse(Callback kind);
    // Counts a call, and logs it when LogCalls is set: its integer
    // arguments, and `bytes` of `data` when LogData is set too.
    void Note(Callback kind, std::initializer_list<int32_t> args, const void* data = nullptr, int32_t bytes = 0,
              bool startNotice = false);
    void Violation(std::string what) { Violations.push_back(std::move(what)); }

    FLTCLIPDATA record_{};
    FilterLibrary library_;
    std::vector<uint8_t> source_;
    const uint8_t* sourceData_ = nullptr;  // source_'s bytes, or a view's
    uint64_t sourceSize_ = 0;
    std::FILE* sourceFile_ = nullptr;
    uint64_t sourcePos_ = 0;
    int32_t readLimit_ = 0;
    int64_t emptyReads_ = 0;
    std::vector<uint8_t> output_;
    std::FILE* outputFile_ = nullptr;
    uint64_t bytesWritten_ = 0;
    Picture exportImage_;
    int64_t counts_[CallbackKinds] = {};
    bool startNoticeSeen_ = false;
    int32_t announcedWidth_ = 0;
};

// UTF-16 to UTF-8.
std::string Utf8(const char16_t* text);

}  // namespace quarl
