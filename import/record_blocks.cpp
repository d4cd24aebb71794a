// The path of record_blocks.h that runs everywhere, 16 bytes as two 64-bit
// words, and the choice of path.
#include "import/record_blocks.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "import/record_blocks_loop.h"
#include "kernels/load_store.h"

namespace {

struct WordLane {
    static constexpr uint32_t Bytes = 16;
    struct Block {
        uint64_t Low, High;
    };
    static Block Load(const uint8_t* p) { return {load_store::Load8(p), load_store::Load8(p + 8)}; }
    static Block Fill(uint8_t v) {
        const uint64_t w = uint64_t(v) * 0x0101010101010101u;
        return {w, w};
    }
    static Block Pick(bool first, Block a, Block b) {
        const uint64_t m = 0 - uint64_t(first);
        return {(a.Low & m) | (b.Low & ~m), (a.High & m) | (b.High & ~m)};
    }
    static void Store(uint8_t* p, Block v) {
        load_store::Store8(p, v.Low);
        load_store::Store8(p + 8, v.High);
    }
};

RecordBlockPath FastestPathUpTo(RecordBlockPath wanted) {
    if (wanted >= RecordBlockPath::Avx2 && RecordBlockPathAvailable(RecordBlockPath::Avx2))
        return RecordBlockPath::Avx2;
    if (wanted >= RecordBlockPath::Sse2 && RecordBlockPathAvailable(RecordBlockPath::Sse2))
        return RecordBlockPath::Sse2;
    return wanted >= RecordBlockPath::Words ? RecordBlockPath::Words : RecordBlockPath::Exact;
}

RecordBlockPath PathFromEnvironment() {
    const char* forced = std::getenv("QUARL_DECODER");
    // Unless told otherwise, what was fastest on pages of a few bytes per
    // record: AVX2 in the x86-64 build (a few per cent before SSE2), SSE2
    // in the 32-bit one (AVX2 there a fifth slower, with half the vector
    // registers).
    constexpr RecordBlockPath fastest = sizeof(void*) == 8 ? RecordBlockPath::Avx2 : RecordBlockPath::Sse2;
    if (forced == nullptr || *forced == '\0') return FastestPathUpTo(fastest);
    for (RecordBlockPath path : AllRecordBlockPaths)
        if (std::string(forced) == RecordBlockPathName(path)) return FastestPathUpTo(path);
    return RecordBlockPath::Exact;
}

// Chosen once (the CPU does not change under a running process); a test
// may choose again.
std::atomic<RecordBlockDecoder>& Chosen() {
    static std::atomic<RecordBlockDecoder> chosen{RecordBlockDecoderOf(PathFromEnvironment())};
    return chosen;
}

}  // namespace

bool RecordBlocksSimdAvailable(RecordBlockPath path) {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_cpu_init();
    switch (path) {
    case RecordBlockPath::Sse2: return __builtin_cpu_supports("sse2");
    case RecordBlockPath::Avx2: return __builtin_cpu_supports("avx2");
    default: return false;
    }
#else
    (void)path;
    return false;
#endif
}

RecordBlocksTaken TakeRecordBlocksWords(const uint8_t* next, const uint8_t* end, const uint8_t* reach, uint8_t* out,
                                        int32_t room, bool patterns) {
    return TakeRecordBlocksWith<WordLane>(next, end, reach, out, room, patterns);
}

const char* RecordBlockPathName(RecordBlockPath path) {
    switch (path) {
    case RecordBlockPath::Exact: return "exact";
    case RecordBlockPath::Words: return "words";
    case RecordBlockPath::Sse2: return "sse2";
    case RecordBlockPath::Avx2: return "avx2";
    }
    return "exact";
}

bool RecordBlockPathAvailable(RecordBlockPath path) {
    return path == RecordBlockPath::Exact || path == RecordBlockPath::Words || RecordBlocksSimdAvailable(path);
}

RecordBlockDecoder RecordBlockDecoderOf(RecordBlockPath path) {
    if (!RecordBlockPathAvailable(path)) return nullptr;
    switch (path) {
    case RecordBlockPath::Words: return TakeRecordBlocksWords;
    case RecordBlockPath::Sse2: return TakeRecordBlocksSse2;
    case RecordBlockPath::Avx2: return TakeRecordBlocksAvx2;
    default: return nullptr;
    }
}

RecordBlockDecoder ChosenRecordBlockDecoder() { return Chosen().load(std::memory_order_relaxed); }

void UseRecordBlockPath(RecordBlockPath path) {
    Chosen().store(RecordBlockDecoderOf(FastestPathUpTo(path)), std::memory_order_relaxed);
}
