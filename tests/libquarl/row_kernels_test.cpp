// The reader's row kernels (picture/row_kernels.h): every variant the CPU
// runs against the byte loops, on random rows of every width from 0 to 99
// (each step of 4, 5 and 16 pixels and every tail), the input at every
// offset from an aligned address; each kernel reads only its row (the
// sanitizer build sees a read past it) and writes exactly the output
// row's bytes (the guard bytes around it stay).
#include "picture/row_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using quarl::RowKernel;
using quarl::RowKernels;

struct KernelCase {
    const char* Name;
    RowKernel RowKernels::*Kernel;
    int InBytes;   // a pixel's bytes in
    int OutBytes;  // and out
};

const KernelCase kernelCases[] = {
    {"GreyToRgb", &RowKernels::GreyToRgb, 1, 3},
    {"GreyToRgba", &RowKernels::GreyToRgba, 1, 4},
    {"BgrToRgb", &RowKernels::BgrToRgb, 3, 3},
    {"BgrToRgba", &RowKernels::BgrToRgba, 3, 4},
};

struct Variant {
    std::string Name;
    RowKernels Kernels;
};

std::vector<Variant> Variants() {
    std::vector<Variant> variants;
    if (quarl::Ssse3RowKernelsAvailable()) variants.push_back({"ssse3", quarl::Ssse3RowKernels()});
    variants.push_back({"fastest", quarl::FastestRowKernels()});
    return variants;
}

constexpr int Guard = 32;
constexpr uint8_t GuardByte = 0xA5;

TEST(RowKernels, EveryVariantMatchesTheByteLoops) {
    const RowKernels scalar = quarl::ScalarRowKernels();
    std::mt19937 random(7);
    for (const Variant& variant : Variants()) {
        for (const KernelCase& k : kernelCases) {
            for (int width = 0; width < 100; ++width) {
                for (int offset = 0; offset < 4; ++offset) {
                    SCOPED_TRACE(variant.Name + " " + k.Name + ", " + std::to_string(width) + " pixels, input at +" +
                                 std::to_string(offset));
                    // Exactly the row's bytes, past `offset` bytes of an
                    // allocation of its own: a read past them is one past
                    // the allocation.
                    std::vector<uint8_t> in(size_t(offset) + size_t(width) * size_t(k.InBytes));
                    for (uint8_t& b : in) b = uint8_t(random());
                    const size_t outBytes = size_t(width) * size_t(k.OutBytes);
                    std::vector<uint8_t> expected(outBytes + 2 * Guard, GuardByte), got(expected);
                    (scalar.*k.Kernel)(in.data() + offset, expected.data() + Guard, width);
                    (variant.Kernels.*k.Kernel)(in.data() + offset, got.data() + Guard, width);
                    ASSERT_EQ(got, expected);
                }
            }
        }
    }
}

// The byte loops themselves against the pixels they stand for.
TEST(RowKernels, ByteLoopsGiveThePixels) {
    const RowKernels scalar = quarl::ScalarRowKernels();
    const uint8_t grey[] = {0, 7, 255};
    uint8_t rgb[9], rgba[12];
    scalar.GreyToRgb(grey, rgb, 3);
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 9), (std::vector<uint8_t>{0, 0, 0, 7, 7, 7, 255, 255, 255}));
    scalar.GreyToRgba(grey, rgba, 3);
    EXPECT_EQ(std::vector<uint8_t>(rgba, rgba + 12),
              (std::vector<uint8_t>{0, 0, 0, 255, 7, 7, 7, 255, 255, 255, 255, 255}));
    const uint8_t bgr[] = {1, 2, 3, 4, 5, 6};
    scalar.BgrToRgb(bgr, rgb, 2);
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 6), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
    scalar.BgrToRgba(bgr, rgba, 2);
    EXPECT_EQ(std::vector<uint8_t>(rgba, rgba + 8), (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
}

}  // namespace
