// Readers that decode their rows in file order (tools/imageio/row_stream.h):
// every row served in the order the filter's export asks for them with one
// decode each, earlier rows by starting over, the largest index once all
// rows were read; and the PNG and BMP readers' rows read that way against
// the same pixels read whole, with the notes that wait for the rows.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/imageio/formats/formats.h"
#include "tools/imageio/png.h"
#include "tools/imageio/row_stream.h"

namespace quarl::imageio {
namespace {

// Rows of 8-bit indices: row r holds r % 7 at every pixel, and 6 at its
// last pixel in row 5. Counts its decodes; fails at row FailAt.
class Counted final : public StreamRowReader {
public:
    Counted(int32_t width, int32_t height) {
        description_.Width = width;
        description_.Height = height;
        description_.BitsPerPixel = 8;
        description_.Palette.assign(7, Colour{});
    }
    int32_t Decodes = 0;
    int32_t Ends = 0;
    int32_t FailAt = -1;

protected:
    bool Rewind(Failure&) override { return true; }
    bool Next(uint8_t* row, Failure& failure) override {
        const int32_t top = NextRow();
        if (top == FailAt) return Fail(failure, "row " + std::to_string(top) + " is damaged");
        ++Decodes;
        for (int32_t x = 0; x < description_.Width; ++x) row[x] = uint8_t(top % 7 == 6 ? 5 : top % 7);
        if (top == 5) row[description_.Width - 1] = 6;
        return true;
    }
    bool AfterLastRow(Failure&) override {
        ++Ends;
        return true;
    }
};

class Collect final : public RowSink {
public:
    std::vector<int32_t> Tops;
    bool Row(int32_t top, const uint8_t*, Failure&) override {
        Tops.push_back(top);
        return true;
    }
};

uint8_t FirstOf(Counted& reader, int32_t top) {
    std::vector<uint8_t> row(size_t(reader.Description().Stride()), 0xEE);
    Failure failure;
    EXPECT_TRUE(reader.ReadRow(top, row.data(), failure)) << failure.Message;
    return row[0];
}

TEST(StreamRowReader, ExportOrderDecodesEachRowOnce) {
    Counted reader(5, 9);
    // The export: row k, then k + 1 to compare, then k + 1 again.
    for (int32_t k = 0; k < 9; ++k) {
        EXPECT_EQ(FirstOf(reader, k), k % 7 == 6 ? 5 : k % 7);
        if (k + 1 < 9) FirstOf(reader, k + 1);
    }
    EXPECT_EQ(reader.Decodes, 9);
    EXPECT_EQ(reader.Starts(), 1);
    EXPECT_EQ(reader.Ends, 1);
}

TEST(StreamRowReader, EarlierRowsStartOverLaterOnesDecodeOn) {
    Counted reader(4, 8);
    EXPECT_EQ(FirstOf(reader, 3), 3);
    EXPECT_EQ(reader.Decodes, 4) << "rows 0 to 3";
    EXPECT_EQ(FirstOf(reader, 1), 1);
    EXPECT_EQ(reader.Starts(), 2);
    EXPECT_EQ(FirstOf(reader, 7), 0);
    EXPECT_EQ(reader.Decodes, 4 + 8);
    // A whole pass after rows were asked by number starts at the top.
    Collect sink;
    Progress progress;
    Failure failure;
    ASSERT_TRUE(reader.ReadRows(sink, progress, failure)) << failure.Message;
    EXPECT_EQ(sink.Tops, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(reader.Starts(), 3);
    EXPECT_EQ(reader.Ends, 1) << "what follows the rows is looked at once";
    std::vector<uint8_t> row(size_t(reader.Description().Stride()));
    EXPECT_FALSE(reader.ReadRow(8, row.data(), failure)) << "no row 8";
}

TEST(StreamRowReader, LargestIndexOnceEveryRowWasRead) {
    Counted reader(3, 7);
    int32_t largest = -1;
    EXPECT_FALSE(reader.LargestIndex(largest));
    FirstOf(reader, 5);
    EXPECT_FALSE(reader.LargestIndex(largest)) << "row 6 not yet read";
    FirstOf(reader, 6);
    ASSERT_TRUE(reader.LargestIndex(largest));
    EXPECT_EQ(largest, 6);
    FirstOf(reader, 0);
    ASSERT_TRUE(reader.LargestIndex(largest)) << "still known after starting over";
    EXPECT_EQ(largest, 6);
}

TEST(StreamRowReader, AFailedRowEndsTheRead) {
    Counted reader(3, 6);
    reader.FailAt = 2;
    Collect sink;
    Progress progress;
    Failure failure;
    EXPECT_FALSE(reader.ReadRows(sink, progress, failure));
    EXPECT_EQ(failure.Message, "row 2 is damaged");
    EXPECT_EQ(sink.Tops, (std::vector<int32_t>{0, 1}));
    std::vector<uint8_t> row(size_t(reader.Description().Stride()));
    EXPECT_FALSE(reader.ReadRow(4, row.data(), failure));
    EXPECT_EQ(failure.Message, "row 2 is damaged");
}

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("quarl_row_stream_" + name)).string();
}

// A PNG through libpng's simplified writer: `format` PNG_FORMAT_RGB,
// _RGBA or _GRAY, rows top first.
std::string WritePng(const std::string& name, uint32_t format, int32_t width, int32_t height,
                     const std::vector<uint8_t>& pixels) {
    const std::string path = TempPath(name);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(width);
    image.height = uint32_t(height);
    image.format = format;
    EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr)) << image.message;
    return path;
}

