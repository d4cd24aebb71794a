// The host's filter record and the six host callbacks.
//
// The host allocates one FLTCLIPDATA per document, hands a pointer to it to
// every FilterEntry call, and owns every byte that this file does not name.
// The byte offsets in the comments are those of the 32-bit host process, the
// product ABI; they are checked at compile time in every 32-bit build. The
// 64-bit build keeps the same fields at their natural width (pointers widen,
// so the offsets after the first pointer move), and nothing may depend on the
// offsets there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture/colour.h"
#include "platform/api.h"
#include "platform/host_libraries.h"

struct FLTCLIPDATA;

// All callbacks use the platform's default C calling convention (cdecl).
extern "C" {
// Reads up to `count` bytes at the current source position; returns the
// number of bytes placed in `buffer` (0 or less: nothing could be read).
typedef int32_t (*ReadProcFn)(FLTCLIPDATA* record, void* buffer, int32_t count);
// Moves the source position: origin 0 from the start, 1 from the current
// position. The result is not examined.
typedef int32_t (*SeekProcFn)(FLTCLIPDATA* record, int32_t offset, int32_t origin);
// Appends `count` bytes to the destination; nonzero on success.
typedef int32_t (*WriteProcFn)(FLTCLIPDATA* record, const void* data, int32_t count, int32_t percent);
// Fills `row` with host row `hostRow` (0 is the bottom row). `zero` is 0 and
// `one` is 1; `pixels` is always Width. The result is not examined.
typedef int32_t (*GetRowProcFn)(void* row, int32_t zero, int32_t hostRow, int32_t pixels, int32_t one,
                                FLTCLIPDATA* record);
// Takes one decoded row; nonzero to go on, 0 to stop. Called once before the
// first row as a start notice, with the record as `data` and six zeros.
typedef int32_t (*PutRowProcFn)(void* data, int32_t hostRow, int32_t zero, int32_t one, int32_t pixels,
                                int32_t bytesPerRow, int32_t percent, uintptr_t context);
// Resamples `source` (`sourceWidth` pixels) into `destination`
// (`destinationWidth` pixels) in the row layout of `bitsPerPixel`. The result
// is not examined.
typedef int32_t (*ScaleRowProcFn)(const void* source, void* destination, int32_t sourceWidth, int32_t destinationWidth,
                                  int16_t bitsPerPixel);
}

struct FLTCLIPDATA {
    uint8_t HostBytes0[4];        //   0
    uint32_t Flags;               //   4 host: 0x40 or 0x800 selects resampled import
    uint8_t HostBytes8[4];        //   8
    int32_t DescWord12;           //  12 filter at open: 1
    int32_t DescWord16;           //  16 filter at open: 1
    uint8_t HostBytes20[4];       //  20
    int32_t Width;                //  24 pixels; filter at open, host before export
    int32_t Height;               //  28 rows; filter at open, host before export
    int32_t BitsPerPixel;         //  32 1, 4, 8 or 24
    int32_t SourceBitsPerPixel;   //  36 filter at open: same as BitsPerPixel
    int32_t XResolution;          //  40 pixels per kilometre (2834645 = 72 dpi)
    int32_t YResolution;          //  44 pixels per kilometre
    uint8_t HostBytes48[4];       //  48
    int32_t DescWord52;           //  52 filter at open: 1
    uint8_t HostBytes56[44];      //  56
    int32_t SourceRect[4];        // 100 left, top, right, bottom (inclusive)
    uint8_t HostBytes116[4];      // 116
    int32_t ErrorCode;            // 120 see abi/error_codes.h
    uint8_t HostBytes124[4];      // 124
    int32_t PaletteCount;         // 128 entries in Palette (signed)
    Colour* Palette;              // 132 C-heap block of palette entries; released by close
    uint32_t FileSize;            // 136 host before open: source size in bytes
    void* FilterData;             // 140 the filter's import session, or null
    uint8_t HostBytes144[56];     // 144
    int32_t DescWord200;          // 200 filter at open: 1
    int32_t DescWord204;          // 204 filter at open: 0
    uint8_t HostBytes208[64];     // 208
    uintptr_t CallbackContext;    // 272 host: last argument of PutRowProc
    uint8_t HostBytes276[100];    // 276
    ScaleRowProcFn ScaleRowProc;  // 376
    uint8_t HostBytes380[20];     // 380
    WriteProcFn WriteProc;        // 400
    GetRowProcFn GetRowProc;      // 404
    SeekProcFn SeekProc;          // 408
    uint8_t HostBytes412[8];      // 412
    ReadProcFn ReadProc;          // 420
    PutRowProcFn PutRowProc;      // 424

