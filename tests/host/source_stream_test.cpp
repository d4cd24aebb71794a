// The record's file size for a source handed over as an open stream, as for
// one named by path: the filter's estimate of the data left rests on it,
// and a file cut short is told from the reads that find nothing only while
// that estimate is right.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace quarl::test {
namespace {

TEST_F(HostTest, StreamSourceHasTheFilesSize) {
    const std::string path = (std::filesystem::temp_directory_path() / "quarl_source_stream_test.bin").string();
    for (const size_t size : {size_t(0), size_t(1), size_t(5000), size_t(70000)}) {
        SCOPED_TRACE(size);
        {
            std::FILE* out = std::fopen(path.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            const std::string bytes(size, 'Z');  // data() is never null
            ASSERT_EQ(std::fwrite(bytes.data(), 1, size, out), size);
            std::fclose(out);
        }
        ASSERT_TRUE(host.SetSourceFile(path, nullptr));
        EXPECT_EQ(host.Record().FileSize, size) << "by path";
        std::FILE* in = std::fopen(path.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        ASSERT_TRUE(host.SetSourceStream(in));  // the host closes it
        EXPECT_EQ(host.Record().FileSize, size) << "as a stream";
    }
    host.SetSource({});
    std::remove(path.c_str());
}

}  // namespace
}  // namespace quarl::test
