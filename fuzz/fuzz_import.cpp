// Imports arbitrary bytes as an IMG file through the reference host. The
// last bytes of the input choose how the host drives the filter: its
// ReadProc's largest answer, the Width and BitsPerPixel left in the record
// before open, the rectangle, the resampling flags, a refusal point, and the
// Width, Height and BitsPerPixel a host may write over the description
// between open and import.
//
// Fails on any breach of the host contract, on an import that reports
// success with a code stored, or a failure without one; the sanitizers
// catch everything else.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_params.h"
#include "host/host.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_import: %s\n", what);
    std::abort();
}

// A rectangle coordinate: mostly small, sometimes at the ends of the range.
int32_t Coordinate(quarl::fuzz::TailReader& tail) {
    const uint8_t mode = tail.Byte();
    const int32_t small = int16_t(tail.Word()) % 600;
    switch (mode % 16) {
    case 0: return INT32_MAX;
    case 1: return INT32_MIN;
    case 2: return 1 << 30;
    case 3: return -(1 << 30);
    default: return small;
    }
}

}  // namespace

extern "C" int QuarlFuzzImport(const uint8_t* data, size_t size) {
    quarl::fuzz::TailReader tail(data, size);
    const uint8_t readLimit = tail.Byte();
    const uint16_t widthBefore = tail.Word();
    const uint8_t bitsBefore = tail.Byte();
    const uint8_t flags = tail.Byte();
    int32_t rect[4];
    for (auto& c : rect) c = Coordinate(tail);
    const uint8_t refuse = tail.Byte();
    const uint8_t refuseAt = tail.Byte();
    const uint8_t rewrite = tail.Byte();
    const int32_t widthAfter = Coordinate(tail);
    const int32_t heightAfter = Coordinate(tail);
    static const int32_t depths[] = {1, 4, 8, 24, 0, 2, 7, 16, 25, 32, 255, -1, INT32_MAX, INT32_MIN};
    const int32_t bitsAfter = depths[tail.Byte() % (sizeof depths / sizeof depths[0])];

    // Keep executions short: the resampled path hands over as many rows as
    // the rectangle is tall and resamples each to its width. Wide spans stay
    // only at the sizes no block can serve.
    if ((flags & 3) != 0) {
        const int64_t tall = int64_t(rect[3]) - rect[1];
        if (tall > 4096 || tall < -4096) rect[3] = rect[1];
        const int64_t wide = int64_t(rect[2]) - rect[0];
        if (wide > 8192 && wide < (int64_t(1) << 30)) rect[2] = rect[0] + 8192;
    }

    quarl::Host host(quarl::BuiltFilterOrExit());
    host.KeepRows = false;
    host.LogCalls = false;
    host.SetSource(std::vector<uint8_t>(tail.Data(), tail.Data() + tail.Remaining()));
    host.SetReadLimit(readLimit % 4 == 0 ? 0 : readLimit);
    FLTCLIPDATA& r = host.Record();
    r.Width = widthBefore;
    r.BitsPerPixel = bitsBefore;
    r.Flags = (flags & 1 ? FlagResample40 : 0) | (flags & 2 ? FlagResample800 : 0);
    for (int i = 0; i < 4; ++i) r.SourceRect[i] = rect[i];
    if (refuse & 1) {
        host.Refuse.Kind = quarl::Callback::PutRow;
        host.Refuse.Index = refuseAt;
        host.Refuse.StoreAborted = (refuse & 2) != 0;
    }

    if (host.Open() == 0) {
        if (r.ErrorCode == 0) Fail("open failed without a code");
    } else {
        if (rewrite & 1) r.Width = widthAfter;
        if (rewrite & 2) r.Height = heightAfter;
        if (rewrite & 4) r.BitsPerPixel = bitsAfter;
        // Larger images are only opened, to keep each run short; so are
        // rows of many bits, unless the import must refuse them at once.
        const int64_t pixels = std::llabs(int64_t(r.Width) * r.Height);
        const int64_t rows = std::llabs(int64_t(r.Height));
        const int64_t rowBits = std::llabs(int64_t(r.Width) * r.BitsPerPixel);
        if (pixels <= (int64_t(1) << 16) && rows <= 65535 &&
            (rowBits <= (int64_t(1) << 20) || rowBits >= (int64_t(1) << 34))) {
            const int32_t imported = host.Import();
            if (imported == 1 && r.ErrorCode != 0) Fail("import succeeded with a code stored");
            if (imported == 0 && r.ErrorCode == 0) Fail("import failed without a code");
            if ((flags & 8) != 0) host.Import();  // a second import in the same session
        }
    }
    if (!host.Violations.empty()) Fail(host.Violations.front().c_str());
    host.Close();
    if (r.FilterData != nullptr || r.Palette != nullptr) Fail("close left session memory");
    return 0;
}

#if !defined(QUARL_FUZZ_REPLAY)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return QuarlFuzzImport(data, size); }
#endif
