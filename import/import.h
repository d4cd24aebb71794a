// The import steps that FilterEntry selects.
#pragma once

#include <cstdint>

#include "abi/error_codes.h"
#include "abi/fltclipdata.h"

// FilterCodeOpen: 1 on success, 0 with ErrorCode set (EntryResult of
// OpenSession).
[[nodiscard]] int32_t OpenImage(FLTCLIPDATA* record);
// The open itself: ErrNone once the session holds a checked header, else the
// code. With a session on FilterData already, ErrNone without reading when
// its open succeeded, else that open's code again.
[[nodiscard]] ErrCode OpenSession(FLTCLIPDATA* record);
// FilterCodeImport: 1 on success, 0 with ErrorCode set.
[[nodiscard]] int32_t ImportImage(FLTCLIPDATA* record);

// Releases the import session hung on FilterData, if any: the reader (its
// buffer, then the object), the buffer block, the pattern buffer, then the
// state; clears FilterData.
void ReleaseReadState(FLTCLIPDATA* record);