    // The compression-type text, kept by the host's filter library:
    // SetCompressionType stores a copy of its own (null clears it), and
    // GetCompressionType returns the stored text, or null when none is
    // stored. On Windows the library exports both under its compiler's
    // decorated names, and they are called through the functions bound at
    // the first FilterEntry call (platform/host_libraries.h); the stand-in
    // library defines the members themselves.
#if defined(_WIN32) && !defined(QUARL_BUILDING_TAVFLT)
    void SetCompressionType(const char16_t* name) { HostSetCompressionType(this, name); }
    const char16_t* GetCompressionType() const { return HostGetCompressionType(this); }
#else
    QUARL_HOST_API void SetCompressionType(const char16_t* name);
    QUARL_HOST_API const char16_t* GetCompressionType() const;
#endif
};

#if UINTPTR_MAX == 0xFFFFFFFFu
// The host contract: every field at its byte offset in the 32-bit process.
static_assert(offsetof(FLTCLIPDATA, Flags) == 4);
static_assert(offsetof(FLTCLIPDATA, DescWord12) == 12);
static_assert(offsetof(FLTCLIPDATA, DescWord16) == 16);
static_assert(offsetof(FLTCLIPDATA, Width) == 24);
static_assert(offsetof(FLTCLIPDATA, Height) == 28);
static_assert(offsetof(FLTCLIPDATA, BitsPerPixel) == 32);
static_assert(offsetof(FLTCLIPDATA, SourceBitsPerPixel) == 36);
static_assert(offsetof(FLTCLIPDATA, XResolution) == 40);
static_assert(offsetof(FLTCLIPDATA, YResolution) == 44);
static_assert(offsetof(FLTCLIPDATA, DescWord52) == 52);
static_assert(offsetof(FLTCLIPDATA, SourceRect) == 100);
static_assert(offsetof(FLTCLIPDATA, ErrorCode) == 120);
static_assert(offsetof(FLTCLIPDATA, PaletteCount) == 128);
static_assert(offsetof(FLTCLIPDATA, Palette) == 132);
static_assert(offsetof(FLTCLIPDATA, FileSize) == 136);
static_assert(offsetof(FLTCLIPDATA, FilterData) == 140);
static_assert(offsetof(FLTCLIPDATA, DescWord200) == 200);
static_assert(offsetof(FLTCLIPDATA, DescWord204) == 204);
static_assert(offsetof(FLTCLIPDATA, CallbackContext) == 272);
static_assert(offsetof(FLTCLIPDATA, ScaleRowProc) == 376);
static_assert(offsetof(FLTCLIPDATA, WriteProc) == 400);
static_assert(offsetof(FLTCLIPDATA, GetRowProc) == 404);
static_assert(offsetof(FLTCLIPDATA, SeekProc) == 408);
static_assert(offsetof(FLTCLIPDATA, ReadProc) == 420);
static_assert(offsetof(FLTCLIPDATA, PutRowProc) == 424);
static_assert(sizeof(FLTCLIPDATA) == 428);
#endif

// Function codes of FilterEntry.
enum FilterCode : int32_t {
    FilterCodeImport = 1,
    FilterCodeExport = 2,
    FilterCodeOpen = 3,
    FilterCodeClose = 6,
};

// Import delivers resampled rows when either flag bit is set.
constexpr uint32_t FlagResample40 = 0x40;
constexpr uint32_t FlagResample800 = 0x800;

// The one export of the filter library.
extern "C" QUARL_FILTER_EXPORT int32_t FilterEntry(int32_t code, FLTCLIPDATA* record);
typedef int32_t (*FilterEntryFn)(int32_t code, FLTCLIPDATA* record);
