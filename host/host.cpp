#include "host/host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#define QUARL_EXE_EXPORT __declspec(dllexport)
#else
#include <dlfcn.h>
#include <unistd.h>
#define QUARL_EXE_EXPORT __attribute__((visibility("default")))
#endif

namespace quarl {

namespace {

thread_local Host* currentHost = nullptr;

int64_t allocationCount = 0;
int64_t failAllocationAt = -1;

}  // namespace

void* AllocateHostBlock(size_t bytes) {
    if (bytes == 0) bytes = 1;
#if defined(_WIN32)
    // The process heap: the filter's close releases the block there.
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
#else
    // The C heap: the filter's close releases the block with free.
    return std::calloc(1, bytes);
#endif
}

void ReleaseHostBlock(void* block) {
#if defined(_WIN32)
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
#else
    std::free(block);
#endif
}

void FailAllocationAt(int64_t k) {
    failAllocationAt = k;
    allocationCount = 0;
}
int64_t AllocationCount() { return allocationCount; }
void ResetAllocationCount() { allocationCount = 0; }

}  // namespace quarl

// Asked by the filter's heap before every allocation.
extern "C" QUARL_EXE_EXPORT int QuarlAllocGate(size_t) {
    const int64_t index = quarl::allocationCount++;
    return index == quarl::failAllocationAt ? 0 : 1;
}

namespace quarl {

const char* FilterFileName() { return "QUARL.flt"; }

std::string ExecutableDirectory() {
#if defined(_WIN32)
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p(path, n);
    return p.substr(0, p.find_last_of("\\/") + 1);
#else
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "./";
    std::string p(path, size_t(n));
    return p.substr(0, p.find_last_of('/') + 1);
#endif
}

std::string BuiltFilterPath() { return ExecutableDirectory() + FilterFileName(); }

const FilterLibrary& BuiltFilterOrExit() {
    static FilterLibrary library = [] {
        FilterLibrary lib;
        std::string error;
        if (!LoadFilter(lib, BuiltFilterPath(), &error)) {
            std::fprintf(stderr, "cannot load the filter: %s\n", error.c_str());
            std::exit(1);
        }
        return lib;
    }();
    return library;
}

bool LoadFilter(FilterLibrary& library, const std::string& path, std::string* error) {
    UnloadFilter(library);
    const auto slash = path.find_last_of("/\\");
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
#if defined(_WIN32)
    // A Windows host has its own libraries loaded before it loads a filter,
    // which finds them among the process's modules. Ours are installed
    // beside the filter; a process that loaded them already keeps those.
    for (const char* name : {"TAVFLT.dll", "VoboUtl.dll"})
        if (GetModuleHandleA(name) == nullptr) LoadLibraryA((directory + name).c_str());
    HMODULE handle = LoadLibraryA(path.c_str());
    if (handle == nullptr) {
        if (error) *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    auto entry = reinterpret_cast<FilterEntryFn>(
        reinterpret_cast<void*>(GetProcAddress(handle, "FilterEntry")));
#else
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error) *error = dlerror();
        return false;
    }
    auto entry = reinterpret_cast<FilterEntryFn>(dlsym(handle, "FilterEntry"));
#endif
    if (entry == nullptr) {
        if (error) *error = path + " has no FilterEntry";
#if defined(_WIN32)
        FreeLibrary(handle);
#else
        dlclose(handle);
#endif
        return false;
    }
    library.Handle = reinterpret_cast<void*>(handle);
    library.Entry = entry;
    library.Path = path;
    library.Directory = directory;
    return true;
}

void UnloadFilter(FilterLibrary& library) {
    if (library.Handle != nullptr) {
#if defined(_WIN32)
        FreeLibrary(reinterpret_cast<HMODULE>(library.Handle));
#else
        dlclose(library.Handle);
#endif
    }
    library = FilterLibrary{};
}

