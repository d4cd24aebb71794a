// The dynamic loader of the browser build. There the filter, the host
// libraries, the string module and the program that hosts them are linked
// into one WebAssembly module, which has no loader: these calls answer from
// the table of modules below instead, so that the hosts (LoadFilter), the
// UI-language service (its resource modules) and the heap (the allocation
// gate) work as they do on Linux, unchanged.
//
// A module is found by its file name, whatever folder the caller puts in
// front of it; dladdr names every address as lying in libVoboUtl.so, in the
// current folder, the only place that module looks for its neighbours.
#include <dlfcn.h>

#include <cstring>

#include "abi/fltclipdata.h"
#include "platform/ui_language.h"
#include "stand_ins/ui_language_test_mode.h"

extern "C" const ResourceString PaxStringTable[];  // stand_ins/paxintl.cpp
// The C library's dlerror() reports what this sets (musl, in emscripten's libc).
extern "C" void __dl_seterr(const char* format, ...);
// The host program's allocation gate, when it has one (host/host.cpp).
extern "C" __attribute__((weak)) int QuarlAllocGate(size_t bytes);

namespace {

// The resource module without the compression-type name (PaxIntlEmpty).
const ResourceString EmptyStringTable[] = {{0, nullptr}};

struct Symbol {
    const char* Name;
    void* Address;
};

struct Module {
    const char* File;
    Symbol Symbols[2];
};

const Module Modules[] = {
    {"QUARL.flt", {{"FilterEntry", reinterpret_cast<void*>(&FilterEntry)}}},
    {"libVoboUtl.so", {{"VoboSetTestMode", reinterpret_cast<void*>(&VoboSetTestMode)}}},
    {"libTAVFLT.so", {}},
    {"libPaxIntl.so", {{"PaxStringTable", const_cast<ResourceString*>(PaxStringTable)}}},
    {"libPaxIntlEmpty.so", {{"PaxStringTable", const_cast<ResourceString*>(EmptyStringTable)}}},
};

const char* FileName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

}  // namespace

extern "C" {

void* dlopen(const char* file, int /*mode*/) {
    for (const Module& m : Modules)
        if (file != nullptr && std::strcmp(FileName(file), m.File) == 0) return const_cast<Module*>(&m);
    __dl_seterr("%s: no such module in this build", file == nullptr ? "(null)" : file);
    return nullptr;
}

void* dlsym(void* handle, const char* name) {
    if (handle == RTLD_DEFAULT) {
        if (std::strcmp(name, "QuarlAllocGate") == 0 && &QuarlAllocGate != nullptr)
            return reinterpret_cast<void*>(&QuarlAllocGate);
        __dl_seterr("%s: no such symbol", name);
        return nullptr;
    }
    for (const Symbol& s : static_cast<const Module*>(handle)->Symbols)
        if (s.Name != nullptr && std::strcmp(s.Name, name) == 0) return s.Address;
    __dl_seterr("%s: no such symbol in %s", name, static_cast<const Module*>(handle)->File);
    return nullptr;
}

int dlclose(void* /*handle*/) { return 0; }

int dladdr(const void* /*address*/, Dl_info* info) {
    std::memset(info, 0, sizeof *info);
    info->dli_fname = "libVoboUtl.so";
    return 1;
}

}  // extern "C"
