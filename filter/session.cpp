/*
 * Ends a session by dropping what the record still holds, and passes the loader's notifications,
 * on Windows and ELF alike, through one function.
 */
#include "filter/session.h"

#include "import/import.h"
#include "platform/heap.h"

int32_t CloseSession(FLTCLIPDATA* record) {
    if (record->GetCompressionType() != nullptr) record->SetCompressionType(nullptr);
    if (record->Palette != nullptr) {
        HeapRelease(record->Palette);  // whoever filled the field
        // Nulled so that a second close of the same record skips the release instead of freeing
        // the block twice.
        record->Palette = nullptr;
    }
    ReleaseReadState(record);
    return 1;
}

int32_t FilterLoadNotice(void* /*module*/, uint32_t reason, void* /*reserved*/) { return reason <= 3 ? 1 : 0; }

#if defined(_WIN32)
#include <windows.h>
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    return FilterLoadNotice(module, reason, reserved) ? TRUE : FALSE;
}
#else
// The loader's notifications on ELF systems: process attach and detach.
namespace {
constexpr uint32_t ProcessDetach = 0;
constexpr uint32_t ProcessAttach = 1;
// The result is dropped: a constructor cannot refuse the load, as DllMain does by returning FALSE
// on process attach.
__attribute__((constructor)) void OnLoad() { FilterLoadNotice(nullptr, ProcessAttach, nullptr); }
__attribute__((destructor)) void OnUnload() { FilterLoadNotice(nullptr, ProcessDetach, nullptr); }
}  // namespace
#endif
