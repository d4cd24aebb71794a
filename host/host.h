// The reference host: loads QUARL.flt at run time, owns one zero-filled
// FLTCLIPDATA and implements its six callbacks over a file or memory source,
// a memory (or file) destination and memory images. Tests, the converter,
// the benchmarks and the fuzz targets all drive the filter through it.
//
// Host rows are numbered from the bottom: row 0 of an Image is the last
// scan line of the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "filter/abi/error_codes.h"
#include "filter/abi/fltclipdata.h"

namespace quarl {

// The loaded filter library.
struct FilterLibrary {
    void* Handle = nullptr;
    FilterEntryFn Entry = nullptr;
    std::string Path;       // as loaded
    std::string Directory;  // with a trailing separator
};

// Loads the filter library at `path`. On failure returns false and puts the
// reason into `error`.
bool LoadFilter(FilterLibrary& library, const std::string& path, std::string* error);
void UnloadFilter(FilterLibrary& library);
// The filter in this build's output folder (compiled in), for tests.
std::string BuiltFilterPath();
// The filter beside the running program, loaded once per process; a
// program that cannot load it stops with a message.
const FilterLibrary& BuiltFilterOrExit();
// The folder of the running executable, with a trailing separator.
std::string ExecutableDirectory();
// The name of the filter library file: "QUARL.flt".
const char* FilterFileName();

// Sets how the stand-in UI-language service of the filter's folder answers
// (UiLanguageTestMode). False when the service cannot be reached.
bool SetUiLanguageMode(const FilterLibrary& library, int32_t mode);

// A host image: packed rows of the depth's layout, each Stride bytes (a
// multiple of 4), row 0 the bottom row.
struct Image {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BitsPerPixel = 0;
    std::vector<PaletteEntry> Palette;
    std::vector<uint8_t> Pixels;  // Height x Stride()

    int32_t Stride() const { return RowStride(Width, BitsPerPixel); }
    uint8_t* Row(int32_t hostRow) { return Pixels.data() + size_t(hostRow) * size_t(Stride()); }
    const uint8_t* Row(int32_t hostRow) const {
        return Pixels.data() + size_t(hostRow) * size_t(Stride());
    }
    // Pixel value at (x, hostRow): a palette index, or 0xRRGGBB for 24 bits.
    uint32_t PixelAt(int32_t x, int32_t hostRow) const;
    void SetPixel(int32_t x, int32_t hostRow, uint32_t value);
    void Allocate();  // Pixels = zeroed Height x Stride

    // (width x bits + 7) / 8 rounded up to a multiple of 4; 64-bit so that
    // host-sized inputs cannot overflow here.
    static int32_t RowStride(int64_t width, int64_t bitsPerPixel);
};

// One callback call as the host saw it.
enum class Callback { Read, Seek, Write, GetRow, PutRow, ScaleRow };
constexpr int CallbackKinds = 6;
const char* CallbackName(Callback kind);

struct CallRecord {
    Callback Kind;
    int32_t Args[6];           // the integer arguments in call order
    std::vector<uint8_t> Data; // Write: the bytes; PutRow: the row (when kept)
    bool StartNotice = false;  // PutRow called with the record as data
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
    bool SetSourceFile(const std::string& path, std::string* error);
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
    void SetExportImage(const Image& image);
    void SetExportImage(Image&& image);  // the same without a copy of the pixels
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
    std::vector<PaletteEntry> RecordPalette() const;

    // --- imported rows, kept by host row number
    bool KeepRows = true;
    // Rows as delivered: Rows[hostRow] (empty when not delivered).
    std::vector<std::vector<uint8_t>> Rows;
    // Called with each delivered row (not the start notice) after it was
    // accepted: host row, data, bytes per row. Lets a host place rows itself
    // with KeepRows off.
    std::function<void(int32_t, const uint8_t*, int32_t)> OnRow;
    // The imported image: rows Rows, width as announced, depth of the record.
    Image ImportedImage() const;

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
    void Log(CallRecord&& call);

    FLTCLIPDATA record_{};
    FilterLibrary library_;
    std::vector<uint8_t> source_;
    std::FILE* sourceFile_ = nullptr;
    uint64_t sourcePos_ = 0;
    int32_t readLimit_ = 0;
    int64_t emptyReads_ = 0;
    std::vector<uint8_t> output_;
    std::FILE* outputFile_ = nullptr;
    uint64_t bytesWritten_ = 0;
    Image exportImage_;
    int64_t counts_[CallbackKinds] = {};
    bool startNoticeSeen_ = false;
    int32_t announcedWidth_ = 0;
};

// A zero-filled block from the heap that the filter's close releases
// Palette with: the C heap on Linux, the process heap on Windows. A host
// hands over a Palette in such a block.
void* AllocateHostBlock(size_t bytes);
void ReleaseHostBlock(void* block);

// Nearest-neighbour resampling of one row in the host layout of `bits`:
// destination pixel x takes source pixel x x sourceWidth / destinationWidth.
void ScaleRowNearest(const uint8_t* source, uint8_t* destination, int32_t sourceWidth,
                     int32_t destinationWidth, int32_t bits);

// --- allocation failures inside the filter (through QuarlAllocGate)
// Fails the k-th allocation from now on (0-based), or none with -1.
void FailAllocationAt(int64_t k);
// Allocations asked for since the last FailAllocationAt or ResetAllocationCount.
int64_t AllocationCount();
void ResetAllocationCount();

// UTF-16 to UTF-8.
std::string Utf8(const char16_t* text);

}  // namespace quarl
