// The header words between file bytes and ImgHeader: byte order, how many
// words a short or long byte run yields, and that storing writes the words
// asked for and not a byte more.
#include <array>

#include "format/img_header.h"
#include "tests/support/test_support.h"

namespace quarl::test {
namespace {

// Copies words 1 to 9 into indexes 0 to 8, so one comparison covers them all. Words[0] is outside
// that range, which is why the load test checks it on its own.
std::array<uint16_t, 9> WordsOf(const ImgHeader& header) {
    std::array<uint16_t, 9> words{};
    for (int n = 1; n <= 9; ++n) words[size_t(n - 1)] = header[n];
    return words;
}

// An expected list shorter than nine is filled up with zeros, so {0xABCD} also demands that words
// 2 to 9 read 0.
struct LoadCase {
    const char* name;
    const char* bytes;
    int32_t words;
    std::array<uint16_t, 9> expected;
};

TEST(ImgHeaderWords, LoadTakesBigEndianWordsFromWhatTheBytesHold) {
    const LoadCase cases[] = {
        {"nine words",
         "00 01 00 09 00 01 00 03 00 55 00 56 FF FE 12 34 00 03",
         9,
         {1, 9, 1, 3, 0x55, 0x56, 0xFFFE, 0x1234, 3}},
        {"eight words",
         "00 01 00 08 00 04 00 01 01 02 03 04 80 00 00 7F",
         8,
         {1, 8, 4, 1, 0x0102, 0x0304, 0x8000, 0x7F, 0}},
        {"odd last byte is no word",
         "00 01 00 09 00 18 00 01 00 55 00 55 00 10 00 20 00",
         8,
         {1, 9, 24, 1, 0x55, 0x55, 0x10, 0x20, 0}},
        {"bytes past word 9 are not read",
         "00 01 00 09 00 01 00 03 00 55 00 55 00 07 00 02 00 03 AB CD",
         9,
         {1, 9, 1, 3, 0x55, 0x55, 7, 2, 3}},
        {"three bytes", "AB CD EF", 1, {0xABCD}},
        {"nothing", "", 0, {}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = Hex(c.bytes);
        ImgHeader header;
        // The filler is nonzero so that a word the load fails to clear shows up where 0 is
        // expected.
        for (uint16_t& w : header.Words) w = 0xAAAA;  // left by an earlier load
        // Only whole words count, up to nine: 3 bytes give 1, 17 give 8 and 20 give 9.
        EXPECT_EQ(LoadImgHeader(bytes, header), c.words);
        EXPECT_EQ(WordsOf(header), c.expected);
        EXPECT_EQ(header.Words[0], 0);
    }
}

TEST(ImgHeaderWords, StoreWritesTheWordsAskedForAndNoMore) {
    ImgHeader header{};
    const uint16_t words[] = {1, 9, 8, 1, 0x0155, 0xFF00, 0x00FF, 0xABCD, 1};
    for (int n = 1; n <= 9; ++n) header[n] = words[n - 1];
    struct StoreCase {
        int32_t words;
        const char* expected;  // all 18 bytes; EE marks bytes left alone
    };
    const StoreCase cases[] = {
        {9, "00 01 00 09 00 08 00 01 01 55 FF 00 00 FF AB CD 00 01"},
        {8, "00 01 00 09 00 08 00 01 01 55 FF 00 00 FF AB CD EE EE"},
        {1, "00 01 EEx16"},
        {0, "EEx18"},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.words);
        std::array<uint8_t, MaxImgHeaderBytes> bytes;
        // No byte of the header words is EE, so a write past the count always changes the filler.
        bytes.fill(0xEE);
        EXPECT_EQ(StoreImgHeader(header, c.words, bytes), 2 * c.words);
        // Hex expands repeats such as EEx16, so both sides print as 18 plain bytes.
        EXPECT_EQ(HexString(bytes), HexString(Hex(c.expected)));

        ImgHeader back;
        ASSERT_EQ(LoadImgHeader(std::span(bytes).first(size_t(2 * c.words)), back), c.words);
        // Stops at c.words because later words were never stored and would not match header.
        for (int n = 1; n <= c.words; ++n) EXPECT_EQ(back[n], header[n]) << "word " << n;
    }
}

}  // namespace
}  // namespace quarl::test
