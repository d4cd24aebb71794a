// Records (format/scanline_records.h) to scan-line bytes.
//
// One call has two phases: it resumes the record carried from the previous
// call, then reads records until the line's L bytes are produced. A record
// that produces more than the line has left is cut, and its rest carried in
// Pending, PendingKind and PendingCount, however many lines it covers.
//
// The record loop fetches through a cursor on the reader's buffer: while
// the buffer lasts a byte costs one comparison and one load. ErrorCode can
// change only inside the host's ReadProc and SeekProc, so the cursor reads
// it when it is made and after every refill and block copy, which is the
// same as reading it after every fetch.
#include "import/scanline_decoder.h"

#include <cstring>

#include "abi/error_codes.h"
#include "format/scanline_records.h"
#include "import/record_blocks.h"
#include "kernels/load_store.h"
#include "kernels/short_moves.h"
#include "platform/heap.h"

LineTarget LineTargetOf(const ImgReadState& state) {
    switch (state.PixelBits) {
    case 4:
    case 8: return {state.ScanLineBuffer, state.ScanLineBytes, 1};
    case 24:
        if (state.Planes == 24) return {state.ScanLineBuffer, state.ScanLineBytes, 1};
        // The import start sized the block for P x Width.
        return {state.RowBuffer, int32_t(state.PatternLength) * state.ImageWidth, int32_t(state.PatternLength)};
    default: return {state.RowBuffer, state.ScanLineBytes, 1};
    }
}

namespace {

// The pattern from byte `phase` on, the first period by hand, then doubling
// copies of what is written.
void WritePatternBytes(uint8_t* out, int32_t count, const uint8_t* pattern, int32_t patternLength, int32_t phase) {
    int32_t written = 0;
    int32_t p = phase;
    while (written < count && written < patternLength) {
        out[written++] = pattern[p];
        if (++p == patternLength) p = 0;
    }
    while (written < count) {
        const int32_t chunk = written <= count - written ? written : count - written;
        short_moves::Copy(out + written, out, chunk);
        written += chunk;
    }
}

// Bytes of whole repetitions in 16 bytes, for patterns of 2 to 8 bytes.
constexpr int32_t WholeRepetitionsIn16[9] = {0, 0, 16, 15, 16, 15, 12, 14, 16};

// `count` bytes of the pattern from its first byte on. Patterns of 2 to 8
// bytes (a pixel in the true-colour layout) go 16 bytes at a time, each
// store starting on a repetition, then the last few bytes.
void RepeatPattern(uint8_t* out, int32_t count, const uint8_t* pattern, int32_t patternLength) {
    if (count <= 0 || patternLength <= 0) return;
    if (patternLength == 1) {
        short_moves::Fill(out, pattern[0], count);
        return;
    }
    if (patternLength > 8 || count < 16) {
        WritePatternBytes(out, count, pattern, patternLength, 0);
        return;
    }
    uint8_t block[16];
    if (patternLength == 3) {
        // A pixel of the true-colour layout.
        const uint8_t a = pattern[0], b = pattern[1], c = pattern[2];
        const uint8_t pixels[16] = {a, b, c, a, b, c, a, b, c, a, b, c, a, b, c, a};
        std::memcpy(block, pixels, 16);
    } else {
        WritePatternBytes(block, 16, pattern, patternLength, 0);
    }
    const uint64_t low = load_store::Load8(block), high = load_store::Load8(block + 8);
    const int32_t step = WholeRepetitionsIn16[patternLength];
    int32_t i = 0;
    for (; i + 16 <= count; i += step) {
        load_store::Store8(out + i, low);
        load_store::Store8(out + i + 8, high);
    }
    short_moves::Copy(out + i, block, (count - i) & 15);  // fewer than 16 left
}

}  // namespace

