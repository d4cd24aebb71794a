// Stand-in for the host's utility library: the UI-language object and its
// resource-module lookup. The resource modules are installed beside this
// library, so the lookup works whatever the host's working directory or
// environment. On Windows GetInst is exported under the platform
// compiler's decorated name alone (cmake/platform.cmake), VoboSetTestMode
// as it stands.
#define QUARL_BUILDING_VOBOUTL
#include "platform/ui_language.h"
#include "stand_ins/ui_language_test_mode.h"

#include <atomic>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// Set by VoboSetTestMode and read on each GetResourceModule call; a value outside the enum behaves
// like UiLanguageNormal, through the switch's default.
std::atomic<int32_t> testMode{UiLanguageNormal};

// The base's constructor and destructor are protected, so GetInst needs a derived class to create
// the object. It overrides nothing, which leaves the virtual table as the base lays it out.
class UiLanguage final : public IGLB_UILanguage {};

#if defined(_WIN32)
std::wstring OwnDirectory() {
    HMODULE self = nullptr;
    // The address of a function in this library identifies the library's own module, not the
    // executable. The reference count is left alone, so there is nothing to free.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&OwnDirectory), &self);
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
    std::wstring p(path, n);
    // Keeps the trailing separator. Without one, npos + 1 wraps to 0 and the result is empty.
    return p.substr(0, p.find_last_of(L"\\/") + 1);
}

ModuleHandle LoadModule(const char* file) {
    std::wstring path = OwnDirectory();
    for (const char* c = file; *c; ++c) path += static_cast<wchar_t>(*c);
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}
const char* const NormalModule = "PaxIntl.dll";
const char* const EmptyModule = "PaxIntlEmpty.dll";
#else
std::string OwnDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnDirectory), &info) == 0 || info.dli_fname == nullptr) return std::string();
    std::string p = info.dli_fname;
    const auto slash = p.find_last_of('/');
    // The "./" matters: dlopen searches the library path for a name without a slash.
    return slash == std::string::npos ? std::string("./") : p.substr(0, slash + 1);
}

ModuleHandle LoadModule(const char* file) { return dlopen((OwnDirectory() + file).c_str(), RTLD_NOW | RTLD_LOCAL); }
const char* const NormalModule = "libPaxIntl.so";
const char* const EmptyModule = "libPaxIntlEmpty.so";
#endif

// Compares without regard to ASCII case, so "PAXINTL.DLL" matches too.
bool IsPaxIntl(const char16_t* name) {
    static const char16_t expected[] = u"PaxIntl.dll";
    if (name == nullptr) return false;
    for (int i = 0;; ++i) {
        char16_t a = name[i], b = expected[i];
        if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
        if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b - u'A' + u'a');
        if (a != b) return false;
        // Both units are equal here, so a zero ends both strings; a shorter or longer name already
        // differed at the terminator.
        if (a == 0) return true;
    }
}

}  // namespace

IGLB_UILanguage& IGLB_UILanguage::GetInst() {
    static UiLanguage instance;
    return instance;
}

// These fifteen fill table slots 0 to 14, which puts GetResourceModule at slot 15, where the
// filter calls it by index on Windows.
int32_t IGLB_UILanguage::Operation01() { return 0; }
int32_t IGLB_UILanguage::Operation02() { return 0; }
int32_t IGLB_UILanguage::Operation03() { return 0; }
int32_t IGLB_UILanguage::Operation04() { return 0; }
int32_t IGLB_UILanguage::Operation05() { return 0; }
int32_t IGLB_UILanguage::Operation06() { return 0; }
int32_t IGLB_UILanguage::Operation07() { return 0; }
int32_t IGLB_UILanguage::Operation08() { return 0; }
int32_t IGLB_UILanguage::Operation09() { return 0; }
int32_t IGLB_UILanguage::Operation10() { return 0; }
int32_t IGLB_UILanguage::Operation11() { return 0; }
int32_t IGLB_UILanguage::Operation12() { return 0; }
int32_t IGLB_UILanguage::Operation13() { return 0; }
int32_t IGLB_UILanguage::Operation14() { return 0; }
int32_t IGLB_UILanguage::Operation15() { return 0; }

ModuleHandle IGLB_UILanguage::GetResourceModule(const char16_t* moduleName) {
    if (!IsPaxIntl(moduleName)) return nullptr;
    switch (testMode.load()) {
    case UiLanguageLookupFails: return nullptr;
    case UiLanguageNoString: {
        // Loaded on first use and held from then on; a failed load is remembered as null and not
        // retried.
        static ModuleHandle empty = LoadModule(EmptyModule);
        return empty;
    }
    default: {
        static ModuleHandle normal = LoadModule(NormalModule);
        return normal;
    }
    }
}

extern "C" void VoboSetTestMode(int32_t mode) { testMode.store(mode); }
