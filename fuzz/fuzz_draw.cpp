// quarl draw's size checks: a picture, an output and a --size value from
// the input (fuzz/converter_run.h). Sizes it cannot draw must be refused at
// once; libFuzzer's time and memory limits catch those it tries to draw.
#include "fuzz/converter_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quarl::fuzz::FuzzDraw(data, size);
    return 0;
}
