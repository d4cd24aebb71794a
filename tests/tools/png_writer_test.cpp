// PNG output: the deflate stream joined from bands, and files written at
// every depth, one band or many, on one thread or several, read back by
// libpng (ReadPng) and inflated by zlib; a write that fails part way.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tools/imageio/colour_map.h"
#include "tools/imageio/png.h"
#include "tools/imageio/png_deflate.h"

namespace quarl::imageio {
namespace {

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& in, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, in.size()));
    out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// A raw deflate stream inflated by zlib; false unless it ends exactly at
// the end of its final block with nothing after it.
bool InflateRaw(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, size_t expect) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out.assign(expect + 16, 0);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int r = inflate(&z, Z_FINISH);
    const bool ok = r == Z_STREAM_END && z.avail_in == 0;
    out.resize(z.total_out);
    inflateEnd(&z);
    return ok;
}

// Inputs that make stored, fixed and dynamic blocks, one block or many.
std::vector<std::vector<uint8_t>> Pieces() {
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> pieces;
    pieces.push_back({});                            // nothing
    pieces.push_back({42});                          // one byte
    pieces.push_back(std::vector<uint8_t>(100, 0));  // a short run
    std::vector<uint8_t> noise(200000);
    for (uint8_t& b : noise) b = uint8_t(random());
    pieces.push_back(noise);  // stored blocks
    std::vector<uint8_t> text;
    const char* words[] = {"plane ", "row ", "record ", "run ", "pattern ", "bits ", "header "};
    while (text.size() < 900000) {
        const char* w = words[random() % 7];
        text.insert(text.end(), w, w + std::strlen(w));
    }
    pieces.push_back(text);  // dynamic blocks, several
    std::vector<uint8_t> mixed = text;
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), 300000, 0xFF);
    pieces.push_back(mixed);  // blocks of every kind
    // Bytes of very unequal frequencies (byte k about twice as rare as
    // k - 1): literal codes longer than 10 bits, which the walk looks up
    // in a second table.
    std::vector<uint8_t> skewed(400000);
    for (uint8_t& b : skewed) b = uint8_t(__builtin_ctz(uint32_t(random()) | 0x80000000u));
    pieces.push_back(skewed);
    return pieces;
}

TEST(PngDeflate, OpenedStreamsJoinIntoOneAtEveryLevel) {
    const auto pieces = Pieces();
    for (int level : {0, 1, 6, 7, 12}) {
        std::vector<uint8_t> joined, expect;
        for (size_t i = 0; i < pieces.size(); ++i) {
            std::vector<uint8_t> stream = Deflate(pieces[i], level);
            size_t header = 0, end = 0;
            ASSERT_TRUE(FindFinalDeflateBlock(stream.data(), stream.size(), header, end)) << level << " " << i;
            EXPECT_LT(header, end);
            EXPECT_EQ((end + 7) / 8, stream.size()) << "the final block ends in the last byte";
            // Each piece alone, opened, is not a whole stream any more...
            std::vector<uint8_t> opened = stream, out;
            ASSERT_TRUE(OpenDeflateStream(opened));
            EXPECT_FALSE(InflateRaw(opened, out, pieces[i].size()));
            joined.insert(joined.end(), opened.begin(), opened.end());
            expect.insert(expect.end(), pieces[i].begin(), pieces[i].end());
        }
        // ...and all of them, with a whole one at the end, are one stream.
        const std::vector<uint8_t> tail = Deflate(pieces[4], level);
        joined.insert(joined.end(), tail.begin(), tail.end());
        expect.insert(expect.end(), pieces[4].begin(), pieces[4].end());
        std::vector<uint8_t> out;
        ASSERT_TRUE(InflateRaw(joined, out, expect.size())) << level;
        EXPECT_TRUE(out == expect) << level;
    }
}

TEST(PngDeflate, RefusesStreamsThatAreNotWhole) {
    const std::vector<uint8_t> whole = Deflate(Pieces()[4], 6);
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2)),  // cut short
        {0x07},                                                                                 // block type 3
        {0x01, 0x05, 0x00, 0x00, 0x00},  // stored, lengths that do not match
    };
    for (const auto& stream : bad) {
        size_t header = 0, end = 0;
        EXPECT_FALSE(FindFinalDeflateBlock(stream.data(), stream.size(), header, end));
        std::vector<uint8_t> copy = stream;
        EXPECT_FALSE(OpenDeflateStream(copy));
        EXPECT_EQ(copy, stream);
    }
}

// ---------------------------------------------------------------- files

struct Case {
    const char* Name;
    int32_t Width;
    int32_t Height;
    int Bits;
};

