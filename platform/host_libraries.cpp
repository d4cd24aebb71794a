#include "platform/host_libraries.h"

#if defined(_WIN32)

// Every spelling a 32-bit build of the host's declarations can have given
// each function, most likely first: wchar_t before unsigned short (the
// compiler's native wchar_t is the default), a pointer to const before one
// without, class before struct.
const char* const SetCompressionTypeNames[] = {
    "?SetCompressionType@FLTCLIPDATA@@QAEXPB_W@Z",  // (const wchar_t*)
    "?SetCompressionType@FLTCLIPDATA@@QAEXPBG@Z",   // (const unsigned short*)
    nullptr,
};
const char* const GetCompressionTypeNames[] = {
    "?GetCompressionType@FLTCLIPDATA@@QBEPB_WXZ",  // const wchar_t* () const
    "?GetCompressionType@FLTCLIPDATA@@QBEPA_WXZ",  // wchar_t* () const
    "?GetCompressionType@FLTCLIPDATA@@QBEPBGXZ",   // const unsigned short* () const
    "?GetCompressionType@FLTCLIPDATA@@QBEPAGXZ",   // unsigned short* () const
    nullptr,
};
const char* const GetInstNames[] = {
    "?GetInst@IGLB_UILanguage@@SAAAV1@XZ",  // static class IGLB_UILanguage& ()
    "?GetInst@IGLB_UILanguage@@SAAAU1@XZ",  // static struct IGLB_UILanguage& ()
    nullptr,
};

namespace {

// The host compiler's conventions, spelled out (see the header).
using SetCompressionTypeFn = void(__attribute__((thiscall)) *)(void* self, const char16_t* name);
using GetCompressionTypeFn = const char16_t*(__attribute__((thiscall)) *)(const void* self);
using GetInstFn = void*(__attribute__((cdecl)) *)();
using ResourceModuleFn = HMODULE(__attribute__((thiscall)) *)(void* self, const char16_t* moduleName);

// The sixteenth entry of the UI-language object's virtual table; the fifteen
// before it are the host's business.
constexpr int ResourceModuleSlot = 15;

const wchar_t* const FilterLibraryName = L"TAVFLT.dll";
const wchar_t* const UtilityLibraryName = L"VoboUtl.dll";

// Process-wide, unlocked: the host calls from one thread at a time.
struct BoundFunctions {
    SetCompressionTypeFn SetCompressionType = nullptr;
    GetCompressionTypeFn GetCompressionType = nullptr;
    GetInstFn GetInst = nullptr;
};
BoundFunctions bound;

FARPROC FirstExported(HMODULE library, const char* const* names) {
    for (; *names != nullptr; ++names)
        if (FARPROC found = GetProcAddress(library, *names)) return found;
    return nullptr;
}

template <typename Fn>
Fn As(FARPROC proc) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
}

}  // namespace

bool BindHostLibraries() {
    if (bound.GetInst != nullptr) return true;
    // Each found library gains a reference here: a library that a partial
    // binding found is let go again before returning.
    HMODULE filterLibrary = nullptr;
    HMODULE utilityLibrary = nullptr;
    GetModuleHandleExW(0, FilterLibraryName, &filterLibrary);
    GetModuleHandleExW(0, UtilityLibraryName, &utilityLibrary);
    FARPROC set = nullptr, get = nullptr, inst = nullptr;
    if (filterLibrary != nullptr) {
        set = FirstExported(filterLibrary, SetCompressionTypeNames);
        get = FirstExported(filterLibrary, GetCompressionTypeNames);
    }
    if (utilityLibrary != nullptr) inst = FirstExported(utilityLibrary, GetInstNames);
    if (set == nullptr || get == nullptr || inst == nullptr) {
        if (filterLibrary != nullptr) FreeLibrary(filterLibrary);
        if (utilityLibrary != nullptr) FreeLibrary(utilityLibrary);
        return false;
    }
    bound.SetCompressionType = As<SetCompressionTypeFn>(set);
    bound.GetCompressionType = As<GetCompressionTypeFn>(get);
    bound.GetInst = As<GetInstFn>(inst);
    return true;
}

HMODULE UiLanguageResourceModuleNamed(const char16_t* moduleName) {
    void* object = bound.GetInst();
    void* const* table = *static_cast<void* const* const*>(object);
    const auto operation = reinterpret_cast<ResourceModuleFn>(table[ResourceModuleSlot]);
    return operation(object, moduleName);
}

void HostSetCompressionType(void* record, const char16_t* name) {
    if (BindHostLibraries()) bound.SetCompressionType(record, name);
}

const char16_t* HostGetCompressionType(const void* record) {
    return BindHostLibraries() ? bound.GetCompressionType(record) : nullptr;
}

#endif
