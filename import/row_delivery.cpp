#include "import/row_delivery.h"

#include <cstring>

#include "abi/callback_refusal.h"
#include "abi/error_codes.h"
#include "abi/progress.h"
#include "kernels/byte_scan.h"
#include "import/prepare_import.h"
#include "import/read_state.h"
#include "import/scanline_decoder.h"

namespace {

// The import's row assembler and what RowBuffer holds, so that no row is
// assembled that the host would not see change:
//  - a scan line repeated by a vertical replication record, while RowBuffer
//    holds its row;
//  - a scan line no row is delivered from (above a clipping rectangle,
//    dropped by resampling): its row is built only when a row is next
//    wanted while its planes are still the current ones.
// A failed line passed over must still leave RowBuffer holding the row of
// the last line decoded whole. So before a line overwrites the planes of an
// unassembled one, those are kept in Spare, and a failure assembles them.
struct LineAssembly {
    RowAssembler Assemble;
    bool SkipUnchanged;
    uint8_t* Spare = nullptr;  // ScanLineBytes bytes, or null: every line's row is built
    bool RowCurrent = false;   // RowBuffer is the row of the scan-line bytes
    bool Unassembled = false;  // the scan-line bytes are a whole line not in RowBuffer
    bool SpareHeld = false;    // Spare holds such a line, overwritten since
};

// Room for a second line of planes behind the first in ScanLineBuffer's
// part of the block, which is never handed to the host (the other two
// are: RowBuffer as ScaleRowProc's source and as a delivered row,
// ScaledRowBuffer as its destination, whose bytes the host's resampler
// leaves alone show in the row it delivers). Null when the part is too
// small, as a block made for other geometry can be.
uint8_t* SpareLineOf(const ImgReadState& s) {
    const int64_t at = SpareLineOffset(s.ScanLineBytes);
    return at + s.ScanLineBytes <= s.BlockPartBytes ? s.ScanLineBuffer + at : nullptr;
}

LineAssembly LineAssemblyOf(ImgReadState& s, RowAssembler assemble, RowReuse reuse) {
    LineAssembly line{assemble, reuse == RowReuse::SkipUnchanged};
    if (assemble != nullptr && line.SkipUnchanged) line.Spare = SpareLineOf(s);
    return line;
}

// RowBuffer from the line kept in Spare.
void AssembleSpare(ImgReadState& s, LineAssembly& line) {
    uint8_t* const scanLine = s.ScanLineBuffer;
    s.ScanLineBuffer = line.Spare;
    line.Assemble(s);
    s.ScanLineBuffer = scanLine;
}

// Decodes the next scan line and, when `rowWanted` or a later row may need
// it, builds its pixel row in RowBuffer. 0 to go on; a code to end the loop
// with.
int32_t ProcessScanLine(FLTCLIPDATA* record, ImgReadState& s, LineAssembly& line, bool rowWanted = true) {
    const bool repeat = NextLineRepeats(s);
    if (line.Assemble == nullptr) {  // the decoder writes the row itself
        const int32_t code = DecodeScanLine(record);
        if (code == 0 || code == ErrNoMemory) return code;
        return s.RemainingBytes > 0 ? 0 : code;
    }
    if (!repeat && line.Unassembled) {
        std::memcpy(line.Spare, s.ScanLineBuffer, size_t(s.ScanLineBytes));
        line.SpareHeld = true;
    }
    const int32_t code = DecodeScanLine(record);
    if (code == 0) {
        line.SpareHeld = false;
        const bool unchanged = repeat && line.RowCurrent && line.SkipUnchanged;
        if (unchanged) return 0;
        if (!rowWanted && line.Spare != nullptr) {
            line.RowCurrent = false;
            line.Unassembled = true;
            return 0;
        }
        line.Assemble(s);
        line.RowCurrent = true;
        line.Unassembled = false;
        return 0;
    }
    // The failed line's bytes are partly new: a repeat of them is assembled.
    if (line.SpareHeld) AssembleSpare(s, line);
    line.RowCurrent = line.Unassembled = line.SpareHeld = false;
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
        int32_t i = 0;
        // Eight bytes at a time while the ninth, whose high bits come in,
        // is still the span's.
        for (; i + 8 <= lastSource && i + 8 <= bytes; i += 8) {
            const uint64_t next = uint64_t(source[i + 8] >> (8 - offset));
            byte_scan::StoreBig64(destination + i, byte_scan::LoadBig64(source + i) << offset | next);
        }
        for (; i < bytes; ++i) {
            const uint8_t next = i + 1 <= lastSource ? uint8_t(source[i + 1] >> (8 - offset)) : 0;
            destination[i] = uint8_t(source[i] << offset | next);
        }
    }
    const int32_t tail = count % 8;
    if (tail != 0) destination[bytes - 1] &= uint8_t(0xFF << (8 - tail));
}

int32_t DeliverWholeImage(FLTCLIPDATA* record, RowAssembler assemble, RowReuse reuse) {
    ImgReadState& s = *ReadStateOf(record);
    LineAssembly line = LineAssemblyOf(s, assemble, reuse);
    const int32_t height = s.ImageHeight;
    for (int32_t k = 0; k < height; ++k) {
        if (const int32_t code = ProcessScanLine(record, s, line)) return code;
        if (const int32_t code = HandOver(record, s, s.RowBuffer, height - 1 - k, ProgressPercent(k, height)))
            return code;
    }
    return 0;
}

int32_t DeliverClippedRows(FLTCLIPDATA* record, RowAssembler assemble, RowReuse reuse) {
    ImgReadState& s = *ReadStateOf(record);
    LineAssembly line = LineAssemblyOf(s, assemble, reuse);
    // Decoding has to pass through the lines above the rectangle.
    for (int32_t k = 0; k < s.ClipRect[1]; ++k)
        if (const int32_t code = ProcessScanLine(record, s, line, false)) return code;
    const int32_t firstBit = s.ClipRect[0] * s.PixelBits;
    const uint8_t* first = s.RowBuffer + firstBit / 8;
    for (int32_t j = 0; j < s.RowCount; ++j) {
        if (const int32_t code = ProcessScanLine(record, s, line)) return code;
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

int32_t DeliverResampledRows(FLTCLIPDATA* record, RowAssembler assemble, RowReuse reuse) {
    ImgReadState& s = *ReadStateOf(record);
    LineAssembly line = LineAssemblyOf(s, assemble, reuse);
    const int64_t sourceRows = s.ImageHeight;  // S
    const int64_t rows = s.RowCount;           // T
    // A rectangle without pixels still has every scan line decoded, and a
    // decoding failure is the import's; only the host calls are left out,
    // which would get a width or a row count of 0 or less.
    const bool anyPixel = rows >= 1 && s.RowWidth >= 1;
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
        const bool rowWanted = repeats > 0 && anyPixel;
        if (const int32_t code = ProcessScanLine(record, s, line, rowWanted)) return code;
        if (!rowWanted) continue;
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