int32_t WritePattern(uint8_t* out, int32_t count, const uint8_t* pattern, int32_t patternLength, int32_t phase) {
    if (count <= 0 || patternLength <= 0) return phase;
    if (patternLength == 1) {
        short_moves::Fill(out, pattern[0], count);
        return 0;
    }
    if (phase == 0) {
        RepeatPattern(out, count, pattern, patternLength);
    } else {
        WritePatternBytes(out, count, pattern, patternLength, phase);
    }
    return int32_t((int64_t(phase) + count) % patternLength);
}

namespace {

// RemainingBytes is lowered in 32 bits and wraps, as it was set at open:
// an estimate that falls below INT32_MIN (a FileSize of 2^31 + 18 or more
// starts it near there) comes back at the top, and failures pass over
// again. It is only ever compared with 0, to decide that. The low 32 bits
// of the exact count.
int32_t Wrap(int64_t value) { return int32_t(uint32_t(uint64_t(value))); }

// The record loop's view of the reader: position and count of valid bytes
// kept apart from the reader while the buffer lasts, so that a fetch is one
// comparison and one load. They go back to the reader before the reader
// refills or copies, and come back from it afterwards; the cursor's end
// hands the position back for good.
class RecordCursor {
public:
    // A code the record holds already fails the first fetch: the fetch then
    // goes out of line, where ErrorCode is read.
    RecordCursor(ByteReader& reader, const FLTCLIPDATA& record)
        : reader_(reader),
          record_(record),
          buffer_(reader.ByteReaderBuffer),
          position_(reader.Position),
          valid_(record.ErrorCode == 0 ? reader.ValidBytes : reader.Position) {}
    ~RecordCursor() { reader_.Position = position_; }
    RecordCursor(const RecordCursor&) = delete;
    RecordCursor& operator=(const RecordCursor&) = delete;

    // The next byte; false when ErrorCode is set after a refill. The
    // fetches answer a question about the record (is its failure memory
    // still clear?) rather than report a failure of their own; ReadRecords
    // turns a false into the decoder's ErrDecodeRead. Returning that code
    // from here gives the same records but moves the record loop's code
    // about (the compiled decoder differs, to no gain).
    [[nodiscard]] bool Next(uint8_t& byte) {
        if (position_ < valid_) {
            byte = buffer_[position_++];
            return true;
        }
        return NextAfterRefill(byte);
    }
    // The next `count` bytes to `destination`; false when ErrorCode is set
    // after the reader had to refill.
    [[nodiscard]] bool Copy(uint8_t* destination, int32_t count) {
        if (valid_ - position_ >= count) {
            short_moves::Copy(destination, buffer_ + position_, count);
            position_ += count;
            return true;
        }
        return CopyAfterRefill(destination, count);
    }

    // The buffer's unread bytes [Position(), Valid()) for a caller that
    // takes whole records straight out of them, then MoveTo()s past them.
    const uint8_t* Buffer() const { return buffer_; }
    int32_t Position() const { return position_; }
    int32_t Valid() const { return valid_; }
    // The end of the buffer's allocation: bytes up to here may be read
    // (those past Valid() are never used).
    const uint8_t* Reach() const { return buffer_ + reader_.Capacity; }
    void MoveTo(int32_t position) { position_ = position; }

private:
    [[nodiscard]] bool NextAfterRefill(uint8_t& byte);
    [[nodiscard]] bool CopyAfterRefill(uint8_t* destination, int32_t count);
    // After the reader's own work: its position and count back into the
    // cursor. False when ErrorCode is set.
    [[nodiscard]] bool Sync() {
        position_ = reader_.Position;
        valid_ = reader_.ValidBytes;
        return record_.ErrorCode == 0;
    }

