// The header-variant reader (host/img_variant.h) over arbitrary bytes: the
// variant a file's first bytes make, the view the filter would read (its
// rewritten header, then the file from the records on, read through in
// pieces with seeks back and forth), the indices' pixel values and the
// packed pixels of one line of the view's width.
//
// Fails when the view's bytes are not the plain header and then the file's
// records, when a value points past the file's palette, or when a refusal
// is not one line; the sanitizers catch reads past a buffer. The filter is
// not run here: libquarl's target (fuzz_reader.cpp) drives it behind the
// variant reader.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/img_variant.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_img_variant: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int QuarlFuzzImgVariant(const uint8_t* data, size_t size) {
    using namespace quarl;
    const ImgVariant v = ParseImgVariant(data, std::min(size, MaxVariantHeaderBytes), int64_t(size));
    if (!v.Refusal.empty()) {
        if (v.Refusal.find('\n') != std::string::npos) Fail("a refusal of two lines");
        if (v.Rewritten) Fail("a refused file with a view to read");
        return 0;
    }
    if (!v.Rewritten) return 0;
    if (v.PlainHeaderBytes != 16 && v.PlainHeaderBytes != 18) Fail("a plain header of an odd length");
    if (v.DataOffset != 2 * uint64_t(v.HeaderWords) || v.DataOffset > size) Fail("records outside the file");
    for (int32_t bits : {1, 4, 8}) {
        const std::vector<int32_t> values = FileValuesOfIndices(v, bits);
        for (int32_t value : values)
            if (value >= int32_t(v.Palette.size())) Fail("an index past the file's palette");
    }
    if (v.PackedBits != 0) {
        const int32_t width = PackedViewWidth(v);
        if (width > 65535 || width < 8 * (v.PackedBits / 8) * int32_t(v.Width)) Fail("a view narrower than its pixels");
        std::vector<uint8_t> line(size_t(width) / 8), rgb(3 * size_t(v.Width) + 1);
        if (v.Width > 0) PackedRowToRgb(v, line.data(), 0, v.Width, rgb.data());
    }

#if !defined(_WIN32)  // no memory or cookie streams in the Windows C library
    // The view over a copy of the bytes.
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (size == 0 || file == nullptr) return 0;
    std::FILE* view = OpenImgVariantView(file, v);
    if (view == nullptr) return 0;
    std::vector<uint8_t> want(v.PlainHeader, v.PlainHeader + v.PlainHeaderBytes);
    want.insert(want.end(), data + v.DataOffset, data + size);
    std::vector<uint8_t> got;
    uint8_t piece[37];
    size_t n;
    while ((n = std::fread(piece, 1, sizeof piece, view)) > 0) got.insert(got.end(), piece, piece + n);
    if (got != want) Fail("the view's bytes are not the plain header and the records");
    // Seek back into the header and forward past it.
    for (long at : {3L, 17L, long(want.size()) - 1}) {
        if (at < 0 || size_t(at) >= want.size()) continue;
        if (std::fseek(view, at, SEEK_SET) != 0 || std::fread(piece, 1, 1, view) != 1 || piece[0] != want[size_t(at)])
            Fail("a seek in the view reads another byte");
    }
    std::fclose(view);
#endif
    return 0;
}

#if !defined(QUARL_FUZZ_REPLAY)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return QuarlFuzzImgVariant(data, size); }
#endif
