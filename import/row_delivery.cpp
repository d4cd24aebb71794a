#include "import/row_delivery.h"

#include <algorithm>
#include <cstring>

#include "abi/callback_refusal.h"
#include "abi/error_codes.h"
#include "abi/progress.h"
#include "kernels/load_store.h"
#include "import/prepare_import.h"
#include "import/read_state.h"
#include "import/scanline_decoder.h"

namespace {

// What the host finds in a row, whatever it wrote into the rows before,
// is the row as decoded or assembled:
//  - a row a vertical replication record repeats: a copy of the row
//    (KeptRow), taken before the row first goes to the host or to
//    ScaleRowProc, is put back into RowBuffer for each repeat that does.
//    The format's rule hands RowBuffer over again as it stands for 1 bit
//    and the true-colour layout (a host that converts its row in place
//    would get its own bytes back, wrong pixels, silently), and builds it
//    again from the planes otherwise (the copy costs a move of the row,
//    not an assembly);
//  - a row that resampling hands over more than once after one
//    ScaleRowProc call is ScaleRowProc's result each time, and the next
//    ScaleRowProc call finds ScaledRowBuffer's bytes from its last pixel's
//    on as the last call left them (its pixel bytes as the host left
//    them, which a resampler writes);
//  - the bytes past the row's last pixel are 0 up to the end of what the
//    row hands over, at every depth. The format's rule clears the first
//    Width bytes at 4 bits and 24 x B bytes at 24 planes before it
//    assembles, which leaves a host's bytes in the padding at 8 bits, at 4
//    bits below 4 pixels, at 1 bit and in the true-colour layout.
// A host that never writes gets the format's rule's rows byte for byte.
//
// One case keeps the format's rule: a scan line whose decoding fails and
// is passed over (input cut short while data is still expected) hands
// RowBuffer over as it stands, and so with what the host wrote into the
// row before where this line's records did not write (all of it when the
// row is built from planes). To give the decoded row there too, every row
// would have to be made in memory of the filter's own and copied into
// RowBuffer for each hand-over, as the failing line cannot be foreseen:
// that copy costs 0 to 4 % of the whole and clipped imports in the x86-64
// build and 5 to 11 % in the 32-bit one, on every file, for files cut
// short only.
//
// No row is assembled that the host would not see change:
//  - a scan line repeated by a vertical replication record, while RowBuffer
//    (or KeptRow) holds its row;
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
    bool RowCurrent = false;   // RowBuffer was built from the scan-line bytes
    bool Unassembled = false;  // the scan-line bytes are a whole line not in RowBuffer
    bool SpareHeld = false;    // Spare holds such a line, overwritten since
    bool Kept = false;         // KeptRow holds the row of the current line
};

