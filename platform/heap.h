// The general-purpose heap, the only allocator the filter uses.
//
// Blocks come back zero-filled. On Linux this is the C heap, so a Palette
// block the host obtained with malloc can be released here and one the
// filter allocated can be released by the host with free. On Windows it is
// the process heap, which every module of the process shares.
//
// A host process may export the C function
//     int QuarlAllocGate(size_t bytes)
// from its executable; when it does, every allocation asks it first and
// fails when it answers 0. Test hosts use this to fail the k-th allocation.
#pragma once

#include <cstddef>
#include <cstdint>

// A zero-filled block of `bytes` bytes (a request of 0 still yields a block),
// or null.
void* HeapAllocZero(size_t bytes);
// Shrinks or grows `block` to `bytes`, keeping its contents; null on failure,
// in which case `block` is still valid.
void* HeapResize(void* block, size_t bytes);
// Releases a block from HeapAllocZero or HeapResize; null is ignored.
void HeapRelease(void* block);

// A zero-filled block that lives for one scope and is released on every
// path out of it; Bytes is null when the heap had none.
struct ScopedHeapBlock {
    explicit ScopedHeapBlock(size_t bytes) : Bytes(static_cast<uint8_t*>(HeapAllocZero(bytes))) {}
    ~ScopedHeapBlock() { HeapRelease(Bytes); }
    ScopedHeapBlock(const ScopedHeapBlock&) = delete;
    ScopedHeapBlock& operator=(const ScopedHeapBlock&) = delete;
    uint8_t* Bytes;
};
