/*
 * Fills the host record's compression-type text from a string resource, through one heap buffer
 * that is loaded, shrunk, handed over and released before the function returns.
 */
#include "abi/compression_name.h"

#include "abi/ui_language_module.h"
#include "platform/heap.h"

void SetCompressionTypeName(FLTCLIPDATA* record) {
    auto* text = static_cast<char16_t*>(HeapAllocZero(UiStringUnits * sizeof(char16_t)));
    if (text == nullptr) return;
#if defined(_WIN32)
    const int loaded =
        LoadStringW(UiLanguageResourceModule(), CompressionTypeStringId, reinterpret_cast<LPWSTR>(text), UiStringUnits);
#else
    const int loaded = LoadStringW(UiLanguageResourceModule(), CompressionTypeStringId, text, UiStringUnits);
#endif
    if (loaded <= 0) {
        HeapRelease(text);
        return;
    }
#if defined(_WIN32)
    const int length = lstrlenW(reinterpret_cast<LPCWSTR>(text));
#else
    const int length = lstrlenW(text);
#endif
    // lstrlenW does not count the terminator, so the + 1 keeps it. When the resize fails, the old
    // block is still held and is released here.
    auto* shrunk = static_cast<char16_t*>(HeapResize(text, (length + 1) * sizeof(char16_t)));
    if (shrunk == nullptr) {
        HeapRelease(text);
        return;
    }
    record->SetCompressionType(shrunk);
    HeapRelease(shrunk);
}
