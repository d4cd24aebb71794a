// The import step's row loops and what they share.
#pragma once

#include <cstdint>

#include "filter/abi/fltclipdata.h"
#include "import/read_state.h"

// Which row loop an import runs.
enum class DeliveryLoop { WholeImage, ClippedRows, ResampledRows };

// Works out the delivered rectangle and size from SourceRect and Flags
// (rewriting SourceRect on the resampled path), sets the row geometry of
// the state, clears the carried record and releases an earlier import's
// pattern buffer, and provides a zero-filled buffer block of at least 3 x Z
// bytes. 0, or ErrNoMemory when a size does not fit or the block cannot be
// allocated.
[[nodiscard]] int32_t PrepareImport(FLTCLIPDATA* record, DeliveryLoop& loop);

// The row loops: 0 when every row was handed over, else the code that ended
// the loop (ErrDecodeRead, ErrNoMemory, ErrCallbackFailed, ErrAborted).
[[nodiscard]] int32_t DeliverWholeImage(FLTCLIPDATA* record);
[[nodiscard]] int32_t DeliverClippedRows(FLTCLIPDATA* record);
[[nodiscard]] int32_t DeliverResampledRows(FLTCLIPDATA* record);

// Copies the `count` bits that start `offset` (0 to 7) bits into
// source[0], most significant bit first, to the start of `destination`:
// (count + 7) / 8 bytes, the bits after the last one 0. Reads no source byte
// past the one that holds the last bit.
void CopyBitSpan(uint8_t* destination, const uint8_t* source, int32_t offset, int32_t count);