// Pixels that change from row to row and column to column, the padding
// of each row filled with ones (not part of the picture).
Picture MakePicture(const Case& c) {
    Picture p;
    p.Width = c.Width;
    p.Height = c.Height;
    p.BitsPerPixel = c.Bits;
    if (c.Bits == 1) p.Palette = BlackWhitePalette();
    if (c.Bits == 8) p.Palette = GreyRampPalette();
    if (c.Bits == 4)
        for (int i = 0; i < 16; ++i) p.Palette.push_back(Colour{uint8_t(i * 16), uint8_t(255 - i * 8), uint8_t(i * 5)});
    p.Allocate();
    std::mt19937 random(uint32_t(c.Width * 31 + c.Height));
    const size_t used = (size_t(c.Width) * size_t(c.Bits) + 7) / 8;
    for (int32_t y = 0; y < c.Height; ++y) {
        uint8_t* row = p.Row(y);
        for (size_t i = 0; i < size_t(p.Stride()); ++i)
            row[i] = i >= used ? 0xFF : uint8_t((y / 7 + i / 5) % 3 == 0 ? random() : (i * 3 + size_t(y)) & 0xF0);
        const int tail = int((int64_t(c.Width) * c.Bits) % 8);
        if (tail != 0) row[used - 1] |= uint8_t(0xFF >> tail);
    }
    return p;
}

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("quarl_png_writer_" + name)).string();
}

bool WriteWith(int threads, const Picture& picture, const std::string& path, Failure& failure) {
    SetPngWriteThreads(threads);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return Fail(failure, "cannot open " + path);
    PngWriter writer;
    bool ok = writer.Begin(f, path, picture, failure);
    for (int32_t y = picture.Height - 1; ok && y >= 0; --y) ok = writer.Row(picture.Row(y), failure);
    ok = ok && writer.End(failure);
    std::fclose(f);
    SetPngWriteThreads(0);
    return ok;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
    std::fclose(f);
    return bytes;
}

uint32_t Big32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The file's chunks, each CRC checked; the IDAT chunks' data joined.
void CheckChunks(const std::vector<uint8_t>& file, std::vector<uint8_t>& idat, size_t& idatChunks) {
    ASSERT_GE(file.size(), 8u);
    size_t at = 8;
    std::string order;
    idatChunks = 0;
    while (at + 12 <= file.size()) {
        const uint32_t n = Big32(&file[at]);
        ASSERT_LE(at + 12 + n, file.size());
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        EXPECT_EQ(Big32(&file[at + 8 + n]), uint32_t(crc32(0, &file[at + 4], n + 4))) << type;
        if (type == "IDAT") {
            idat.insert(idat.end(), file.begin() + std::ptrdiff_t(at + 8), file.begin() + std::ptrdiff_t(at + 8 + n));
            ++idatChunks;
        }
        if (order.empty() || order.substr(order.size() - 4) != type) order += type;
        at += 12 + n;
    }
    EXPECT_EQ(at, file.size());
    EXPECT_TRUE(order == "IHDRPLTEpHYsIDATIEND" || order == "IHDRpHYsIDATIEND") << order;
}

