// Prints the byte offset of every field of FLTCLIPDATA in this build, and
// its size: the Pillow plugin's ctypes record must match them.
#include <cstddef>
#include <cstdio>

#include "abi/fltclipdata.h"

#define FIELD(name) std::printf("%s %zu\n", #name, offsetof(FLTCLIPDATA, name))

int main() {
    FIELD(Flags);
    FIELD(DescWord12);
    FIELD(DescWord16);
    FIELD(Width);
    FIELD(Height);
    FIELD(BitsPerPixel);
    FIELD(SourceBitsPerPixel);
    FIELD(XResolution);
    FIELD(YResolution);
    FIELD(DescWord52);
    FIELD(SourceRect);
    FIELD(ErrorCode);
    FIELD(PaletteCount);
    FIELD(Palette);
    FIELD(FileSize);
    FIELD(FilterData);
    FIELD(DescWord200);
    FIELD(DescWord204);
    FIELD(CallbackContext);
    FIELD(ScaleRowProc);
    FIELD(WriteProc);
    FIELD(GetRowProc);
    FIELD(SeekProc);
    FIELD(ReadProc);
    FIELD(PutRowProc);
    std::printf("size %zu\n", sizeof(FLTCLIPDATA));
}
