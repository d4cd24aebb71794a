// The host's UI-language service (VoboUtl) and the Windows string calls the
// filter uses with it. On Windows LoadStringW and lstrlenW are the system's;
// elsewhere platform/win_strings.cpp provides them with the same contract
// over our own resource modules.
#pragma once

#include <cstdint>

#include "platform/api.h"

#if defined(_WIN32)
#include <windows.h>
using ModuleHandle = HMODULE;
#else
using ModuleHandle = void*;
#endif

// The process-wide UI-language object of the host's utility library. Only
// the sixteenth operation of its virtual table is the filter's business; the
// fifteen before it belong to the host. On Windows the filter reaches
// GetInst and that operation by name and through the virtual table
// (platform/host_libraries.h); this declaration is then the stand-in's.
class QUARL_VOBO_API IGLB_UILanguage {
public:
    static IGLB_UILanguage& GetInst();

    virtual int32_t Operation01();
    virtual int32_t Operation02();
    virtual int32_t Operation03();
    virtual int32_t Operation04();
    virtual int32_t Operation05();
    virtual int32_t Operation06();
    virtual int32_t Operation07();
    virtual int32_t Operation08();
    virtual int32_t Operation09();
    virtual int32_t Operation10();
    virtual int32_t Operation11();
    virtual int32_t Operation12();
    virtual int32_t Operation13();
    virtual int32_t Operation14();
    virtual int32_t Operation15();
    // The resource module `moduleName` (such as u"PaxIntl.dll") for the
    // current UI language, or 0.
    virtual ModuleHandle GetResourceModule(const char16_t* moduleName);

protected:
    IGLB_UILanguage() = default;
    ~IGLB_UILanguage() = default;
};

// The compression-type name's string resource.
constexpr uint32_t CompressionTypeStringId = 28733;  // 0x703D
constexpr int32_t UiStringUnits = 260;

#if !defined(_WIN32)
// Same contract as the Windows calls: LoadStringW copies at most
// bufferMax - 1 units and a terminator, returning the units copied (0 when
// the string is missing); lstrlenW counts units before the terminator.
int LoadStringW(ModuleHandle module, uint32_t id, char16_t* buffer, int bufferMax);
int lstrlenW(const char16_t* text);
#endif

// The string table a resource module exports on platforms without Windows
// resources (the symbol "PaxStringTable", ended by an entry with text null).
struct ResourceString {
    uint32_t Id;
    const char16_t* Text;
};