// Room for a second line of planes behind the first in ScanLineBuffer's
// part of the block, before KeptRow (PartThreeOf). Null when there are no
// plane bytes, or no room, as a block made for other geometry can have.
uint8_t* SpareLineOf(const ImgReadState& s) {
    if (s.ScanLineBytes <= 0) return nullptr;
    const int64_t at = SpareLineOffset(s.ScanLineBytes);
    return at + s.ScanLineBytes <= s.KeptRow - s.ScanLineBuffer ? s.ScanLineBuffer + at : nullptr;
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

// At the end of a loop: the row of a last line left unassembled, so that
// RowBuffer holds the row of the last line decoded whole when a later
// import of the session starts from it.
void AssembleLeftLine(ImgReadState& s, LineAssembly& line) {
    if (line.Unassembled) line.Assemble(s);
    line.Unassembled = false;
}

void RestoreKeptRow(const ImgReadState& s) { std::memcpy(s.RowBuffer, s.KeptRow, size_t(s.RowBytes)); }

// Before the row of a line that a replication record repeats goes to the
// host (or to ScaleRowProc) for the first time: the copy its repeats get.
inline void KeepRowIfRepeated(const ImgReadState& s, LineAssembly& line) {
    if (line.Kept || !NextLineRepeats(s)) return;
    std::memcpy(s.KeptRow, s.RowBuffer, size_t(s.RowBytes));
    line.Kept = true;
}

// Decodes the next scan line and, when `rowWanted` or a later row may need
// it, builds its pixel row in RowBuffer. ErrNone to go on; a code to end the
// loop with.
ErrCode ProcessScanLine(FLTCLIPDATA* record, ImgReadState& s, LineAssembly& line, bool rowWanted = true) {
    const bool repeat = NextLineRepeats(s);
    if (line.Assemble == nullptr) {  // the decoder writes the row itself
        const ErrCode code = DecodeScanLine(record);
        if (code == ErrNone && repeat) {
            // The decoder left RowBuffer as it stands (a row not wanted
            // waits for the next repeat that is).
            if (line.Kept && rowWanted) RestoreKeptRow(s);
            return ErrNone;
        }
        line.Kept = false;  // a new row, or one a failing line wrote into
        if (code == ErrNone || code == ErrNoMemory) return code;
        return s.RemainingBytes > 0 ? ErrNone : code;
    }
    if (!repeat && line.Unassembled) {
        std::memcpy(line.Spare, s.ScanLineBuffer, size_t(s.ScanLineBytes));
        line.SpareHeld = true;
    }
    const ErrCode code = DecodeScanLine(record);
    if (code == ErrNone) {
        line.SpareHeld = false;
        if (!repeat) line.Kept = false;  // new planes
        if (repeat && line.RowCurrent && line.SkipUnchanged) {
            // The planes are unchanged: RowBuffer holds their row, unless a
            // host has written into it since; the kept copy is that row.
            if (line.Kept && rowWanted) RestoreKeptRow(s);
            return ErrNone;
        }
        if (!rowWanted && line.Spare != nullptr) {
            line.RowCurrent = false;
            line.Unassembled = true;
            return ErrNone;
        }
        line.Assemble(s);
        line.RowCurrent = true;
        line.Unassembled = false;
        line.Kept = false;  // a repeat after a failure builds the failed line's row
        return ErrNone;
    }
    // The failed line's bytes are partly new: a repeat of them is assembled.
    if (line.SpareHeld) AssembleSpare(s, line);
    line.RowCurrent = line.Unassembled = line.SpareHeld = line.Kept = false;
    // A memory failure leaves the rest of the image undecodable.
    if (code == ErrNoMemory) return code;
    // Compatibility: while the estimate of the data left is positive, a read
    // failure is passed over and RowBuffer goes out as it stands (for 1 bit
    // and the true-colour layout with what this line's records wrote into
    // it); the reader has stored ErrRead, so the following lines fail too
    // unless a carried record serves them.
    if (s.RemainingBytes > 0) return ErrNone;
    return code;
}

int64_t Room(int32_t bytes) { return bytes > 0 ? bytes : 0; }

// The bytes of `buffer` from `from` to `end` set to 0: a stride's few bytes
// of padding as a rule.
inline void ClearBytes(uint8_t* buffer, int64_t from, int64_t end) {
    if (end - from > 8) {
        std::memset(buffer + from, 0, size_t(end - from));
        return;
    }
    for (int64_t i = from; i < end; ++i) buffer[i] = 0;
}

// Where a row that hands over RowBuffer's bytes [from, from + count) has
// bytes past the row: [From, End), empty when End <= From.
struct PastRow {
    int64_t From, End;
};
PastRow PastRowOf(const ImgReadState& s, int64_t from, int64_t count) {
    return {std::max<int64_t>(from, s.RowBytes), from + count};
}

ErrCode HandOver(FLTCLIPDATA* record, const ImgReadState& s, const uint8_t* data, int32_t hostRow, int32_t percent) {
    const int32_t goOn = record->PutRowProc(const_cast<uint8_t*>(data), hostRow, 0, 1, s.RowWidth, s.RowStride, percent,
                                            record->CallbackContext);
    return goOn != 0 ? ErrNone : RefusalCode(record);
}

}  // namespace

// Starts on a cache line: with the same instructions, its eight-byte loop
// ran a fifth slower in the x86-64 build (the clipped 4-plane import 10 %)
// once changes elsewhere had moved it 32 bytes.
__attribute__((aligned(64))) void CopyBitSpan(uint8_t* destination, const uint8_t* source, int32_t offset,
                                              int32_t count) {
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
            load_store::StoreBig64(destination + i, load_store::LoadBig64(source + i) << offset | next);
        }
        for (; i < bytes; ++i) {
            const uint8_t next = i + 1 <= lastSource ? uint8_t(source[i + 1] >> (8 - offset)) : 0;
            destination[i] = uint8_t(source[i] << offset | next);
        }
    }
    const int32_t tail = count % 8;
    if (tail != 0) destination[bytes - 1] &= uint8_t(0xFF << (8 - tail));
}

