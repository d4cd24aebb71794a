// A Palette block that the host allocated is released by the filter's
// close. On Windows host and filter meet on the process heap, where a block
// from any other heap would not be released; the sanitizer build catches a
// leak or a double release on Linux.
#include "tests/support/test_support.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace quarl::test {
namespace {

TEST_F(HostTest, CloseReleasesTheHostsPaletteBlock) {
    const Picture image = BlankImage(8, 1, 4, std::vector<Colour>(16, Colour{1, 2, 3}));
    host.SetExportImage(image);
    const Colour* block = host.Record().Palette;
    ASSERT_NE(block, nullptr);
#if defined(_WIN32)
    ASSERT_TRUE(HeapValidate(GetProcessHeap(), 0, block)) << "the host's block is on the process heap";
#endif
    EXPECT_EQ(host.Close(), 1);
    EXPECT_EQ(host.Record().Palette, nullptr);
#if defined(_WIN32)
    EXPECT_FALSE(HeapValidate(GetProcessHeap(), 0, block)) << "close left the block allocated";
#endif
}

}  // namespace
}  // namespace quarl::test
