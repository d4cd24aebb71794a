// Records (format/scanline_records.h) to scan-line bytes.
//
// One call resumes the record carried from the previous call, then reads
// records until the line's L bytes are produced. A record that produces
// more than the line has left is cut, and its rest carried in Pending,
// PendingKind and PendingCount, however many lines it covers.
//
// The fetches work on the reader's buffer directly: while the buffer lasts a
// byte costs one comparison and one load. ErrorCode can change only inside
// the host's ReadProc and SeekProc, so it is tested once before the first
// fetch and after every refill and block copy, which is the same as testing
// it after every fetch.
#include "import/scanline_decoder.h"

#include <cstring>

#include "filter/abi/error_codes.h"
#include "format/scanline_records.h"
#include "format/short_moves.h"
#include "platform/heap.h"

LineTarget LineTargetOf(const ImgReadState& state) {
    switch (state.PixelBits) {
    case 4:
    case 8: return {state.ScanLineBuffer, state.ScanLineBytes, 1};
    case 24:
        if (state.Planes == 24) return {state.ScanLineBuffer, state.ScanLineBytes, 1};
        // The import start sized the block for P x Width.
        return {state.RowBuffer, int32_t(state.PatternLength) * state.ImageWidth,
                int32_t(state.PatternLength)};
    default: return {state.RowBuffer, state.ScanLineBytes, 1};
    }
}

int32_t WritePattern(uint8_t* out, int32_t count, const uint8_t* pattern, int32_t patternLength,
                     int32_t phase) {
    if (count <= 0 || patternLength <= 0) return phase;
    if (patternLength == 1) {
        std::memset(out, pattern[0], size_t(count));
        return 0;
    }
    // The first period by hand, then doubling copies of what is written.
    int32_t written = 0;
    int32_t p = phase;
    while (written < count && written < patternLength) {
        out[written++] = pattern[p];
        if (++p == patternLength) p = 0;
    }
    while (written < count) {
        const int32_t chunk = written <= count - written ? written : count - written;
        std::memcpy(out + written, out, size_t(chunk));
        written += chunk;
    }
    return int32_t((int64_t(phase) + count) % patternLength);
}

namespace {

int32_t Saturate(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return int32_t(value);
}

}  // namespace

