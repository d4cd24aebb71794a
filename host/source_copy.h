// The reference host's copy of source bytes into the buffer its ReadProc
// is handed: the bytes, their count and the call stay the same; only the
// copy is the host's own.
#pragma once

#include <cstddef>

namespace quarl {

// Copies `count` bytes from `from` to `to` (no overlap): 32-byte moves on
// x86 CPUs with AVX2 (chosen once, at run time), memcpy elsewhere.
void CopySourceBytes(void* to, const void* from, size_t count);

}  // namespace quarl
