// The row readers: rows top row first in the picture layout, rows fetched
// again by number where the reader can, what a file holds after its
// picture, and a read that the sink or a stop ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/imageio/netpbm.h"
#include "tools/imageio/row_reader.h"

namespace quarl::imageio {
namespace {

// Keeps the rows it gets; fails at row FailAt.
class Collect final : public RowSink {
public:
    // No row is numbered -1, so the default never fails.
    int32_t FailAt = -1;
    std::vector<int32_t> Tops;
    std::vector<std::vector<uint8_t>> Rows;
    // Row gets a bare pointer with no length, so this must be set before the read; left at 0,
    // every kept row is empty.
    size_t Bytes = 0;
    bool Row(int32_t top, const uint8_t* row, Failure& failure) override {
        // The refused row is not kept. With rows coming from 0, FailAt = 2 leaves exactly rows 0
        // and 1 in Rows.
        if (top == FailAt) return Fail(failure, "the sink is full");
        Tops.push_back(top);
        // Copies the bytes, so the tests can compare rows after ReadRows has returned.
        Rows.emplace_back(row, row + Bytes);
        return true;
    }
};

// The answer is fixed at construction and does not depend on how many rows went by: true stops the
// read before its first row, false lets it run to the end.
class StopAfter final : public Progress {
public:
    explicit StopAfter(bool stop) : stop_(stop) {}
    bool Stopped() const override { return stop_; }

private:
    bool stop_;
};

std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    // Binary mode matters: row 1 of the PGM starts with the byte 10, a newline, which a text
    // stream may translate on some platforms.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

// A 3 x 4 PGM, row r holding r*10, r*10+1, r*10+2; a second image after it
// when `twice`.
std::string Pgm(bool twice) {
    // Eleven header bytes, then 4 rows of 3 pixels: 23 bytes an image. The second image, when
    // there is one, starts at byte 23 with nothing between the two.
    std::string image = "P5\n3 4\n255\n";
    for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 3; ++x) image += char(r * 10 + x);
    return twice ? image + image : image;
}

TEST(PnmRowReader, RowsTopFirstAndAgainByNumber) {
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "two images" : "one image");
        const std::string path = WriteFile("quarl_row_reader_test.pgm", Pgm(twice));
        PnmRowReader reader("reading");
        Failure failure;
        ASSERT_TRUE(reader.Open(path, failure)) << failure.Message;
        const Picture& d = reader.Description();
        ASSERT_EQ(d.Width, 3);
        ASSERT_EQ(d.Height, 4);
        ASSERT_EQ(d.BitsPerPixel, 8);
        EXPECT_TRUE(reader.ReadsAnyRow()) << "a regular file";
        Collect sink;
        sink.Bytes = size_t(d.Stride());
        Progress progress;
        ASSERT_TRUE(reader.ReadRows(sink, progress, failure)) << failure.Message;
        ASSERT_EQ(sink.Tops, (std::vector<int32_t>{0, 1, 2, 3}));
        // Only the three pixels are compared here; the fourth byte of the stride is padding,
        // checked in the ReadRow loop below.
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(std::vector<uint8_t>(sink.Rows[size_t(r)].begin(), sink.Rows[size_t(r)].begin() + 3),
                      (std::vector<uint8_t>{uint8_t(r * 10), uint8_t(r * 10 + 1), uint8_t(r * 10 + 2)}));
        // Asked after the whole pass, when the reader has come to the end of the first image's
        // rows.
        EXPECT_EQ(reader.AfterNote(), twice ? MoreImagesNote() : "");
        // Backwards, each with its padding cleared.
        for (int r = 3; r >= 0; --r) {
            // Filled with 0xEE beforehand, so the 0 expected in the fourth byte can only come from
            // ReadRow clearing it.
            std::vector<uint8_t> row(size_t(d.Stride()), 0xEE);
            ASSERT_TRUE(reader.ReadRow(r, row.data(), failure)) << failure.Message;
            EXPECT_EQ(row, (std::vector<uint8_t>{uint8_t(r * 10), uint8_t(r * 10 + 1), uint8_t(r * 10 + 2), 0}));
        }
        std::remove(path.c_str());
    }
}

