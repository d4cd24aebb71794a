// The import steps that FilterEntry selects.
#pragma once

#include <cstdint>

#include "abi/fltclipdata.h"

// FilterCodeOpen: 1 on success, 0 with ErrorCode set.
[[nodiscard]] int32_t OpenImage(FLTCLIPDATA* record);
// FilterCodeImport: 1 on success, 0 with ErrorCode set.
[[nodiscard]] int32_t ImportImage(FLTCLIPDATA* record);

// Releases the import session hung on FilterData, if any: the reader (its
// buffer, then the object), the buffer block, the pattern buffer, then the
// state; clears FilterData.
void ReleaseReadState(FLTCLIPDATA* record);
