/*
 * Settles what OpenSession may import: the header is accepted first, then its plane count gives a
 * depth, and a depth up to 8 sizes the palette filled last.
 */
#include "import/import_header.h"

#include <algorithm>

#include "format/palettes.h"

bool IsAcceptedImportHeader(const ImgHeader& header) {
    if (header[WordVersion] != ImgVersion) return false;
    if (header[WordHeaderLength] == ShortHeaderWords) return true;
    return header[WordHeaderLength] == LongHeaderWords && header[WordColourMode] <= MaxColourMode;
}

bool IsTrueColourLayout(uint16_t headerLength, uint16_t colourMode, uint16_t planes, uint16_t patternLength) {
    return planes == 1 && patternLength == 3 && headerLength == LongHeaderWords && colourMode == ColourModeTrueColour;
}

int32_t ImportBitsPerPixel(const ImgHeader& header) {
    const uint16_t planes = header[WordPlanes];
    // An eight-word header has no colour mode, so 0 replaces it without reading that slot.
    const uint16_t colourMode = header[WordHeaderLength] == LongHeaderWords ? header[WordColourMode] : uint16_t(0);
    if (planes == 1)
        return IsTrueColourLayout(header[WordHeaderLength], colourMode, planes, header[WordPatternLength]) ? 24 : 1;
    // Depth rounds up: 3 planes give 4 bits, hence 16 palette entries, though three planes form
    // only 8 values.
    if (planes >= 2 && planes <= 4) return 4;
    if (planes >= 5 && planes <= 8) return 8;
    if (planes == 24) return 24;
    // OpenSession turns 0 into ErrBadFormat before changing the record's depth or palette.
    return 0;
}

void FillDefaultPalette(Colour* out, int32_t entries, uint16_t headerLength, uint16_t colourMode) {
    switch (entries) {
    case 2: std::copy(Monochrome.begin(), Monochrome.end(), out); return;
    case 16: {
        const Palette16& table = headerLength != LongHeaderWords ? EightWordColours
                                 : colourMode == ColourModeGrey  ? GreyRamp16
                                                                 : StandardColours;
        std::copy(table.begin(), table.end(), out);
        return;
    }
    case 256:
        for (int i = 0; i < 256; ++i) out[i] = GreyRamp256Entry(i);
        return;
    // Any other count leaves `out` unwritten.
    default: return;
    }
}
