#include "abi/ui_language_module.h"

#if defined(_WIN32)
#include "platform/host_libraries.h"
#endif

namespace {

// Process-wide, unlocked: the host calls from one thread at a time.
bool FirstCall = true;
ModuleHandle UiLanguageModule = nullptr;

const char16_t ResourceModuleName[] = u"PaxIntl.dll";

// The UI-language service's answer for the resource module, 0 when there is
// none. On Windows the host's functions are bound by name first (and with
// them the record's compression-type members); a host library that is not
// loaded, or that exports none of a function's spellings, is no answer
// either.
ModuleHandle AskForResourceModule() {
#if defined(_WIN32)
    if (!BindHostLibraries()) return nullptr;
    return UiLanguageResourceModuleNamed(ResourceModuleName);
#else
    return IGLB_UILanguage::GetInst().GetResourceModule(ResourceModuleName);
#endif
}

}  // namespace

bool ObtainUiLanguageModule() {
    if (!FirstCall) return true;
    ModuleHandle module = AskForResourceModule();
    if (module == nullptr) return false;
    UiLanguageModule = module;
    FirstCall = false;
    return true;
}

ModuleHandle UiLanguageResourceModule() { return UiLanguageModule; }
