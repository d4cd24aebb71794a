#include "filter/abi/ui_language_module.h"

namespace {

// Process-wide, unlocked: the host calls from one thread at a time.
bool FirstCall = true;
ModuleHandle UiLanguageModule = nullptr;

}  // namespace

bool ObtainUiLanguageModule() {
    if (!FirstCall) return true;
    ModuleHandle module = IGLB_UILanguage::GetInst().GetResourceModule(u"PaxIntl.dll");
    if (module == nullptr) return false;
    UiLanguageModule = module;
    FirstCall = false;
    return true;
}

ModuleHandle UiLanguageResourceModule() { return UiLanguageModule; }
