// LoadStringW and lstrlenW for platforms without them. A resource module is
// a shared library loaded by the UI-language service; its strings are the
// exported table "PaxStringTable".
#include "platform/ui_language.h"

#include <dlfcn.h>

int lstrlenW(const char16_t* text) {
    if (text == nullptr) return 0;
    int n = 0;
    while (text[n] != 0) ++n;
    return n;
}

int LoadStringW(ModuleHandle module, uint32_t id, char16_t* buffer, int bufferMax) {
    if (module == nullptr || buffer == nullptr || bufferMax <= 0) return 0;
    const auto* table = static_cast<const ResourceString*>(dlsym(module, "PaxStringTable"));
    if (table == nullptr) return 0;
    for (; table->Text != nullptr; ++table) {
        if (table->Id != id) continue;
        int n = lstrlenW(table->Text);
        if (n > bufferMax - 1) n = bufferMax - 1;
        for (int i = 0; i < n; ++i) buffer[i] = table->Text[i];
        buffer[n] = 0;
        return n;
    }
    return 0;
}
