// The UI-language resource module, looked up once per process.
#pragma once

#include "platform/ui_language.h"

// Asks the host's UI-language service for the resource module on the first
// call of the process; true once it has been obtained. On Windows the first
// call binds the host's library functions by name before it asks
// (platform/host_libraries.h), and a binding that fails is a failed lookup.
// A failed lookup is tried again on the next call. It has no ErrCode: the
// host learns of it only from FilterEntry's 0, with ErrorCode untouched.
bool ObtainUiLanguageModule();

// The module obtained by the first successful lookup, never released; 0
// before.
ModuleHandle UiLanguageResourceModule();
