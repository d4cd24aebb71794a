/*
 * Loads the filter through the platform's own loader and works out the folders this depends on.
 * LoadFilter fills the caller's FilterLibrary only once the library is open and its entry point
 * found; UnloadFilter releases the handle and empties the struct. BuiltFilterOrExit keeps one such
 * library for the whole process, taken from the executable's folder. SetUiLanguageMode needs a
 * library that LoadFilter has filled, because it uses the folder stored there.
 */
#include "host/filter_library.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace quarl {

const char* FilterFileName() { return "QUARL.flt"; }

std::string ExecutableDirectory() {
#if defined(_WIN32)
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p(path, n);
    // Without a separator, npos + 1 wraps to 0 and the folder is empty.
    return p.substr(0, p.find_last_of("\\/") + 1);
#else
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "./";
    std::string p(path, size_t(n));
    // The separator stays: "/opt/t/run" has its last one at index 6 and gives "/opt/t/".
    return p.substr(0, p.find_last_of('/') + 1);
#endif
}

std::string BuiltFilterPath() { return ExecutableDirectory() + FilterFileName(); }

const FilterLibrary& BuiltFilterOrExit() {
    // Runs on the first call only. FilterLibrary has no destructor, so the library stays loaded
    // until the process ends.
    static FilterLibrary library = [] {
        FilterLibrary lib;
        std::string error;
        if (!LoadFilter(lib, BuiltFilterPath(), &error)) {
            std::fprintf(stderr, "cannot load the filter: %s\n", error.c_str());
            std::exit(1);
        }
        return lib;
    }();
    return library;
}

bool LoadFilter(FilterLibrary& library, const std::string& path, std::string* error) {
    // Entry pointers copied from the earlier library must not be used after this, even when the
    // new load fails.
    UnloadFilter(library);
    const auto slash = path.find_last_of("/\\");
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
#if defined(_WIN32)
    // A Windows host has its own libraries loaded before it loads a filter,
    // which finds them among the process's modules. Ours are installed
    // beside the filter; a process that loaded them already keeps those.
    for (const char* name : {"TAVFLT.dll", "VoboUtl.dll"})
        if (GetModuleHandleA(name) == nullptr) LoadLibraryA((directory + name).c_str());
    HMODULE handle = LoadLibraryA(path.c_str());
    if (handle == nullptr) {
        if (error) *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    auto entry = reinterpret_cast<FilterEntryFn>(reinterpret_cast<void*>(GetProcAddress(handle, "FilterEntry")));
#else
    // RTLD_NOW makes an unresolved function fail here, with a message, instead of at its first
    // call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error) *error = dlerror();
        return false;
    }
    auto entry = reinterpret_cast<FilterEntryFn>(dlsym(handle, "FilterEntry"));
#endif
    // The handle is not in `library` yet, so UnloadFilter could not release it later.
    if (entry == nullptr) {
        if (error) *error = path + " has no FilterEntry";
#if defined(_WIN32)
        FreeLibrary(handle);
#else
        dlclose(handle);
#endif
        return false;
    }
    library.Handle = reinterpret_cast<void*>(handle);
    library.Entry = entry;
    library.Path = path;
    library.Directory = directory;
    return true;
}

void UnloadFilter(FilterLibrary& library) {
    if (library.Handle != nullptr) {
#if defined(_WIN32)
        FreeLibrary(reinterpret_cast<HMODULE>(library.Handle));
#else
        dlclose(library.Handle);
#endif
    }
    // With Handle null again, a second unload does nothing.
    library = FilterLibrary{};
}

bool SetUiLanguageMode(const FilterLibrary& library, int32_t mode) {
    using SetModeFn = void (*)(int32_t);
#if defined(_WIN32)
    // The service the filter bound to: the one the process has loaded.
    HMODULE vobo = GetModuleHandleA("VoboUtl.dll");
    if (vobo == nullptr) vobo = LoadLibraryA((library.Directory + "VoboUtl.dll").c_str());
    if (vobo == nullptr) return false;
    auto set = reinterpret_cast<SetModeFn>(reinterpret_cast<void*>(GetProcAddress(vobo, "VoboSetTestMode")));
#else
    void* vobo = dlopen((library.Directory + "libVoboUtl.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (vobo == nullptr) return false;
    auto set = reinterpret_cast<SetModeFn>(dlsym(vobo, "VoboSetTestMode"));
#endif
    if (set == nullptr) return false;
    set(mode);
    return true;  // the handle stays open: the filter holds the library anyway
}

}  // namespace quarl
