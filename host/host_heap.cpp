#include "host/host_heap.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#define QUARL_EXE_EXPORT __declspec(dllexport)
#else
#define QUARL_EXE_EXPORT __attribute__((visibility("default")))
#endif

namespace quarl {

namespace {

int64_t allocationCount = 0;
int64_t allocatedBytes = 0;
int64_t failAllocationAt = -1;

}  // namespace

void* AllocateHostBlock(size_t bytes) {
    if (bytes == 0) bytes = 1;
#if defined(_WIN32)
    // The process heap: the filter's close releases the block there.
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
#else
    // The C heap: the filter's close releases the block with free.
    return std::calloc(1, bytes);
#endif
}

void ReleaseHostBlock(void* block) {
#if defined(_WIN32)
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
#else
    std::free(block);
#endif
}

void FailAllocationAt(int64_t k) {
    failAllocationAt = k;
    ResetAllocationCount();
}
int64_t AllocationCount() { return allocationCount; }
int64_t AllocatedBytes() { return allocatedBytes; }
void ResetAllocationCount() {
    allocationCount = 0;
    allocatedBytes = 0;
}

}  // namespace quarl

// Asked by the filter's heap before every allocation.
extern "C" QUARL_EXE_EXPORT int QuarlAllocGate(size_t bytes) {
    const int64_t index = quarl::allocationCount++;
    quarl::allocatedBytes += int64_t(bytes);
    return index == quarl::failAllocationAt ? 0 : 1;
}
