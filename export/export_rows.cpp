/*
 * Turns the host's image into encoded scan lines and hands them to its WriteProc, header first.
 * The header is built before the rows because its plane count sizes the line buffer and its colour
 * mode picks the 1-bit encoder. For each scan line the row is fetched, compared with those below
 * it, encoded once, then written, with replication records when it repeats. The first error code
 * ends the export and becomes the entry result.
 */
#include "export/export_rows.h"

#include <cstring>
#include <span>

#include "abi/callback_refusal.h"
#include "abi/entry_result.h"
#include "abi/error_codes.h"
#include "abi/host_rows.h"
#include "abi/progress.h"
#include "export/export.h"
#include "export/export_header.h"
#include "export/record_writer.h"
#include "format/scanline_records.h"
#include "platform/heap.h"

// Ten pixels in 4 planes take 2 bytes per plane row, 8 in all, so the bound is 2 * 8 + 4 = 20
// bytes.
int64_t LineBufferBytes(int64_t width, int32_t bitsPerPixel, int32_t planes) {
    if (width < 0) return -1;
    const int64_t lineBytes = bitsPerPixel == 24 ? 3 * width : PlaneRowBytes(width) * planes;
    return 2 * lineBytes + planes;
}

ExportBufferSizes ExportBuffers(const FLTCLIPDATA* record, const ImgHeader& header) {
    // Widened to 64 bits so that the products below cannot overflow before they are checked
    // against MaxExportBlock.
    const int64_t width = record->Width;
    ExportBufferSizes sizes{false, 0, 0};
    if (width < 0) return sizes;
    const int64_t stride = HostRowStride(width * record->BitsPerPixel);
    const int64_t line = LineBufferBytes(width, record->BitsPerPixel, header[WordPlanes]);
    // The stride counts twice because the current and the comparison row share one block.
    if (2 * stride > MaxExportBlock || line > MaxExportBlock) return sizes;
    return {true, size_t(stride), size_t(line)};
}

LineEncoder ChooseLineEncoder(const FLTCLIPDATA* record, const ImgHeader& header) {
    switch (record->BitsPerPixel) {
    case 1: return header[WordColourMode] == ColourModeStandard0 ? EncodeMonoLineInverted : EncodeMonoLine;
    case 4: return Encode16ColourLine;
    case 8: return EncodeGreyLine;
    case 24: return EncodeTrueColourLine;
    default: return nullptr;
    }
}

int32_t CountRepeatedRows(FLTCLIPDATA* record, size_t rowStride, int32_t k, const uint8_t* current,
                          uint8_t* comparison) {
    // With Height 4 and k 0 the limit is 3: host rows 2 and 1 are compared, and host row 0, the
    // last scan line, is never fetched here.
    const int32_t limit = record->Height - k - 1;
    if (limit <= 1) return 1;
    int32_t count = 1;
    for (int32_t hostRow = record->Height - k - 2;; --hostRow) {
        std::memset(comparison, 0, rowStride);
        record->GetRowProc(comparison, 0, hostRow, record->Width, 1, record);
        if (std::memcmp(comparison, current, rowStride) != 0) return count;
        if (++count == limit) return count;
    }
}

namespace {

// One WriteProc call; the refusal's code when the host refuses it.
ErrCode Write(FLTCLIPDATA* record, const uint8_t* data, int32_t count, int32_t percent) {
    if (record->WriteProc(record, data, count, percent) != 0) return ErrNone;
    return RefusalCode(record);
}

}  // namespace

ErrCode ExportRows(FLTCLIPDATA* record, const ImgHeader& header) {
    const LineEncoder encode = ChooseLineEncoder(record, header);
    if (encode == nullptr) return ErrBadFormat;
    const ExportBufferSizes sizes = ExportBuffers(record, header);
    if (!sizes.Servable) return ErrNoMemory;
    ScopedHeapBlock lineBuffer(sizes.LineBuffer);
    if (lineBuffer.Bytes == nullptr) return ErrNoMemory;
    ScopedHeapBlock rowPair(2 * sizes.RowStride);
    if (rowPair.Bytes == nullptr) return ErrNoMemory;
    const size_t stride = sizes.RowStride;
    uint8_t* current = rowPair.Bytes;
    uint8_t* comparison = rowPair.Bytes + stride;
    const std::span<const Colour> palette = HostPalette(record);
    const int32_t height = record->Height;

    for (int32_t k = 0; k < height;) {
        // Zeroed like the comparison row, so that bytes the host leaves unwritten, such as
        // padding, cannot make equal rows differ in memcmp.
        std::memset(current, 0, stride);
        record->GetRowProc(current, 0, height - 1 - k, record->Width, 1, record);
        int32_t n = CountRepeatedRows(record, stride, k, current, comparison);
        // The encoder gets the row as writable bytes, so the comparison with the following rows
        // has to come first.
        const EncodedLine line = encode(lineBuffer.Bytes, std::span<uint8_t>(current, stride), header, palette);
        // An error here leaves the header and the earlier lines already written.
        if (line.Code != ErrNone) return line.Code;
        const int32_t length = line.Length;
        const int32_t percent = ProgressPercent(k, height);
        if (n == 1) {
            if (const ErrCode code = Write(record, lineBuffer.Bytes, length, percent)) return code;
            ++k;
            continue;
        }
        // A run of identical rows: the line once per replication record,
        // each record standing for up to 255 scan lines.
        while (n > 0) {
            // A run of 600 rows goes out as records for 255, 255 and 90 lines, each followed by
            // the same encoded bytes.
            uint8_t replication[ReplicationRecordBytes];
            const int32_t lines = PutReplication(replication, n);
            if (const ErrCode code = Write(record, replication, ReplicationRecordBytes, percent)) return code;
            if (const ErrCode code = Write(record, lineBuffer.Bytes, length, percent)) return code;
            n -= lines;
            k += lines;
        }
    }
    return ErrNone;
}

int32_t ExportImage(FLTCLIPDATA* record) {
    ImgHeader header{};  // lives for this call only
    ErrCode code = WriteExportHeader(record, header);
    if (code == ErrNone) code = ExportRows(record, header);
    return EntryResult(record, code);
}