ErrCode DeliverWholeImage(FLTCLIPDATA* record, RowAssembler assemble, RowReuse reuse) {
    ImgReadState& s = *ReadStateOf(record);
    LineAssembly line = LineAssemblyOf(s, assemble, reuse);
    const int32_t height = s.ImageHeight;
    const PastRow past = PastRowOf(s, 0, s.RowStride);
    for (int32_t k = 0; k < height; ++k) {
        if (const ErrCode code = ProcessScanLine(record, s, line)) return code;
        KeepRowIfRepeated(s, line);
        ClearBytes(s.RowBuffer, past.From, past.End);
        if (const ErrCode code = HandOver(record, s, s.RowBuffer, height - 1 - k, ProgressPercent(k, height)))
            return code;
    }
    return ErrNone;
}

ErrCode DeliverClippedRows(FLTCLIPDATA* record, RowAssembler assemble, RowReuse reuse) {
    ImgReadState& s = *ReadStateOf(record);
    LineAssembly line = LineAssemblyOf(s, assemble, reuse);
    // Decoding has to pass through the lines above the rectangle.
    for (int32_t k = 0; k < s.ClipRect[1]; ++k)
        if (const ErrCode code = ProcessScanLine(record, s, line, false)) return code;
    const int64_t firstBit = int64_t(s.ClipRect[0]) * s.PixelBits;
    const int64_t bits = int64_t(s.RowWidth) * s.PixelBits;
    const int64_t copied = bits > 0 ? (bits + 7) / 8 : 0;  // CopyBitSpan's bytes
    const PastRow past = PastRowOf(s, firstBit / 8, s.RowStride);
    for (int32_t j = 0; j < s.RowCount; ++j) {
        if (const ErrCode code = ProcessScanLine(record, s, line)) return code;
        const uint8_t* data;
        if (s.PixelBits < 8) {
            // A copy made again for every row (RowBuffer is not handed
            // over), 0 past the span's last bit.
            if (bits > 0)
                CopyBitSpan(s.ScaledRowBuffer, s.RowBuffer + firstBit / 8, int32_t(firstBit % 8), int32_t(bits));
            ClearBytes(s.ScaledRowBuffer, copied, Room(s.RowStride));
            data = s.ScaledRowBuffer;
        } else {
            KeepRowIfRepeated(s, line);
            ClearBytes(s.RowBuffer, past.From, past.End);
            data = s.RowBuffer + firstBit / 8;
        }
        // Progress counts against the image's height.
        if (const ErrCode code = HandOver(record, s, data, s.RowCount - 1 - j, ProgressPercent(j, s.ImageHeight)))
            return code;
    }
    return ErrNone;  // the lines below the rectangle are never decoded
}

ErrCode DeliverResampledRows(FLTCLIPDATA* record, RowAssembler assemble, RowReuse reuse) {
    ImgReadState& s = *ReadStateOf(record);
    LineAssembly line = LineAssemblyOf(s, assemble, reuse);
    const int64_t sourceRows = s.ImageHeight;  // S
    const int64_t rows = s.RowCount;           // T
    // A rectangle without pixels still has every scan line decoded, and a
    // decoding failure is the import's; only the host calls are left out,
    // which would get a width or a row count of 0 or less.
    const bool anyPixel = rows >= 1 && s.RowWidth >= 1;
    // ScaledRowBuffer's bytes from the one of its last pixel on: what a
    // resampler may leave as it found it, put back before each call once a
    // host has had the row.
    const int64_t stride = Room(s.RowStride);
    const int64_t tail = std::clamp<int64_t>(int64_t(s.RowWidth) * s.PixelBits / 8, 0, stride);
    bool handedOver = false;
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
        if (const ErrCode code = ProcessScanLine(record, s, line, rowWanted)) return code;
        if (!rowWanted) continue;
        KeepRowIfRepeated(s, line);  // the resampler may write into its source
        if (handedOver) std::memcpy(s.ScaledRowBuffer + tail, s.ScaledKeep + tail, size_t(stride - tail));
        record->ScaleRowProc(s.RowBuffer, s.ScaledRowBuffer, s.ImageWidth, s.RowWidth, int16_t(s.PixelBits));
        // All of the row when it goes out more than once.
        const int64_t from = std::min(repeats, rows - delivered) > 1 ? 0 : tail;
        std::memcpy(s.ScaledKeep + from, s.ScaledRowBuffer + from, size_t(stride - from));
        for (int64_t i = 0; i < repeats && delivered < rows; ++i, ++delivered) {
            if (i > 0) std::memcpy(s.ScaledRowBuffer, s.ScaledKeep, size_t(stride));
            handedOver = true;
            if (const ErrCode code = HandOver(record, s, s.ScaledRowBuffer, int32_t(rows - 1 - delivered),
                                              ProgressPercent(int32_t(delivered), int32_t(rows))))
                return code;
        }
    }
    AssembleLeftLine(s, line);
    return ErrNone;
}
