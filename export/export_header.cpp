// WriteExportHeader: the header variant by depth and palette.
//
//   bits  palette                  words  planes  P  ColourMode
//   1     entry 0 black            8      1       1  0 (kept in memory only)
//   1     anything else            8      1       1  1 (kept in memory only)
//   4     eight-word colours       8      4       1  -
//   4     StandardColours          9      4       1  2
//   4     GreyRamp16               9      4       1  1
//   8     GreyRamp256 prefix       9      8       1  1
//   24    not examined             9      1       3  3 (true-colour layout)
//
// A 4- or 8-bit palette that none of these describes is refused before a
// byte is written: the file carries no palette, so a reader could only
// rebuild one of the defaults.
#include "abi/callback_refusal.h"
#include "abi/error_codes.h"
#include "export/export.h"
#include "export/export_header.h"
#include "format/palettes.h"

std::span<const Colour> HostPalette(const FLTCLIPDATA* record) {
    if (record->Palette == nullptr || record->PaletteCount <= 0) return {};
    return {record->Palette, size_t(record->PaletteCount)};
}

namespace {

bool IsEightWordColour(const Colour& e) {
    auto all = [&](auto test) { return test(e.Blue) && test(e.Green) && test(e.Red); };
    return all([](uint8_t c) { return c == 0x00 || c == 0xFF; }) ||
           all([](uint8_t c) { return c == 0x00 || c == 0xAA; }) || all([](uint8_t c) { return c == 0x55; });
}

bool StartsWith(std::span<const Colour> palette, const Palette16& table) {
    if (palette.size() < table.size()) return false;
    for (size_t i = 0; i < table.size(); ++i)
        if (!(palette[i] == table[i])) return false;
    return true;
}

bool EntryZeroIsBlack(const FLTCLIPDATA* record) {
    const auto palette = HostPalette(record);
    return !palette.empty() && palette[0] == Colour{0, 0, 0};
}

}  // namespace

bool UsesEightWordColours(const FLTCLIPDATA* record) {
    for (const Colour& e : HostPalette(record))
        if (!IsEightWordColour(e)) return false;
    return true;
}

bool IsStandardColours(const FLTCLIPDATA* record) { return StartsWith(HostPalette(record), StandardColours); }

bool IsGreyRamp16(const FLTCLIPDATA* record) { return StartsWith(HostPalette(record), GreyRamp16); }

bool IsGreyRamp(const FLTCLIPDATA* record) {
    if (record->PaletteCount < 0 || record->PaletteCount > 256) return false;
    const auto palette = HostPalette(record);
    for (size_t i = 0; i < palette.size(); ++i)
        if (!(palette[i] == GreyRamp256Entry(int(i)))) return false;
    return true;
}

uint16_t MicrometresPerPixel(int32_t pixelsPerKilometre) {
    if (pixelsPerKilometre == 0) return 85;
    // |quotient| <= 1e9, so the truncation always fits in 32 bits.
    const auto micrometres = static_cast<int32_t>(1e9 / double(pixelsPerKilometre));
    return static_cast<uint16_t>(static_cast<uint32_t>(micrometres));
}

ErrCode WriteExportHeader(FLTCLIPDATA* record, ImgHeader& header) {
    uint16_t length = ShortHeaderWords;
    uint16_t planes = 1;
    uint16_t colourMode = 0;
    switch (record->BitsPerPixel) {
    case 1: colourMode = EntryZeroIsBlack(record) ? ColourModeStandard0 : ColourModeGrey; break;
    case 4:
        planes = 4;
        if (UsesEightWordColours(record)) {
            length = ShortHeaderWords;
        } else if (IsStandardColours(record)) {
            length = LongHeaderWords;
            colourMode = ColourModeStandard;
        } else if (IsGreyRamp16(record)) {
            length = LongHeaderWords;
            colourMode = ColourModeGrey;
        } else {
            return ErrUnsupportedPalette;
        }
        break;
    case 8:
        if (!IsGreyRamp(record)) {
            return ErrUnsupportedPalette;
        }
        length = LongHeaderWords;
        planes = 8;
        colourMode = ColourModeGrey;
        break;
    case 24:
        length = LongHeaderWords;
        colourMode = ColourModeTrueColour;
        break;
    default:
        // No header variant and no line encoder exist for this depth.
        return ErrBadFormat;
    }

    // Words 7 and 8 hold the line width and count: a size outside
    // 0..MaxImgSide would reach the file modulo 65536 and the file would say another
    // image than the one written (columns lost, lines announced that never
    // come). Refused before anything is written.
    if (record->Width < 0 || record->Width > MaxImgSide || record->Height < 0 || record->Height > MaxImgSide) {
        return ErrBadFormat;
    }

    header = ImgHeader{};
    header[WordVersion] = ImgVersion;
    header[WordHeaderLength] = length;
    header[WordPlanes] = planes;
    header[WordPatternLength] = record->BitsPerPixel == 24 ? 3 : 1;
    header[WordPixelWidth] = MicrometresPerPixel(record->XResolution);
    header[WordPixelHeight] = MicrometresPerPixel(record->YResolution);
    header[WordLineWidth] = static_cast<uint16_t>(static_cast<uint32_t>(record->Width));
    header[WordLineCount] = static_cast<uint16_t>(static_cast<uint32_t>(record->Height));
    header[WordColourMode] = colourMode;

    uint8_t bytes[MaxImgHeaderBytes];
    const int32_t byteCount = StoreImgHeader(header, length, bytes);
    if (record->WriteProc(record, bytes, byteCount, 0) == 0) return RefusalCode(record);
    return ErrNone;
}
