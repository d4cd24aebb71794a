// FilterCodeImport: the delivered rectangle and size, the buffer block, the
// start notice and the three row loops.
#include <algorithm>
#include <cstring>

#include "filter/abi/error_codes.h"
#include "filter/abi/progress.h"
#include "import/import.h"
#include "import/plane_assembly.h"
#include "import/read_state.h"
#include "import/row_delivery.h"
#include "import/scanline_decoder.h"
#include "platform/heap.h"

namespace {

bool FitsInt32(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

// (bits x pixels + 7) / 8 rounded up to a multiple of 4; 0 for no pixels.
int64_t StrideOf(int64_t pixels, int64_t bits) {
    if (pixels <= 0 || bits <= 0) return 0;
    return ((pixels * bits + 7) / 8 + 3) & ~int64_t(3);
}

int32_t RefusalCode(const FLTCLIPDATA* record) {
    return record->ErrorCode == ErrAborted ? ErrAborted : ErrCallbackFailed;
}

// Decodes the next scan line and builds its pixel row in RowBuffer. 0 to go
// on; a code to end the loop with.
int32_t ProcessScanLine(FLTCLIPDATA* record, ImgReadState& s) {
    const int32_t code = DecodeScanLine(record);
    if (code == 0) {
        if (s.PixelBits == 4) Assemble16ColourRow(s);
        else if (s.PixelBits == 8) AssembleGreyRow(s);
        else if (s.PixelBits == 24 && s.Planes == 24) AssembleTrueColourRow(s);
        return 0;
    }
    // A memory failure leaves the rest of the image undecodable.
    if (code == ErrNoMemory) return code;
    // Compatibility: while the estimate of the data left is positive, a read
    // failure is passed over and RowBuffer goes out as it stands (for 1 bit
    // and the true-colour layout with what this line's records wrote into
    // it); the reader has stored ErrRead, so the following lines fail too
    // unless a carried record serves them.
    if (s.RemainingBytes > 0) return 0;
    return code;
}

int32_t HandOver(FLTCLIPDATA* record, const ImgReadState& s, const uint8_t* data, int32_t hostRow,
                 int32_t percent) {
    const int32_t goOn = record->PutRowProc(const_cast<uint8_t*>(data), hostRow, 0, 1, s.RowWidth,
                                            s.RowStride, percent, record->CallbackContext);
    return goOn != 0 ? 0 : RefusalCode(record);
}

}  // namespace

void CopyBitSpan(uint8_t* destination, const uint8_t* source, int32_t offset, int32_t count) {
    if (count <= 0) return;
    const int32_t bytes = (count + 7) / 8;
    if (offset == 0) {
        std::memcpy(destination, source, size_t(bytes));
    } else {
        const int32_t lastSource = (offset + count - 1) / 8;  // holds the last bit
        for (int32_t i = 0; i < bytes; ++i) {
            const uint8_t next = i + 1 <= lastSource ? uint8_t(source[i + 1] >> (8 - offset)) : 0;
            destination[i] = uint8_t(source[i] << offset | next);
        }
    }
    const int32_t tail = count % 8;
    if (tail != 0) destination[bytes - 1] &= uint8_t(0xFF << (8 - tail));
}

int32_t PrepareImport(FLTCLIPDATA* record, DeliveryLoop& loop) {
    ImgReadState& s = *ReadStateOf(record);
    const int64_t width = record->Width;
    const int64_t height = record->Height;
    const int64_t bits = record->BitsPerPixel;
    if (width < 0 || height < 0 || bits < 0) return ErrNoMemory;  // no image to size

    // ---- the delivered rectangle and size
    int32_t* rect = record->SourceRect;
    int64_t rowWidth = width;
    int64_t rowCount = height;
    int64_t clip[4] = {0, 0, width - 1, height - 1};
    if ((record->Flags & (FlagResample40 | FlagResample800)) != 0) {
        // The rectangle moves to the origin; its size is the delivered size.
        const int64_t spanX = int64_t(rect[2]) - rect[0];
        const int64_t spanY = int64_t(rect[3]) - rect[1];
        if (!FitsInt32(spanX + 1) || !FitsInt32(spanY + 1) || !FitsInt32(spanX) || !FitsInt32(spanY))
            return ErrNoMemory;
        rect[0] = 0;
        rect[1] = 0;
        rect[2] = int32_t(spanX);
        rect[3] = int32_t(spanY);
        rowWidth = spanX + 1;
        rowCount = spanY + 1;
        loop = DeliveryLoop::ResampledRows;
    } else {
        const int64_t left = std::max<int64_t>(rect[0], 0);
        const int64_t top = std::max<int64_t>(rect[1], 0);
        const int64_t right = std::min<int64_t>(rect[2], width - 1);
        const int64_t bottom = std::min<int64_t>(rect[3], height - 1);
        if (left <= right && top <= bottom) {
            clip[0] = left;
            clip[1] = top;
            clip[2] = right;
            clip[3] = bottom;
            rowWidth = right - left + 1;
            rowCount = bottom - top + 1;
            loop = DeliveryLoop::ClippedRows;
        } else {
            loop = DeliveryLoop::WholeImage;  // nothing in common: all of it
        }
    }
    // A rectangle of the image's size, wherever it stands, is the whole
    // image, at the image's width and height.
    if (int64_t(rect[2]) - rect[0] + 1 == width && int64_t(rect[3]) - rect[1] + 1 == height) {
        loop = DeliveryLoop::WholeImage;
        rowWidth = width;
        rowCount = height;
        clip[0] = 0;
        clip[1] = 0;
        clip[2] = width - 1;
        clip[3] = height - 1;
    }

    // ---- the row geometry, computed exactly, and the block part size Z
    const int64_t planes = s.Planes;
    const int64_t planeRowBytes = (width + 7) / 8;
    const int64_t scanLineBytes = planeRowBytes * planes;
    const int64_t rowStride = StrideOf(rowWidth, bits);
    const bool trueColourLayout = bits == 24 && planes != 24;
    const int64_t lineBytes = trueColourLayout ? int64_t(s.PatternLength) * width : scanLineBytes;
    // Z = max(N, bits per pixel) x max(Width, RowWidth), and never less than
    // what is written into or read from any part: a full stride, the
    // decoded line, the assembled row, and on the clipped path the stride
    // read at the rectangle's first byte.
    int64_t part = std::max(planes, bits) * std::max(width, rowWidth);
    part = std::max({part, rowStride, StrideOf(width, bits), lineBytes, scanLineBytes});
    if (bits == 24 && planes == 24) part = std::max(part, 24 * planeRowBytes);
    if (loop == DeliveryLoop::ClippedRows) part = std::max(part, clip[0] * bits / 8 + rowStride);
    // part reaches 2^62 when the host leaves a huge BitsPerPixel in the
    // record; 3 x part would overflow.
    if (part > INT32_MAX / 3) return ErrNoMemory;

    s.PixelBits = int32_t(bits);
    s.ImageWidth = int32_t(width);
    s.ImageHeight = int32_t(height);
    s.RowWidth = int32_t(rowWidth);
    s.RowCount = int32_t(rowCount);
    s.ScanLineBytes = int32_t(scanLineBytes);
    s.RowStride = int32_t(rowStride);
    for (int i = 0; i < 4; ++i) s.ClipRect[i] = int32_t(clip[i]);

    // ---- nothing carried; an earlier import's pattern buffer goes
    s.Pending = 0;
    s.PendingKind = PendingNone;
    s.PendingCount = 0;
    HeapRelease(s.PatternBuffer);
    s.PatternBuffer = nullptr;
    s.PatternCursor = nullptr;

    // ---- the buffer block: kept when large enough for this import
    if (s.BufferBlock != nullptr && s.BlockPartBytes >= part) {
        std::memset(s.BufferBlock, 0, 3 * size_t(s.BlockPartBytes));
    } else {
        HeapRelease(s.BufferBlock);
        s.BufferBlock = static_cast<uint8_t*>(HeapAllocZero(3 * size_t(part)));
        s.BlockPartBytes = s.BufferBlock != nullptr ? int32_t(part) : 0;
        if (s.BufferBlock == nullptr) {
            s.RowBuffer = s.ScaledRowBuffer = s.ScanLineBuffer = nullptr;
            return ErrNoMemory;
        }
    }
    const size_t z = size_t(s.BlockPartBytes);
    s.RowBuffer = s.BufferBlock;
    s.ScaledRowBuffer = s.BufferBlock + z;
    s.ScanLineBuffer = s.BufferBlock + 2 * z;
    return 0;
}

int32_t DeliverWholeImage(FLTCLIPDATA* record) {
    ImgReadState& s = *ReadStateOf(record);
    const int32_t height = s.ImageHeight;
    for (int32_t k = 0; k < height; ++k) {
        if (const int32_t code = ProcessScanLine(record, s)) return code;
        if (const int32_t code = HandOver(record, s, s.RowBuffer, height - 1 - k, ProgressPercent(k, height)))
            return code;
    }
    return 0;
}

int32_t DeliverClippedRows(FLTCLIPDATA* record) {
    ImgReadState& s = *ReadStateOf(record);
    // Decoding has to pass through the lines above the rectangle.
    for (int32_t k = 0; k < s.ClipRect[1]; ++k)
        if (const int32_t code = ProcessScanLine(record, s)) return code;
    const int32_t firstBit = s.ClipRect[0] * s.PixelBits;
    const uint8_t* first = s.RowBuffer + firstBit / 8;
    for (int32_t j = 0; j < s.RowCount; ++j) {
        if (const int32_t code = ProcessScanLine(record, s)) return code;
        const uint8_t* data = first;
        if (s.PixelBits < 8) {
            CopyBitSpan(s.ScaledRowBuffer, first, firstBit % 8, s.RowWidth * s.PixelBits);
            data = s.ScaledRowBuffer;
        }
        // Progress counts against the image's height.
        if (const int32_t code =
                HandOver(record, s, data, s.RowCount - 1 - j, ProgressPercent(j, s.ImageHeight)))
            return code;
    }
    return 0;  // the lines below the rectangle are never decoded
}

int32_t DeliverResampledRows(FLTCLIPDATA* record) {
    ImgReadState& s = *ReadStateOf(record);
    const int64_t sourceRows = s.ImageHeight;  // S
    const int64_t rows = s.RowCount;           // T
    if (rows < 1 || s.RowWidth < 1) return 0;  // a rectangle without pixels: nothing to hand over
    int64_t accumulator = sourceRows / 2;
    int64_t delivered = 0;
    for (int64_t k = 0; k < sourceRows; ++k) {
        // Repeats of this line: the additions of S that lift the
        // accumulator above T.
        int64_t repeats = 0;
        if (accumulator <= rows) {
            repeats = (rows - accumulator) / sourceRows + 1;
            accumulator += repeats * sourceRows;
        }
        accumulator -= rows;
        if (const int32_t code = ProcessScanLine(record, s)) return code;
        if (repeats == 0) continue;
        record->ScaleRowProc(s.RowBuffer, s.ScaledRowBuffer, s.ImageWidth, s.RowWidth,
                             int16_t(s.PixelBits));
        for (int64_t i = 0; i < repeats && delivered < rows; ++i, ++delivered) {
            if (const int32_t code = HandOver(record, s, s.ScaledRowBuffer, int32_t(rows - 1 - delivered),
                                              ProgressPercent(int32_t(delivered), int32_t(rows))))
                return code;
        }
    }
    return 0;
}

int32_t ImportImage(FLTCLIPDATA* record) {
    if (!OpenImage(record)) return 0;  // opens when no session is open
    DeliveryLoop loop = DeliveryLoop::WholeImage;
    if (const int32_t code = PrepareImport(record, loop)) {
        record->ErrorCode = code;
        return 0;
    }
    if (record->PutRowProc(record, 0, 0, 0, 0, 0, 0, record->CallbackContext) == 0) {
        record->ErrorCode = RefusalCode(record);
        return 0;
    }
    int32_t code = 0;
    switch (loop) {
    case DeliveryLoop::WholeImage: code = DeliverWholeImage(record); break;
    case DeliveryLoop::ClippedRows: code = DeliverClippedRows(record); break;
    case DeliveryLoop::ResampledRows: code = DeliverResampledRows(record); break;
    }
    record->ErrorCode = code;  // 0 clears what was stored on the way
    return code == 0 ? 1 : 0;
}
