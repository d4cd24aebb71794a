// Placeholder until the import side lands: open and import fail cleanly.
#include "filter/error_codes.h"
#include "import/import.h"
#include "import/read_state.h"
#include "platform/heap.h"

ByteReader* CreateByteReader(FLTCLIPDATA* record) {
    record->ErrorCode = ErrNoMemory;
    return nullptr;
}
void ReleaseByteReader(ByteReader* reader) {
    if (reader == nullptr) return;
    // The buffer goes first, because its pointer is read from the reader.
    HeapRelease(reader->ByteReaderBuffer);
    HeapRelease(reader);
}
int32_t OpenImage(FLTCLIPDATA* record) {
    // A record with non-null FilterData counts as already open, and ErrorCode keeps its value.
    if (record->FilterData != nullptr) return 1;
    record->ErrorCode = ErrBadFormat;
    return 0;
}
// Ends in 0 with ErrBadFormat on both paths, even when OpenImage returns 1.
int32_t ImportImage(FLTCLIPDATA* record) {
    if (!OpenImage(record)) return 0;
    record->ErrorCode = ErrBadFormat;
    return 0;
}
