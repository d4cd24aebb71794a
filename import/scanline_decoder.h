// The scan-line decoder: records in, the bytes of one scan line out.
#pragma once

#include <cstdint>

#include "abi/error_codes.h"
#include "abi/fltclipdata.h"
#include "import/read_state.h"

// Where one call of DecodeScanLine writes, how many bytes it produces (L)
// and the unit of solid-run and bit-string counts (U).
//   1 bit per pixel            RowBuffer       ScanLineBytes   1
//   4 or 8 bits, 24 planes     ScanLineBuffer  ScanLineBytes   1
//   true-colour layout         RowBuffer       P x Width       P
struct LineTarget {
    uint8_t* Bytes;
    int32_t Length;
    int32_t Unit;
};
LineTarget LineTargetOf(const ImgReadState& state);

// Decodes the next scan line into its target, first serving the record
// carried from the previous call. ErrNone when the line's bytes were produced or
// one repeat of a vertical replication record was served (the target then
// still holds the previous line); ErrDecodeRead when ErrorCode was nonzero
// after a fetch; ErrNoMemory when the pattern buffer could not be
// allocated. Stores nothing into ErrorCode.
[[nodiscard]] ErrCode DecodeScanLine(FLTCLIPDATA* record);

// True when the next DecodeScanLine call serves one repeat of a vertical
// replication record: it reads nothing and leaves the target as it is.
inline bool NextLineRepeats(const ImgReadState& state) {
    return state.Pending != 0 && state.PendingKind == PendingReplication;
}

// Writes `count` bytes of the P-byte pattern, repetition after repetition,
// starting `phase` bytes into it; returns the phase after the last byte.
int32_t WritePattern(uint8_t* out, int32_t count, const uint8_t* pattern, int32_t patternLength, int32_t phase);
