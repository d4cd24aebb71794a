// What a host callback's refusal leaves in the record.
#pragma once

#include <cstdint>

#include "abi/error_codes.h"
#include "abi/fltclipdata.h"

// The code after PutRowProc or WriteProc refused (returned 0): ErrAborted
// stays when the host stored it to cancel, anything else becomes
// ErrCallbackFailed.
inline ErrCode RefusalCode(const FLTCLIPDATA* record) {
    return record->ErrorCode == ErrAborted ? ErrAborted : ErrCallbackFailed;
}
