// The converter's reading of one input format, QUARL_FUZZ_INPUT (in.png,
// in.pnm, in.img, in.jpeg, in.gif, in.bmp, in.tiff or in.webp: the name
// says which seeds it starts from; the converter finds the format by content): arbitrary bytes as that
// file, from a file or a pipe, converted to IMG (the depth choice and the
// filter's export), PNG or netpbm, as fuzz/converter_run.h describes.
// Fails on a crash, an exit status other than 0, 1 or 2, a file left by a
// failed conversion, a success without one, or a temporary file left
// behind; the sanitizers and libFuzzer's memory and time limits catch the
// rest.
#include "fuzz/converter_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quarl::fuzz::FuzzConversion(data, size, QUARL_FUZZ_INPUT);
    return 0;
}
