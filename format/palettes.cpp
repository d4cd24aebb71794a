#include "format/palettes.h"

namespace {
constexpr Colour Grey(uint8_t v) { return {v, v, v}; }
// Colours are written (blue, green, red).
constexpr Colour Bgr(uint8_t b, uint8_t g, uint8_t r) { return {b, g, r}; }
}  // namespace

const std::array<Colour, 2> Monochrome = {Grey(0xFF), Grey(0x00)};

const Palette16 EightWordColours = {
    Grey(0xFF),             //  0 white
    Grey(0x55),             //  1 dark grey
    Bgr(0xFF, 0x00, 0x00),  //  2 blue
    Bgr(0xAA, 0x00, 0x00),  //  3 dark blue
    Bgr(0x00, 0xFF, 0x00),  //  4 green
    Bgr(0x00, 0xAA, 0x00),  //  5 dark green
    Bgr(0xFF, 0xFF, 0x00),  //  6 cyan
    Bgr(0xAA, 0xAA, 0x00),  //  7 dark cyan
    Bgr(0x00, 0x00, 0xFF),  //  8 red
    Bgr(0x00, 0x00, 0xAA),  //  9 dark red
    Bgr(0xFF, 0x00, 0xFF),  // 10 magenta
    Bgr(0xAA, 0x00, 0xAA),  // 11 dark magenta
    Bgr(0x00, 0xFF, 0xFF),  // 12 yellow
    Bgr(0x00, 0xAA, 0xAA),  // 13 dark yellow
    Grey(0xAA),             // 14 light grey
    Grey(0x00),             // 15 black
};

const Palette16 StandardColours = {
    Grey(0xFF),             //  0 white
    Grey(0x00),             //  1 black
    Bgr(0x00, 0x00, 0xFF),  //  2 red
    Bgr(0x00, 0xFF, 0x00),  //  3 green
    Bgr(0xFF, 0x00, 0x00),  //  4 blue
    Bgr(0xFF, 0xFF, 0x00),  //  5 cyan
    Bgr(0x00, 0xFF, 0xFF),  //  6 yellow
    Bgr(0xFF, 0x00, 0xFF),  //  7 magenta
    Grey(0x80),             //  8 grey
    Grey(0x00),             //  9 black
    Bgr(0x00, 0x00, 0x80),  // 10 dark red
    Bgr(0x00, 0x80, 0x00),  // 11 dark green
    Bgr(0x80, 0x00, 0x00),  // 12 dark blue
    Bgr(0x80, 0x80, 0x00),  // 13 dark cyan
    Bgr(0x00, 0x80, 0x80),  // 14 dark yellow
    Bgr(0x80, 0x00, 0x80),  // 15 dark magenta
};

const Palette16 GreyRamp16 = {
    Grey(0xFF), Grey(0xEE), Grey(0xDD), Grey(0xCC), Grey(0xBB), Grey(0xAA), Grey(0x99), Grey(0x88),
    Grey(0x77), Grey(0x66), Grey(0x55), Grey(0x44), Grey(0x33), Grey(0x22), Grey(0x11), Grey(0x00),
};

Colour GreyRamp256Entry(int index) { return Grey(static_cast<uint8_t>(index)); }

bool operator==(const Colour& a, const Colour& b) { return a.Blue == b.Blue && a.Green == b.Green && a.Red == b.Red; }
