// The tests' control of the stand-in UI-language service (stand_ins/
// voboutl.cpp), not part of the host's interface: how GetResourceModule
// answers from now on. A host of ours reaches it by name
// (host/filter_library.h, SetUiLanguageMode).
#pragma once

#include <cstdint>

#include "platform/api.h"

enum UiLanguageTestMode : int32_t {
    UiLanguageNormal = 0,       // the resource module with the string table
    UiLanguageLookupFails = 1,  // 0
    UiLanguageNoString = 2,     // a resource module without string 28733
};
extern "C" QUARL_VOBO_API void VoboSetTestMode(int32_t mode);
