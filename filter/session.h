// The release of a session, and the library's load notification.
#pragma once

#include <cstdint>

#include "abi/fltclipdata.h"

// FilterCodeClose: clears the compression type, releases Palette and the
// import session, in that order. Always 1.
int32_t CloseSession(FLTCLIPDATA* record);

// The library's load notification: 1 for process attach or detach and
// thread attach or detach (reasons 0 to 3), 0 for anything else.
int32_t FilterLoadNotice(void* module, uint32_t reason, void* reserved);