    ByteReader& reader_;
    const FLTCLIPDATA& record_;
    const uint8_t* const buffer_;  // the reader's buffer, the same after every refill
    int32_t position_;
    int32_t valid_;
};

// Cold: refills happen once per buffer.
bool RecordCursor::NextAfterRefill(uint8_t& byte) {
    reader_.Position = position_;
    byte = ReadByteRefill(reader_);
    return Sync();
}

bool RecordCursor::CopyAfterRefill(uint8_t* destination, int32_t count) {
    reader_.Position = position_;
    ReadBlock(reader_, destination, count);
    return Sync();
}

// The one slot for a record carried into the next call. A later carry
// replaces it: compatibility, a run cut at the line's end displaces a
// repeat that a replication record of the same line asked for, and a
// second replication record replaces the first one's count.
void Carry(ImgReadState& s, PendingKind kind, int32_t count) {
    s.Pending = 1;
    s.PendingKind = kind;
    s.PendingCount = count;
}

// Serves the carried record into the start of the line, moving `out` and
// `left` past what it wrote. True when it was a repeat of a vertical
// replication record: the call is then done, the target untouched.
bool ResumeCarried(ImgReadState& s, uint8_t*& out, int32_t& left) {
    if (s.Pending == 0 || s.PendingKind < PendingReplication || s.PendingKind > PendingSetRun) return false;
    const int32_t c = s.PendingCount;
    if (s.PendingKind == PendingReplication) {
        // One more row of the previous scan line.
        if (c <= 1) s.Pending = 0;
        s.PendingCount = c - 1;
        return true;
    }
    const int32_t take = c > left ? left : (c > 0 ? c : 0);
    if (c > left) {
        s.PendingCount = c - left;
    } else {
        s.Pending = 0;
        s.PendingCount = 0;
    }
    switch (s.PendingKind) {
    case PendingBitString:
        // A failure shows at the next fetch.
        ReadBlock(*s.Reader, out, take);
        s.RemainingBytes = Wrap(int64_t(s.RemainingBytes) - take);
        break;
    case PendingPattern: {
        // The run goes on with the pattern byte after the cut.
        int32_t phase = s.PatternCursor != nullptr ? int32_t(s.PatternCursor - s.PatternBuffer) : 0;
        if (s.PatternBuffer != nullptr) phase = WritePattern(out, take, s.PatternBuffer, s.PatternLength, phase);
        s.PatternCursor = s.PatternBuffer + phase;
        break;
    }
    case PendingClearRun: short_moves::Fill(out, 0x00, take); break;
    case PendingSetRun: short_moves::Fill(out, 0xFF, take); break;
    default: break;
    }
    out += take;
    left -= take;
    return false;
}

// The longest record header: 00 00 FF n.
constexpr int32_t LongestHeader = 4;

// Output bytes of one scratch line for the block decoder (record_blocks.h):
// more than the longest record (255 bytes in the planar layout), so that a
// record that did not fit into the rest of a full one fits into the next.
constexpr int32_t ScratchBytes = 1024;
static_assert(ScratchBytes > MaxBitString && ScratchBytes > MaxPatternRun && ScratchBytes > MaxSolidRun);

// The records from `p` on that the block decoder takes, decoded into a
// scratch line on the stack and copied into the target `out`, a scratch
// line at a time; moves `p`, `out` and `left` past them. Only the target's
// bytes that records produce are written, as by the exact moves: the
// block stores' slack stays in the scratch line. A pattern run's byte goes
// into PatternBuffer as the exact moves leave it (the last run's, cursor
// at its start). The scratch line is memory the decoder adds to the
// P-byte pattern: ScratchBytes and the slack on the stack of this call,
// never a host allocation (the host sees the sizes of those), bounded
// whatever the file holds.
void TakeRecordBlocks(ImgReadState& s, RecordBlockDecoder blocks, const uint8_t*& p, const uint8_t* end,
                      const uint8_t* reach, uint8_t*& out, int32_t& left) {
    alignas(32) uint8_t scratch[ScratchBytes + RecordBlockSlack];
    // Pattern runs only with a pattern of one byte, once the first of them
    // (on the careful path, which allocates the buffer) has made its buffer.
    const bool patterns = s.PatternLength == 1 && s.PatternBuffer != nullptr;
    int32_t lastPattern = -1;
    while (left > 0) {
        const RecordBlocksTaken taken =
            blocks(p, end, reach, scratch, left < ScratchBytes ? left : ScratchBytes, patterns);
        if (taken.Next == p) break;
        std::memcpy(out, scratch, size_t(taken.Produced));
        out += taken.Produced;
        left -= taken.Produced;
        p = taken.Next;
        if (taken.LastPattern >= 0) lastPattern = taken.LastPattern;
    }
    if (lastPattern >= 0) {
        s.PatternBuffer[0] = uint8_t(lastPattern);
        s.PatternCursor = s.PatternBuffer;
    }
}

// The record loop's fast path: records that lie wholly inside the buffer's
// unread bytes and the line's room, each with one check that its header is
// there and one that its bytes and its output fit. The first record that
// does not (cut by the buffer's end or the line's, or the first pattern run,
// which allocates the pattern buffer) is left unread for the careful path.
// The bytes taken are counted off `remaining` once, at the end: every
// record counts its bytes but a replication record (one less) and 00 00 x
// (two less). Cursor, target and room stay in locals, which stores into the
// target cannot alias. `Unit` is the count unit, or 0 when it is `unit`.
// With a count unit of 1, `blocks` (when not null) takes the records it
// can first, and again after each record it left.
template <int32_t Unit>
void TakeWholeRecords(ImgReadState& s, RecordCursor& in, uint8_t*& target, int32_t& room, int32_t unit,
                      int64_t& remaining, RecordBlockDecoder blocks) {
    if (in.Valid() - in.Position() < LongestHeader) return;
    const int32_t u = Unit != 0 ? Unit : unit;
    const uint8_t* const start = in.Buffer() + in.Position();
    const uint8_t* const end = in.Buffer() + in.Valid();
    const uint8_t* p = start;
    uint8_t* out = target;
    int32_t left = room;
    int32_t uncounted = 0;
    const uint8_t* const reach = in.Reach();
    while (left > 0 && end - p >= LongestHeader) {
        if constexpr (Unit == 1) {
            if (blocks != nullptr && reach - p >= RecordBlockHeader + RecordBlockReach) {
                TakeRecordBlocks(s, blocks, p, end, reach, out, left);
                if (left <= 0 || end - p < LongestHeader) break;
            }
        }
        const uint8_t b = p[0];
        if ((b & SolidCountMask) != 0) {
            const int32_t n = int32_t(b & SolidCountMask) * u;
            if (n > left) break;
            short_moves::Fill(out, (b & SolidSetBit) != 0 ? 0xFF : 0x00, n);
            out += n;
            left -= n;
            p += 1;
        } else if (b == BitStringTag) {
            const int32_t n = int32_t(p[1]) * u;
            if (n > left || n > end - p - 2) break;
            short_moves::Copy(out, p + 2, n);
            out += n;
            left -= n;
            p += 2 + n;
        } else if (p[1] != 0) {
            // Pattern run.
            const int32_t patternLength = s.PatternLength;
            const int32_t total = patternLength * int32_t(p[1]);
            if (total > left || s.PatternBuffer == nullptr || patternLength > end - p - 2) break;
            // Whole repetitions: the run ends on the pattern's first byte.
            short_moves::Copy(s.PatternBuffer, p + 2, patternLength);
            RepeatPattern(out, total, s.PatternBuffer, patternLength);
            s.PatternCursor = s.PatternBuffer;
            out += total;
            left -= total;
            p += 2 + patternLength;
        } else if (p[2] != ReplicationMarker) {
            p += 3;  // 00 00 x: no record
            uncounted += 2;
        } else {
            if (p[3] > 1) Carry(s, PendingReplication, p[3] - 1);
            p += 4;
            uncounted += 1;
        }
    }
    in.MoveTo(int32_t(p - in.Buffer()));
    target = out;
    room = left;
    remaining -= int32_t(p - start) - uncounted;
}

// Reads records until the line's `left` bytes at `out` are produced,
// lowering `remaining` by the bytes of every record read whole. ErrNone, or
// the code that ended the line.
ErrCode ReadRecords(ImgReadState& s, RecordCursor& in, uint8_t* out, int32_t left, int32_t unit, int64_t& remaining) {
    const int32_t patternLength = s.PatternLength;
    const RecordBlockDecoder blocks = ChosenRecordBlockDecoder();
    while (left > 0) {
        if (unit == 1) {
            TakeWholeRecords<1>(s, in, out, left, unit, remaining, blocks);
        } else {
            TakeWholeRecords<0>(s, in, out, left, unit, remaining, nullptr);
        }
        if (left <= 0) break;
        // One record the fast path left: at the buffer's end or the line's.
        uint8_t b;
        if (!in.Next(b)) return ErrDecodeRead;
        remaining -= 1;
        if (b == PatternRunTag) {
            uint8_t c;
            if (!in.Next(c)) return ErrDecodeRead;
            if (c != 0) {
                // Pattern run: the P pattern bytes c times.
                if (s.PatternBuffer == nullptr) {
                    s.PatternBuffer = static_cast<uint8_t*>(HeapAllocZero(size_t(patternLength)));
                    if (s.PatternBuffer == nullptr) return ErrNoMemory;  // nothing carried
                }
                const int32_t total = patternLength * int32_t(c);
                const bool read = in.Copy(s.PatternBuffer, patternLength);
                // A run that passes the line's end takes the slot; one whose
                // pattern could not be read owes nothing, so that the lines
                // after a failure get no pattern bytes of it.
                if (total > left) Carry(s, PendingPattern, read ? total - left : 0);
                if (!read) return ErrDecodeRead;
                const int32_t take = total > left ? left : total;
                const int32_t phase = WritePattern(out, take, s.PatternBuffer, patternLength, 0);
                s.PatternCursor = s.PatternBuffer + phase;
                out += take;
                left -= take;
                remaining -= 1 + patternLength;
                continue;
            }
            uint8_t d;
            if (!in.Next(d)) return ErrDecodeRead;
            if (d != ReplicationMarker) continue;  // 00 00 x: three bytes, no record
            uint8_t n;
            if (!in.Next(n)) return ErrDecodeRead;
            // Applies to this scan line wherever it stands in it.
            if (n > 1) Carry(s, PendingReplication, n - 1);
            remaining -= 2;
        } else if (b == BitStringTag) {
            uint8_t count;
            if (!in.Next(count)) return ErrDecodeRead;
            int32_t n = int32_t(count) * unit;
            if (n > left) {
                Carry(s, PendingBitString, n - left);
                n = left;
            }
            if (!in.Copy(out, n)) return ErrDecodeRead;
            out += n;
            left -= n;
            remaining -= 1 + n;
        } else {
            // Solid run of (b & 7F) x U bytes, FF when the high bit is set.
            int32_t n = int32_t(b & SolidCountMask) * unit;
            const bool set = (b & SolidSetBit) != 0;
            if (n > left) {
                Carry(s, set ? PendingSetRun : PendingClearRun, n - left);
                n = left;
            }
            short_moves::Fill(out, set ? 0xFF : 0x00, n);
            out += n;
            left -= n;
        }
    }
    return ErrNone;
}

}  // namespace

ErrCode DecodeScanLine(FLTCLIPDATA* record) {
    ImgReadState& s = *ReadStateOf(record);
    const LineTarget target = LineTargetOf(s);
    uint8_t* out = target.Bytes;
    int32_t left = target.Length;
    if (ResumeCarried(s, out, left)) return ErrNone;
    if (left <= 0) return ErrNone;

    int64_t remaining = s.RemainingBytes;
    ErrCode code;
    {
        RecordCursor in(*s.Reader, *record);
        code = ReadRecords(s, in, out, left, target.Unit, remaining);
    }
    s.RemainingBytes = Wrap(remaining);
    return code;
}
