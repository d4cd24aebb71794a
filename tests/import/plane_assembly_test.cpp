// Plane assembly called directly: plane rows in ScanLineBuffer, pixel rows
// out of RowBuffer.
#include <cstdio>
#include <random>

#include "import/plane_assembly.h"
#include "tests/import/import_support.h"

namespace quarl::test {
namespace {

// A state holding the planes of one scan line and a row buffer with guard
// bytes after it.
struct AssemblyRig {
    // State points into Planes and Row, so a rig is built in place and not copied: the State of a
    // copy would still refer to the first rig's buffers.
    ImgReadState State{};
    std::vector<uint8_t> Planes;
    std::vector<uint8_t> Row;
    static constexpr size_t Guard = 32;

    AssemblyRig(int32_t width, uint16_t planes, std::vector<uint8_t> planeBytes, uint16_t headerLength = 8,
                uint16_t colourMode = 0)
        : Planes(std::move(planeBytes)) {
        State.ImageWidth = width;
        State.Planes = planes;
        State.HeaderLength = headerLength;
        State.ColourMode = colourMode;
        // Sizes the input to whole plane rows laid one after another: width 9 with 3 planes takes
        // 2 * 3 = 6 bytes. Bytes the caller left out become zero.
        Planes.resize(size_t((width + 7) / 8) * planes);
        // Three bytes a pixel is the widest row, that of 24 planes, so one formula also has room
        // for the 16-colour and grey rows.
        Row.assign(size_t(3 * width + 4) + Guard, 0);
        // The pointers are taken last because the resize and assign above can move the vectors'
        // storage.
        State.ScanLineBuffer = Planes.data();
        State.RowBuffer = Row.data();
    }
    // Checks everything behind the expected row, not just the last Guard bytes. At width 3 the
    // buffer has 3 * 3 + 4 + 32 = 45 bytes, so after a 2-byte row the other 43 must still be zero.
    bool GuardIntact(size_t rowBytes) const {
        for (size_t i = rowBytes; i < Row.size(); ++i)
            if (Row[i] != 0) return false;
        return true;
    }
};

// The plane value of pixel x: one bit per plane, plane 0 the most
// significant.
uint32_t PlaneValueOf(const std::vector<uint8_t>& planes, int32_t width, int32_t n, int32_t x) {
    const int32_t b = (width + 7) / 8;
    uint32_t v = 0;
    // Each step shifts the earlier planes up, which leaves plane 0 on top. With plane bytes C0 40
    // C0, pixel 0 reads 1, 0, 1 and gives 5, and pixel 1 reads 1, 1, 1 and gives 7.
    for (int32_t p = 0; p < n; ++p) v = v << 1 | ((planes[size_t(p * b + x / 8)] >> (7 - x % 8)) & 1u);
    return v;
}

// v -> index, as the format's tables give it.
const std::vector<uint8_t>& SixteenColourTable(int32_t planes, bool greyTwoPlanes) {
    // The position in each list is v. With all planes set the index is 15 in every list; plain
    // steps of 4 or 2 would end at 12 or 14. The grey list steps by 5 and reaches 15 evenly.
    static const std::vector<uint8_t> grey2 = {0, 5, 10, 15};
    static const std::vector<uint8_t> two = {0, 4, 8, 15};
    static const std::vector<uint8_t> three = {0, 2, 4, 6, 8, 10, 12, 15};
    static const std::vector<uint8_t> four = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    if (planes == 2) return greyTwoPlanes ? grey2 : two;
    return planes == 3 ? three : four;
}

// Inverts v within its plane count and moves the result to the top of the byte: 5 planes and v =
// 16 give (31 - 16) << 3 = 120.
uint8_t GreyOf(uint32_t v, int32_t planes) {
    // Zero is set apart because the shift leaves the low bits clear: with 5 planes the formula
    // would give 31 << 3 = 248 instead of 255.
    if (v == 0) return 255;
    return uint8_t(((1u << planes) - 1 - v) << (8 - planes));
}

// The cases are small enough to check by hand. In the four-plane one, pixel 0 has the bits 0, 1,
// 0, 1 and pixel 1 has 1, 0, 1, 1, so 5 and 11 are packed as 5B.
TEST(Assemble16ColourRow, SpecimenPixels) {
    struct Case {
        const char* name;
        int32_t width;
        uint16_t planes;
        uint16_t header, mode;
        const char* planeBytes;
        const char* row;
    } cases[] = {
        // pixel 0 with planes 0 and 2 (v = 5), pixel 1 with all three planes
        {"three planes: 5 gives 10, all set gives 15", 2, 3, 8, 0, "C0 40 C0", "AF"},
        {"two planes, ColourMode 1: v = 2 gives 10", 1, 2, 9, 1, "80 00", "A0"},
        {"two planes, eight words: v = 2 gives 8", 1, 2, 8, 0, "80 00", "80"},
        {"two planes, ColourMode 2: v = 3 gives 15", 1, 2, 9, 2, "80 80", "F0"},
        {"four planes: c = v", 2, 4, 8, 0, "40 80 40 C0", "5B"},
        {"width 3: pixel 2 in the high nibble of byte 1", 3, 4, 8, 0, "E0 E0 E0 E0", "FF F0"},
    };
    for (const auto& c : cases) {
        AssemblyRig rig(c.width, c.planes, Hex(c.planeBytes), c.header, c.mode);
        Assemble16ColourRow(rig.State);
        const auto want = Hex(c.row);
        EXPECT_EQ(HexString({rig.Row.data(), want.size()}), HexString(want)) << c.name;
        EXPECT_TRUE(rig.GuardIntact(want.size())) << c.name;
    }
}

TEST(AssembleGreyRow, SpecimenPixels) {
    struct Case {
        uint16_t planes;
        uint32_t v;
        uint8_t grey;
    } cases[] = {
        {8, 0, 255}, {8, 1, 254}, {8, 255, 0}, {8, 0x80, 127}, {7, 0, 255}, {7, 1, 252}, {7, 127, 0},
        {6, 0, 255}, {6, 1, 248}, {6, 63, 0},  {5, 0, 255},    {5, 1, 240}, {5, 31, 0},  {5, 16, 120},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> planes(c.planes);
        // Spreads v over the planes with its top bit in plane 0: v = 16 with 5 planes sets plane 0
        // alone.
        for (int p = 0; p < c.planes; ++p)
            if (c.v >> (c.planes - 1 - p) & 1) planes[size_t(p)] = 0x80;  // pixel 0
        AssemblyRig rig(1, c.planes, planes);
        AssembleGreyRow(rig.State);
        EXPECT_EQ(rig.Row[0], c.grey) << c.planes << " planes, v " << c.v;
        EXPECT_TRUE(rig.GuardIntact(1));
    }
}

// The planes run red, green, blue while the pixel's bytes run blue, green, red. Plane 0 therefore
// shows as 80 in the third byte and plane 23 as 01 in the first.
TEST(AssembleTrueColourRow, PlaneGroupsAreRedGreenBlue) {
    struct Case {
        int plane;
        const char* pixel;
    } cases[] = {
        {0, "00 00 80"}, {7, "00 00 01"}, {8, "00 80 00"}, {15, "00 01 00"}, {16, "80 00 00"}, {23, "01 00 00"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> planes(24);
        // Pixel 0 stays clear, so its three zero bytes in the expected row show that the bit did
        // not reach the neighbour.
        planes[size_t(c.plane)] = 0x40;  // pixel 1
        AssemblyRig rig(2, 24, planes);
        AssembleTrueColourRow(rig.State);
        EXPECT_EQ(HexString({rig.Row.data(), 6}), "00 00 00 " + HexString(Hex(c.pixel))) << "plane " << c.plane;
        EXPECT_TRUE(rig.GuardIntact(6));
    }
}

// Every width from 1 to 40 and random planes, against the pixel-by-pixel
// definition; the bits past the last pixel are set in the input and must
// not show.
TEST(PlaneAssembly, RandomRowsMatchTheDefinition) {
    std::mt19937 random(11);
    for (int32_t width = 1; width <= 40; ++width) {
        for (uint16_t planes : {2, 3, 4, 5, 6, 7, 8, 24}) {
            for (bool grey : {false, true}) {
                std::vector<uint8_t> bytes(size_t((width + 7) / 8) * planes);
                for (auto& b : bytes) b = uint8_t(random());
                // The grey setting goes in with every plane count, but the expected values change
                // with it for two planes only; for the other counts it must make no difference.
                AssemblyRig rig(width, planes, bytes, grey ? 9 : 8, grey ? 1 : 0);
                std::vector<uint8_t> want;
                if (planes <= 4) {
                    Assemble16ColourRow(rig.State);
                    // Two pixels share a byte, even x in the high nibble. An odd width rounds up,
                    // and the low nibble of its last byte must stay zero.
                    want.assign(size_t(width + 1) / 2, 0);
                    const auto& table = SixteenColourTable(planes, grey && planes == 2);
                    for (int32_t x = 0; x < width; ++x)
                        want[size_t(x / 2)] |= uint8_t(table[PlaneValueOf(bytes, width, planes, x)] << (x % 2 ? 0 : 4));
                } else if (planes <= 8) {
                    AssembleGreyRow(rig.State);
                    for (int32_t x = 0; x < width; ++x)
                        want.push_back(GreyOf(PlaneValueOf(bytes, width, planes, x), planes));
                } else {
                    AssembleTrueColourRow(rig.State);
                    for (int32_t x = 0; x < width; ++x) {
                        // Planes 0 to 7 land in bits 23 to 16, so pushing the low byte first puts
                        // blue first and red last.
                        const uint32_t v = PlaneValueOf(bytes, width, 24, x);  // red, green, blue
                        want.push_back(uint8_t(v));
                        want.push_back(uint8_t(v >> 8));
                        want.push_back(uint8_t(v >> 16));
                    }
                }
                ASSERT_EQ(HexString({rig.Row.data(), want.size()}), HexString(want))
                    << "width " << width << " planes " << planes << (grey ? " grey" : "");
                ASSERT_TRUE(rig.GuardIntact(want.size())) << "width " << width << " planes " << planes;
            }
        }
    }
}

// Every other path against the scalar one on random rows of every plane
// count, at widths around their 128- and 256-pixel blocks (one, two and
// three of them) and the row's last plane byte.
struct AssemblyVariant {
    const char* Name;
    // Must return true before Get is used, since the assemblers of a path need instructions the
    // CPU may lack.
    bool (*Available)();
    RowAssemblers (*Get)();
};
const AssemblyVariant Variants[] = {
    {"ssse3", SimdAssemblersAvailable, SimdAssemblers},
    {"avx2", Avx2AssemblersAvailable, Avx2Assemblers},
};

TEST(PlaneAssembly, EveryPathMatchesScalarPath) {
    for (const AssemblyVariant& variant : Variants) {
        SCOPED_TRACE(variant.Name);
        if (!variant.Available()) {
            // A path the CPU lacks does not fail the test, so a pass covers only the paths not
            // named in this output.
            std::printf("%s: not on this CPU, not compared\n", variant.Name);
            continue;
        }
        const RowAssemblers scalar = ScalarAssemblers(), simd = variant.Get();
        std::mt19937 random(29);
        const int32_t widths[] = {1,   7,   8,   127, 128, 129, 135, 136,  137,  255,  256,
                                  257, 263, 264, 265, 383, 384, 385, 511,  512,  513,  519,
                                  520, 521, 767, 768, 769, 775, 777, 1000, 1031, 4096, 4100};
        for (uint16_t planes : {2, 3, 4, 5, 6, 7, 8, 24}) {
            for (bool grey : {false, true}) {
                for (int32_t width : widths) {
                    for (int round = 0; round < 3; ++round) {
                        std::vector<uint8_t> bytes(size_t((width + 7) / 8) * planes);
                        for (auto& b : bytes) b = uint8_t(random());
                        // The index runs on through all the planes without restarting, so the
                        // stretches of 40 bytes can change at a different offset in each plane.
                        if (round == 1)  // long equal stretches, as scans have
                            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (i / 40) % 2 ? 0xFF : 0x00;
                        // Both rigs get the same input and a zeroed row each, so neither path can
                        // see what the other wrote.
                        AssemblyRig a(width, planes, bytes, grey ? 9 : 8, grey ? 1 : 0);
                        AssemblyRig b(width, planes, bytes, grey ? 9 : 8, grey ? 1 : 0);
                        // Chosen once and applied to both tables, so the two calls always assemble
                        // the same kind of row.
                        const RowAssembler RowAssemblers::*which = planes <= 4   ? &RowAssemblers::SixteenColour
                                                                   : planes <= 8 ? &RowAssemblers::Grey
                                                                                 : &RowAssemblers::TrueColour;
                        (scalar.*which)(a.State);
                        (simd.*which)(b.State);
                        // Compares the whole buffers, guard included, so a stray write behind the
                        // pixels shows up here without a call to GuardIntact.
                        ASSERT_EQ(HexString(b.Row), HexString(a.Row))
                            << "width " << width << " planes " << planes << (grey ? " grey" : "") << " round " << round;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace quarl::test
