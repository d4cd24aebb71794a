// The host's side of the heap the filter shares with it, and the allocation
// gate through which a test host counts and fails the filter's allocations.
//
// The gate is the C function QuarlAllocGate that the host executable
// exports (programs built with ENABLE_EXPORTS); the filter's heap asks it
// before every allocation with the bytes requested. Hosts that do not
// export it, the converter among them, leave the filter's heap alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarl {

// A zero-filled block from the heap that the filter's close releases
// Palette with: the C heap on Linux, the process heap on Windows. A host
// hands over a Palette in such a block.
void* AllocateHostBlock(size_t bytes);
void ReleaseHostBlock(void* block);

// --- allocations inside the filter, as the gate sees them
// Fails the k-th allocation from now on (0-based), or none with -1; the
// counts start again.
void FailAllocationAt(int64_t k);
// Allocations asked for since the last FailAllocationAt or ResetAllocationCount.
int64_t AllocationCount();
// The bytes those allocations asked for (a resize counts its new size).
int64_t AllocatedBytes();
void ResetAllocationCount();

}  // namespace quarl
