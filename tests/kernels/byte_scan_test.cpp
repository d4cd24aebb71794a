// The word-at-a-time scans the encoders share, against plain byte loops:
// runs and repeats that end at every offset inside an eight-byte word and in
// the tail after the last whole word, read from buffers of exactly the
// scanned length so that the sanitizers see any read past the end.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernels/byte_scan.h"
#include "kernels/load_store.h"
#include "tests/support/test_support.h"

namespace quarl::test {
namespace {

// A heap block of exactly `bytes.size()` bytes holding them.
std::unique_ptr<uint8_t[]> Exact(const std::vector<uint8_t>& bytes) {
    auto block = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), block.get());
    return block;
}

size_t RunEndByBytes(const std::vector<uint8_t>& v, size_t from) {
    size_t p = from + 1;
    while (p < v.size() && v[p] == v[from]) ++p;
    return p;
}

size_t FirstRepeatByBytes(const std::vector<uint8_t>& v, size_t from) {
    for (size_t p = from; p + 1 < v.size(); ++p)
        if (v[p] == v[p + 1]) return p;
    return v.size();
}

// The fixed-order loads and stores against the bytes in memory, at an odd
// address; the native ones give back what they took.
TEST(LoadStore, ByteOrderIsTheNamedOneAtAnyAddress) {
    uint8_t block[11] = {0xEE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xEE, 0xEE};
    uint8_t* p = block + 1;
    EXPECT_EQ(load_store::LoadLittle64(p), 0xEFCDAB8967452301ull);
    EXPECT_EQ(load_store::LoadBig64(p), 0x0123456789ABCDEFull);
    uint8_t out[10] = {};
    load_store::StoreBig64(out + 1, 0x0123456789ABCDEFull);
    EXPECT_EQ(std::vector<uint8_t>(out + 1, out + 9), std::vector<uint8_t>(p, p + 8));
    load_store::StoreLittle64(out + 1, 0xEFCDAB8967452301ull);
    EXPECT_EQ(std::vector<uint8_t>(out + 1, out + 9), std::vector<uint8_t>(p, p + 8));
    EXPECT_EQ(out[0], 0) << "nothing before the word";
    EXPECT_EQ(out[9], 0) << "nothing after the word";
    load_store::Store2(out, load_store::Load2(p));
    load_store::Store4(out + 2, load_store::Load4(p + 2));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), std::vector<uint8_t>(p, p + 6));
}

TEST(ByteScan, FirstByteOfAWordAtEveryPosition) {
    // Words with their first nonzero (or zero) byte at each index, the bytes
    // above it arbitrary; both halves of the word, for the 32-bit build's
    // split count.
    std::mt19937 rng(5);
    for (int index = 0; index < 8; ++index) {
        for (int trial = 0; trial < 50; ++trial) {
            SCOPED_TRACE("byte " + std::to_string(index) + ", trial " + std::to_string(trial));
            uint64_t word = (uint64_t(rng()) << 32 | rng()) << (8 * index);
            word |= uint64_t(1 + rng() % 255) << (8 * index);  // byte `index` nonzero
            EXPECT_EQ(byte_scan::FirstNonzeroByte(word), index);
            EXPECT_EQ(byte_scan::TrailingZeros64(word), std::countr_zero(word));
            // Bytes below `index` nonzero, byte `index` zero, above arbitrary
            // (0x01 bytes above a zero are where the borrow test is inexact).
            uint64_t zeroAt = 0;
            for (int b = 0; b < 8; ++b) {
                const uint64_t byte = b < index ? 1 + rng() % 255 : b == index ? 0 : trial % 2 ? 1 : rng() % 256;
                zeroAt |= byte << (8 * b);
            }
            EXPECT_EQ(byte_scan::FirstZeroByte(zeroAt), index);
        }
    }
    EXPECT_EQ(byte_scan::FirstZeroByte(0x0101010101010101ull), 8);
    EXPECT_EQ(byte_scan::FirstZeroByte(0xFFFFFFFFFFFFFFFFull), 8);
    EXPECT_EQ(byte_scan::TrailingZeros64(uint64_t(1) << 63), 63);
}

TEST(ByteScan, RunEndAtEveryOffsetMatchesTheByteLoop) {
    // A run of `run` bytes starting at `from`, then a byte that differs in one
    // bit or in all of them, or the end of the buffer.
    for (size_t from = 0; from < 9; ++from)
        for (size_t run = 1; run <= 27; ++run)
            for (int after = 0; after < 3; ++after)
                for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x5A)}) {
                    std::vector<uint8_t> v(from, uint8_t(value ^ 0x80));
                    v.insert(v.end(), run, value);
                    if (after == 1) v.push_back(uint8_t(value ^ 0x01));
                    if (after == 2) v.insert(v.end(), {uint8_t(~value), value, value});
                    const auto block = Exact(v);
                    const size_t end =
                        size_t(byte_scan::RunEnd(block.get() + from, block.get() + v.size()) - block.get());
                    ASSERT_EQ(end, RunEndByBytes(v, from))
                        << "from " << from << ", run " << run << ", after " << after << ", value " << int(value);
                }
}

TEST(ByteScan, FirstRepeatAtEveryOffsetMatchesTheByteLoop) {
    // Distinct neighbours with one repeated pair at each place, or none, in
    // buffers of every length up to three words.
    for (size_t length = 0; length <= 26; ++length)
        for (size_t pair = 0; pair <= length; ++pair)
            for (size_t from = 0; from <= length; ++from) {
                std::vector<uint8_t> v(length);
                for (size_t i = 0; i < length; ++i) v[i] = uint8_t(0x10 + i % 3);  // no two equal neighbours
                if (pair + 1 < length) v[pair + 1] = v[pair];
                const auto block = Exact(v);
                const size_t found =
                    size_t(byte_scan::FirstRepeat(block.get() + from, block.get() + length) - block.get());
                ASSERT_EQ(found, FirstRepeatByBytes(v, from))
                    << "length " << length << ", pair " << pair << ", from " << from;
            }
}

TEST(ByteScan, RandomRowsMatchTheByteLoops) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 300; ++trial) {
        // Few values, so that runs and repeats of every length occur.
        std::vector<uint8_t> v(1 + rng() % 80);
        for (auto& b : v) b = uint8_t(rng() % 3 == 0 ? rng() : rng() % 2);
        const auto block = Exact(v);
        for (size_t from = 0; from < v.size(); ++from) {
            ASSERT_EQ(size_t(byte_scan::RunEnd(block.get() + from, block.get() + v.size()) - block.get()),
                      RunEndByBytes(v, from));
            ASSERT_EQ(size_t(byte_scan::FirstRepeat(block.get() + from, block.get() + v.size()) - block.get()),
                      FirstRepeatByBytes(v, from));
        }
    }
}

}  // namespace
}  // namespace quarl::test
