// What a step that FilterEntry selects (open, import, export) answers the
// host for the code its inner steps returned.
#pragma once

#include <cstdint>

#include "abi/error_codes.h"
#include "abi/fltclipdata.h"

// 1 for ErrNone, with ErrorCode left as it is; else 0, with `code` stored
// into ErrorCode. The one place where open and export store a failure.
[[nodiscard]] inline int32_t EntryResult(FLTCLIPDATA* record, ErrCode code) {
    if (code == ErrNone) return 1;
    record->ErrorCode = code;
    return 0;
}
