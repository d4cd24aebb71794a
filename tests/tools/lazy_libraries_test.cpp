// The picture libraries' functions called before any reader or writer
// loaded their library: the first calls, from several threads at once, go
// through the trampolines' resolver (on x86-64 Linux) and must give what
// the library gives, with every argument kept.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "tools/imageio/lazy/lazy.h"

namespace quarl::imageio {
namespace {

uint32_t Adler32(uint32_t adler, const uint8_t* data, size_t size) {
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    for (size_t i = 0; i < size; ++i) {
        a = (a + data[i]) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

TEST(LazyLibraries, FirstCallsFromSeveralThreadsBindOnce) {
    std::vector<uint8_t> data(100000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + (i >> 9));
    constexpr int Threads = 8;
    std::vector<uint32_t> adler(Threads), crc(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            // Different arguments on each thread: a resolver that lost one
            // would give a wrong sum.
            adler[t] = libdeflate_adler32(uint32_t(t + 1), data.data() + t, data.size() - t);
            crc[t] = libdeflate_crc32(0, data.data(), size_t(t));
        });
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < Threads; ++t) {
        EXPECT_EQ(adler[t], Adler32(uint32_t(t + 1), data.data() + t, data.size() - t)) << "thread " << t;
        EXPECT_EQ(crc[t], libdeflate_crc32(0, data.data(), size_t(t))) << "thread " << t;
    }
    EXPECT_EQ(libdeflate_crc32(0, "123456789", 9), 0xCBF43926u);
}

TEST(LazyLibraries, LoadSaysYesForAnInstalledLibrary) {
    Failure failure;
    EXPECT_TRUE(lazy::Load(lazy::Library::Deflate, "write the PNG", failure));
    EXPECT_TRUE(lazy::Load(lazy::Library::Deflate, "write the PNG", failure)) << "a second time";
    EXPECT_TRUE(failure.Message.empty()) << failure.Message;
}

}  // namespace
}  // namespace quarl::imageio
