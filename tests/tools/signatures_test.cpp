// The recognizer of formats the converter does not read: the edges the
// end-to-end table (tests/tools/cli.sh, not_img) does not reach: signatures
// cut short or missing their second part, text at the end of a full sample,
// and no IMG start ever taken for another format.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tools/quarl/signatures.h"

namespace quarl::tool {
namespace {

std::string Judge(const std::string& bytes) {
    return FormatOfSignature(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST(Signatures, EdgesOfTheTable) {
    struct Case {
        const char* Name;
        std::string Bytes;
        const char* Want;
    };
    const std::string full(SignatureBytes - 1, 'a');  // one byte short of a full sample
    const Case cases[] = {
        {"JPEG", std::string("\xFF\xD8\xFF\xDB", 4), "a JPEG file"},
        {"JPEG cut to two bytes", std::string("\xFF\xD8", 2), ""},
        {"PNG signature", std::string("\x89PNG\r\n\x1A\n", 8), "a PNG file"},
        {"PNG signature cut", std::string("\x89PNG\r\n", 6), ""},
        {"GIF of another version", "GIF90a", "a text file"},
        {"BMP", std::string("BM\x46\0\0\0\0\0\0\0\x36\0", 12), "a BMP file"},
        {"BM with reserved bytes set", std::string("BM\x46\0\0\0\1\0\0\0", 10), ""},
        {"BM starting a text", "BMW and more\n", "a text file"},
        {"WebP", std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), "a WebP file"},
        {"RIFF of another kind", std::string("RIFF\x24\0\0\0WAVEfmt ", 16), ""},
        {"RIFF cut before its kind", std::string("RIFF\x24\0\0\0WE", 10), ""},
        {"AVIF brand at offset 4",
         std::string("\0\0\0\x1C"
                     "ftypavif",
                     12),
         "an AVIF file"},
        {"empty", "", ""},
        {"one line", "notes\n", "a text file"},
        {"tabs, form feed, CR", "a\tb\fc\r\n", "a text file"},
        {"UTF-8",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "a text file"},
        {"Latin-1 byte",
         "Gr\xFC\xDF"
         "e",
         ""},
        {"overlong lead byte", "a\xC0\x80", ""},
        {"NUL in text", std::string("ab\0cd", 5), ""},
        {"escape in text", "ab\x1B[0m", ""},
        // A sequence cut by the end of the file is no text; cut by the end
        // of a full sample, the file goes on and it counts.
        {"UTF-8 cut at the end of a short file", "ab\xE2\x82", ""},
        {"UTF-8 cut at the end of a full sample", full + "\xE2", "a text file"},
        {"bad UTF-8 at the end of a full sample",
         full.substr(1) + "\xE2"
                          "a",
         ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Judge(c.Bytes), c.Want) << c.Name;
}

TEST(Signatures, NoFileStartingWithTheImgVersionWordIsTakenForAnother) {
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        std::string bytes("\0\1", 2);
        const size_t size = 2 + random() % (SignatureBytes - 1);
        while (bytes.size() < size) bytes += char(random());
        ASSERT_EQ(Judge(bytes), "") << "case " << i;
    }
}

}  // namespace
}  // namespace quarl::tool
