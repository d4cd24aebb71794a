// The import session, hung on FLTCLIPDATA::FilterData from open to close.
#pragma once

#include <cstdint>

#include "abi/error_codes.h"
#include "import/byte_reader.h"

// The record carried into the next DecodeScanLine call.
enum PendingKind : int32_t {
    PendingNone = 0,
    PendingReplication = 1,  // PendingCount: further rows that repeat the scan line
    PendingBitString = 2,    // PendingCount: literal bytes still to copy
    PendingPattern = 3,      // PendingCount: pattern bytes still to produce
    PendingClearRun = 4,     // PendingCount: 00 bytes still to produce
    PendingSetRun = 5,       // PendingCount: FF bytes still to produce
};

struct ImgReadState {
    ByteReader* Reader;      // owned
    uint16_t Planes;         // header word 3 (N)
    uint16_t PatternLength;  // header word 4 (P)
    uint16_t HeaderLength;   // header word 2: 8 or 9
    uint16_t ColourMode;     // word 9 of a nine-word header, else 0
    int32_t TopDownRows;     // always 0: host rows count from the bottom
    int32_t PixelBits;       // BitsPerPixel at import start
    int32_t RowWidth;        // pixels per delivered row
    int32_t RowCount;        // delivered rows
    int32_t ScanLineBytes;   // ((Width + 7) / 8) x Planes
    int32_t RowStride;       // bytes per delivered row, a multiple of 4
    int32_t RemainingBytes;  // estimate of image data not yet consumed
    int32_t PendingKind;     // enum PendingKind
    int32_t PendingCount;
    uint8_t* PatternBuffer;    // PatternLength bytes, owned
    int32_t Pending;           // nonzero while a record is carried
    int32_t ClipRect[4];       // left, top, right, bottom, inclusive
    uint8_t* RowBuffer;        // part 1 of BufferBlock: the full-width row
    uint8_t* PatternCursor;    // next pattern byte inside PatternBuffer
    uint8_t* BufferBlock;      // owned: 3 x BlockPartBytes
    uint8_t* ScaledRowBuffer;  // part 2: resampled or shifted row
    uint8_t* ScanLineBuffer;   // part 3: decoded planes of one scan line
    // Bytes in each of the three parts of BufferBlock (Z).
    int32_t BlockPartBytes;
    // Bytes of RowBuffer the decoder (1 bit, true-colour layout) or the
    // assembly writes: the row. The row loops set the bytes past it to 0 up
    // to the end of what a row hands over.
    int32_t RowBytes;
    // In ScanLineBuffer's part, which no callback is ever handed: a copy of
    // the row's RowBytes, taken when a vertical replication record repeats
    // the line, and put back into RowBuffer for each of the repeats, so that
    // what a host wrote into the row does not come back in them.
    uint8_t* KeptRow;
    // Also there, on the resampled path: ScaledRowBuffer as ScaleRowProc
    // left it (all of its RowStride bytes when the row goes out more than
    // once, else the bytes from its last pixel's on), put back for each
    // further hand-over and before the next ScaleRowProc call.
    uint8_t* ScaledKeep;
    // The code a failed open stored (0 once open succeeded): the session
    // then has no usable header or reader, and open and import fail again.
    ErrCode OpenFailure;
    // Width and Height of the record at import start; the decoder, the
    // assembly and the row loops work from these, so that the buffer sizes
    // fixed at import start hold for the whole import.
    int32_t ImageWidth;
    int32_t ImageHeight;
};

inline ImgReadState* ReadStateOf(FLTCLIPDATA* record) { return static_cast<ImgReadState*>(record->FilterData); }
