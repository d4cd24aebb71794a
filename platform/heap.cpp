/*
 * Hands out zeroed blocks, resizes and releases them on the platform's heap, after asking an
 * optional gate function in the host executable whether each allocation or resize may proceed.
 */
#include "platform/heap.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using AllocGateFn = int (*)(size_t);

// Looked up once in the host executable; absent in real hosts.
AllocGateFn FindAllocGate() {
#if defined(_WIN32)
    return reinterpret_cast<AllocGateFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), "QuarlAllocGate")));
#else
    return reinterpret_cast<AllocGateFn>(dlsym(RTLD_DEFAULT, "QuarlAllocGate"));
#endif
}

bool AllocationAllowed(size_t bytes) {
    static const AllocGateFn gate = FindAllocGate();
    return gate == nullptr || gate(bytes) != 0;
}

}  // namespace

void* HeapAllocZero(size_t bytes) {
    if (!AllocationAllowed(bytes)) return nullptr;
    // calloc(1, 0) may return null, which would look like a failure.
    if (bytes == 0) bytes = 1;
#if defined(_WIN32)
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
#else
    return std::calloc(1, bytes);
#endif
}

// Bytes gained by growing are not zeroed. On null the old block is still valid and still the
// caller's to release.
void* HeapResize(void* block, size_t bytes) {
    if (!AllocationAllowed(bytes)) return nullptr;
    // realloc to 0 bytes may free the block and return null.
    if (bytes == 0) bytes = 1;
#if defined(_WIN32)
    return HeapReAlloc(GetProcessHeap(), 0, block, bytes);
#else
    return std::realloc(block, bytes);
#endif
}

void HeapRelease(void* block) {
    if (block == nullptr) return;
#if defined(_WIN32)
    HeapFree(GetProcessHeap(), 0, block);
#else
    std::free(block);
#endif
}