TEST(PngWriter, EveryDepthAndSizeReadsBackTheSamePixels) {
    const Case cases[] = {
        {"one pixel", 1, 1, 1},
        {"one row, 13 wide", 13, 1, 1},
        {"7 x 3", 7, 3, 4},
        {"9 x 5", 9, 5, 8},
        {"5 x 4 colour", 5, 4, 24},
        {"odd width, 1 bit", 8001, 40, 1},
        {"many bands, 4 bits", 3001, 1500, 4},
        {"many bands, 8 bits", 2001, 1400, 8},
        {"many bands, colour", 1001, 1300, 24},
        {"one column, two bands", 1, 900000, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Picture picture = MakePicture(c);
        const std::string one = TempPath("one.png"), many = TempPath("many.png");
        Failure failure;
        ASSERT_TRUE(WriteWith(1, picture, one, failure)) << failure.Message;
        ASSERT_TRUE(WriteWith(4, picture, many, failure)) << failure.Message;
        const std::vector<uint8_t> bytes = FileBytes(one);
        EXPECT_TRUE(bytes == FileBytes(many)) << "the same file on one thread and on four";

        // Every chunk sound, the image data one zlib stream of the rows.
        std::vector<uint8_t> idat;
        size_t chunks = 0;
        CheckChunks(bytes, idat, chunks);
        const size_t rowBytes = (size_t(c.Width) * size_t(c.Bits) + 7) / 8 + 1;
        std::vector<uint8_t> rows(rowBytes * size_t(c.Height) + 1);
        uLongf got = uLongf(rows.size());
        ASSERT_EQ(uncompress(rows.data(), &got, idat.data(), uLong(idat.size())), Z_OK);
        EXPECT_EQ(got, rowBytes * size_t(c.Height));
        const size_t total = rowBytes * size_t(c.Height);
        EXPECT_GE(chunks, total > (3u << 20) ? 3u : total > (1u << 20) ? 2u : 1u) << "one IDAT chunk a band";
        // The bits past the last pixel are zeros.
        const int tail = int((int64_t(c.Width) * c.Bits) % 8);
        for (int32_t y = 0; tail != 0 && y < c.Height; ++y)
            ASSERT_EQ(rows[size_t(y) * rowBytes + rowBytes - 1] & (0xFF >> tail), 0) << y;

        // libpng reads the same pixels and palette.
        Picture back;
        struct Quiet final : Progress {
        } quiet;
        ASSERT_TRUE(ReadPng(one, false, quiet, back, failure)) << failure.Message;
        ASSERT_EQ(back.Width, c.Width);
        ASSERT_EQ(back.Height, c.Height);
        ASSERT_EQ(back.BitsPerPixel, c.Bits);
        const size_t used = rowBytes - 1;
        for (int32_t y = 0; y < c.Height; ++y) {
            std::vector<uint8_t> a(picture.Row(y), picture.Row(y) + used), b(back.Row(y), back.Row(y) + used);
            if (tail != 0) a[used - 1] &= uint8_t(0xFF << (8 - tail)), b[used - 1] &= uint8_t(0xFF << (8 - tail));
            ASSERT_TRUE(a == b) << "row " << y;
        }
        if (c.Bits != 24) {
            ASSERT_EQ(back.Palette.size(), picture.Palette.size());
            for (size_t i = 0; i < picture.Palette.size(); ++i) {
                EXPECT_EQ(back.Palette[i].Red, picture.Palette[i].Red);
                EXPECT_EQ(back.Palette[i].Green, picture.Palette[i].Green);
                EXPECT_EQ(back.Palette[i].Blue, picture.Palette[i].Blue);
            }
        }
        std::remove(one.c_str());
        std::remove(many.c_str());
    }
}

TEST(PngWriter, AWriteThatFailsPartWaySaysSo) {
    // /dev/full takes nothing: the failure shows once the stream's buffer
    // is written, in the middle of the rows or at the end.
    const Picture picture = MakePicture({"", 2001, 4000, 8});
    for (int threads : {1, 4}) {
        SetPngWriteThreads(threads);
        std::FILE* f = std::fopen("/dev/full", "wb");
        ASSERT_NE(f, nullptr);
        PngWriter writer;
        Failure failure;
        bool ok = writer.Begin(f, "out.png", picture, failure);
        int32_t y = picture.Height - 1;
        for (; ok && y >= 0; --y) ok = writer.Row(picture.Row(y), failure);
        if (ok) ok = writer.End(failure);
        std::fclose(f);
        SetPngWriteThreads(0);
        EXPECT_FALSE(ok) << threads;
        EXPECT_GT(y, 0) << "noticed before the last row";
        EXPECT_EQ(failure.Message, "cannot write out.png: No space left on device") << threads;
        // Nothing more goes after a failure.
        EXPECT_FALSE(writer.Row(picture.Row(0), failure));
        EXPECT_FALSE(writer.End(failure));
    }
}

TEST(PngWriter, RefusesWhatPngCannotHold) {
    Picture p;
    p.Width = 4;
    p.Height = 2;
    p.BitsPerPixel = 4;  // no palette
    Failure failure;
    PngWriter writer;
    EXPECT_FALSE(writer.Begin(stdout, "x.png", p, failure));
    EXPECT_EQ(failure.Message, "cannot write an indexed PNG without a palette");
    p.BitsPerPixel = 16;
    EXPECT_FALSE(writer.Begin(stdout, "x.png", p, failure));
    EXPECT_EQ(failure.Message, "cannot write 16 bits per pixel as PNG");
    p.BitsPerPixel = 24;
    p.Height = 0;
    EXPECT_FALSE(writer.Begin(stdout, "x.png", p, failure));
    EXPECT_EQ(failure.Message, "cannot write an empty picture");
    // libpng's readers stop at a million rows or columns.
    p.Height = 1000001;
    EXPECT_FALSE(writer.Begin(stdout, "x.png", p, failure));
    EXPECT_EQ(failure.Message,
              "cannot write x.png: PNG readers take at most 1000000 pixels a side, the picture is 4 x 1000001");
}

}  // namespace
}  // namespace quarl::imageio
