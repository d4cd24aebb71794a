// The reference host's copy into a ReadProc buffer: exactly the bytes
// asked for, at any alignment, around its 128-byte steps and the 256 bytes
// from which it takes them, nothing written past the count.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "host/source_copy.h"

namespace quarl::test {
namespace {

TEST(CopySourceBytes, CopiesExactlyTheCount) {
    std::vector<uint8_t> source(9000);
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 37 + i / 251);
    constexpr size_t Guard = 64;
    for (const size_t count : {0, 1, 31, 127, 128, 129, 255, 256, 257, 383, 384, 385, 1000, 4096, 8000, 8191}) {
        for (const size_t from : {0, 1, 3, 17}) {
            for (const size_t to : {0, 5}) {
                std::vector<uint8_t> out(to + count + Guard, 0xA5);
                CopySourceBytes(out.data() + to, source.data() + from, count);
                for (size_t i = 0; i < to; ++i) ASSERT_EQ(out[i], 0xA5) << "before, count " << count;
                for (size_t i = 0; i < count; ++i)
                    ASSERT_EQ(out[to + i], source[from + i]) << "count " << count << " from " << from << " byte " << i;
                for (size_t i = to + count; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << "after, count " << count;
            }
        }
    }
}

}  // namespace
}  // namespace quarl::test