// Every row of `reader`, asked backwards (a start over for each), against
// the whole picture's.
void ExpectRowsOf(RowReader& reader, const Picture& whole) {
    const Picture& d = reader.Description();
    ASSERT_EQ(d.Width, whole.Width);
    ASSERT_EQ(d.Height, whole.Height);
    ASSERT_EQ(d.BitsPerPixel, whole.BitsPerPixel);
    EXPECT_EQ(d.Palette.size(), whole.Palette.size());
    ASSERT_TRUE(reader.ReadsAnyRow());
    std::vector<uint8_t> row(size_t(d.Stride()));
    Failure failure;
    for (int32_t top = d.Height - 1; top >= 0; --top) {
        ASSERT_TRUE(reader.ReadRow(top, row.data(), failure)) << failure.Message;
        const uint8_t* want = whole.Row(whole.Height - 1 - top);
        EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.end()), std::vector<uint8_t>(want, want + row.size()))
            << "row " << top;
    }
}

TEST(PngRows, SameRowsAsTheWholePicture) {
    const int32_t w = 13, h = 11;
    struct Case {
        const char* Name;
        uint32_t Format;
        int Channels;
        bool TrueColour;
    };
    const Case cases[] = {
        {"rgb", PNG_FORMAT_RGB, 3, false},
        {"grey", PNG_FORMAT_GRAY, 1, false},
        {"grey at 24 bits", PNG_FORMAT_GRAY, 1, true},
        {"rgba", PNG_FORMAT_RGBA, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> pixels(size_t(w) * h * size_t(c.Channels));
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 37 + i / 5);
        const std::string path = WritePng("rows.png", c.Format, w, h, pixels);
        Progress progress;
        Failure failure;
        Picture whole;
        ASSERT_TRUE(ReadPng(path, c.TrueColour, progress, whole, failure)) << failure.Message;
        std::unique_ptr<RowReader> reader;
        ASSERT_TRUE(OpenPngRows(path, c.TrueColour, "reading", progress, reader, failure)) << failure.Message;
        ASSERT_NE(dynamic_cast<StreamRowReader*>(reader.get()), nullptr) << "a non-interlaced PNG streams";
        ExpectRowsOf(*reader, whole);
        EXPECT_EQ(reader->NotesAfterRows(), whole.Notes);
        std::remove(path.c_str());
    }
}

// Whether a pixel was not opaque is known only from the rows: the note
// waits for them, and comes only when one was not.
TEST(PngRows, AlphaNoteAfterTheRows) {
    const int32_t w = 4, h = 3;
    for (const bool translucent : {false, true}) {
        SCOPED_TRACE(translucent ? "one translucent pixel in the last row" : "opaque");
        std::vector<uint8_t> pixels(size_t(w) * h * 4, 0xFF);
        if (translucent) pixels.back() = 0x80;
        const std::string path = WritePng("alpha.png", PNG_FORMAT_RGBA, w, h, pixels);
        Progress progress;
        Failure failure;
        std::unique_ptr<RowReader> reader;
        ASSERT_TRUE(OpenPngRows(path, false, "reading", progress, reader, failure)) << failure.Message;
        EXPECT_TRUE(reader->NotesFollowRows());
        EXPECT_TRUE(reader->Description().Notes.empty());
        std::vector<uint8_t> row(size_t(reader->Description().Stride()));
        ASSERT_TRUE(reader->ReadRow(0, row.data(), failure));
        EXPECT_TRUE(reader->NotesAfterRows().empty()) << "the first row is opaque";
        ASSERT_TRUE(reader->ReadRow(h - 1, row.data(), failure));
        const std::vector<std::string> want =
            translucent ? std::vector<std::string>{"alpha composited over #ffffff"} : std::vector<std::string>{};
        EXPECT_EQ(reader->NotesAfterRows(), want);
        std::remove(path.c_str());
    }
}

// A BMP's rows are found by their place: bottom-up and top-down files of
// the same pixels give the same rows, top row first.
TEST(BmpRows, BottomUpAndTopDown) {
    const int32_t w = 3, h = 4;
    auto put32 = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
    };
    auto put16 = [](std::string& s, uint32_t v) {
        s += char(v);
        s += char(v >> 8);
    };
    const uint32_t stride = (w * 3 + 3) / 4 * 4;
    std::vector<std::vector<uint8_t>> rows;  // top first
    for (int32_t y = 0; y < h; ++y) {
        std::vector<uint8_t> row(stride, 0);
        for (int32_t x = 0; x < w * 3; ++x) row[size_t(x)] = uint8_t(y * 40 + x);
        rows.push_back(row);
    }
    for (const bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        std::string file = "BM";
        put32(file, 54 + stride * h);
        put32(file, 0);
        put32(file, 54);
        put32(file, 40);
        put32(file, uint32_t(w));
        put32(file, topDown ? uint32_t(-h) : uint32_t(h));
        put16(file, 1);
        put16(file, 24);
        for (int i = 0; i < 6; ++i) put32(file, 0);
        for (int32_t i = 0; i < h; ++i) {
            const std::vector<uint8_t>& r = rows[size_t(topDown ? i : h - 1 - i)];
            file.append(r.begin(), r.end());
        }
        const std::string path = TempPath("rows.bmp");
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
        Progress progress;
        Failure failure;
        std::unique_ptr<RowReader> reader;
        ASSERT_TRUE(OpenBmpRows(path, "reading", progress, reader, failure)) << failure.Message;
        std::vector<uint8_t> row(size_t(reader->Description().Stride()));
        for (const int32_t top : {2, 0, 3, 1}) {
            ASSERT_TRUE(reader->ReadRow(top, row.data(), failure)) << failure.Message;
            EXPECT_EQ(row, rows[size_t(top)]) << "row " << top;
        }
        std::remove(path.c_str());
    }
}

}  // namespace
}  // namespace quarl::imageio