TEST(PictureRowReader, RowsTopFirstFromABottomUpPicture) {
    Picture picture;
    picture.Width = 5;
    picture.Height = 3;
    picture.BitsPerPixel = 4;
    picture.Palette.assign(16, Colour{1, 2, 3});
    picture.Allocate();
    // At 4 bits a pixel the high half of byte 0 is the leftmost pixel, so the picture's rows 0, 1
    // and 2 start with the indices 1, 2 and 3. Top row t is picture row 2 - t.
    for (int32_t row = 0; row < 3; ++row) picture.Row(row)[0] = uint8_t(0x10 * (row + 1));  // bottom row 0
    PictureRowReader reader(picture);
    EXPECT_TRUE(reader.ReadsAnyRow());
    EXPECT_TRUE(reader.Description().Pixels.empty()) << "a description has no pixels";
    EXPECT_EQ(reader.Description().Palette.size(), 16u);
    Collect sink;
    sink.Bytes = size_t(picture.Stride());
    Progress progress;
    Failure failure;
    ASSERT_TRUE(reader.ReadRows(sink, progress, failure));
    ASSERT_EQ(sink.Tops, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(sink.Rows[0][0], 0x30) << "the top row is the picture's last";
    EXPECT_EQ(sink.Rows[2][0], 0x10);
    std::vector<uint8_t> row(size_t(picture.Stride()));
    ASSERT_TRUE(reader.ReadRow(1, row.data(), failure));
    // The middle row has number 1 counted from either end: 3 - 1 - 1 = 1.
    EXPECT_EQ(row[0], 0x20);
    int32_t largest = -1;
    ASSERT_TRUE(reader.LargestIndex(largest));
    // The largest index used by a pixel, from the 0x30 in the top row, not the palette's last
    // entry, 15.
    EXPECT_EQ(largest, 3);
}

// A read that the sink ends carries the sink's failure and hands over no
// further row; one that progress stops is cancelled before any row.
TEST(RowReaders, SinkFailureAndStop) {
    const std::string path = WriteFile("quarl_row_reader_stop.pgm", Pgm(false));
    // Rows is how many rows the sink must hold once the read has ended.
    struct Case {
        const char* Name;
        int32_t FailAt;
        bool Stop;
        size_t Rows;
        const char* Message;
        bool Cancelled;
    };
    const Case cases[] = {
        {"the sink fails at row 2", 2, false, 2, "the sink is full", false},
        {"stopped", -1, true, 0, "cancelled", true},
    };
    Picture picture;
    picture.Width = 3;
    picture.Height = 4;
    picture.BitsPerPixel = 8;
    // The pixel values do not matter here: only the number of rows and the failure are checked.
    picture.Allocate();
    for (const Case& c : cases) {
        for (const bool pnm : {true, false}) {
            SCOPED_TRACE(std::string(c.Name) + (pnm ? ", netpbm" : ", in memory"));
            // Both readers are made anew for each combination, so no case starts from the state an
            // ended read left behind.
            PnmRowReader file("reading");
            PictureRowReader memory(picture);
            Failure failure;
            if (pnm) {
                ASSERT_TRUE(file.Open(path, failure)) << failure.Message;
            }
            // The two readers are of different types; casting one to the base lets the conditional
            // yield a RowReader lvalue, so the reference binds to the reader itself and calls go
            // to its own overrides.
            RowReader& reader = pnm ? static_cast<RowReader&>(file) : memory;
            Collect sink;
            sink.FailAt = c.FailAt;
            sink.Bytes = 3;
            StopAfter progress(c.Stop);
            EXPECT_FALSE(reader.ReadRows(sink, progress, failure));
            EXPECT_EQ(sink.Rows.size(), c.Rows);
            EXPECT_EQ(failure.Message, c.Message);
            EXPECT_EQ(failure.Cancelled, c.Cancelled);
        }
    }
    // Removed only after the loops, since every netpbm case opens the same file.
    std::remove(path.c_str());
}

}  // namespace
}  // namespace quarl::imageio