int32_t DecodeScanLine(FLTCLIPDATA* record) {
    ImgReadState& s = *ReadStateOf(record);
    ByteReader& reader = *s.Reader;
    const LineTarget target = LineTargetOf(s);
    uint8_t* out = target.Bytes;
    int32_t left = target.Length;
    const int32_t unit = target.Unit;
    const int32_t patternLength = s.PatternLength;

    // ---- resume the carried record
    if (s.Pending != 0 && s.PendingKind >= PendingReplication && s.PendingKind <= PendingSetRun) {
        const int32_t c = s.PendingCount;
        if (s.PendingKind == PendingReplication) {
            // One more row of the previous scan line: the target is untouched.
            if (c <= 1) s.Pending = 0;
            s.PendingCount = c - 1;
            return 0;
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
            ReadBlock(reader, out, take);
            s.RemainingBytes = Saturate(int64_t(s.RemainingBytes) - take);
            break;
        case PendingPattern: {
            // The run goes on with the pattern byte after the cut.
            int32_t phase = s.PatternCursor != nullptr ? int32_t(s.PatternCursor - s.PatternBuffer) : 0;
            if (s.PatternBuffer != nullptr) phase = WritePattern(out, take, s.PatternBuffer, patternLength, phase);
            s.PatternCursor = s.PatternBuffer + phase;
            break;
        }
        case PendingClearRun: std::memset(out, 0x00, size_t(take)); break;
        case PendingSetRun: std::memset(out, 0xFF, size_t(take)); break;
        default: break;
        }
        out += take;
        left -= take;
    }
    if (left <= 0) return 0;

    // ---- the record loop, on the reader's buffer
    const uint8_t* const buffer = reader.ByteReaderBuffer;
    int32_t position = reader.Position;
    int32_t valid = reader.ValidBytes;
    int64_t remaining = s.RemainingBytes;
    int32_t result = 0;

    auto sync = [&] { reader.Position = position; };
    auto reload = [&] {
        position = reader.Position;
        valid = reader.ValidBytes;
    };
    // Out of line: refill, then serve the byte; false when ErrorCode is set.
    auto fetchSlow = [&](uint8_t& byte) {
        sync();
        byte = ReadByteRefill(reader);
        reload();
        return record->ErrorCode == 0;
    };
#define QUARL_FETCH(byte)                                   \
    do {                                                    \
        if (position < valid) {                             \
            byte = buffer[position++];                      \
        } else if (!fetchSlow(byte)) {                      \
            result = ErrDecodeRead;                         \
            goto done;                                      \
        }                                                   \
    } while (0)
    // A block copy out of the reader's buffer; false when ErrorCode is set.
    auto copyBytes = [&](uint8_t* destination, int32_t count) {
        if (valid - position >= count) {
            short_moves::Copy(destination, buffer + position, count);
            position += count;
            return true;
        }
        sync();
        ReadBlock(reader, destination, count);
        reload();
        return record->ErrorCode == 0;
    };

    if (record->ErrorCode != 0) {
        // A code stored before this call fails the first fetch.
        uint8_t ignored;
        QUARL_FETCH(ignored);
        (void)ignored;
        result = ErrDecodeRead;
        goto done;
    }

    while (left > 0) {
        uint8_t b;
        QUARL_FETCH(b);
        remaining -= 1;
        if (b == PatternRunTag) {
            uint8_t c;
            QUARL_FETCH(c);
            if (c != 0) {
                // Pattern run: the P pattern bytes c times.
                if (s.PatternBuffer == nullptr) {
                    s.PatternBuffer = static_cast<uint8_t*>(HeapAllocZero(size_t(patternLength)));
                    if (s.PatternBuffer == nullptr) {
                        result = ErrNoMemory;
                        goto done;
                    }
                }
                const int32_t total = patternLength * int32_t(c);
                const int32_t take = total > left ? left : total;
                if (total > left) {
                    s.Pending = 1;
                    s.PendingKind = PendingPattern;
                    s.PendingCount = total - left;
                }
                if (!copyBytes(s.PatternBuffer, patternLength)) {
                    result = ErrDecodeRead;
                    goto done;
                }
                const int32_t phase = WritePattern(out, take, s.PatternBuffer, patternLength, 0);
                s.PatternCursor = s.PatternBuffer + phase;
                out += take;
                left -= take;
                remaining -= 1 + patternLength;
                continue;
            }
            uint8_t d;
            QUARL_FETCH(d);
            if (d != ReplicationMarker) continue;  // 00 00 x: three bytes, no record
            uint8_t n;
            QUARL_FETCH(n);
            // Applies to this scan line wherever it stands in it; a second
            // one replaces the first one's count.
            if (n > 1) {
                s.Pending = 1;
                s.PendingKind = PendingReplication;
                s.PendingCount = n - 1;
            }
            remaining -= 2;
        } else if (b == BitStringTag) {
            uint8_t count;
            QUARL_FETCH(count);
            int32_t n = int32_t(count) * unit;
            if (n > left) {
                s.Pending = 1;
                s.PendingKind = PendingBitString;
                s.PendingCount = n - left;
                n = left;
            }
            if (!copyBytes(out, n)) {
                result = ErrDecodeRead;
                goto done;
            }
            out += n;
            left -= n;
            remaining -= 1 + n;
        } else {
            // Solid run of (b & 7F) x U bytes, FF when the high bit is set.
            int32_t n = int32_t(b & SolidCountMask) * unit;
            const bool set = (b & SolidSetBit) != 0;
            if (n > left) {
                s.Pending = 1;
                s.PendingKind = set ? PendingSetRun : PendingClearRun;
                s.PendingCount = n - left;
                n = left;
            }
            short_moves::Fill(out, set ? 0xFF : 0x00, n);
            out += n;
            left -= n;
        }
    }
#undef QUARL_FETCH

done:
    sync();
    s.RemainingBytes = Saturate(remaining);
    return result;
}
