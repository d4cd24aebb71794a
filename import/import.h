// The import steps that FilterEntry selects.
#pragma once

#include <cstdint>

#include "filter/fltclipdata.h"

// FilterCodeOpen: 1 on success, 0 with ErrorCode set.
int32_t OpenImage(FLTCLIPDATA* record);
// FilterCodeImport: 1 on success, 0 with ErrorCode set.
int32_t ImportImage(FLTCLIPDATA* record);