bool SetUiLanguageMode(const FilterLibrary& library, int32_t mode) {
    using SetModeFn = void (*)(int32_t);
#if defined(_WIN32)
    // The service the filter bound to: the one the process has loaded.
    HMODULE vobo = GetModuleHandleA("VoboUtl.dll");
    if (vobo == nullptr) vobo = LoadLibraryA((library.Directory + "VoboUtl.dll").c_str());
    if (vobo == nullptr) return false;
    auto set = reinterpret_cast<SetModeFn>(
        reinterpret_cast<void*>(GetProcAddress(vobo, "VoboSetTestMode")));
#else
    void* vobo = dlopen((library.Directory + "libVoboUtl.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (vobo == nullptr) return false;
    auto set = reinterpret_cast<SetModeFn>(dlsym(vobo, "VoboSetTestMode"));
#endif
    if (set == nullptr) return false;
    set(mode);
    return true;  // the handle stays open: the filter holds the library anyway
}

std::string Utf8(const char16_t* text) {
    std::string out;
    if (text == nullptr) return out;
    for (; *text; ++text) {
        uint32_t c = *text;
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
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// ---------------------------------------------------------------- Image

int32_t Image::RowStride(int64_t width, int64_t bitsPerPixel) {
    if (width <= 0 || bitsPerPixel <= 0) return 0;
    const int64_t bytes = (width * bitsPerPixel + 7) / 8;
    const int64_t stride = (bytes + 3) / 4 * 4;
    return stride > INT32_MAX ? INT32_MAX : int32_t(stride);
}

void Image::Allocate() { Pixels.assign(size_t(Height > 0 ? Height : 0) * size_t(Stride()), 0); }

uint32_t Image::PixelAt(int32_t x, int32_t hostRow) const {
    const uint8_t* row = Row(hostRow);
    switch (BitsPerPixel) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4: return (x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
    case 8: return row[x];
    case 24: {
        const uint8_t* p = row + 3 * size_t(x);
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    default: return 0;
    }
}

void Image::SetPixel(int32_t x, int32_t hostRow, uint32_t value) {
    uint8_t* row = Row(hostRow);
    switch (BitsPerPixel) {
    case 1: {
        const uint8_t bit = uint8_t(0x80 >> (x % 8));
        row[x / 8] = uint8_t(value & 1 ? row[x / 8] | bit : row[x / 8] & ~bit);
        break;
    }
    case 4:
        if (x % 2 == 0)
            row[x / 2] = uint8_t((row[x / 2] & 0x0F) | (value & 0x0F) << 4);
        else
            row[x / 2] = uint8_t((row[x / 2] & 0xF0) | (value & 0x0F));
        break;
    case 8: row[x] = uint8_t(value); break;
    case 24: {
        uint8_t* p = row + 3 * size_t(x);
        p[0] = uint8_t(value);
        p[1] = uint8_t(value >> 8);
        p[2] = uint8_t(value >> 16);
        break;
    }
    default: break;
    }
}

void ScaleRowNearest(const uint8_t* source, uint8_t* destination, int32_t sourceWidth,
                     int32_t destinationWidth, int32_t bits) {
    if (destinationWidth <= 0 || sourceWidth <= 0) return;
    const size_t bytes = (size_t(destinationWidth) * size_t(bits) + 7) / 8;
    std::memset(destination, 0, bytes);
    for (int32_t x = 0; x < destinationWidth; ++x) {
        const int64_t sx = int64_t(x) * sourceWidth / destinationWidth;
        switch (bits) {
        case 1:
            if ((source[sx / 8] >> (7 - sx % 8)) & 1) destination[x / 8] |= uint8_t(0x80 >> (x % 8));
            break;
        case 4: {
            const uint8_t v = (sx % 2 == 0) ? source[sx / 2] >> 4 : source[sx / 2] & 0x0F;
            destination[x / 2] |= (x % 2 == 0) ? uint8_t(v << 4) : v;
            break;
        }
        case 8: destination[x] = source[sx]; break;
        case 24: std::memcpy(destination + 3 * size_t(x), source + 3 * sx, 3); break;
        default: break;
        }
    }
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
    static Host* Of(FLTCLIPDATA* record) {
        Host* host = currentHost;
        if (host == nullptr || &host->record_ != record) std::abort();  // outside a call
        return host;
    }

    static int32_t Read(FLTCLIPDATA* record, void* buffer, int32_t count) {
        Host* h = Of(record);
        int32_t want = count < 0 ? 0 : count;
        if (h->readLimit_ > 0 && want > h->readLimit_) want = h->readLimit_;
        int32_t got = 0;
        if (h->sourceFile_ != nullptr) {
            got = int32_t(std::fread(buffer, 1, size_t(want), h->sourceFile_));
        } else {
            const uint64_t left = h->sourcePos_ < h->source_.size() ? h->source_.size() - h->sourcePos_ : 0;
            got = int32_t(std::min<uint64_t>(left, uint64_t(want)));
            if (got > 0) std::memcpy(buffer, h->source_.data() + h->sourcePos_, size_t(got));
            h->sourcePos_ += uint64_t(got);
        }
        if (got <= 0 && want > 0) ++h->emptyReads_;
        if (h->LogCalls) h->Log({Callback::Read, {count, got}, {}, false});
        else ++h->counts_[int(Callback::Read)];
        return got;
    }

    static int32_t Seek(FLTCLIPDATA* record, int32_t offset, int32_t origin) {
        Host* h = Of(record);
        if (h->LogCalls) h->Log({Callback::Seek, {offset, origin}, {}, false});
        else ++h->counts_[int(Callback::Seek)];
        if (h->sourceFile_ != nullptr) {
            std::fseek(h->sourceFile_, offset, origin == 0 ? SEEK_SET : SEEK_CUR);
            return 1;
        }
        int64_t target = (origin == 0 ? 0 : int64_t(h->sourcePos_)) + offset;
        if (target < 0) target = 0;
        h->sourcePos_ = uint64_t(target);
        return 1;
    }

    static int32_t Write(FLTCLIPDATA* record, const void* data, int32_t count, int32_t percent) {
        Host* h = Of(record);
        if (count < 0) h->Violations.push_back("WriteProc with a negative count");
        if (percent < 0 || percent > 100)
            h->Violations.push_back("WriteProc percent " + std::to_string(percent));
        const auto* bytes = static_cast<const uint8_t*>(data);
        if (h->LogCalls) {
            CallRecord call{Callback::Write, {count, percent}, {}, false};
            if (h->LogData && count > 0) call.Data.assign(bytes, bytes + count);
            h->Log(std::move(call));
        } else {
            ++h->counts_[int(Callback::Write)];
        }
        if (h->OnProgress) h->OnProgress(percent);
        if (h->CancelRequested.load()) {
            record->ErrorCode = ErrAborted;
            return 0;
        }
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

    static int32_t GetRow(void* row, int32_t zero, int32_t hostRow, int32_t pixels, int32_t one,
                          FLTCLIPDATA* record) {
        Host* h = Of(record);
        if (h->LogCalls) h->Log({Callback::GetRow, {zero, hostRow, pixels, one}, {}, false});
        else ++h->counts_[int(Callback::GetRow)];
        const Image& image = h->exportImage_;
        if (zero != 0 || one != 1 || pixels != record->Width)
            h->Violations.push_back("GetRowProc with unexpected arguments");
        if (hostRow < 0 || hostRow >= image.Height) {
            h->Violations.push_back("GetRowProc for host row " + std::to_string(hostRow));
            return 0;
        }
        const int32_t stride = image.Stride();
        if (h->RowSource) h->RowSource(hostRow, static_cast<uint8_t*>(row), stride);
        else if (stride > 0) std::memcpy(row, image.Row(hostRow), size_t(stride));
        return 1;
    }

    static int32_t PutRow(void* data, int32_t hostRow, int32_t zero, int32_t one, int32_t pixels,
                          int32_t bytesPerRow, int32_t percent, uintptr_t context) {
        Host* h = reinterpret_cast<Host*>(context);
        if (h != currentHost) std::abort();
        const bool notice = data == &h->record_ && hostRow == 0 && zero == 0 && one == 0 &&
                            pixels == 0 && bytesPerRow == 0 && percent == 0;
        if (notice) {
            if (h->startNoticeSeen_) h->Violations.push_back("second start notice");
            h->startNoticeSeen_ = true;
        } else {
            if (!h->startNoticeSeen_) h->Violations.push_back("row before the start notice");
            if (zero != 0 || one != 1) h->Violations.push_back("PutRowProc with unexpected arguments");
            if (percent < 0 || percent > 100)
                h->Violations.push_back("PutRowProc percent " + std::to_string(percent));
            if (hostRow < 0) h->Violations.push_back("PutRowProc host row " + std::to_string(hostRow));
            if (bytesPerRow < 0 || bytesPerRow % 4 != 0 ||
                bytesPerRow < Image::RowStride(pixels, h->record_.BitsPerPixel))
                h->Violations.push_back("PutRowProc stride " + std::to_string(bytesPerRow));
            h->announcedWidth_ = pixels;
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        if (h->LogCalls) {
            CallRecord call{Callback::PutRow, {hostRow, zero, one, pixels, bytesPerRow, percent}, {}, notice};
            if (h->LogData && !notice && bytesPerRow > 0) call.Data.assign(bytes, bytes + bytesPerRow);
            h->Log(std::move(call));
        } else {
            ++h->counts_[int(Callback::PutRow)];
        }
        if (!notice && h->OnProgress) h->OnProgress(percent);
        if (h->CancelRequested.load()) {
            h->record_.ErrorCode = ErrAborted;
            return 0;
        }
        if (h->ShouldRefuse(Callback::PutRow)) return 0;
        if (!notice && h->KeepRows && hostRow >= 0 && bytesPerRow >= 0) {
            if (size_t(hostRow) >= h->Rows.size()) h->Rows.resize(size_t(hostRow) + 1);
            if (!h->Rows[size_t(hostRow)].empty())
                h->Violations.push_back("host row " + std::to_string(hostRow) + " delivered twice");
            h->Rows[size_t(hostRow)].assign(bytes, bytes + bytesPerRow);
        }
        if (!notice && h->OnRow) h->OnRow(hostRow, bytes, bytesPerRow);
        return 1;
    }

    static int32_t ScaleRow(const void* source, void* destination, int32_t sourceWidth,
                            int32_t destinationWidth, int16_t bits) {
        Host* h = currentHost;
        if (h == nullptr) std::abort();
        if (h->LogCalls) h->Log({Callback::ScaleRow, {sourceWidth, destinationWidth, bits}, {}, false});
        else ++h->counts_[int(Callback::ScaleRow)];
        if (h->NearestNeighbourScale)
            ScaleRowNearest(static_cast<const uint8_t*>(source), static_cast<uint8_t*>(destination),
                            sourceWidth, destinationWidth, bits);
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
    record_.CallbackContext = reinterpret_cast<uintptr_t>(this);
}

Host::~Host() {
    // A host closes its session before it lets the record go.
    if (library_.Entry != nullptr &&
        (record_.FilterData != nullptr || record_.Palette != nullptr ||
         record_.GetCompressionType() != nullptr))
        Close();
    if (record_.GetCompressionType() != nullptr) record_.SetCompressionType(nullptr);
    if (sourceFile_ != nullptr) std::fclose(sourceFile_);
}

void Host::SetSource(std::vector<uint8_t> bytes) {
    if (sourceFile_ != nullptr) std::fclose(sourceFile_);
    sourceFile_ = nullptr;
    source_ = std::move(bytes);
    sourcePos_ = 0;
    record_.FileSize = uint32_t(source_.size());
}

bool Host::SetSourceFile(const std::string& path, std::string* error) {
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
    sourceFile_ = f;
    record_.FileSize = size < 0 ? 0u : uint32_t(size);
    return true;
}

void Host::SetExportImage(const Image& image) { SetExportImage(Image(image)); }

void Host::SetExportImage(Image&& source) {
    exportImage_ = std::move(source);
    const Image& image = exportImage_;
    record_.Width = image.Width;
    record_.Height = image.Height;
    record_.BitsPerPixel = image.BitsPerPixel;
    ReleaseHostBlock(record_.Palette);
    record_.Palette = nullptr;
    record_.PaletteCount = int32_t(image.Palette.size());
    if (!image.Palette.empty()) {
        auto* block = static_cast<PaletteEntry*>(AllocateHostBlock(image.Palette.size() * 3));
        std::memcpy(block, image.Palette.data(), image.Palette.size() * 3);
        record_.Palette = block;
    }
}

int32_t Host::Call(int32_t code) {
    Host* outer = currentHost;
    currentHost = this;
    const int32_t result = library_.Entry(code, &record_);
    currentHost = outer;
    return result;
}

std::string Host::CompressionType() const { return Utf8(record_.GetCompressionType()); }

std::vector<PaletteEntry> Host::RecordPalette() const {
    std::vector<PaletteEntry> out;
    if (record_.Palette != nullptr && record_.PaletteCount > 0)
        out.assign(record_.Palette, record_.Palette + record_.PaletteCount);
    return out;
}

Image Host::ImportedImage() const {
    Image image;
    image.BitsPerPixel = record_.BitsPerPixel;
    image.Width = announcedWidth_;
    image.Height = int32_t(Rows.size());
    image.Palette = RecordPalette();
    image.Allocate();
    const size_t stride = size_t(image.Stride());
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
    for (auto& c : counts_) c = 0;
    Rows.clear();
    Violations.clear();
    startNoticeSeen_ = false;
}

bool Host::ShouldRefuse(Callback kind) {
    if (Refuse.Kind != kind || Refuse.Index < 0) return false;
    if (counts_[int(kind)] - 1 != Refuse.Index) return false;
    if (Refuse.StoreAborted) record_.ErrorCode = ErrAborted;
    return true;
}

void Host::Log(CallRecord&& call) {
    ++counts_[int(call.Kind)];
    Calls.push_back(std::move(call));
}

}  // namespace quarl
