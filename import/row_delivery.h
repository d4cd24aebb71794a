// The import's row loops: each decodes the scan lines in file order, builds
// their pixel rows with the import's row assembler and hands rows to the
// host through PutRowProc, with progress.
#pragma once

#include <cstdint>

#include "abi/error_codes.h"
#include "abi/fltclipdata.h"
#include "import/plane_assembly.h"

// ErrNone when every row was handed over, else the code that ended the loop
// (ErrDecodeRead, ErrNoMemory, ErrCallbackFailed, ErrAborted).
//   DeliverWholeImage      every row at full width
//   DeliverClippedRows     the rows and columns of ClipRect
//   DeliverResampledRows   Height scan lines brought to RowCount rows, each
//                          kept row resampled by the host's ScaleRowProc.
//                          A rectangle without pixels (RowCount or RowWidth
//                          0 or less) has its scan lines decoded all the
//                          same, and no host call.
// What a host writes into the rows it is handed does not come back in
// later rows (row_delivery.cpp). No row is assembled that the host would
// not see change: a scan line a vertical replication record repeats keeps
// the row already in RowBuffer (a copy of it, when the host has had it),
// and the scan lines above a clipping rectangle and those resampling drops
// are decoded only (their row is built when a later row repeats them).
// AssembleEveryLine assembles them all the same, for tests that compare the
// two.
enum class RowReuse { SkipUnchanged, AssembleEveryLine };
[[nodiscard]] ErrCode DeliverWholeImage(FLTCLIPDATA* record, RowAssembler assemble,
                                        RowReuse reuse = RowReuse::SkipUnchanged);
[[nodiscard]] ErrCode DeliverClippedRows(FLTCLIPDATA* record, RowAssembler assemble,
                                         RowReuse reuse = RowReuse::SkipUnchanged);
[[nodiscard]] ErrCode DeliverResampledRows(FLTCLIPDATA* record, RowAssembler assemble,
                                           RowReuse reuse = RowReuse::SkipUnchanged);

// Copies the `count` bits that start `offset` (0 to 7) bits into
// source[0], most significant bit first, to the start of `destination`:
// (count + 7) / 8 bytes, the bits after the last one 0. Reads no source byte
// past the one that holds the last bit.
void CopyBitSpan(uint8_t* destination, const uint8_t* source, int32_t offset, int32_t count);
