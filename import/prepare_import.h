// The import start: which part of the image the host receives and at what
// size, the row geometry of the session state, and the buffer block.
#pragma once

#include <cstdint>

#include "abi/error_codes.h"
#include "abi/fltclipdata.h"
#include "import/plane_assembly.h"
#include "import/read_state.h"

// Which row loop an import runs.
enum class DeliveryLoop { WholeImage, ClippedRows, ResampledRows };

// What the import start chose, once for the whole import.
struct ImportPlan {
    DeliveryLoop Loop;
    RowAssembler Assemble;  // null: the decoded bytes are the pixel row
};

// The geometry of one import, computed exactly from the record's values.
struct ImportGeometry {
    int64_t Width, Height, BitsPerPixel, Planes, PatternLength;
    int64_t RowWidth, RowCount;
    int64_t Clip[4];  // left, top, right, bottom of the delivered part, inclusive
    DeliveryLoop Loop;
};

// Z as the format's buffer sizing gives it: max(N, bits per pixel) x
// max(Width, RowWidth), and never less than RowStride; below 0 for some
// negative Width or BitsPerPixel a host set.
int64_t PartZ(const ImportGeometry& g);

// Where ScanLineBuffer's part of the block has room for a second line of
// planes, behind the first on a 16-byte boundary: the row loops keep a
// line there whose row they have not built yet.
constexpr int64_t SpareLineOffset(int64_t scanLineBytes) { return (scanLineBytes + 15) & ~int64_t(15); }

// The rest of ScanLineBuffer's part, which no callback is handed, in bytes
// from its start: KeptRow (behind the two lines of planes where rows are
// assembled, else at the start), then on the resampled path ScaledKeep,
// each on a 16-byte boundary; End is the room they take. RowBytes is the
// row's length in RowBuffer.
struct PartThreeLayout {
    int64_t KeptRow, RowBytes, ScaledKeep, End;
};
PartThreeLayout PartThreeOf(const ImportGeometry& g);

// Bytes in each of the buffer block's three parts: Z, and never less than
// what is written into or read from any part. May exceed what a block can
// have.
int64_t BlockPartBytes(const ImportGeometry& g);

// Works out the delivered rectangle and size from SourceRect and Flags
// (rewriting SourceRect on the resampled path), sets the row geometry of
// the state, clears the carried record and releases an earlier import's
// pattern buffer, and provides a buffer block of at least 3 x Z bytes: a
// new one zero-filled, an earlier import's as it is. ErrNone, or ErrNoMemory
// when Z is below 0, a size does not fit or the block cannot be allocated.
[[nodiscard]] ErrCode PrepareImport(FLTCLIPDATA* record, ImportPlan& plan);
